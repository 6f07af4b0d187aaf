#pragma once
// Expansion of a policy expression over one graph: quantifiers, group-bys and aggregations are
// replaced by what they stand for over the graph's current elements, a binary node over two
// literals is folded, and so is a negation of a number or quantity literal (so that -1 compares
// as the number it spells). The graph and the input tree are only read; a new tree is built.
//
// Binary, unary and cast nodes are walked with an explicit stack, and expanded quantifiers are
// built as left-nested chains in a loop, so neither long chains in the input nor the chains
// expansion produces grow the C++ stack. Only scopes (quantifier, group-by, aggregation)
// nested inside one another recurse, once per level of nesting.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"

namespace tev::policy {

// What expansion reads besides the tree: the graph, and the namespace where the pattern tests
// of a body judged during expansion look first (the evaluated policy's). A graph alone stands
// for the default namespace.
struct ExpandContext {
  ExpandContext(const graph::Graph& graph,  // NOLINT: implicit, a graph is a whole context
                std::string_view policy_namespace = "default")
      : graph(graph), policy_namespace(policy_namespace) {}
  const graph::Graph& graph;
  std::string_view policy_namespace;
};

// A copy of `expression` with the variable `name` replaced by `item`: the Variable `name`
// becomes Literal(item); a Variable "name.rest" and a MemberAccess on `name` become the item's
// value under the one key "rest" (or member), null when absent. An inner quantifier, group-by
// or aggregation comprehension over the same name hides it (its collection is still replaced).
Expression substitute_variable(const Expression& expression, std::string_view name,
                               const json::Value& item);

// What a binary node over two literal operands folds to during expansion: a boolean, null,
// or No for an operator expansion leaves to evaluation (arithmetic, MATCHES, HAS_ROLE, time
// tests); or the error folding meets. A null operand folds to null whatever the operator, but
// for AND and OR, which follow Kleene's rules as their evaluation does: false AND null is false,
// true OR null is true.
enum class Folded : std::uint8_t { False, True, Null, No };
std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& left,
                                                 const json::Value& right);
// The comparison (=, !=, >, <, >=, <=) of two numbers as folding decides it; nullopt for any
// other operator. Inline: a quantifier over numbers calls it once per item.
[[gnu::always_inline]] inline std::optional<bool> compare_numbers(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Equal:
      return a == b;
    case BinaryOp::NotEqual:
      return a != b;
    case BinaryOp::GreaterThan:
      return a > b;
    case BinaryOp::LessThan:
      return a < b;
    case BinaryOp::GreaterThanOrEqual:
      return a >= b;
    case BinaryOp::LessThanOrEqual:
      return a <= b;
    default:
      return std::nullopt;
  }
}

// What a negation of the literal `value` folds to during expansion: the negated number, an
// integer staying an integer where its negation fits 64 bits (else the double); a zero stays
// unsigned. Nothing for any other value, which expansion leaves under its Negate.
std::optional<json::Value> negated_number(const json::Value& value);

// Whether an expanded truth test (a quantifier's or group-by's body, a filter, a predicate)
// holds. A body that folded counts only as Literal(true); what did not fold (a pattern, role,
// time or quantity test, a cast, a nested quantifier's chain) is judged as the policy itself
// will be, by the graph's active evaluator, whose error is returned.
std::expected<bool, EngineError> holds(const Expression& expanded, const ExpandContext& context);

// The expanded tree, or the first error met.
std::expected<Expression, EngineError> expand_expression(const Expression& expression,
                                                         const ExpandContext& context);

}  // namespace tev::policy
