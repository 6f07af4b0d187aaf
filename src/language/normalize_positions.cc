/*
 * Decides what kind of position a child expression holds under its parent, and tests two
 * expressions for equality as written: structural equality with literal texts also compared.
 * same_as_written walks one tree while a stack holds the matching node of the other. Each JSON
 * literal pair goes through same_json_text, and each decimal pair is compared with identical.
 */
#include "language/normalize_positions.h"

#include <vector>

#include "json/writer.h"
#include "language/normalize_work.h"
#include "language/traversal.h"

namespace tev::policy::normalizing {

namespace {

using E = Expression;

bool passes_position_on(BinaryOp op) { return op == BinaryOp::And || op == BinaryOp::Or; }

// Two JSON values that structural equality already found equal: only a double's text can still
// differ (the sign of a zero, an integer literal too long for 64 bits).
bool same_json_text(const json::Value& a, const json::Value& b) {
  // Pairs are walked with an explicit stack, so deeply nested JSON cannot overflow the call stack.
  std::vector<std::pair<const json::Value*, const json::Value*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    switch (x->kind()) {
      case json::Kind::F64:
        // Doubles are compared by their written text, so 0.0 and -0.0 differ even though
        // structural equality treats them as equal.
        if (json::to_string(*x) != json::to_string(*y)) return false;
        break;
      case json::Kind::Array: {
        const json::Array& xs = x->get_array();
        const json::Array& ys = y->get_array();
        for (std::size_t i = 0; i < xs.size(); ++i) work.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case json::Kind::Object: {
        auto it = y->get_object().begin();
        // The keys are not compared here: the precondition says both objects hold the same keys in
        // the same order, so stepping y's iterator alongside x pairs the matching values.
        for (const auto& [key, value] : x->get_object()) work.emplace_back(&value, &(it++)->second);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

Position child_position(const E& parent, Position at, const E* child) {
  switch (parent.kind()) {
    case E::Kind::Binary:
      // An And or Or operand keeps its parent's position; the operands of any other binary
      // operator are values.
      return passes_position_on(parent.get_if<E::Binary>()->op) ? at : Position::Value;
    case E::Kind::Unary:
      return parent.get_if<E::Unary>()->op == UnaryOp::Not ? at : Position::Value;
    case E::Kind::Cast:
      return Position::Value;
    case E::Kind::GroupBy:
      return child == parent.get_if<E::GroupBy>()->key.get() ? Position::Value
                                                             : Position::Boolean;
    case E::Kind::AggregationComprehension:
      return child == parent.get_if<E::AggregationComprehension>()->projection.get()
                 ? Position::Value
                 : Position::Boolean;
    case E::Kind::Aggregation: {
      const auto& filter = parent.get_if<E::Aggregation>()->filter;
      // Only the aggregation's filter child is compared as written; its other children are Boolean
      // positions.
      return filter && child == filter->get() ? Position::AsWritten : Position::Boolean;
    }
    default:
      return Position::Boolean;
  }
}

bool same_as_written(const E& a, const E& b) {
  // Walks `a`, holding the node of `b` in the same place beside each node of `a`, as
  // structural equality does, with the texts of literals compared as well.
  std::vector<const E*> mirror;
  return walk(
      a,
      [&](const E& x, Place at) {
        // The root is paired with b; every other node is paired with b's child, in the same field,
        // of the node mirrored for its parent.
        const E* y = at.parent == nullptr ? &b : child_at(*mirror.back(), at.field);
        count_compared(1);
        // A subtree shared by both trees is equal without being walked.
        if (&x == y) return Visit::Skip;
        if (y == nullptr || !E::same_node(x, *y)) return Visit::Stop;
        if (const auto* lx = x.get_if<E::Literal>()) {
          if (!same_json_text(lx->value, y->get_if<E::Literal>()->value)) return Visit::Stop;
        } else if (const auto* qx = x.get_if<E::QuantityLiteral>()) {
          if (!qx->value.identical(y->get_if<E::QuantityLiteral>()->value)) return Visit::Stop;
        }
        // The mirror stack is popped in leave, so its top stays the partner of the current node's
        // parent.
        mirror.push_back(y);
        return Visit::Children;
      },
      [&](const E&) { mirror.pop_back(); });
}

}  // namespace tev::policy::normalizing
