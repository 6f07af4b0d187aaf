#include "policy/prepared.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "language/traversal.h"
#include "policy/aggregation.h"
#include "policy/item_view.h"
#include "policy/quantifier.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using TV = TruthValue;

// Preparing and running recurse once per level of nesting (a chain down the left operands is one
// level), as a compiled form must to stay fast; past this depth a subtree is left to the plain
// road, whose walks keep their own stacks, so the stack never holds more than these levels.
constexpr int kMaxDepth = 64;

enum class NodeKind {
  Const,     // a literal
  Atom,      // an item bound by an enclosing scope, or one member of it
  Fold,      // a comparison or text test whose operands always expand to literals
  Residual,  // a binary test evaluation decides: its operands expand, the test is evaluated
  Leaf,      // a quantity, time or interval literal: expansion leaves it as it is
  Logic,     // a left-nested run of AND and OR: kids are the leftmost operand, then each right one
  Unary,     // NOT, negation
  Quant,     // FORALL, EXISTS, EXISTS UNIQUE
  Agg,       // a simple aggregation
  Comp,      // an aggregation comprehension without a window
  Group,     // a group-by
  Opaque,    // anything else: the plain road, with the bound items substituted
};

// Where a scope's items come from.
struct Collection {
  enum class Kind { Graph, Value, Unknown, Invalid } kind = Kind::Invalid;
  ItemSource source = ItemSource::Value;  // Graph
  std::string name;                       // Unknown: the name the error shows
};

struct Node {
  NodeKind kind = NodeKind::Opaque;
  bool always_literal = false;   // expands to a literal (or fails) for every item
  json::Value value;             // Const
  std::optional<double> number;  // Const: the value when it is a number
  int level = 0;                 // Atom: the scope read; scopes: the slot they fill
  std::optional<ItemKey> key;    // Atom: the member read; nothing: the whole item
  BinaryOp op = BinaryOp::And;
  std::vector<BinaryOp> ops;  // Logic: the operator joining each right operand, innermost first
  UnaryOp unary = UnaryOp::Not;
  bool all = true;        // Quant: FORALL
  bool unique = false;    // Quant: EXISTS UNIQUE, which expands to a literal
  bool filtered = false;  // Group: kids are filter (when filtered), key, condition
  AggregateFunction function = AggregateFunction::Count;
  std::optional<ItemKey> field;  // Agg
  Collection collection;
  std::unique_ptr<Node> collection_value;  // Collection::Value: a Const or an Atom
  std::vector<std::unique_ptr<Node>> kids;
  const E* source = nullptr;  // Opaque, Agg, Comp, Leaf: the expression itself
  std::unique_ptr<E> folded;  // Leaf: a negated quantity literal, which `source` points to
  std::vector<std::pair<int, std::string>> substitutions;  // Opaque: outermost first
};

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

// Turns an expression into prepared nodes. Scopes are numbered by nesting: the slot of a scope
// holds its current item while its body runs.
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
      return opaque(e);
    }
    if (const auto* m = e.get_if<E::MemberAccess>()) {
      if (auto atom = bound_member(m->object, m->member)) return atom;
      return opaque(e);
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

  // An operand of a test: a literal leaf is kept as it is, anything else prepared.
  std::unique_ptr<Node> prepare_operand(const E& e, int depth) {
    if (e.get_if<E::QuantityLiteral>() != nullptr || e.get_if<E::TimeLiteral>() != nullptr ||
        e.get_if<E::IntervalLiteral>() != nullptr) {
      auto n = make(NodeKind::Leaf, false);
      n->source = &e;
      return n;
    }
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
    if (!b.left || !b.right) return opaque(e);
    const bool logic = b.op == BinaryOp::And || b.op == BinaryOp::Or;
    if (logic) return prepare_logic(e, depth);
    auto left = prepare_operand(*b.left, depth + 1);
    auto right = prepare_operand(*b.right, depth + 1);
    const bool literal = left->always_literal && right->always_literal;
    if (!literal || !is_foldable(b.op)) {
      // Operands that expand to literals or stay leaves make a test evaluation decides.
      auto operand_ok = [](const Node& k) { return k.always_literal || k.kind == NodeKind::Leaf; };
      if (!operand_ok(*left) || !operand_ok(*right)) return opaque(e);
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

  // A group-by whose key always comes to a literal; the condition sees the group as its variable.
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
    if (!n->kids[n->filtered ? 1 : 0]->always_literal) return opaque(e);
    return n;
  }

  std::vector<std::string> names_;
  int barrier_ = 0;
  int slots_ = 0;
};

// What one node came to for the current items: a literal (what its expansion is), or a non-literal
// whose evaluation gave `truth` or `error`.
struct Outcome {
  Outcome() = default;
  Outcome(Outcome&&) = delete;  // `text` may point into `id_text`

  bool literal = true;
  bool is_number = false;  // the literal is the finite number `number`, not yet built
  bool is_text = false;    // the literal is the string `text`, not yet built
  double number = 0;
  std::string_view text;
  char id_text[36];                  // the characters of `text` when it is an id
  const json::Value* ref = nullptr;  // the literal where it is stored, when it is
  std::optional<json::Value> own;    // else the literal itself
  TV truth = TV::True;
  std::unique_ptr<EngineError> error;  // the first evaluation error, in evaluation order

  const json::Value& value() {
    if (is_number) {
      own.emplace(number);
      is_number = false;
    } else if (is_text) {
      own.emplace(std::string(text));
      is_text = false;
      ref = nullptr;
    }
    return ref != nullptr ? *ref : *own;
  }
  // The literal as text when it is a string.
  bool read_text(std::string_view* out) const {
    if (is_text) {
      *out = text;
      return true;
    }
    if (is_number) return false;
    const json::Value& v = ref != nullptr ? *ref : *own;
    if (!v.is_string()) return false;
    *out = v.get_string();
    return true;
  }
  // The literal as a double when it is a number.
  bool read_number(double* out) const {
    if (is_number) {
      *out = number;
      return true;
    }
    if (is_text) return false;
    const std::optional<double> d = (ref != nullptr ? *ref : *own).as_f64();
    if (d) *out = *d;
    return d.has_value();
  }
  void set(json::Value v) {
    literal = true;
    is_number = false;
    is_text = false;
    ref = nullptr;
    own.emplace(std::move(v));
  }
  void set_truth(TV t, std::unique_ptr<EngineError> e) {
    literal = false;
    truth = t;
    error = std::move(e);
  }
};

// Folded comparisons come to these three values; pointing at them spares building one.
const json::Value kTrue(true);
const json::Value kFalse(false);
const json::Value kNull;

TV kleene(bool all, TV a, TV b) {
  const TV absorbing = all ? TV::False : TV::True;
  if (a == absorbing || b == absorbing) return absorbing;
  if (a == TV::Null || b == TV::Null) return TV::Null;
  return all ? TV::True : TV::False;
}

TV truth(bool b) { return b ? TV::True : TV::False; }

// What folding gives for two strings, where it gives a boolean; nothing for the other tests.
std::optional<bool> compare_texts(BinaryOp op, std::string_view a, std::string_view b) {
  switch (op) {
    case BinaryOp::Equal:
      return a == b;
    case BinaryOp::NotEqual:
      return a != b;
    case BinaryOp::Contains:
      return a.find(b) != std::string_view::npos;
    case BinaryOp::StartsWith:
      return a.starts_with(b);
    case BinaryOp::EndsWith:
      return a.ends_with(b);
    default:
      return std::nullopt;
  }
}

class Runner {
 public:
  Runner(const Policy& policy, const graph::Graph& graph, int slots)
      : policy_(policy),
        graph_(graph),
        three_valued_(graph.use_three_valued_logic()),
        items_(static_cast<std::size_t>(slots)) {}

  std::expected<TV, EngineError> run(const Node& root) {
    Outcome out;
    if (!eval(root, out)) return std::unexpected(std::move(*expansion_error_));
    settle(out);
    if (out.error) return std::unexpected(std::move(*out.error));
    return out.truth;
  }

 private:
  bool fail(EngineError error) {
    expansion_error_ = std::move(error);
    return false;
  }

  // A literal in a truth position evaluated as the evaluator of the graph's mode does.
  void settle(Outcome& o) const {
    if (!o.literal) return;
    if (o.ref == &kTrue || o.ref == &kFalse) {
      o.set_truth(truth(o.ref == &kTrue), nullptr);
      return;
    }
    settle_value(o);
  }

  [[gnu::noinline]] void settle_value(Outcome& o) const {
    if (o.is_number) {  // a number is never a truth value
      o.set_truth(TV::Null, nullptr);
      if (!three_valued_) {
        o.error = std::make_unique<EngineError>(
            engine_error(K::ExpectedBooleanLiteral, json::to_string(json::Value(o.number))));
      }
      return;
    }
    const json::Value& v = o.value();
    if (v.is_bool()) {
      o.set_truth(truth(v.get_bool()), nullptr);
    } else if (three_valued_) {
      o.set_truth(TV::Null, nullptr);
    } else {
      o.set_truth(TV::False, std::make_unique<EngineError>(
                                 engine_error(K::ExpectedBooleanLiteral, json::to_string(v))));
    }
  }

  // A number read straight from a constant or a stored record, where the operand is one.
  bool quick_number(const Node& n, double* out) const {
    if (n.kind == NodeKind::Const && n.number) {
      *out = *n.number;
      return true;
    }
    return n.kind == NodeKind::Atom && n.key &&
           items_[static_cast<std::size_t>(n.level)].number_member(*n.key, out);
  }

  // What an operand reads as when it is a constant or a member of a bound item, without an
  // Outcome: the literal where it is stored, or the text a record holds (a name, an id written into
  // `id_buffer`). Mirrors the member reads of eval's Atom, in the same order.
  struct QuickOperand {
    const json::Value* value = nullptr;
    std::string_view text;
    double number = 0;
    bool is_text = false;
    bool is_number = false;
  };
  bool quick_operand(const Node& n, QuickOperand* out, char* id_buffer) const {
    if (n.kind == NodeKind::Const) {
      out->value = &n.value;
      return true;
    }
    if (n.kind != NodeKind::Atom || !n.key) return false;
    const ItemView& item = items_[static_cast<std::size_t>(n.level)];
    if (item.number_member(*n.key, &out->number)) {
      out->is_number = true;
      return true;
    }
    if (item.text_member(*n.key, &out->text, id_buffer)) {
      out->is_text = true;
      return true;
    }
    const json::Value* stored = nullptr;
    if (!item.stored_member(*n.key, &stored)) return false;
    out->value = stored != nullptr ? stored : &kNull;
    return true;
  }

  static bool quick_operand_number(const QuickOperand& o, double* out) {
    if (o.is_number) {
      *out = o.number;
      return true;
    }
    if (o.is_text) return false;
    const std::optional<double> d = o.value->as_f64();
    if (d) *out = *d;
    return d.has_value();
  }

  static bool quick_operand_text(const QuickOperand& o, std::string_view* out) {
    if (o.is_text) {
      *out = o.text;
      return true;
    }
    if (o.is_number || !o.value->is_string()) return false;
    *out = o.value->get_string();
    return true;
  }

  // The attribute operand of a quantifier's body that compares an attribute of the quantifier's
  // item with a constant, over a graph collection whose records hold attributes; else nullptr.
  static const Node* compared_attribute(const Node& n) {
    if (n.collection.kind != Collection::Kind::Graph ||
        n.collection.source == ItemSource::Relation) {
      return nullptr;
    }
    const Node& test = *n.kids[0];
    if (test.kind != NodeKind::Fold) return nullptr;
    auto attribute = [&](const Node& k) {
      return k.kind == NodeKind::Atom && k.level == n.level && k.key &&
             k.key->fixed(n.collection.source) < 0;
    };
    const Node& l = *test.kids[0];
    const Node& r = *test.kids[1];
    if (attribute(l) && r.kind == NodeKind::Const) return &l;
    if (attribute(r) && l.kind == NodeKind::Const) return &r;
    return nullptr;
  }

  // Two numbers or two texts as eval's Fold decides them; nothing where it needs the full road.
  static std::optional<bool> compare_values(BinaryOp op, const json::Value& a,
                                            const json::Value& b) {
    QuickOperand l;
    QuickOperand r;
    l.value = &a;
    r.value = &b;
    double x = 0;
    double y = 0;
    if (quick_operand_number(l, &x) && quick_operand_number(r, &y)) {
      return compare_numbers(op, x, y);
    }
    std::string_view s;
    std::string_view t;
    if (quick_operand_text(l, &s) && quick_operand_text(r, &t)) return compare_texts(op, s, t);
    return std::nullopt;
  }

  // The common bodies, a boolean constant or one comparison of two numbers or two texts read
  // straight from constants and stored records, decided in place, as eval's Fold decides them:
  // nothing when `n` is another kind of node or its operands need the full road.
  std::optional<bool> quick_comparison(const Node& n) const {
    if (n.kind == NodeKind::Const && n.value.is_bool()) return n.value.get_bool();
    if (n.kind != NodeKind::Fold) return std::nullopt;
    double a = 0;
    double b = 0;
    if (quick_number(*n.kids[0], &a) && quick_number(*n.kids[1], &b)) {
      return compare_numbers(n.op, a, b);
    }
    char left_id[36];
    char right_id[36];
    QuickOperand l;
    QuickOperand r;
    if (!quick_operand(*n.kids[0], &l, left_id) || !quick_operand(*n.kids[1], &r, right_id)) {
      return std::nullopt;
    }
    if (quick_operand_number(l, &a) && quick_operand_number(r, &b)) {
      return compare_numbers(n.op, a, b);
    }
    std::string_view x;
    std::string_view y;
    if (quick_operand_text(l, &x) && quick_operand_text(r, &y)) return compare_texts(n.op, x, y);
    return std::nullopt;
  }

  // False when expansion failed (the error is in expansion_error_).
  bool eval(const Node& n, Outcome& out) {
    switch (n.kind) {
      case NodeKind::Const:
        out.literal = true;
        out.ref = &n.value;
        return true;
      case NodeKind::Atom: {
        const ItemView& item = items_[static_cast<std::size_t>(n.level)];
        out.literal = true;
        if (n.key && item.number_member(*n.key, &out.number)) {
          out.is_number = true;
          return true;
        }
        if (n.key && item.text_member(*n.key, &out.text, out.id_text)) {
          out.is_number = false;
          out.is_text = true;
          out.ref = nullptr;
          return true;
        }
        const json::Value* stored = nullptr;
        if (n.key && item.stored_member(*n.key, &stored)) {
          out.is_number = false;
          out.ref = stored != nullptr ? stored : &kNull;
          return true;
        }
        out.own.emplace(n.key ? item.member(*n.key, graph_, &stored) : item.whole(graph_, &stored));
        out.ref = stored;
        return true;
      }
      case NodeKind::Logic:
        return eval_logic(n, out);
      case NodeKind::Fold: {
        double a = 0;
        double b = 0;
        if (quick_number(*n.kids[0], &a) && quick_number(*n.kids[1], &b)) {
          if (auto decided = compare_numbers(n.op, a, b)) {
            out.literal = true;
            out.ref = *decided ? &kTrue : &kFalse;
            return true;
          }
        }
        Outcome l;
        Outcome r;
        if (!eval(*n.kids[0], l) || !eval(*n.kids[1], r)) return false;
        if (l.literal && r.literal) {
          if (l.read_number(&a) && r.read_number(&b)) {
            if (auto decided = compare_numbers(n.op, a, b)) {
              out.literal = true;
              out.ref = *decided ? &kTrue : &kFalse;
              return true;
            }
          }
          std::string_view x;
          std::string_view y;
          if (l.read_text(&x) && r.read_text(&y)) {
            if (auto decided = compare_texts(n.op, x, y)) {
              out.literal = true;
              out.ref = *decided ? &kTrue : &kFalse;
              return true;
            }
          }
          auto folded = fold_literals(n.op, l.value(), r.value());
          if (!folded) return fail(std::move(folded.error()));
          out.literal = true;
          out.ref = *folded == Folded::True ? &kTrue : *folded == Folded::False ? &kFalse : &kNull;
          return true;
        }
        return false;  // a comparison's operands always expand to literals
      }
      case NodeKind::Unary: {
        Outcome o;
        if (!eval(*n.kids[0], o)) return false;
        if (n.unary == UnaryOp::Negate && negate_number(o, out)) return true;
        settle(o);
        if (!o.error && n.unary == UnaryOp::Negate) {
          o.error = std::make_unique<EngineError>(engine_error(K::NegateInBoolean));
        }
        out.set_truth(o.truth == TV::Null ? TV::Null : truth(o.truth == TV::False),
                      std::move(o.error));
        return true;
      }
      case NodeKind::Residual:
        return eval_residual(n, out);
      case NodeKind::Leaf:
        return false;  // only ever an operand of a residual test, which reads it itself
      case NodeKind::Quant:
        return eval_quantifier(n, out);
      case NodeKind::Agg:
        return eval_aggregation(n, out);
      case NodeKind::Comp:
        return eval_comprehension(n, out);
      case NodeKind::Group:
        return eval_group_by(n, out);
      case NodeKind::Opaque:
        return eval_opaque(n, out);
    }
    return false;
  }

  // A negation over an operand that came to a number literal folds, as expansion folds it: `out`
  // is the negated number. False for any other operand.
  static bool negate_number(Outcome& operand, Outcome& out) {
    if (!operand.literal || operand.is_text) return false;
    if (operand.is_number) {
      out.literal = true;
      out.is_number = true;
      out.number = 0.0 - operand.number;
      return true;
    }
    auto negated = negated_number(operand.value());
    if (!negated) return false;
    out.set(std::move(*negated));
    return true;
  }

  // Calls visit(item) per item of the node's collection in order; false when the collection cannot
  // be read or visit returned false.
  template <class Visit>
  bool each_item(const Node& n, Visit&& visit) {
    Outcome collection;
    return each_item(n, collection, visit);
  }

  // The same, with the collection's value held in `collection`, so that views of its items stay
  // valid as long as it lives.
  template <class Visit>
  bool each_item(const Node& n, Outcome& collection, Visit&& visit) {
    using CK = Collection::Kind;
    switch (n.collection.kind) {
      case CK::Graph:
        return for_each_graph_item(n.collection.source, graph_, visit);
      case CK::Unknown:
        return fail(engine_error(K::UnknownCollection, n.collection.name));
      case CK::Invalid:
        return fail(engine_error(K::CollectionNotVariableOrArray));
      case CK::Value: {
        const Node& v = *n.collection_value;
        if (v.kind == NodeKind::Atom && !v.key) {
          // A group read as a collection: its members, without their JSON.
          if (const ItemGroup* group = items_[static_cast<std::size_t>(v.level)].group()) {
            for (const ItemView& member : group->members()) {
              if (!visit(member)) return false;
            }
            return true;
          }
        }
        if (!eval(*n.collection_value, collection)) return false;
        const json::Array* array = collection.value().as_array();
        if (array == nullptr) return fail(engine_error(K::CollectionNotVariableOrArray));
        for (const json::Value& element : *array) {
          if (!visit(ItemView(ItemSource::Value, &element))) return false;
        }
        return true;
      }
    }
    return false;
  }

  // Each right operand joins what the operands before it came to, as the nested nodes would:
  // two literals fold, anything else is evaluated and combined, errors first come first.
  [[gnu::noinline]] bool eval_logic(const Node& n, Outcome& out) {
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

  [[gnu::noinline]] bool eval_quantifier(const Node& n, Outcome& out) {
    if (n.unique) {
      std::size_t count = 0;
      const bool read = each_item(n, [&](const ItemView& item) {
        items_[static_cast<std::size_t>(n.level)] = item;
        Outcome body;
        bool yes = false;
        if (!eval(*n.kids[0], body) || !holds(body, &yes)) return false;
        count += yes ? 1 : 0;
        return true;
      });
      if (!read) return false;
      out.literal = true;
      out.ref = count == 1 ? &kTrue : &kFalse;
      return true;
    }
    // The plain road's chain starts from the literal FORALL true / EXISTS false.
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

  static bool is_true(const Outcome& o) {
    if (o.is_number || o.is_text) return false;
    const json::Value& v = o.ref != nullptr ? *o.ref : *o.own;
    return v.is_bool() && v.get_bool();
  }

  // Whether a body, filter or condition holds, as expansion judges it: a literal only when it is
  // true; anything else by its evaluation, whose error is expansion's. False when it failed.
  bool holds(Outcome& o, bool* yes) {
    if (o.literal) {
      *yes = is_true(o);
      return true;
    }
    if (o.error) return fail(std::move(*o.error));
    *yes = o.truth == TV::True;
    return true;
  }

  [[gnu::noinline]] bool eval_aggregation(const Node& n, Outcome& out) {
    Reducer reducer(n.function);
    std::uint64_t kept = 0;
    const bool read = each_item(n, [&](const ItemView& item) {
      items_[static_cast<std::size_t>(n.level)] = item;
      if (!n.kids.empty()) {
        bool yes = false;
        if (auto decided = quick_comparison(*n.kids[0])) {
          yes = *decided;
        } else if (Outcome verdict; !eval(*n.kids[0], verdict) || !holds(verdict, &yes)) {
          // A filter that fails, in expansion or when judged, only drops its item.
          expansion_error_.reset();
          return true;
        }
        if (!yes) return true;
      }
      ++kept;
      if (n.function != AggregateFunction::Count && n.field) {
        // A field that does not read as a number is passed over.
        if (double x = 0; item.number_member(*n.field, &x)) {
          (void)reducer.add_number(x);
          return true;
        }
        const json::Value* stored = nullptr;
        const json::Value built = item.member(*n.field, graph_, &stored);
        auto d = read_number_or_text(stored != nullptr ? *stored : built);
        if (d && *d) reducer.add(**d);
      }
      return true;
    });
    if (!read) return false;
    if (n.function == AggregateFunction::Count) {
      out.set(json::Value(kept));
      return true;
    }
    if (!n.field) {
      return fail(engine_error(K::FieldRequired, std::string(name(n.function))));
    }
    auto v = reducer.result(true);
    if (!v) return fail(std::move(v.error()));
    out.set(std::move(*v));
    return true;
  }

  // A count that keeps every item and reads each without fail, over a collection that knows its
  // size without being visited (the graph's, a group): that size.
  std::optional<std::uint64_t> whole_count(const Node& n) const {
    const Node& predicate = *n.kids[0];
    const Node& projection = *n.kids[1];
    if (n.function != AggregateFunction::Count || predicate.kind != NodeKind::Const ||
        !predicate.value.is_bool() || !predicate.value.get_bool() ||
        (projection.kind != NodeKind::Atom && projection.kind != NodeKind::Const)) {
      return std::nullopt;
    }
    if (n.collection.kind == Collection::Kind::Graph) {
      return graph_item_count(n.collection.source, graph_);
    }
    if (n.collection.kind == Collection::Kind::Value) {
      const Node& v = *n.collection_value;
      if (v.kind != NodeKind::Atom || v.key) return std::nullopt;
      if (const ItemGroup* group = items_[static_cast<std::size_t>(v.level)].group()) {
        return group->size();
      }
    }
    return std::nullopt;
  }

  [[gnu::noinline]] bool eval_comprehension(const Node& n, Outcome& out) {
    if (auto size = whole_count(n)) {
      out.set(json::Value(*size));
      return true;
    }
    Reducer reducer(n.function);
    std::uint64_t kept = 0;
    std::optional<EngineError> unreadable;
    bool quantities = false;
    const bool read = each_item(n, [&](const ItemView& item) {
      items_[static_cast<std::size_t>(n.level)] = item;
      if (auto decided = quick_comparison(*n.kids[0])) {
        if (!*decided) return true;
      } else {
        Outcome verdict;
        bool yes = false;
        if (!eval(*n.kids[0], verdict) || !holds(verdict, &yes)) return false;
        if (!yes) return true;
      }
      ++kept;
      const Node& projection = *n.kids[1];
      // A count needs no projected value; an item or constant is read without fail.
      const bool cannot_fail =
          projection.kind == NodeKind::Atom || projection.kind == NodeKind::Const;
      if ((n.function == AggregateFunction::Count || quantities) && cannot_fail) return true;
      // A number, read without building its value.
      auto add_number = [&](double x) {
        if (auto added = reducer.add_number(x); !added && !unreadable) {
          unreadable = engine_error(K::Passthrough,
                                    std::string(added.error().message()));
        }
        return true;
      };
      if (double x = 0; !quantities && quick_number(projection, &x)) return add_number(x);
      if (!quantities) {  // a number stored as an attribute, read in place
        char id_buffer[36];
        QuickOperand stored;
        double x = 0;
        if (quick_operand(projection, &stored, id_buffer) && quick_operand_number(stored, &x)) {
          return add_number(x);
        }
      }
      Outcome projected;
      if (!eval(projection, projected)) return false;
      if (n.function == AggregateFunction::Count || quantities) return true;
      if (projected.is_number) return add_number(projected.number);
      const json::Value& v = projected.value();
      if (v.is_object()) {
        quantities = true;  // units and their conversions: the plain road's business
        return true;
      }
      auto d = read_number_or_text(v);
      if (!d) return true;
      if (!*d) {
        if (!unreadable) {
          unreadable =
              engine_error(K::Passthrough, std::string(d->error().message()));
        }
        return true;
      }
      reducer.add(**d);
      return true;
    });
    if (!read) return false;
    if (n.function == AggregateFunction::Count) {
      out.set(json::Value(kept));
      return true;
    }
    if (quantities) return eval_plain(*n.source, {}, out);
    if (unreadable) return fail(std::move(*unreadable));
    auto v = reducer.result(false);
    if (!v) return fail(std::move(v.error()));
    out.set(std::move(*v));
    return true;
  }

  // A group key's text: a string as it is, any other scalar as JSON writes it. `buffer` holds the
  // text when it is not the string itself.
  static std::string_view key_text(const json::Value& v, std::string& buffer) {
    char digits[24];
    switch (v.kind()) {
      case json::Kind::String:
        return v.get_string();
      case json::Kind::Null:
        return "null";
      case json::Kind::Bool:
        return v.get_bool() ? "true" : "false";
      case json::Kind::U64:
      case json::Kind::I64: {
        const auto end = v.is_u64() ? std::to_chars(digits, digits + sizeof digits, v.get_u64())
                                    : std::to_chars(digits, digits + sizeof digits, v.get_i64());
        buffer.assign(digits, end.ptr);
        return buffer;
      }
      default:
        buffer = json::to_string(v);  // floats
        return buffer;
    }
  }

  // Items sorted into groups by key text, in order of first appearance so that the outcome never
  // depends on a hash seed. Each item's group is noted as it comes; the members are listed by group
  // only when a condition first reads them. Keys are found by a scan while there are few groups, a
  // hash table once there are many.
  class Grouping {
   public:
    Grouping() = default;
    Grouping(const Grouping&) = delete;  // groups point back to it
    Grouping& operator=(const Grouping&) = delete;

    // Every item of the graph collection `source` comes in the graph's order: a member is known
    // by its position, so only its group is noted.
    void by_position(ItemSource source, const graph::Graph& graph) {
      source_ = source;
      graph_ = &graph;
    }
    void reserve(std::size_t items) {
      if (graph_ == nullptr) grouped_.reserve(items);
      group_of_.reserve(items);
    }
    void add(const ItemView& item, const json::Value& key) {
      std::uint32_t g = 0;
      // Small whole numbers, the usual keys (tiers, levels, codes), find their group without
      // writing their text.
      if (key.is_u64() && key.get_u64() < kSmall) {
        std::uint32_t& slot = small_[key.get_u64()];
        if (slot == 0) slot = of_text(key_text(key, buffer_)) + 1;
        g = slot - 1;
      } else {
        g = of_text(key_text(key, buffer_));
      }
      note(item, g);
    }
    // The same for a string key.
    void add_text(const ItemView& item, std::string_view key) { note(item, of_text(key)); }
    std::size_t size() const { return groups_.size(); }
    const ItemGroup* group(std::size_t i) const { return &groups_[i]; }

   private:
    void note(const ItemView& item, std::uint32_t g) {
      ++groups_[g].count;
      if (graph_ == nullptr) grouped_.push_back(item);
      group_of_.push_back(g);
    }

    struct Group final : ItemGroup {
      Group(const Grouping* owner, std::uint32_t index) : owner(owner), index(index) {}
      std::size_t size() const override { return count; }
      std::span<const ItemView> members() const override { return owner->members(index); }
      const Grouping* owner;
      std::uint32_t index;
      std::size_t count = 0;
      std::size_t start = 0;  // of the members in `listed_`
    };

    std::span<const ItemView> members(std::uint32_t g) const {
      if (listed_.size() != group_of_.size()) {
        std::vector<std::size_t> next;
        next.reserve(groups_.size());
        std::size_t start = 0;
        for (Group& group : groups_) {
          group.start = start;
          next.push_back(start);
          start += group.count;
        }
        listed_.resize(group_of_.size());
        for (std::size_t i = 0; i < group_of_.size(); ++i) {
          listed_[next[group_of_[i]]++] =
              graph_ != nullptr ? graph_item_at(source_, *graph_, i) : grouped_[i];
        }
      }
      return {listed_.data() + groups_[g].start, groups_[g].count};
    }

    std::uint32_t of_text(std::string_view text) {
      if (index_.empty()) {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
          const std::string& t = texts_[i];
          if (t.size() == text.size() && (t.empty() || t[0] == text[0]) && t == text) {
            return static_cast<std::uint32_t>(i);
          }
        }
      } else if (auto found = index_.find(std::string(text)); found != index_.end()) {
        return found->second;
      }
      const auto g = static_cast<std::uint32_t>(texts_.size());
      texts_.emplace_back(text);
      groups_.emplace_back(this, g);
      if (!index_.empty() || texts_.size() > kScanned) {
        if (index_.empty()) {
          for (std::uint32_t i = 0; i < texts_.size(); ++i) index_.emplace(texts_[i], i);
        } else {
          index_.emplace(texts_.back(), g);
        }
      }
      return g;
    }

    static constexpr std::size_t kScanned = 16;
    static constexpr std::uint64_t kSmall = 64;
    std::array<std::uint32_t, kSmall> small_{};  // group + 1 of each small key, 0: not met yet
    std::string buffer_;
    std::vector<std::string> texts_;
    std::unordered_map<std::string, std::uint32_t> index_;
    mutable std::vector<Group> groups_;
    ItemSource source_ = ItemSource::Value;
    const graph::Graph* graph_ = nullptr;    // when members are known by position
    std::vector<ItemView> grouped_;          // the grouped items in order, unless by position
    std::vector<std::uint32_t> group_of_;   // the group of each
    mutable std::vector<ItemView> listed_;  // the items by group, once listed
  };

  // A group key: a member the item holds as JSON is read where it is stored (`*v`), anything else
  // evaluated into `scratch` (`*v` null when it came to a text, which `scratch` holds). False when
  // the key could not be read (the error is in expansion_error_).
  bool group_key(const Node& key, std::optional<Outcome>& scratch, const json::Value** v) {
    if (key.kind == NodeKind::Atom && key.key) {
      const json::Value* stored = nullptr;
      if (items_[static_cast<std::size_t>(key.level)].stored_member(*key.key, &stored)) {
        *v = stored != nullptr ? stored : &kNull;
        return true;
      }
    }
    if (!eval(key, scratch.emplace())) return false;
    *v = scratch->is_text ? nullptr : &scratch->value();
    return true;
  }

  // Whether a group-by reads its key as an attribute of every item of a graph collection, with
  // no filter: then the key is all the grouping reads, in one pass over the records.
  static bool attribute_keyed(const Node& n) {
    const Node& key = *n.kids[n.filtered ? 1 : 0];
    return !n.filtered && n.collection.kind == Collection::Kind::Graph &&
           key.kind == NodeKind::Atom && key.key && key.level == n.level &&
           key.key->fixed(n.collection.source) < 0;
  }

  [[gnu::noinline]] bool eval_group_by(const Node& n, Outcome& out) {
    Grouping groups;
    const bool by_attribute = attribute_keyed(n);
    if (by_attribute) groups.by_position(n.collection.source, graph_);
    if (n.collection.kind == Collection::Kind::Graph) {
      groups.reserve(graph_item_count(n.collection.source, graph_));
    }
    const Node& key = *n.kids[n.filtered ? 1 : 0];
    Outcome collection;  // holds the items the groups point to
    auto add = [&](const ItemView& item, const json::Value& v) {
      if (v.is_array() || v.is_object()) {
        return fail(engine_error(K::GroupKeyType, json::to_string(v)));
      }
      groups.add(item, v);
      return true;
    };
    auto visit = [&](const ItemView& item) {
      items_[static_cast<std::size_t>(n.level)] = item;
      if (n.filtered) {
        Outcome kept;
        bool yes = false;
        if (!eval(*n.kids[0], kept) || !holds(kept, &yes)) return false;
        if (!yes) return true;
      }
      std::optional<Outcome> scratch;
      const json::Value* v = nullptr;
      if (!group_key(key, scratch, &v)) return false;
      if (v == nullptr) {
        groups.add_text(item, scratch->text);
        return true;
      }
      return add(item, *v);
    };
    const bool read =
        by_attribute
            ? for_each_graph_attribute(n.collection.source, graph_, key.key->name(),
                                       [&](const ItemView& item, const json::Value* v) {
                                         return add(item, v != nullptr ? *v : kNull);
                                       })
            : each_item(n, collection, visit);
    if (!read) return false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      items_[static_cast<std::size_t>(n.level)] = ItemView(groups.group(g));
      Outcome verdict;
      bool yes = false;
      if (!eval(*n.kids.back(), verdict) || !holds(verdict, &yes)) return false;
      if (!yes) {
        out.literal = true;
        out.ref = &kFalse;
        return true;
      }
    }
    out.literal = true;
    out.ref = &kTrue;
    return true;
  }

  [[gnu::noinline]] bool eval_opaque(const Node& n, Outcome& out) {
    return eval_plain(*n.source, n.substitutions, out);
  }

  // The plain road for one node: the bound items substituted, outermost first, then the node
  // expanded and, unless it came to a literal, evaluated.
  [[gnu::noinline]] bool eval_plain(const E& e,
                                    const std::vector<std::pair<int, std::string>>& substitutions,
                                    Outcome& out) {
    std::optional<E> substituted;
    for (const auto& [level, name] : substitutions) {
      const json::Value* stored = nullptr;
      const json::Value built = items_[static_cast<std::size_t>(level)].whole(graph_, &stored);
      substituted = substitute_variable(substituted ? *substituted : e, name,
                                        stored != nullptr ? *stored : built);
    }
    auto expanded = expand_expression(substituted ? *substituted : e,
                                      ExpandContext(graph_, policy_.namespace_));
    if (!expanded) return fail(std::move(expanded.error()));
    if (auto* lit = expanded->get_if<E::Literal>()) {
      out.set(std::move(lit->value));
      return true;
    }
    evaluate_tree(*expanded, out);
    return true;
  }

  // A binary test over literals and literal leaves, as expansion leaves it when it does not fold:
  // built as that small tree and evaluated.
  [[gnu::noinline]] bool eval_residual(const Node& n, Outcome& out) {
    Outcome sides[2];
    for (int i = 0; i < 2; ++i) {
      if (n.kids[i]->kind != NodeKind::Leaf && !eval(*n.kids[i], sides[i])) return false;
    }
    auto operand = [&](int i) -> E {
      if (n.kids[i]->kind == NodeKind::Leaf) return *n.kids[i]->source;
      return E::Literal{sides[i].value()};
    };
    if (n.kids[0]->kind != NodeKind::Leaf && n.kids[1]->kind != NodeKind::Leaf) {
      auto folded = fold_literals(n.op, sides[0].value(), sides[1].value());
      if (!folded) return fail(std::move(folded.error()));
      if (*folded != Folded::No) {
        out.literal = true;
        out.ref = *folded == Folded::True ? &kTrue : *folded == Folded::False ? &kFalse : &kNull;
        return true;
      }
    }
    evaluate_tree(E::Binary{n.op, Box(operand(0)), Box(operand(1))}, out);
    return true;
  }

  // An expanded tree that is no literal, evaluated by the graph's mode.
  void evaluate_tree(const E& expanded, Outcome& out) {
    if (three_valued_) {
      auto v = evaluate_three_valued(expanded, policy_, graph_);
      if (!v) {
        out.set_truth(TV::Null, std::make_unique<EngineError>(std::move(v.error())));
      } else {
        out.set_truth(*v, nullptr);
      }
    } else {
      auto v = evaluate_boolean(expanded, policy_, graph_);
      if (!v) {
        out.set_truth(TV::False, std::make_unique<EngineError>(std::move(v.error())));
      } else {
        out.set_truth(truth(*v), nullptr);
      }
    }
  }

  const Policy& policy_;
  const graph::Graph& graph_;
  const bool three_valued_;
  std::vector<ItemView> items_;
  std::optional<EngineError> expansion_error_;
};

}  // namespace

std::expected<TruthValue, EngineError> evaluate_prepared(const Policy& policy,
                                                         const graph::Graph& graph) {
  Preparer preparer;
  const std::unique_ptr<Node> root = preparer.prepare(policy.expression, 0);
  return Runner(policy, graph, preparer.slots()).run(*root);
}

}  // namespace tev::policy
