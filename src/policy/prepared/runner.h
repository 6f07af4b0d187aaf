#pragma once
// The runner of a prepared tree. eval dispatches on the node's family; each family's loop lives
// in a file of its own (run_logic.cc: AND/OR chains and quantifiers; run_aggregation.cc:
// aggregations and comprehensions; run_group_by.cc: group-bys; run_expanded.cc: the trees
// expansion leaves for evaluation to decide; runner.cc: settling a literal, negation). Every
// family comes back through eval for its kids, or through expand_operand where it needs what a
// kid expands to (a group key, a projection), never into another family's loop. The dispatch,
// the reads every family shares and the helpers a family calls once per item are inline here:
// out of line in another file, they would cost a call per item in the hot loops.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "language/policy.h"
#include "policy/engine_error.h"
#include "policy/evaluate.h"
#include "policy/item_view.h"
#include "policy/prepared/node.h"
#include "policy/prepared/outcome.h"
#include "policy/folding.h"

namespace tev::policy::prepared {

class Runner {
 public:
  Runner(const Policy& policy, const graph::Graph& graph, int slots)
      : policy_(policy),
        graph_(graph),
        three_valued_(graph.use_three_valued_logic()),
        items_(static_cast<std::size_t>(slots)) {}

  std::expected<TruthValue, EngineError> run(const Node& root) {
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

  [[gnu::noinline]] void settle_value(Outcome& o) const;

  // The quick reads below are inlined into every family: each calls them once per item, and a
  // call there costs as much as the read.

  // A number read straight from a constant or a stored record, where the operand is one.
  [[gnu::always_inline]] bool quick_number(const Node& n, double* out) const {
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
  [[gnu::always_inline]] bool quick_operand(const Node& n, QuickOperand* out,
                                            char* id_buffer) const {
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

  // The common bodies, a boolean constant or one comparison of two numbers or two texts read
  // straight from constants and stored records, decided in place, as eval's Fold decides them:
  // nothing when `n` is another kind of node or its operands need the full road.
  [[gnu::always_inline]] std::optional<bool> quick_comparison(const Node& n) const {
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
        return fail(engine_error(EngineErrorKind::UnknownCollection, n.collection.name));
      case CK::Invalid:
        return fail(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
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
        if (array == nullptr) return fail(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
        for (const json::Value& element : *array) {
          if (!visit(ItemView(ItemSource::Value, &element))) return false;
        }
        return true;
      }
    }
    return false;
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
    *yes = o.truth == TruthValue::True;
    return true;
  }

  // The dispatch on the node's family; false when expansion failed (the error is in
  // expansion_error_). Constants, items, folded comparisons and NOT come to their outcome here.
  // Inline, as the one room every family calls back into for its kids: the hot bodies (a
  // comparison of members) then cost no call.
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
          o.error = std::make_unique<EngineError>(engine_error(EngineErrorKind::NegateInBoolean));
        }
        out.set_truth(o.truth == TruthValue::Null ? TruthValue::Null : truth(o.truth == TruthValue::False),
                      std::move(o.error));
        return true;
      }
      case NodeKind::Residual:
        return eval_residual(n, out);
      case NodeKind::Leaf:
        return eval_leaf(n, out);
      case NodeKind::Quant:
        return eval_quantifier(n, out);
      case NodeKind::Agg:
        return eval_aggregation(n, out);
      case NodeKind::Comp:
        return eval_comprehension(n, out);
      case NodeKind::Group:
        return eval_group_by(n, out);
      case NodeKind::Cast:
        return eval_cast(n, out);
      case NodeKind::Expand:
        return eval_expand(n, out);
    }
    return false;
  }

  // A negation over an operand that came to a number literal folds, as expansion folds it: `out`
  // is the negated number. False for any other operand.
  static bool negate_number(Outcome& operand, Outcome& out);

  // ---- run_logic.cc: AND/OR chains and quantifiers

  // Each right operand joins what the operands before it came to, as the nested nodes would:
  // two literals fold, anything else is evaluated and combined, errors first come first.
  [[gnu::noinline]] bool eval_logic(const Node& n, Outcome& out);

  [[gnu::noinline]] bool eval_quantifier(const Node& n, Outcome& out);

  // EXISTS UNIQUE, out of the FORALL and EXISTS loop, which stays as small as it is.
  [[gnu::noinline]] bool eval_unique(const Node& n, Outcome& out);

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

  // ---- run_aggregation.cc: aggregations and comprehensions

  [[gnu::noinline]] bool eval_aggregation(const Node& n, Outcome& out);

  // A count that keeps every item and reads each without fail, over a collection that knows its
  // size without being visited (the graph's, a group): that size.
  std::optional<std::uint64_t> whole_count(const Node& n) const {
    const Node& predicate = *n.kids[0];
    const Node& projection = *n.kids[1];
    if (n.function != AggregateFunction::Count || n.source->get_if<Expression::AggregationComprehension>()->window ||
        predicate.kind != NodeKind::Const ||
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

  [[gnu::noinline]] bool eval_comprehension(const Node& n, Outcome& out);

  // The start of a windowed comprehension's window, the clock read now; false when the window,
  // or first the collection, cannot be read.
  [[gnu::noinline]] bool window_start_of(const Node& n, std::optional<support::UtcTime>& start);

  // Whether an item falls outside a window that starts at `floor`: stamped before it, or not
  // stamped.
  [[gnu::noinline]] bool outside_window(const ItemView& item,
                                        const support::Rfc3339Floor& floor) const;

  // each_item over the items of the node's collection inside the window that starts at `floor`.
  // Out of line, so the comprehension's usual loop stays as small as it was.
  template <class Visit>
  [[gnu::noinline]] bool each_item_in_window(const Node& n, const support::Rfc3339Floor& floor,
                                             Visit& visit);

  // What a projection that may not come to a literal expands to, as a value to reduce: the
  // literal, or a quantity literal as its value in its unit; false, with the error, for anything
  // else or when expansion failed.
  [[gnu::noinline]] bool expand_projection(const Node& projection,
                                           std::optional<json::Value>& value);

  // ---- run_group_by.cc: group-bys (grouping.h holds the groups)

  // A group key: a member the item holds as JSON is read where it is stored (`*v`), anything else
  // evaluated into `scratch` (`*v` null when it came to a text, which `scratch` holds). False when
  // the key could not be read (the error is in expansion_error_).
  bool group_key(const Node& key, std::optional<Outcome>& scratch, const json::Value** v) {
    if (!key.always_literal) return built_group_key(key, scratch, v);
    if (auto decided = quick_comparison(key)) {  // a comparison decided in place, as eval would
      *v = *decided ? &kTrue : &kFalse;
      return true;
    }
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

  [[gnu::noinline]] bool eval_group_by(const Node& n, Outcome& out);

  // A key that may not come to a literal: its expansion built, and refused unless a literal.
  [[gnu::noinline]] bool built_group_key(const Node& key, std::optional<Outcome>& scratch,
                                         const json::Value** v);

  // ---- run_expanded.cc: the trees expansion leaves for evaluation to decide

  // Tests, negations and casts past the depth limit: their expansion built and, unless it came to
  // a literal, evaluated.
  [[gnu::noinline]] bool eval_expand(const Node& n, Outcome& out);

  // A binary test over literals and literal leaves, as expansion leaves it when it does not fold:
  // built as that small tree and evaluated.
  [[gnu::noinline]] bool eval_residual(const Node& n, Outcome& out);

  // A leaf in a truth position: evaluated as it is.
  [[gnu::noinline]] bool eval_leaf(const Node& n, Outcome& out);

  // A cast in a truth position: its expansion built and evaluated.
  [[gnu::noinline]] bool eval_cast(const Node& n, Outcome& out);

  // What a node expands to: a leaf as it is, a cast rebuilt around its operand's expansion, a
  // test, negation or logic chain folded or rebuilt around its operands', FORALL and EXISTS the
  // chain of their bodies' expansions, anything else the literal it came to. False when expansion
  // failed.
  bool expand_operand(const Node& k, std::optional<Expression>& out);

  // An Expand node's tree rebuilt bottom-up on a stack of its own, folded as expansion folds it,
  // each of its kids expanded in its place.
  bool expand_tree(const Node& n, std::optional<Expression>& out);

  // A fold's outcome, or false with its error.
  bool folded(std::expected<Expression, EngineError> fold, std::optional<Expression>& out);

  // An expansion that came to a literal is that literal; any other is evaluated.
  void take_expansion(Expression& expanded, Outcome& out);

  // An expanded tree that is no literal, evaluated by the graph's mode.
  void evaluate_tree(const Expression& expanded, Outcome& out);

  const Policy& policy_;
  const graph::Graph& graph_;
  const bool three_valued_;
  std::vector<ItemView> items_;
  std::optional<EngineError> expansion_error_;
};

}  // namespace tev::policy::prepared
