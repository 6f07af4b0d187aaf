#pragma once
// Expansion of a policy expression over one graph, the first half of the plain road: quantifiers,
// group-bys and aggregations are replaced by what they stand for over the graph's current
// elements (each item substituted into a copy of the body), and the tree is folded as
// policy/folding.h folds it. The graph and the input tree are only read; a new tree is built.
//
// Binary, unary and cast nodes are walked with an explicit stack, and expanded quantifiers are
// built as left-nested chains in a loop, so neither long chains in the input nor the chains
// expansion produces grow the C++ stack. Only scopes (quantifier, group-by, aggregation)
// nested inside one another recurse, once per level of nesting.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/aggregation.h"
#include "policy/engine_error.h"
#include "policy/folding.h"
#include "support/rfc3339.h"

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

// The items of a collection expression: a Variable naming "flows", "entities", "resources",
// "instances" (resource instances) or "relations", or a Literal array (its elements). Only the
// outermost node is looked at. Each graph element becomes a JSON object (an item, as
// policy/item_schema.h describes it), built afresh, in the graph's insertion order.
std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph);

// A copy of `expression` with the variable `name` replaced by `item`: the Variable `name`
// becomes Literal(item); a Variable "name.rest" and a MemberAccess on `name` become the item's
// value under the one key "rest" (or member), null when absent. An inner quantifier, group-by
// or aggregation comprehension over the same name hides it (its collection is still replaced).
Expression substitute_variable(const Expression& expression, std::string_view name,
                               const json::Value& item);

// Whether an expanded truth test (a quantifier's or group-by's body, a filter, a predicate)
// holds. A body that folded counts only as Literal(true); what did not fold (a pattern, role,
// time or quantity test, a cast, a nested quantifier's chain) is judged as the policy itself
// will be, by the graph's active evaluator, whose error is returned.
std::expected<bool, EngineError> holds(const Expression& expanded, const ExpandContext& context);

// The expanded tree, or the first error met. A group-by filters every item before it reads any
// key, and EXISTS UNIQUE expands every body before it judges any, so a later item's error in the
// earlier step comes first.
std::expected<Expression, EngineError> expand_expression(const Expression& expression,
                                                         const ExpandContext& context);

// Aggregations, computed during expansion and replaced by a literal of their JSON result.
// The filter sees each item as "flow", "entity", "resource", "instance", "relation" (by the
// collection's name) or "item" (an array literal). A filter that fails, in expansion or when
// judged, only drops its item.
std::expected<json::Value, EngineError> evaluate_aggregation(
    AggregateFunction function, const Expression& collection,
    const std::optional<std::string>& field, const Expression* filter,
    const ExpandContext& context);

// The clock is read once, and only when there is a window.
std::expected<json::Value, EngineError> evaluate_aggregation_comprehension(
    AggregateFunction function, std::string_view variable, const Expression& collection,
    const std::optional<WindowSpec>& window, const Expression& predicate,
    const Expression& projection, const std::optional<std::string>& target_unit,
    const ExpandContext& context);

// The same with the current time given (the windowed form's only input from outside).
std::expected<json::Value, EngineError> evaluate_aggregation_comprehension_at(
    support::UtcTime now, AggregateFunction function, std::string_view variable,
    const Expression& collection, const std::optional<WindowSpec>& window,
    const Expression& predicate, const Expression& projection,
    const std::optional<std::string>& target_unit, const ExpandContext& context);

// The item's value under `field` as a decimal: a number by its double's shortest text, a
// string parsed; nothing for anything else or a text that does not parse.
std::optional<support::Decimal> item_field_decimal(const json::Value& item, std::string_view field);

}  // namespace tev::policy
