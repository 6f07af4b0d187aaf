/*
 * Rewrites an expression bottom-up, tracking whether each node stands in a truth or a value
 * position. Equal and NotEqual operands are put in canonical-key order. Plus, Multiply, and AND/OR
 * in value positions are flattened and sorted. AND/OR in truth positions also lose identities,
 * duplicates and absorbed terms. NOT in a truth position cancels a double NOT or flips a
 * comparison, and quantifier collections and bodies restart as truth positions.
 */
#include "reference/normalize_reference.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json/value.h"
#include "language/normalize.h"

namespace tev::policy {
namespace {

using E = Expression;

E bin(BinaryOp op, E l, E r) { return E::binary(op, std::move(l), std::move(r)); }
E not_(E x) { return E::unary(UnaryOp::Not, std::move(x)); }
E boolean(bool b) { return E::Literal{json::Value(b)}; }

// Where a node stands: in a value position (an operand of any operator but AND, OR and NOT)
// operands are only sorted, nothing is removed.
E ref_norm(const E& e, bool value);

// Equal, and written alike: equal canonical keys.
bool same(const E& a, const E& b) {
  // The root first: most pairs differ there, and a whole comparison allocates.
  if (!E::same_node(a, b)) return false;
  return E::equals(a, b) && canonical_key(a) == canonical_key(b);
}

// x AND (x OR z) is x, looking at the two direct operands of y only.
bool absorbs(const E& x, const E& y, bool is_and) {
  // For AND the second term must be an OR, as in x AND (x OR z); for OR it must be an AND, as in x
  // OR (x AND z).
  const auto* b = y.get_if<E::Binary>();
  if (b == nullptr || b->op != (is_and ? BinaryOp::Or : BinaryOp::And)) return false;
  return same(*b->left, x) || same(*b->right, x);
}

// Flattens both sides into one list and stable-sorts it by canonical key. For AND/OR in a truth
// position it then drops repeats and absorbed items, and rebuilds the survivors as a left-nested
// chain. Example: a AND (a OR c) keeps a alone.
E ref_chain(BinaryOp op, const E& l, const E& r, bool value) {
  std::vector<E> items;
  for (const E* p : flatten_chain(op, l)) items.push_back(*p);
  for (const E* p : flatten_chain(op, r)) items.push_back(*p);
  std::stable_sort(items.begin(), items.end(),
                   [](const E& a, const E& b) { return canonical_key(a) < canonical_key(b); });
  if ((op == BinaryOp::And || op == BinaryOp::Or) && !value) {
    std::vector<E> kept;
    for (E& it : items) {
      // Comparing neighbours is enough because equal items have equal keys and the sort has put
      // them side by side.
      if (!kept.empty() && same(kept.back(), it)) continue;
      kept.push_back(std::move(it));
    }
    std::vector<bool> dropped(kept.size());
    const bool is_and = op == BinaryOp::And;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (dropped[i]) continue;
      for (std::size_t j = i + 1; j < kept.size(); ++j) {
        if (dropped[j]) continue;
        if (absorbs(kept[i], kept[j], is_and)) {
          dropped[j] = true;
        } else if (absorbs(kept[j], kept[i], is_and)) {
          dropped[i] = true;
          break;
        }
      }
    }
    items.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!dropped[i]) items.push_back(std::move(kept[i]));
    }
  }
  E acc = items[0];
  for (std::size_t i = 1; i < items.size(); ++i) acc = bin(op, acc, items[i]);
  return acc;
}

E ref_binary(BinaryOp op, const E& l, const E& r, bool value) {
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    // Equality operands are put in canonical-key order so that a == b and b == a come out alike;
    // on equal keys the written order stays.
    return canonical_key(r) < canonical_key(l) ? bin(op, r, l) : bin(op, l, r);
  }
  if (op == BinaryOp::Plus || op == BinaryOp::Multiply) return ref_chain(op, l, r, value);
  if (op != BinaryOp::And && op != BinaryOp::Or) return bin(op, l, r);
  // In value positions AND/OR are only flattened and sorted, never simplified.
  if (value) return ref_chain(op, l, r, value);
  const bool is_and = op == BinaryOp::And;
  // id is the operator's identity literal (true for AND, false for OR) and zero its absorbing one,
  // so x AND true gives x and x OR true gives true.
  auto id = [&](const E& x) { return is_and ? is_true_literal(x) : is_false_literal(x); };
  auto zero = [&](const E& x) { return is_and ? is_false_literal(x) : is_true_literal(x); };
  if (id(l)) return r;
  if (id(r)) return l;
  if (zero(l) || zero(r)) return boolean(!is_and);
  if (same(l, r)) return l;
  if (absorbs(l, r, is_and)) return l;
  if (absorbs(r, l, is_and)) return r;
  return ref_chain(op, l, r, value);
}

E ref_norm(const E& e, bool value) {
  if (const auto* b = e.get_if<E::Binary>()) {
    // Operands of any operator other than AND/OR become value positions, and every descendant of a
    // value position stays one.
    const bool passes_on = b->op == BinaryOp::And || b->op == BinaryOp::Or;
    return ref_binary(b->op, ref_norm(*b->left, value || !passes_on),
                      ref_norm(*b->right, value || !passes_on), value);
  }
  if (const auto* q = e.get_if<E::Quantifier>()) {
    return E::quantifier(q->quantifier, q->variable, ref_norm(*q->collection, false),
                         ref_norm(*q->condition, false));
  }
  if (const auto* u = e.get_if<E::Unary>()) {
    // Negate's operand is a value position; NOT's operand inherits the current position.
    E x = ref_norm(*u->operand, value || u->op == UnaryOp::Negate);
    if (u->op == UnaryOp::Negate) return E::unary(UnaryOp::Negate, x);
    if (value) return not_(x);
    if (const auto* inner = x.get_if<E::Unary>(); inner && inner->op == UnaryOp::Not) {
      return *inner->operand;
    }
    // A negated comparison becomes its complement, e.g. NOT (a > b) becomes a <= b. xb points into
    // the local copy x, so setting its op rewrites x itself.
    if (auto* xb = x.get_if<E::Binary>()) {
      switch (xb->op) {
        case BinaryOp::Equal:
          xb->op = BinaryOp::NotEqual;
          return x;
        case BinaryOp::NotEqual:
          xb->op = BinaryOp::Equal;
          return x;
        case BinaryOp::GreaterThan:
          xb->op = BinaryOp::LessThanOrEqual;
          return x;
        case BinaryOp::LessThan:
          xb->op = BinaryOp::GreaterThanOrEqual;
          return x;
        case BinaryOp::GreaterThanOrEqual:
          xb->op = BinaryOp::LessThan;
          return x;
        case BinaryOp::LessThanOrEqual:
          xb->op = BinaryOp::GreaterThan;
          return x;
        default:
          break;
      }
    }
    return not_(x);
  }
  return e;
}


}  // namespace

Expression normalize_by_the_rules(const Expression& expression) {
  return ref_norm(expression, false);
}

}  // namespace tev::policy
