// Turns the parse tree of one expression into a policy `Expression`.
//
// Accepts nodes of the rules expression, or_expr, and_expr, not_expr, comparison_expr,
// additive_expr, multiplicative_expr, unary_expr, cast_expr and primary_expr; any other rule
// gives InvalidExpression "Unexpected expression rule: <rule>". Operator chains fold from the
// left (a - b - c is (a - b) - c); numbers become double literals and a leading minus is a
// Negate node, never a negative literal. The first error is returned and the partial tree
// dropped.
//
// Single-child levels and runs of NOT or minus are walked in a loop, so the builder recurses
// only at brackets; the parser's nesting bound keeps that recursion shallow.
#pragma once

#include <expected>

#include "language/expression.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"

namespace tev::parser {

std::expected<policy::Expression, ParseError> build_expression(const ParseNode& node);

}  // namespace tev::parser
