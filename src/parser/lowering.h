// Lowering: one source file into a new `Graph`, each declaration lowered as the grammar
// matches it.
//
// Order of work: profile check, file namespace, declared dimensions and units into the
// process-wide unit registry (under its write lock), then one pass per element kind in a fixed
// order: patterns, concept changes, entities with resources and roles, flows, relations,
// instances, policies, metrics, mappings, projections. Each pass sees what earlier passes made,
// so a flow may name an entity declared further down. Every element goes through the graph's
// own add checks.
//
// The first failure ends the call and no partial graph is returned; the unit registry is the
// one exception: what the unit pass registered stays registered for the life of the process.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "parser/parse_error.h"

namespace tev::parser {

struct LoweringOptions {
  // Namespace of the file when its header has no @namespace ("default" when absent too).
  std::optional<std::string> default_namespace;
  // Profile name when the header has no @profile ("default" when absent too).
  std::optional<std::string> profile;
  // Accept a profile name that is not in the profile table.
  bool allow_unknown_profile = false;
};

// The graph of parse_source then lowering of the whole tree (flow ids aside, being random) and
// the same first error, but the parse tree and the AST are never held whole, so the memory of a
// large file is mostly the graph's.
std::expected<graph::Graph, ParseError> parse_to_graph(std::string_view source,
                                                       const LoweringOptions& options = {});

}  // namespace tev::parser
