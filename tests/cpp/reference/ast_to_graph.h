#pragma once
// Lowering of a whole `Ast` into a new `Graph`: the reference that parse_to_graph, which lowers
// each declaration as the grammar matches it, is held to.
//
// Order of work: profile check, file namespace, declared dimensions and units into the
// process-wide unit registry, then one pass per element kind in a fixed order: patterns,
// concept changes, entities with resources and roles, flows, relations, instances, policies,
// metrics, mappings, projections. Each pass sees what earlier passes made.

#include <expected>

#include "graph/graph.h"
#include "parser/ast.h"
#include "parser/lowering.h"
#include "parser/parse_error.h"

namespace tev::parser {

// Consumes the tree: expressions and field maps move into the graph.
std::expected<graph::Graph, ParseError> ast_to_graph(Ast ast, const LoweringOptions& options = {});

}  // namespace tev::parser
