#pragma once
// Aggregations, computed during expansion and replaced by a literal of their JSON result.
//
// A simple aggregation counts the items of a collection or reduces one field of them; a
// comprehension binds a variable to each item, keeps those inside an optional time window that
// satisfy a predicate, reduces the projected values and may convert quantities to a target
// unit (each quantity from its own unit). Reduced results are JSON floats (Count: an integer);
// no value gives null.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"
#include "policy/engine_error.h"
#include "policy/expression.h"
#include "policy/quantifier.h"
#include "support/decimal.h"
#include "support/rfc3339.h"

namespace tev::policy {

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
