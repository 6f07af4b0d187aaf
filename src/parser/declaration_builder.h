// Turns the parse tree of one top-level declaration into an `AstNode` with its position.
//
// The builders read the tree and the spelling of values only: they resolve no names and touch
// no global state. Children are read front to back; children of rules a builder does not look
// for are skipped; a single-valued part written twice keeps the last occurrence; every missing
// child is reported with a fixed GrammarError text. Errors of the literal readers and of the
// expression builder pass through unchanged.
#pragma once

#include <expected>

#include "parser/ast.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"
#include "parser/position_tracker.h"

namespace tev::parser {

// An `export_decl`, a `declaration_inner` or one of the fourteen declaration rules. The
// position is that of `node` (for an export, the keyword; the wrapped declaration gets its own).
std::expected<Spanned, ParseError> build_declaration(const ParseNode& node, PositionTracker& positions);

std::expected<AstNode, ParseError> build_entity_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_resource_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_flow_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_relation_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_instance_decl(const ParseNode& node, PositionTracker& positions);
std::expected<AstNode, ParseError> build_unit_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_concept_change_decl(const ParseNode& node);

}  // namespace tev::parser
