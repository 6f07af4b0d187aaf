#pragma once
// Operands at evaluation time: an expression resolved to its JSON value, and read as a string
// or a quantity.
//
// Typed values travel as JSON: a quantity as quantity.h writes it, an interval
// {"__interval_start", "__interval_end"}, a time a string holding an RFC 3339 date-time.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "policy/quantity.h"
#include "support/decimal.h"

namespace tev::policy {

// The JSON value of a literal, quantity, time, interval, member access (an entity, else a
// resource, by name; null when neither has it) or cast, in an expanded tree.
std::expected<json::Value, EngineError> resolve_runtime_value(const Expression& expression,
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
