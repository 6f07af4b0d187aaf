/*
 * Quantities move between JSON and decimals here. quantity_object writes one, value_to_decimal
 * reads a plain number or numeric string, and parse_quantity_object tells a unitless number, a
 * quantity object and any other value apart, reporting ill-formed input as an error.
 */
#include "policy/quantity.h"

#include <utility>

#include "json/writer.h"
#include "support/debug_text.h"
#include "support/try.h"

namespace tev::policy {

namespace {

using K = EngineErrorKind;
using support::Decimal;

}  // namespace

// The decimal is stored as text rather than as a JSON number, so its digits survive the round trip
// through value_to_decimal's string branch.
json::Value quantity_object(const Decimal& value, std::string unit) {
  json::Object o;
  o.emplace("__quantity_value", value.to_string());
  o.emplace("__quantity_unit", std::move(unit));
  return json::Value(std::move(o));
}

std::expected<Decimal, EngineError> value_to_decimal(const json::Value& value) {
  if (value.is_string()) {
    auto d = Decimal::parse(value.get_string());
    if (!d) return engine_failure(K::Passthrough, std::string(d.error().message()));
    return *d;
  }
  // Every number, an integer included, is read as a double before it becomes a decimal.
  if (value.is_number()) {
    const double x = *value.as_f64();
    auto d = Decimal::from_double(x);
    if (!d) return engine_failure(K::NotRepresentable, support::double_plain_text(x));
    return *d;
  }
  return engine_failure(K::ExpectedNumeric, json::to_string(value));
}

std::expected<std::optional<Quantity>, EngineError> parse_quantity_object(
    const json::Value& value) {
  // A number or string is always unitless; a string that fails to parse is an error here, not
  // nothing.
  if (value.is_number() || value.is_string()) {
    auto d = value_to_decimal(value);
    TEV_TRY(d);
    return Quantity{*d, std::nullopt};
  }
  if (!value.is_object()) return std::nullopt;
  const json::Value* qv = value.find("__quantity_value");
  const json::Value* qu = value.find("__quantity_unit");
  // An object with neither key is just another object and gives nothing; one with exactly one of
  // the two keys is an error.
  if (qv == nullptr && qu == nullptr) return std::nullopt;
  if (qv == nullptr || qu == nullptr) return engine_failure(K::IncompleteQuantity);
  if (!qu->is_string()) return engine_failure(K::QuantityUnitNotString, json::to_string(*qu));
  auto d = value_to_decimal(*qv);
  if (!d) return engine_failure(K::InvalidQuantityValue, d.error().message());
  return Quantity{*d, qu->get_string()};
}

}  // namespace tev::policy
