#pragma once
// The one error of expansion, aggregation and evaluation: a kind with the few texts its
// message shows. Errors travel up unchanged; the policy driver adds its prefix.

#include <string>
#include <string_view>

namespace tev::policy {

enum class EngineErrorKind {
  // Collections, substitution and expansion.
  CollectionNotVariableOrArray,  // "Collection expression must be a variable or array literal"
  UnknownCollection,             // a=name: "Unknown collection: {a}"
  LeftNotBoolean,                // "Left operand is not boolean"
  RightNotBoolean,               // "Right operand is not boolean"
  LeftNotNumeric,                // "Left operand is not numeric"
  RightNotNumeric,               // "Right operand is not numeric"
  LeftNotString,                 // "Left operand is not string"
  RightNotString,                // "Right operand is not string"
  GroupKeyNotLiteral,            // "Group key must evaluate to a literal"
  GroupKeyType,  // a=json: "Group key must be a string, number, bool, or null literal, got {a}"
  // Aggregations.
  FieldRequired,           // a=function name: "{a} requires a field specification"
  WindowOutOfRange,        // a=duration: "Window duration {a} exceeds supported range"
  InvalidWindowUnit,       // a=unit: "Invalid window unit '{a}' in aggregation window"
  ProjectionNotLiteral,    // "Projection in aggregation comprehension must reduce to a literal"
  QuantityValueNotString,  // "Quantity value must be a string"
  AggregateOverflow,       // a=function name: "{a} exceeds the decimal range"
  // Text passed through unchanged: the decimal parser's, the unit registry's.
  Passthrough,   // a=text: "{a}"
  RegistryLock,  // a=error: "Failed to lock unit registry: {a}"
  // Resolving operands.
  NotRuntimeResolvable,  // "Expected a runtime-resolvable expression (literal, member access, or
                         // aggregation)"
  InvalidCastOperand,    // a=error: "Invalid cast operand: {a}"
  CastNonNumeric,        // a=json, b=target: "Cannot cast non-numeric value {a} to {b}"
  UnknownTargetUnit,     // a=target, b=error: "Unknown target unit '{a}': {b}"
  UnknownUnit,           // a=unit, b=error: "Unknown unit '{a}': {b}"
  CastDimension,  // a=unit, b=dim, c=target, d=dim: "Cannot cast from '{a}' ({b}) to '{c}' ({d})"
  ConversionFailed,       // a=error: "Unit conversion failed: {a}"
  NotRepresentable,       // a=number: "Unable to represent {a} as Decimal"
  ExpectedNumeric,        // a=json: "Expected numeric value, got: {a}"
  QuantityUnitNotString,  // a=json: "Expected __quantity_unit to be string, got: {a}"
  InvalidQuantityValue,   // a=error: "Invalid __quantity_value: {a}"
  IncompleteQuantity,  // "Quantity object must include both __quantity_value and __quantity_unit"
  UnitlessVsUnit,      // a=unit: "Cannot compare unitless value to quantity with unit '{a}'"
  UnitVsUnitless,      // a=unit: "Cannot compare quantity with unit '{a}' to unitless value"
  InvalidUnit,         // a=unit, b=error: "Invalid unit '{a}': {b}"
  ExpectedString,      // "Expected string value"
  PatternNotFound,     // a=name, b=namespace: "Pattern '{a}' not found in namespace '{b}'"
  PatternFailed,       // a=name, b=error: "Pattern '{a}' failed to evaluate: {b}"
  // Evaluation.
  ExpectedBooleanLiteral,  // a=json: "Expected boolean literal, got: {a}"
  QuantityInBoolean,       // "Cannot evaluate quantity literal in boolean context"
  TimeInBoolean,           // "Cannot evaluate time literal in boolean context"
  IntervalInBoolean,       // "Cannot evaluate interval literal in boolean context"
  QuantityToBoolean,   // "Cannot convert quantity to boolean; compare against a threshold instead"
  TimeToBoolean,       // "Cannot convert time to boolean; use temporal comparison operators"
  IntervalToBoolean,   // "Cannot convert interval to boolean; use temporal comparison operators"
  UnexpandedVariable,  // a=name: "Cannot evaluate unexpanded variable: {a}"
  UnexpandedGroupBy,   // "Cannot evaluate non-expanded group_by"
  UnexpandedQuantifier,     // "Cannot evaluate non-expanded quantifier"
  UnexpandedAggregation,    // "Cannot evaluate non-expanded aggregation"
  UnexpandedComprehension,  // "Cannot evaluate non-expanded aggregation comprehension"
  AggregationInBoolean,     // "Aggregation in boolean context requires explicit comparison (e.g.,
                            // COUNT(...) > 0)"
  MemberNotBoolean,  // a=object, b=member, c=debug: "Expected boolean value for member '{a}.{b}',
                     // but found {c}"
  CastNotBoolean,    // a=json: "Expected boolean from cast, got: {a}"
  NegateInBoolean,   // "Negate operator not supported in boolean context"
  ArithmeticInBoolean,  // "Arithmetic operations not supported in boolean context"
  LeftTimestamp,        // a=text, b=error: "Failed to parse left timestamp '{a}': {b}"
  RightTimestamp,       // a=text, b=error: "Failed to parse right timestamp '{a}': {b}"
  DuringUnsupported,    // "'during' operator requires interval semantics which are not yet
                        // implemented. Use 'before' and 'after' for timestamp comparisons."
};

struct EngineError {
  EngineErrorKind kind;
  std::string a, b, c, d;

  std::string message() const;
};

inline EngineError engine_error(EngineErrorKind kind, std::string a = {}, std::string b = {},
                                std::string c = {}, std::string d = {}) {
  return EngineError{kind, std::move(a), std::move(b), std::move(c), std::move(d)};
}

}  // namespace tev::policy
