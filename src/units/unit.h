#pragma once
// A unit of measure and the errors of the unit registry.

#include <string>
#include <utility>

#include "json/value.h"
#include "support/decimal.h"
#include "units/dimension.h"

namespace tev::units {

struct Unit {
  std::string symbol;  // the registry key, e.g. "kg"
  std::string name;    // e.g. "kilogram"
  Dimension dimension;
  support::Decimal base_factor;  // how many base units one of this unit is
  std::string base_unit;         // the symbol of the dimension's base unit

  Unit() = default;
  // Stores the values unchanged; no check.
  Unit(std::string symbol, std::string name, Dimension dimension, support::Decimal base_factor,
       std::string base_unit)
      : symbol(std::move(symbol)),
        name(std::move(name)),
        dimension(std::move(dimension)),
        base_factor(base_factor),
        base_unit(std::move(base_unit)) {}

  // {"base_factor": decimal text with its scale, "base_unit", "dimension": the variant name or
  // {"Custom": text}, "name", "symbol"} (keys sorted, as every JSON object).
  json::Value to_json() const;

  // Field-wise; the factor compares by value (1.0 equals 1), so redeclaring a unit with the
  // same factor written differently is not a conflict.
  friend bool operator==(const Unit& a, const Unit& b) {
    return a.symbol == b.symbol && a.name == b.name && a.dimension == b.dimension &&
           a.base_factor == b.base_factor && a.base_unit == b.base_unit;
  }
};

enum class UnitErrorKind {
  NotFound,                // symbol:            "Unit not found: {symbol}"
  IncompatibleDimensions,  // from/to dimension: "Cannot convert between {from:?} and {to:?}"
  ConversionNotDefined,    // from/to symbol:    "Conversion not defined from {from} to {to}"
  ZeroBaseFactor,          //                    "Unit base_factor cannot be zero"
  AlreadyRegistered,       // symbol:            "Unit already registered: {symbol}"
  ConversionOverflow,      // from/to symbol:    "Conversion overflow from {from} to {to}"
};

struct UnitError {
  UnitErrorKind kind{};
  std::string symbol;       // NotFound, AlreadyRegistered
  std::string from_symbol;  // ConversionNotDefined, ConversionOverflow
  std::string to_symbol;
  Dimension from_dimension;  // IncompatibleDimensions
  Dimension to_dimension;

  std::string message() const;
};

}  // namespace tev::units

namespace tev {
using units::Unit;
}
