#include "policy/prepared/preparation.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/traversal.h"
#include "policy/aggregation.h"
#include "policy/quantifier.h"

namespace tev::policy::prepared {

namespace {

using E = Expression;

bool is_foldable(BinaryOp op) {
  switch (op) {
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::GreaterThan:
    case BinaryOp::LessThan:
    case BinaryOp::GreaterThanOrEqual:
    case BinaryOp::LessThanOrEqual:
    case BinaryOp::Contains:
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
      return true;
    default:
      return false;
  }
}

bool names_item_of(std::string_view name, std::string_view bound) {
  return name == bound ||
         (name.size() > bound.size() && name.starts_with(bound) && name[bound.size()] == '.');
}

class Preparer {
 public:
  std::unique_ptr<Node> prepare(const E& e, int depth) {
    if (depth > kMaxDepth) return opaque(e);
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
      if (!u->operand) return opaque(e);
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
      if (!q->collection || !q->condition) return opaque(e);
      auto n = make(NodeKind::Quant, q->quantifier == Quantifier::ExistsUnique);
      n->all = q->quantifier == Quantifier::ForAll;
      n->unique = q->quantifier == Quantifier::ExistsUnique;
      prepare_collection(*n, *q->collection);
      n->level = push(q->variable);
      n->kids.push_back(prepare(*q->condition, depth + 1));
      pop();
      return n;
    }
    if (e.get_if<E::Aggregation>() != nullptr ||
        e.get_if<E::AggregationComprehension>() != nullptr) {
      return prepare_aggregation(e, depth);
    }
    if (const auto* g = e.get_if<E::GroupBy>()) return prepare_group_by(e, *g, depth);
    if (const auto* c = e.get_if<E::Cast>()) return prepare_cast(e, *c, depth);
    return opaque(e);
  }

  int slots() const { return slots_; }

 private:
  std::unique_ptr<Node> make(NodeKind kind, bool always_literal) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->always_literal = always_literal;
    return n;
  }

  int push(const std::string& name) {
    names_.push_back(name);
    slots_ = std::max(slots_, static_cast<int>(names_.size()));
    return static_cast<int>(names_.size()) - 1;
  }
  void pop() { names_.pop_back(); }

  // A scope's item reaches a node unless an inner scope of the same name hides it; scopes below the
  // barrier (outside an aggregation) never reach it.
  bool reaches(int level) const {
    for (std::size_t j = static_cast<std::size_t>(level) + 1; j < names_.size(); ++j) {
      if (names_[j] == names_[static_cast<std::size_t>(level)]) return false;
    }
    return level >= barrier_;
  }

  // Substitution replaces the outermost scope first, so the first match from outside wins.
  std::unique_ptr<Node> bound_variable(const std::string& name) {
    for (int i = barrier_; i < static_cast<int>(names_.size()); ++i) {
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
    for (int i = barrier_; i < static_cast<int>(names_.size()); ++i) {
      if (!reaches(i) || names_[static_cast<std::size_t>(i)] != object) continue;
      auto n = make(NodeKind::Atom, true);
      n->level = i;
      n->key.emplace(member);
      return n;
    }
    return nullptr;
  }

  // Scopes whose names some variable or member access inside `e` may stand for.
  std::vector<int> referenced_scopes(const E& e) const {
    std::vector<int> found;
    walk(e, [&](const E& node) {
      for (int i = barrier_; i < static_cast<int>(names_.size()); ++i) {
        const std::string& bound = names_[static_cast<std::size_t>(i)];
        bool hit = false;
        if (const auto* v = node.get_if<E::Variable>()) hit = names_item_of(v->name, bound);
        if (const auto* m = node.get_if<E::MemberAccess>()) hit = m->object == bound;
        if (hit && std::find(found.begin(), found.end(), i) == found.end()) found.push_back(i);
      }
    });
    std::sort(found.begin(), found.end());
    return found;
  }

  std::unique_ptr<Node> opaque(const E& e) {
    auto n = make(NodeKind::Opaque, false);
    n->source = &e;
    for (int i : referenced_scopes(e)) {
      if (reaches(i)) n->substitutions.emplace_back(i, names_[static_cast<std::size_t>(i)]);
    }
    return n;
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

  // Whether the runner builds what `k` expands to without the plain road: a literal, a leaf, and
  // casts, tests and NOT or negation of these.
  static bool expands_in_place(const Node& k) {
    if (k.kind == NodeKind::Unary) return expands_in_place(*k.kids[0]);
    if (k.kind == NodeKind::Logic) {
      return std::all_of(k.kids.begin(), k.kids.end(),
                         [](const auto& kid) { return expands_in_place(*kid); });
    }
    return k.always_literal || k.kind == NodeKind::Leaf || k.kind == NodeKind::Cast ||
           k.kind == NodeKind::Residual;
  }

  // Expansion rebuilds a cast around its expanded operand and never folds it; what the cast
  // comes to is the evaluator's business.
  std::unique_ptr<Node> prepare_cast(const E& e, const E::Cast& c, int depth) {
    if (!c.operand) return opaque(e);
    auto operand = prepare_operand(*c.operand, depth + 1);
    if (!expands_in_place(*operand)) return opaque(e);
    auto n = make(NodeKind::Cast, false);
    n->source = &e;
    n->kids.push_back(std::move(operand));
    return n;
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
    if (!b.left || !b.right) return opaque(e);
    const bool logic = b.op == BinaryOp::And || b.op == BinaryOp::Or;
    if (logic) return prepare_logic(e, depth);
    auto left = prepare_operand(*b.left, depth + 1);
    auto right = prepare_operand(*b.right, depth + 1);
    const bool literal = left->always_literal && right->always_literal;
    if (!literal || !is_foldable(b.op)) {
      // Operands that expand to literals or stay leaves make a test evaluation decides.
      if (!expands_in_place(*left) || !expands_in_place(*right)) return opaque(e);
      auto n = make(NodeKind::Residual, false);
      n->op = b.op;
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      return n;
    }
    auto n = make(NodeKind::Fold, true);
    n->op = b.op;
    if (left->kind == NodeKind::Const && right->kind == NodeKind::Const) {
      // A constant part is folded here once; a failing one fails where the plain road does.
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

  void prepare_collection(Node& n, const E& collection) {
    using CK = Collection::Kind;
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
    n.collection.kind = CK::Invalid;
  }

  // An aggregation is prepared only when no enclosing item reaches into its filter, predicate or
  // projection: they then see only the aggregation's own item. Its collection is read where the
  // aggregation stands, enclosing items and all.
  std::unique_ptr<Node> prepare_aggregation(const E& e, int depth) {
    auto n = make(NodeKind::Agg, true);
    n->source = &e;
    const E* collection = nullptr;
    std::string variable;
    std::vector<const E*> parts;
    if (const auto* a = e.get_if<E::Aggregation>()) {
      collection = a->collection.get();
      n->function = a->function;
      if (a->field) n->field.emplace(*a->field);
      if (a->filter) parts.push_back(a->filter->get());
      if (collection != nullptr) variable = filter_variable(*collection);
    } else {
      const auto* c = e.get_if<E::AggregationComprehension>();
      if (c->window) return opaque(e);
      n->kind = NodeKind::Comp;
      collection = c->collection.get();
      n->function = c->function;
      variable = c->variable;
      parts = {c->predicate.get(), c->projection.get()};
    }
    if (collection == nullptr) return opaque(e);
    for (const E* part : parts) {
      if (part == nullptr || !referenced_scopes(*part).empty()) return opaque(e);
    }
    prepare_collection(*n, *collection);
    const int saved_barrier = barrier_;
    barrier_ = static_cast<int>(names_.size());
    n->level = push(variable);
    for (const E* part : parts) n->kids.push_back(prepare(*part, depth + 1));
    pop();
    barrier_ = saved_barrier;
    // A projection that does not come to a literal is the plain road's business.
    if (n->kind == NodeKind::Comp && !n->kids[1]->always_literal) return opaque(e);
    return n;
  }

  // A group-by whose key the runner expands in place; the condition sees the group as its
  // variable.
  std::unique_ptr<Node> prepare_group_by(const E& e, const E::GroupBy& g, int depth) {
    if (!g.collection || !g.key || !g.condition || (g.filter && !*g.filter)) return opaque(e);
    auto n = make(NodeKind::Group, true);
    prepare_collection(*n, *g.collection);
    n->level = push(g.variable);
    n->filtered = g.filter.has_value();
    if (g.filter) n->kids.push_back(prepare(**g.filter, depth + 1));
    n->kids.push_back(prepare(*g.key, depth + 1));
    n->kids.push_back(prepare(*g.condition, depth + 1));
    pop();
    if (!expands_in_place(*n->kids[n->filtered ? 1 : 0])) return opaque(e);
    return n;
  }

  std::vector<std::string> names_;
  int barrier_ = 0;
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
