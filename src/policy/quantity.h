#pragma once
// Quantities as values carry them: a decimal with an optional unit, written into JSON as
// {"__quantity_value": decimal text, "__quantity_unit": symbol}.

#include <expected>
#include <optional>
#include <string>

#include "json/value.h"
#include "policy/engine_error.h"
#include "support/decimal.h"

namespace tev::policy {

struct Quantity {
  support::Decimal value;
  std::optional<std::string> unit;  // nothing: unitless
};

// {"__quantity_unit": unit, "__quantity_value": the decimal's plain text}.
json::Value quantity_object(const support::Decimal& value, std::string unit);

// A string parsed; a number through its nearest short decimal; else ExpectedNumeric.
std::expected<support::Decimal, EngineError> value_to_decimal(const json::Value& value);

// A number or string (unitless), or a quantity object; nothing for any other value.
std::expected<std::optional<Quantity>, EngineError> parse_quantity_object(const json::Value& value);

}  // namespace tev::policy
