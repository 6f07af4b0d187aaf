#include "policy/engine_error.h"

namespace tev::policy {

std::string EngineError::message() const {
  using K = EngineErrorKind;
  switch (kind) {
    case K::CollectionNotVariableOrArray:
      return "Collection expression must be a variable or array literal";
    case K::UnknownCollection:
      return "Unknown collection: " + a;
    case K::LeftNotBoolean:
      return "Left operand is not boolean";
    case K::RightNotBoolean:
      return "Right operand is not boolean";
    case K::LeftNotNumeric:
      return "Left operand is not numeric";
    case K::RightNotNumeric:
      return "Right operand is not numeric";
    case K::LeftNotString:
      return "Left operand is not string";
    case K::RightNotString:
      return "Right operand is not string";
    case K::GroupKeyNotLiteral:
      return "Group key must evaluate to a literal";
    case K::GroupKeyType:
      return "Group key must be a string, number, bool, or null literal, got " + a;
    case K::FieldRequired:
      return a + " requires a field specification";
    case K::WindowOutOfRange:
      return "Window duration " + a + " exceeds supported range";
    case K::InvalidWindowUnit:
      return "Invalid window unit '" + a + "' in aggregation window";
    case K::ProjectionNotLiteral:
      return "Projection in aggregation comprehension must reduce to a literal";
    case K::QuantityValueNotString:
      return "Quantity value must be a string";
    case K::AggregateOverflow:
      return a + " exceeds the decimal range";
    case K::Passthrough:
      return a;
    case K::RegistryLock:
      return "Failed to lock unit registry: " + a;
    case K::NotRuntimeResolvable:
      return "Expected a runtime-resolvable expression (literal, member access, or aggregation)";
    case K::InvalidCastOperand:
      return "Invalid cast operand: " + a;
    case K::CastNonNumeric:
      return "Cannot cast non-numeric value " + a + " to " + b;
    case K::UnknownTargetUnit:
      return "Unknown target unit '" + a + "': " + b;
    case K::UnknownUnit:
      return "Unknown unit '" + a + "': " + b;
    case K::CastDimension:
      return "Cannot cast from '" + a + "' (" + b + ") to '" + c + "' (" + d + ")";
    case K::ConversionFailed:
      return "Unit conversion failed: " + a;
    case K::NotRepresentable:
      return "Unable to represent " + a + " as Decimal";
    case K::ExpectedNumeric:
      return "Expected numeric value, got: " + a;
    case K::QuantityUnitNotString:
      return "Expected __quantity_unit to be string, got: " + a;
    case K::InvalidQuantityValue:
      return "Invalid __quantity_value: " + a;
    case K::IncompleteQuantity:
      return "Quantity object must include both __quantity_value and __quantity_unit";
    case K::UnitlessVsUnit:
      return "Cannot compare unitless value to quantity with unit '" + a + "'";
    case K::UnitVsUnitless:
      return "Cannot compare quantity with unit '" + a + "' to unitless value";
    case K::InvalidUnit:
      return "Invalid unit '" + a + "': " + b;
    case K::ExpectedString:
      return "Expected string value";
    case K::PatternNotFound:
      return "Pattern '" + a + "' not found in namespace '" + b + "'";
    case K::PatternFailed:
      return "Pattern '" + a + "' failed to evaluate: " + b;
    case K::ExpectedBooleanLiteral:
      return "Expected boolean literal, got: " + a;
    case K::QuantityInBoolean:
      return "Cannot evaluate quantity literal in boolean context";
    case K::TimeInBoolean:
      return "Cannot evaluate time literal in boolean context";
    case K::IntervalInBoolean:
      return "Cannot evaluate interval literal in boolean context";
    case K::QuantityToBoolean:
      return "Cannot convert quantity to boolean; compare against a threshold instead";
    case K::TimeToBoolean:
      return "Cannot convert time to boolean; use temporal comparison operators";
    case K::IntervalToBoolean:
      return "Cannot convert interval to boolean; use temporal comparison operators";
    case K::UnexpandedVariable:
      return "Cannot evaluate unexpanded variable: " + a;
    case K::UnexpandedGroupBy:
      return "Cannot evaluate non-expanded group_by";
    case K::UnexpandedQuantifier:
      return "Cannot evaluate non-expanded quantifier";
    case K::UnexpandedAggregation:
      return "Cannot evaluate non-expanded aggregation";
    case K::UnexpandedComprehension:
      return "Cannot evaluate non-expanded aggregation comprehension";
    case K::AggregationInBoolean:
      return "Aggregation in boolean context requires explicit comparison (e.g., COUNT(...) > 0)";
    case K::MemberNotBoolean:
      return "Expected boolean value for member '" + a + "." + b + "', but found " + c;
    case K::CastNotBoolean:
      return "Expected boolean from cast, got: " + a;
    case K::NegateInBoolean:
      return "Negate operator not supported in boolean context";
    case K::ArithmeticInBoolean:
      return "Arithmetic operations not supported in boolean context";
    case K::LeftTimestamp:
      return "Failed to parse left timestamp '" + a + "': " + b;
    case K::RightTimestamp:
      return "Failed to parse right timestamp '" + a + "': " + b;
    case K::DuringUnsupported:
      return "'during' operator requires interval semantics which are not yet implemented. Use "
             "'before' and 'after' for timestamp comparisons.";
  }
  return {};
}

}  // namespace tev::policy
