#include "policy/prepared/preparation.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/traversal.h"
#include "policy/aggregation.h"
#include "policy/folding.h"

namespace tev::policy::prepared {

namespace {

using E = Expression;

bool names_item_of(std::string_view name, std::string_view bound) {
  return name == bound ||
         (name.size() > bound.size() && name.starts_with(bound) && name[bound.size()] == '.');
}

class Preparer {
 public:
  std::unique_ptr<Node> prepare(const E& e, int depth) {
    if (depth > kMaxDepth && folds_around_operands(e)) return expand(e, depth);
    if (const auto* lit = e.get_if<E::Literal>()) {
      auto n = make(NodeKind::Const, true);
      n->value = lit->value;
      n->number = n->value.as_f64();
      return n;
    }
    if (const auto* v = e.get_if<E::Variable>()) {
      if (auto atom = bound_variable(v->name)) return atom;
      return leaf(e);  // no scope substitutes it
    }
    if (const auto* m = e.get_if<E::MemberAccess>()) {
      if (auto atom = bound_member(m->object, m->member)) return atom;
      return leaf(e);
    }
    if (e.get_if<E::QuantityLiteral>() != nullptr || e.get_if<E::TimeLiteral>() != nullptr ||
        e.get_if<E::IntervalLiteral>() != nullptr) {
      return leaf(e);
    }
    if (const auto* b = e.get_if<E::Binary>()) return prepare_binary(e, *b, depth);
    if (const auto* u = e.get_if<E::Unary>()) {
      if (!u->operand) return expand(e, depth);
      auto operand = prepare(*u->operand, depth + 1);
      if (u->op == UnaryOp::Negate && operand->kind == NodeKind::Const) {
        // A negated number is the constant expansion folds it to.
        if (auto negated = negated_number(operand->value)) {
          operand->value = std::move(*negated);
          operand->number = operand->value.as_f64();
          return operand;
        }
      }
      auto n = make(NodeKind::Unary, false);
      n->unary = u->op;
      n->kids.push_back(std::move(operand));
      return n;
    }
    if (const auto* q = e.get_if<E::Quantifier>()) {
      auto n = make(NodeKind::Quant, q->quantifier == Quantifier::ExistsUnique);
      n->all = q->quantifier == Quantifier::ForAll;
      n->unique = q->quantifier == Quantifier::ExistsUnique;
      prepare_collection(*n, q->collection.get());
      n->level = push(q->variable);
      n->kids.push_back(prepare_part(q->condition.get(), depth + 1));
      pop();
      return n;
    }
    if (e.get_if<E::Aggregation>() != nullptr ||
        e.get_if<E::AggregationComprehension>() != nullptr) {
      return prepare_aggregation(e, depth);
    }
    if (const auto* g = e.get_if<E::GroupBy>()) return prepare_group_by(*g, depth);
    const auto& c = *e.get_if<E::Cast>();
    if (!c.operand) return expand(e, depth);
    auto n = make(NodeKind::Cast, false);
    n->source = &e;
    n->kids.push_back(prepare_operand(*c.operand, depth + 1));
    return n;
  }

  int slots() const { return slots_; }

 private:
  std::unique_ptr<Node> make(NodeKind kind, bool always_literal) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->always_literal = always_literal;
    return n;
  }

  // A simple aggregation's item does not hide an enclosing item of the same name: substitution
  // replaces that one in its filter too.
  int push(const std::string& name, bool hides = true) {
    names_.push_back(name);
    hides_.push_back(hides);
    slots_ = std::max(slots_, static_cast<int>(names_.size()));
    return static_cast<int>(names_.size()) - 1;
  }
  void pop() {
    names_.pop_back();
    hides_.pop_back();
  }

  // A scope's item reaches a node unless an inner scope of the same name hides it.
  bool reaches(int level) const {
    for (std::size_t j = static_cast<std::size_t>(level) + 1; j < names_.size(); ++j) {
      if (hides_[j] && names_[j] == names_[static_cast<std::size_t>(level)]) return false;
    }
    return true;
  }

  // Substitution replaces the outermost scope first, so the first match from outside wins.
  std::unique_ptr<Node> bound_variable(const std::string& name) {
    for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
      const std::string& bound = names_[static_cast<std::size_t>(i)];
      if (!reaches(i) || !names_item_of(name, bound)) continue;
      auto n = make(NodeKind::Atom, true);
      n->level = i;
      if (name.size() > bound.size()) n->key.emplace(name.substr(bound.size() + 1));
      return n;
    }
    return nullptr;
  }

  std::unique_ptr<Node> bound_member(const std::string& object, const std::string& member) {
    for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
      if (!reaches(i) || names_[static_cast<std::size_t>(i)] != object) continue;
      auto n = make(NodeKind::Atom, true);
      n->level = i;
      n->key.emplace(member);
      return n;
    }
    return nullptr;
  }

  // Tests, negations and casts rebuilt in one walk around everything else below them, each
  // prepared on its own.
  std::unique_ptr<Node> expand(const E& e, int depth) {
    auto n = make(NodeKind::Expand, false);
    n->source = &e;
    walk(e, [&](const E& node) {
      if (folds_around_operands(node)) return Visit::Children;
      n->kids.push_back(prepare(node, depth + 1));
      return Visit::Skip;
    });
    return n;
  }

  // A part of a scope; one left empty (only a moved-from tree has one) reads as null.
  std::unique_ptr<Node> prepare_part(const E* part, int depth) {
    if (part != nullptr) return prepare(*part, depth);
    return make(NodeKind::Const, true);
  }

  // What expansion leaves as it is: a quantity, time or interval literal, or a name no scope
  // substitutes.
  std::unique_ptr<Node> leaf(const E& e) {
    auto n = make(NodeKind::Leaf, false);
    n->source = &e;
    return n;
  }

  // An operand of a test: a negated quantity literal is the literal expansion folds it to,
  // anything else prepared.
  std::unique_ptr<Node> prepare_operand(const E& e, int depth) {
    if (auto quantity = negated_quantity(e)) {
      auto n = make(NodeKind::Leaf, false);
      n->folded = std::make_unique<E>(std::move(*quantity));
      n->source = n->folded.get();
      return n;
    }
    return prepare(e, depth);
  }

  // The quantity literal that negations of one fold to in expansion; nothing for anything else.
  static std::optional<E> negated_quantity(const E& e) {
    bool negative = false;
    const E* inner = &e;
    while (const auto* u = inner->get_if<E::Unary>()) {
      if (u->op != UnaryOp::Negate || !u->operand) return std::nullopt;
      negative = !negative;
      inner = u->operand.get();
    }
    const auto* q = inner->get_if<E::QuantityLiteral>();
    if (q == nullptr || inner == &e) return std::nullopt;
    return E::QuantityLiteral{negative ? q->value.negated() : q->value, q->unit};
  }

  // A chain of AND and OR down its left operands is prepared in one loop, so that a long chain
  // costs no depth, here or when it runs.
  std::unique_ptr<Node> prepare_logic(const E& e, int depth) {
    std::vector<const E::Binary*> spine;
    const E* leftmost = &e;
    while (const auto* b = leftmost->get_if<E::Binary>()) {
      if ((b->op != BinaryOp::And && b->op != BinaryOp::Or) || !b->left || !b->right) break;
      spine.push_back(b);
      leftmost = b->left.get();
    }
    auto n = make(NodeKind::Logic, true);
    n->kids.push_back(prepare(*leftmost, depth + 1));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      n->kids.push_back(prepare(*(*it)->right, depth + 1));
      n->ops.push_back((*it)->op);
    }
    for (const auto& kid : n->kids) n->always_literal = n->always_literal && kid->always_literal;
    return n;
  }

  std::unique_ptr<Node> prepare_binary(const E& e, const E::Binary& b, int depth) {
    if (!b.left || !b.right) return expand(e, depth);
    const bool logic = b.op == BinaryOp::And || b.op == BinaryOp::Or;
    if (logic) return prepare_logic(e, depth);
    auto left = prepare_operand(*b.left, depth + 1);
    auto right = prepare_operand(*b.right, depth + 1);
    const bool literal = left->always_literal && right->always_literal;
    if (!literal || !folds_test(b.op)) {
      // A test evaluation decides, over what its operands expand to.
      auto n = make(NodeKind::Residual, false);
      n->op = b.op;
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      return n;
    }
    auto n = make(NodeKind::Fold, true);
    n->op = b.op;
    if (left->kind == NodeKind::Const && right->kind == NodeKind::Const) {
      // A constant part is folded here once; a failing one fails where expansion would.
      auto folded = fold_literals(b.op, left->value, right->value);
      if (folded && *folded != Folded::No) {
        n->kind = NodeKind::Const;
        n->value = *folded == Folded::Null ? json::Value() : json::Value(*folded == Folded::True);
        return n;
      }
    }
    n->kids.push_back(std::move(left));
    n->kids.push_back(std::move(right));
    return n;
  }

  // A collection left empty (only a moved-from tree has one) is no variable or array.
  void prepare_collection(Node& n, const E* collection_box) {
    using CK = Collection::Kind;
    n.collection.kind = CK::Invalid;
    if (collection_box == nullptr) return;
    const E& collection = *collection_box;
    if (collection.get_if<E::Literal>() != nullptr) {
      n.collection.kind = CK::Value;
      n.collection_value = prepare(collection, 0);
      return;
    }
    if (const auto* v = collection.get_if<E::Variable>()) {
      if (auto atom = bound_variable(v->name)) {
        n.collection.kind = CK::Value;
        n.collection_value = std::move(atom);
        return;
      }
      n.collection.source = source_of_collection(v->name);
      n.collection.kind = n.collection.source == ItemSource::Value ? CK::Unknown : CK::Graph;
      n.collection.name = v->name;
      return;
    }
    if (const auto* m = collection.get_if<E::MemberAccess>()) {
      if (auto atom = bound_member(m->object, m->member)) {
        n.collection.kind = CK::Value;
        n.collection_value = std::move(atom);
        return;
      }
    }
  }

  // An aggregation's parts see its own item and every enclosing item it does not hide; its
  // collection is read where the aggregation stands.
  std::unique_ptr<Node> prepare_aggregation(const E& e, int depth) {
    auto n = make(NodeKind::Agg, true);
    n->source = &e;
    const E* collection = nullptr;
    std::string variable;
    bool hides = true;
    std::vector<const E*> parts;
    if (const auto* a = e.get_if<E::Aggregation>()) {
      collection = a->collection.get();
      n->function = a->function;
      if (a->field) n->field.emplace(*a->field);
      if (a->filter) parts.push_back(a->filter->get());
      if (collection != nullptr) variable = filter_variable(*collection);
      hides = false;
    } else {
      const auto* c = e.get_if<E::AggregationComprehension>();
      n->kind = NodeKind::Comp;
      collection = c->collection.get();
      n->function = c->function;
      variable = c->variable;
      parts = {c->predicate.get(), c->projection.get()};
    }
    prepare_collection(*n, collection);
    n->level = push(variable, hides);
    for (const E* part : parts) n->kids.push_back(prepare_part(part, depth + 1));
    pop();
    return n;
  }

  // A group-by: the condition sees the group as its variable.
  std::unique_ptr<Node> prepare_group_by(const E::GroupBy& g, int depth) {
    auto n = make(NodeKind::Group, true);
    prepare_collection(*n, g.collection.get());
    n->level = push(g.variable);
    n->filtered = g.filter.has_value();
    if (g.filter) n->kids.push_back(prepare_part(g.filter->get(), depth + 1));
    n->kids.push_back(prepare_part(g.key.get(), depth + 1));
    n->kids.push_back(prepare_part(g.condition.get(), depth + 1));
    pop();
    return n;
  }

  std::vector<std::string> names_;
  std::vector<bool> hides_;
  int slots_ = 0;
};

}  // namespace

PreparedTree prepare(const Expression& expression) {
  Preparer preparer;
  PreparedTree tree;
  tree.root = preparer.prepare(expression, 0);
  tree.slots = preparer.slots();
  return tree;
}

}  // namespace tev::policy::prepared
