#pragma once
// Folding: what a test over two literals, or a negation of a number or quantity literal, comes
// to before any evaluation. Expanding a policy folds its tree this way, bottom-up, so that -1
// compares as the number it spells and a test whose operands are known is decided once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "support/find_text.h"

namespace tev::policy {

// What a binary node over two literal operands folds to: a boolean, null, or No for an operator
// folding leaves to evaluation (arithmetic, MATCHES, HAS_ROLE, time tests); or the error folding
// meets. A null operand folds to null whatever the operator, but for AND and OR, which follow
// Kleene's rules as their evaluation does: false AND null is false, true OR null is true.
enum class Folded : std::uint8_t { False, True, Null, No };
std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& left,
                                                 const json::Value& right);

// The comparison (=, !=, >, <, >=, <=) of two numbers (doubles, or decimals once their units
// agree) as folding decides it; nullopt for any other operator. Inline: a quantifier over
// numbers calls it once per item.
template <class T>
[[gnu::always_inline]] inline std::optional<bool> compare_numbers(BinaryOp op, const T& a,
                                                                  const T& b) {
  switch (op) {
    case BinaryOp::Equal:
      return a == b;
    case BinaryOp::NotEqual:
      return a != b;
    case BinaryOp::GreaterThan:
      return a > b;
    case BinaryOp::LessThan:
      return a < b;
    case BinaryOp::GreaterThanOrEqual:
      return a >= b;
    case BinaryOp::LessThanOrEqual:
      return a <= b;
    default:
      return std::nullopt;
  }
}

// The text tests (=, !=, CONTAINS, STARTS_WITH, ENDS_WITH) of two strings as folding and both
// evaluators decide them, byte for byte; nullopt for any other operator. CONTAINS searches in
// time linear in both texts, so a long needle costs no more than a short one per byte.
inline std::optional<bool> compare_texts(BinaryOp op, std::string_view a, std::string_view b) {
  switch (op) {
    case BinaryOp::Equal:
      return a == b;
    case BinaryOp::NotEqual:
      return a != b;
    case BinaryOp::Contains:
      return support::contains_text(a, b);
    case BinaryOp::StartsWith:
      return a.starts_with(b);
    case BinaryOp::EndsWith:
      return a.ends_with(b);
    default:
      return std::nullopt;
  }
}

// Whether folding decides a test of this operator over two literals (a comparison or text
// test), rather than leaving it to evaluation; AND and OR are connectives, not tests.
inline bool folds_test(BinaryOp op) {
  return compare_numbers(op, 0, 0).has_value() || compare_texts(op, {}, {}).has_value();
}

// What a negation of the literal `value` folds to: the negated number, an integer staying an
// integer where its negation fits 64 bits (else the double); a zero stays unsigned. Nothing for
// any other value, which stays under its Negate.
std::optional<json::Value> negated_number(const json::Value& value);

// A test, negation or cast: the nodes expansion rebuilds around their expanded operands and
// folds (every other node is expanded whole).
bool folds_around_operands(const Expression& e);

// A test, negation or cast whose operands are expanded, folded: fold_binary or fold_unary; a
// cast, or a test with an operand box left empty (only a moved-from tree has one), as it is.
std::expected<Expression, EngineError> fold_node(Expression node);

// A binary node over its folded operands: the literal they fold to when both are literals and
// the operator folds, else the node rebuilt around them.
std::expected<Expression, EngineError> fold_binary(BinaryOp op, Expression left,
                                                   Expression right);

// A negation over a number or quantity literal becomes the negated constant; any other unary node
// stays as it is.
Expression fold_unary(Expression::Unary unary);

}  // namespace tev::policy
