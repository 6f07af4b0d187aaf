#pragma once
// Operands at evaluation time: resolving an expression to a JSON value, reading numbers and
// quantities out of values, comparing quantities across units, and the role and pattern tests
// both evaluators share.
//
// Typed values travel as JSON: a quantity is {"__quantity_value": decimal text,
// "__quantity_unit": symbol}, an interval {"__interval_start", "__interval_end"}, a time a
// string holding an RFC 3339 date-time.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "support/decimal.h"

namespace tev::policy {

struct Quantity {
  support::Decimal value;
  std::optional<std::string> unit;  // nothing: unitless
};

// {"__quantity_unit": unit, "__quantity_value": the decimal's plain text}.
json::Value quantity_object(const support::Decimal& value, std::string unit);

// The JSON value of a literal, quantity, time, interval, member access (an entity, else a
// resource, by name; null when neither has it), cast or aggregation.
std::expected<json::Value, EngineError> resolve_runtime_value(const Expression& expression,
                                                              const graph::Graph& graph);

// A string parsed; a number through its nearest short decimal; else ExpectedNumeric.
std::expected<support::Decimal, EngineError> value_to_decimal(const json::Value& value);

// A number or string (unitless), or a quantity object; nothing for any other value.
std::expected<std::optional<Quantity>, EngineError> parse_quantity_object(const json::Value& value);

// a > b, a < b, a >= b or a <= b for the four ordering operators (any other: a <= b).
bool ordered(BinaryOp op, const support::Decimal& a, const support::Decimal& b);

// Strict ordering of two operands read as quantities; the right one is converted into the
// left one's unit.
std::expected<bool, EngineError> compare_quantities(BinaryOp op, const Expression& left,
                                                    const Expression& right,
                                                    const graph::Graph& graph);

// Two readings as comparable decimals (the right converted into the left's unit), or nothing
// when they cannot be compared. Fails only on a poisoned registry lock.
std::expected<std::optional<std::pair<support::Decimal, support::Decimal>>, EngineError>
convert_quantity(const std::optional<Quantity>& left, const std::optional<Quantity>& right);

// Whether the subject (an item with "roles", a named entity, an array of names, or a role's
// own name) has the role named by `role`.
std::expected<bool, EngineError> evaluate_has_role(const Expression& subject,
                                                   const Expression& role,
                                                   const graph::Graph& graph);

// The pattern named `pattern_name` (the namespace's first, else any of that name) searched in
// `text`.
std::expected<bool, EngineError> evaluate_matches(const std::string& text,
                                                  const std::string& pattern_name,
                                                  std::string_view namespace_,
                                                  const graph::Graph& graph);

// Operand readers.
std::expected<std::string, EngineError> string_operand(const Expression& operand,
                                                       const graph::Graph& graph);
std::expected<Quantity, EngineError> numeric_operand(const Expression& operand,
                                                     const graph::Graph& graph);

// A JSON value in its debug form: Null, Bool(true), Number(5), String("a"), Array [...],
// Object {...}.
std::string json_debug(const json::Value& value);

}  // namespace tev::policy
