/*
 * Folds a binary test over two literals, or a negation of a number or quantity literal, into a
 * constant. fold_node sends a node whose operands are already expanded to fold_binary or
 * fold_unary. fold_binary asks fold_literals for the outcome and rebuilds the node when an operand
 * is not a literal or the operator is left to evaluation. A type mismatch met while folding, such
 * as a string under AND, a non-number under a comparison or a non-string under a text test, comes
 * back as an EngineError instead of a constant.
 */
#include "policy/folding.h"

#include <limits>
#include <string>
#include <utility>

#include "support/try.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;

}  // namespace

std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& L,
                                                 const json::Value& R) {
  auto folded = [](bool b) { return b ? Folded::True : Folded::False; };
  if (L.is_null() || R.is_null()) {
    // The other operand may decide the connective whatever the unknown one is.
    if (op == BinaryOp::And || op == BinaryOp::Or) {
      const json::Value& other = L.is_null() ? R : L;
      // Only true decides OR and only false decides AND: false AND null gives other=false,
      // deciding=false, so it folds to False, while true AND null falls through to Null.
      const bool deciding = op == BinaryOp::Or;
      if (other.is_bool() && other.get_bool() == deciding) return folded(deciding);
    }
    return Folded::Null;
  }
  switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or:
      if (!L.is_bool()) return std::unexpected(engine_error(K::LeftNotBoolean));
      if (!R.is_bool()) return std::unexpected(engine_error(K::RightNotBoolean));
      return folded(op == BinaryOp::And ? (L.get_bool() && R.get_bool())
                                        : (L.get_bool() || R.get_bool()));
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: {
      // Two numbers compare as doubles, so an unsigned 1 equals a float 1.0; any other pair, such
      // as a string and a number, uses JSON equality and is never an error.
      if (L.is_number() && R.is_number()) return folded(*compare_numbers(op, *L.as_f64(), *R.as_f64()));
      return folded(op == BinaryOp::Equal ? L == R : L != R);
    }
    case BinaryOp::GreaterThan:
    case BinaryOp::LessThan:
    case BinaryOp::GreaterThanOrEqual:
    case BinaryOp::LessThanOrEqual: {
      if (!L.is_number()) return std::unexpected(engine_error(K::LeftNotNumeric));
      if (!R.is_number()) return std::unexpected(engine_error(K::RightNotNumeric));
      return folded(*compare_numbers(op, *L.as_f64(), *R.as_f64()));
    }
    case BinaryOp::Contains:
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith: {
      if (!L.is_string()) return std::unexpected(engine_error(K::LeftNotString));
      if (!R.is_string()) return std::unexpected(engine_error(K::RightNotString));
      return folded(*compare_texts(op, L.get_string(), R.get_string()));
    }
    default:
      // Arithmetic and the other operators evaluation decides fold to No, so the node is kept.
      return Folded::No;
  }
}

std::optional<json::Value> negated_number(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::U64: {
      const std::uint64_t u = value.get_u64();
      if (u == 0) return value;
      // This holds for every u up to 2^63. For u=2^63, u-1 is the int64 maximum, and -(u-1)-1 is
      // the int64 minimum without overflowing; for u=5 it gives -4-1=-5.
      if (u - 1 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return json::Value(-static_cast<std::int64_t>(u - 1) - 1);
      }
      // Magnitudes above 2^63 have no int64 negation, so they become a negative double.
      return json::Value(-static_cast<double>(u));
    }
    case json::Kind::I64:  // always negative, so its magnitude fits u64
      // Unsigned wraparound gives the magnitude: -5 becomes 5, and the int64 minimum becomes 2^63,
      // which signed negation could not hold.
      return json::Value(std::uint64_t{0} - static_cast<std::uint64_t>(value.get_i64()));
    case json::Kind::F64: {
      const double d = 0.0 - value.get_f64();  // 0 - x: a zero stays unsigned
      // A value marked long_integer keeps that marking after negation.
      return value.is_long_integer() ? json::Value::long_integer(d) : json::Value(d);
    }
    default:
      return std::nullopt;
  }
}

std::expected<E, EngineError> fold_binary(BinaryOp op, E left, E right) {
  const auto* l = left.get_if<E::Literal>();
  const auto* r = right.get_if<E::Literal>();
  // If either side is not a literal, the node is rebuilt around its folded operands unchanged.
  if (l == nullptr || r == nullptr) {
    return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  }
  auto folded = fold_literals(op, l->value, r->value);
  TEV_TRY(folded);
  if (*folded == Folded::No) return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  // A Null outcome becomes a JSON null literal, so later folds see it as an unknown operand.
  return E::Literal{*folded == Folded::Null ? json::Value() : json::Value(*folded == Folded::True)};
}

E fold_unary(E::Unary u) {
  // An empty operand box, or a negation of anything other than a number or quantity literal, falls
  // through and the node is returned as given.
  if (u.op == UnaryOp::Negate && u.operand) {
    if (const auto* l = u.operand->get_if<E::Literal>()) {
      if (auto negated = negated_number(l->value)) return E::Literal{std::move(*negated)};
    } else if (const auto* q = u.operand->get_if<E::QuantityLiteral>()) {
      return E::QuantityLiteral{q->value.negated(), q->unit};
    }
  }
  return u;
}

bool folds_around_operands(const E& e) {
  return e.kind() == E::Kind::Binary || e.kind() == E::Kind::Unary || e.kind() == E::Kind::Cast;
}

std::expected<E, EngineError> fold_node(E node) {
  if (auto* b = node.get_if<E::Binary>()) {
    // An operand box left empty is returned untouched rather than folded.
    if (!b->left || !b->right) return node;
    return fold_binary(b->op, b->left.take(), b->right.take());
  }
  if (auto* u = node.get_if<E::Unary>()) return fold_unary(std::move(*u));
  return node;
}

}  // namespace tev::policy
