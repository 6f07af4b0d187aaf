/*
 * Serialises a Unit to a JSON object and words a UnitError as a message per kind, reading only the
 * fields that kind fills.
 */
#include "units/unit.h"

namespace tev::units {

json::Value Unit::to_json() const {
  json::Object o;
  o.emplace("symbol", symbol);
  o.emplace("name", name);
  // A custom dimension nests as {"Custom": text}; a fixed one is its variant name string, e.g.
  // "Mass".
  if (dimension.is_custom()) {
    json::Object custom;
    custom.emplace("Custom", dimension.custom_text());
    o.emplace("dimension", std::move(custom));
  } else {
    o.emplace("dimension", std::string(dimension.variant_name()));
  }
  // base_factor is written as text from its to_string, not as a JSON number.
  o.emplace("base_factor", base_factor.to_string());
  o.emplace("base_unit", base_unit);
  return json::Value(std::move(o));
}

std::string UnitError::message() const {
  switch (kind) {
    case UnitErrorKind::NotFound:
      return "Unit not found: " + symbol;
    case UnitErrorKind::IncompatibleDimensions:
      return "Cannot convert between " + from_dimension.debug_fmt() + " and " +
             to_dimension.debug_fmt();
    case UnitErrorKind::ConversionNotDefined:
      return "Conversion not defined from " + from_symbol + " to " + to_symbol;
    case UnitErrorKind::ZeroBaseFactor:
      return "Unit base_factor cannot be zero";
    case UnitErrorKind::AlreadyRegistered:
      return "Unit already registered: " + symbol;
    case UnitErrorKind::ConversionOverflow:
      return "Conversion overflow from " + from_symbol + " to " + to_symbol;
  }
  // Reached only for a value outside the enumerators; gives an empty message.
  return {};
}

}  // namespace tev::units
