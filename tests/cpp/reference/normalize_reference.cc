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

E ref_norm(const E& e);



E ref_chain(BinaryOp op, const E& l, const E& r) {
  std::vector<E> items;
  for (const E* p : flatten_chain(op, l)) items.push_back(*p);
  for (const E* p : flatten_chain(op, r)) items.push_back(*p);
  std::stable_sort(items.begin(), items.end(),
                   [](const E& a, const E& b) { return canonical_key(a) < canonical_key(b); });
  if (op == BinaryOp::And || op == BinaryOp::Or) {
    std::vector<E> kept;
    for (E& it : items) {
      if (!kept.empty() && E::equals(kept.back(), it)) continue;
      kept.push_back(std::move(it));
    }
    std::vector<bool> dropped(kept.size());
    const bool is_and = op == BinaryOp::And;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (dropped[i]) continue;
      for (std::size_t j = i + 1; j < kept.size(); ++j) {
        if (dropped[j]) continue;
        if (absorb_operand(kept[i], kept[j], is_and)) {
          dropped[j] = true;
        } else if (absorb_operand(kept[j], kept[i], is_and)) {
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

E ref_binary(BinaryOp op, const E& l, const E& r) {
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    return canonical_key(r) < canonical_key(l) ? bin(op, r, l) : bin(op, l, r);
  }
  if (op == BinaryOp::Plus || op == BinaryOp::Multiply) return ref_chain(op, l, r);
  if (op != BinaryOp::And && op != BinaryOp::Or) return bin(op, l, r);
  const bool is_and = op == BinaryOp::And;
  auto id = [&](const E& x) { return is_and ? is_true_literal(x) : is_false_literal(x); };
  auto zero = [&](const E& x) { return is_and ? is_false_literal(x) : is_true_literal(x); };
  if (id(l)) return r;
  if (id(r)) return l;
  if (zero(l) || zero(r)) return boolean(!is_and);
  if (E::equals(l, r)) return l;
  if (auto a = absorb_operand(l, r, is_and)) return *a;
  if (auto a = absorb_operand(r, l, is_and)) return *a;
  return ref_chain(op, l, r);
}

E ref_norm(const E& e) {
  if (const auto* b = e.get_if<E::Binary>()) {
    return ref_binary(b->op, ref_norm(*b->left), ref_norm(*b->right));
  }
  if (const auto* q = e.get_if<E::Quantifier>()) {
    return E::quantifier(q->quantifier, q->variable, ref_norm(*q->collection),
                         ref_norm(*q->condition));
  }
  if (const auto* u = e.get_if<E::Unary>()) {
    E x = ref_norm(*u->operand);
    if (u->op == UnaryOp::Negate) return E::unary(UnaryOp::Negate, x);
    if (const auto* inner = x.get_if<E::Unary>(); inner && inner->op == UnaryOp::Not) {
      return *inner->operand;
    }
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

Expression normalize_by_the_rules(const Expression& expression) { return ref_norm(expression); }

}  // namespace tev::policy
