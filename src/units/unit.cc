#include "units/unit.h"

namespace tev::units {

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
  return {};
}

}  // namespace tev::units
