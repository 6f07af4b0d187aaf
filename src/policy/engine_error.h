/*
 * Lists every engine error kind once, with its message template, in a single X-macro table. The
 * enum is generated from it here, and the kind-to-template switch in engine_error.cc is generated
 * from the same table, so the two stay in step. An EngineError carries a kind and up to four texts
 * that fill the template's placeholders in order. Placeholder names are labels only and are never
 * looked up. engine_error builds an error, and engine_failure wraps one for return from a
 * std::expected function.
 */
#pragma once
// The one error of expansion, aggregation and evaluation: a kind and the texts its message
// shows. Errors travel up unchanged; the policy driver adds its prefix.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tev::policy {

// Every kind with its message. Each {placeholder} names the field that fills it: the error's
// fields, in the order the placeholders stand.
#define TEV_ENGINE_ERRORS(X) \
  /* Collections, substitution and expansion. */ \
  X(CollectionNotVariableOrArray, "Collection expression must be a variable or array literal") \
  X(UnknownCollection, "Unknown collection: {name}") \
  X(LeftNotBoolean, "Left operand is not boolean") \
  X(RightNotBoolean, "Right operand is not boolean") \
  X(LeftNotNumeric, "Left operand is not numeric") \
  X(RightNotNumeric, "Right operand is not numeric") \
  X(LeftNotString, "Left operand is not string") \
  X(RightNotString, "Right operand is not string") \
  X(GroupKeyNotLiteral, "Group key must evaluate to a literal") \
  X(GroupKeyType, "Group key must be a string, number, bool, or null literal, got {json}") \
  /* Aggregations. */ \
  X(FieldRequired, "{function_name} requires a field specification") \
  X(WindowOutOfRange, "Window duration {duration} exceeds supported range") \
  X(InvalidWindowUnit, "Invalid window unit '{unit}' in aggregation window") \
  X(ProjectionNotLiteral, "Projection in aggregation comprehension must reduce to a literal") \
  X(QuantityValueNotString, "Quantity value must be a string") \
  X(AggregateOverflow, "{function_name} exceeds the decimal range") \
  /* Text passed through unchanged: the decimal parser's, the unit registry's. */ \
  X(Passthrough, "{text}") \
  X(RegistryLock, "Failed to lock unit registry: {error}") \
  /* Resolving operands. */ \
  X(NotRuntimeResolvable, "Expected a runtime-resolvable "  \
    "expression (literal, member access, or aggregation)") \
  X(InvalidCastOperand, "Invalid cast operand: {error}") \
  X(CastNonNumeric, "Cannot cast non-numeric value {json} to {target}") \
  X(UnknownTargetUnit, "Unknown target unit '{target}': {error}") \
  X(UnknownUnit, "Unknown unit '{unit}': {error}") \
  X(CastDimension, "Cannot cast from '{unit}' "  \
    "({unit_dimension}) to '{target}' ({target_dimension})") \
  X(ConversionFailed, "Unit conversion failed: {error}") \
  X(NotRepresentable, "Unable to represent {number} as Decimal") \
  X(ExpectedNumeric, "Expected numeric value, got: {json}") \
  X(QuantityUnitNotString, "Expected __quantity_unit to be string, got: {json}") \
  X(InvalidQuantityValue, "Invalid __quantity_value: {error}") \
  X(IncompleteQuantity, "Quantity object must include both "  \
    "__quantity_value and __quantity_unit") \
  X(UnitlessVsUnit, "Cannot compare unitless value to quantity with unit '{unit}'") \
  X(UnitVsUnitless, "Cannot compare quantity with unit '{unit}' to unitless value") \
  X(InvalidUnit, "Invalid unit '{unit}': {error}") \
  X(ExpectedString, "Expected string value") \
  X(PatternNotFound, "Pattern '{name}' not found in namespace '{namespace}'") \
  X(PatternFailed, "Pattern '{name}' failed to evaluate: {error}") \
  /* Evaluation. */ \
  X(ExpectedBooleanLiteral, "Expected boolean literal, got: {json}") \
  X(QuantityInBoolean, "Cannot evaluate quantity literal in boolean context") \
  X(TimeInBoolean, "Cannot evaluate time literal in boolean context") \
  X(IntervalInBoolean, "Cannot evaluate interval literal in boolean context") \
  X(QuantityToBoolean, "Cannot convert quantity to "  \
    "boolean; compare against a threshold instead") \
  X(TimeToBoolean, "Cannot convert time to boolean; use temporal comparison operators") \
  X(IntervalToBoolean, "Cannot convert interval to boolean; use temporal comparison operators") \
  X(UnexpandedVariable, "Cannot evaluate unexpanded variable: {name}") \
  X(UnexpandedGroupBy, "Cannot evaluate non-expanded group_by") \
  X(UnexpandedQuantifier, "Cannot evaluate non-expanded quantifier") \
  X(UnexpandedAggregation, "Cannot evaluate non-expanded aggregation") \
  X(UnexpandedComprehension, "Cannot evaluate non-expanded aggregation comprehension") \
  X(AggregationInBoolean, "Aggregation in boolean context requires "  \
    "explicit comparison (e.g., COUNT(...) > 0)") \
  X(MemberNotBoolean, "Expected boolean value for member "  \
    "'{object}.{member}', but found {debug}") \
  X(CastNotBoolean, "Expected boolean from cast, got: {json}") \
  X(NegateInBoolean, "Negate operator not supported in boolean context") \
  X(ArithmeticInBoolean, "Arithmetic operations not supported in boolean context") \
  X(LeftTimestamp, "Failed to parse left timestamp '{text}': {error}") \
  X(RightTimestamp, "Failed to parse right timestamp '{text}': {error}") \
  X(DuringUnsupported, "'during' operator requires interval semantics which are not yet "  \
    "implemented. Use 'before' and 'after' for timestamp comparisons.")

// Enumerators follow table order, and adding a kind takes one X(...) row, which supplies both the
// enumerator and its text.
enum class EngineErrorKind {
// Expands each row to its name alone; the text argument is dropped.
#define TEV_ENGINE_ERROR_KIND(kind, text) kind,
  TEV_ENGINE_ERRORS(TEV_ENGINE_ERROR_KIND)
#undef TEV_ENGINE_ERROR_KIND
};

// The message of `kind` with its placeholders still in it.
std::string_view engine_error_template(EngineErrorKind kind);

// Placeholders are filled by position, not by name. In CastDimension, for example, unit,
// unit_dimension, target and target_dimension take fields 0, 1, 2 and 3.
struct EngineError {
  EngineErrorKind kind;
  // There are always four slots. A template with more placeholders shows the extra ones literally,
  // and slots past the template's last placeholder are never used.
  std::array<std::string, 4> fields;  // the placeholders' texts, in their order

  // Builds the text anew on each call, so changing fields later changes the message.
  std::string message() const;
};

// Fields that are not passed default to empty, so a kind without placeholders needs only its kind.
// An omitted argument leaves its placeholder blank in the message.
inline EngineError engine_error(EngineErrorKind kind, std::string first = {}, std::string second = {},
                                std::string third = {}, std::string fourth = {}) {
  return EngineError{kind, {std::move(first), std::move(second), std::move(third), std::move(fourth)}};
}

// The same as the failure of an operation.
inline std::unexpected<EngineError> engine_failure(EngineErrorKind kind, std::string first = {},
                                                   std::string second = {}, std::string third = {},
                                                   std::string fourth = {}) {
  // Lets a function whose error type is EngineError fail in a single return statement.
  return std::unexpected(
      engine_error(kind, std::move(first), std::move(second), std::move(third), std::move(fourth)));
}

}  // namespace tev::policy
