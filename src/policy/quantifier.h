#pragma once
// Expansion of a policy expression over one graph: quantifiers, group-bys and aggregations are
// replaced by what they stand for over the graph's current elements, and a binary node over
// two literals is folded. The graph and the input tree are only read; a new tree is built.
//
// Binary and unary nodes are walked with an explicit stack, and expanded quantifiers are built
// as left-nested chains in a loop, so neither long chains in the input nor the chains expansion
// produces grow the C++ stack. Only scopes (quantifier, group-by, aggregation) nested inside
// one another recurse, once per level of nesting.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"
#include "policy/engine_error.h"
#include "policy/expression.h"

namespace tev::policy {

// A copy of `expression` with the variable `name` replaced by `item`: the Variable `name`
// becomes Literal(item); a Variable "name.rest" and a MemberAccess on `name` become the item's
// value under the one key "rest" (or member), null when absent. An inner quantifier or
// group-by over the same name hides it; an aggregation comprehension does not; nothing inside
// a Cast is replaced.
Expression substitute_variable(const Expression& expression, std::string_view name,
                               const json::Value& item);

// What a binary node over two literal operands folds to during expansion: a boolean, null,
// or No for an operator expansion leaves to evaluation (arithmetic, MATCHES, HAS_ROLE, time
// tests); or the error folding meets. A null operand folds to null whatever the operator.
enum class Folded : std::uint8_t { False, True, Null, No };
std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& left,
                                                 const json::Value& right);

// Whether an expanded truth test holds: Literal(true), or AND, OR and NOT over boolean
// literals that come to true. Expansion leaves quantifier chains and NOT unfolded, so a test
// that only accepted Literal(true) would fail every nested quantifier whatever the data.
bool settles_true(const Expression& expanded);

// The expanded tree, or the first error met.
std::expected<Expression, EngineError> expand_expression(const Expression& expression,
                                                         const graph::Graph& graph);

}  // namespace tev::policy
