#include "policy/prepared/runner.h"

#include <memory>
#include <utility>

namespace tev::policy::prepared {

using TV = TruthValue;

namespace {

// The attribute operand of a quantifier's body that compares an attribute of the quantifier's
// item with a constant, over a graph collection whose records hold attributes; else nullptr.
const Node* compared_attribute(const Node& n) {
  if (n.collection.kind != Collection::Kind::Graph ||
      n.collection.source == ItemSource::Relation) {
    return nullptr;
  }
  const Node& test = *n.kids[0];
  if (test.kind != NodeKind::Fold) return nullptr;
  auto attribute = [&](const Node& k) {
    return k.kind == NodeKind::Atom && k.level == n.level && k.key &&
           k.key->fixed_key(n.collection.source) == nullptr;
  };
  const Node& l = *test.kids[0];
  const Node& r = *test.kids[1];
  if (attribute(l) && r.kind == NodeKind::Const) return &l;
  if (attribute(r) && l.kind == NodeKind::Const) return &r;
  return nullptr;
}

}  // namespace

bool Runner::eval_logic(const Node& n, Outcome& out) {
  if (!eval(*n.kids[0], out)) return false;
  for (std::size_t i = 1; i < n.kids.size(); ++i) {
    Outcome r;
    if (!eval(*n.kids[i], r)) return false;
    const BinaryOp op = n.ops[i - 1];
    if (out.literal && r.literal) {
      auto folded = fold_literals(op, out.value(), r.value());
      if (!folded) return fail(std::move(folded.error()));
      out.is_number = false;
      out.ref = *folded == Folded::True ? &kTrue : *folded == Folded::False ? &kFalse : &kNull;
      continue;
    }
    settle(out);
    settle(r);
    out.truth = kleene(op == BinaryOp::And, out.truth, r.truth);
    if (!out.error) out.error = std::move(r.error);
  }
  return true;
}

bool Runner::eval_unique(const Node& n, Outcome& out) {
  // Every body is expanded before any is judged: a body's evaluation error waits, in case a
  // later body fails to expand.
  std::size_t count = 0;
  std::unique_ptr<EngineError> judged;
  const bool read = each_item(n, [&](const ItemView& item) {
    items_[static_cast<std::size_t>(n.level)] = item;
    Outcome body;
    if (!eval(*n.kids[0], body)) return false;
    if (body.literal) {
      count += is_true(body) ? 1 : 0;
    } else if (body.error) {
      if (!judged) judged = std::move(body.error);
    } else {
      count += body.truth == TV::True ? 1 : 0;
    }
    return true;
  });
  if (!read) return false;
  if (judged) return fail(std::move(*judged));
  out.literal = true;
  out.ref = count == 1 ? &kTrue : &kFalse;
  return true;
}

bool Runner::eval_quantifier(const Node& n, Outcome& out) {
  if (n.unique) return eval_unique(n, out);
  // Expansion's chain starts from the literal FORALL true / EXISTS false.
  TV acc = truth(n.all);
  std::unique_ptr<EngineError> first_error;
  bool any = false;
  auto visit = [&](const ItemView& item) {
    items_[static_cast<std::size_t>(n.level)] = item;
    any = true;
    if (auto decided = quick_comparison(*n.kids[0])) {
      acc = kleene(n.all, acc, truth(*decided));
      return true;
    }
    Outcome body;
    if (!eval(*n.kids[0], body)) return false;
    settle(body);
    acc = kleene(n.all, acc, body.truth);
    if (!first_error && body.error) first_error = std::move(body.error);
    return true;
  };
  bool read = false;
  if (const Node* attribute = compared_attribute(n)) {
    // The body compares an attribute of the item with a constant: read the attribute in the
    // walk over the records, as a group-by reads its key; what that cannot decide takes the
    // item's own road.
    const Node& test = *n.kids[0];
    const bool attribute_left = attribute == test.kids[0].get();
    const json::Value& constant = test.kids[attribute_left ? 1 : 0]->value;
    read = for_each_graph_attribute(
        n.collection.source, graph_, attribute->key->name(),
        [&](const ItemView& item, const json::Value* found) {
          const json::Value& v = found != nullptr ? *found : kNull;
          if (auto decided = attribute_left ? compare_values(test.op, v, constant)
                                            : compare_values(test.op, constant, v)) {
            any = true;
            acc = kleene(n.all, acc, truth(*decided));
            return true;
          }
          return visit(item);
        });
  } else {
    read = each_item(n, visit);
  }
  if (!read) return false;
  if (!any) {
    out.set(json::Value(n.all));
    return true;
  }
  out.set_truth(acc, std::move(first_error));
  return true;
}

}  // namespace tev::policy::prepared
