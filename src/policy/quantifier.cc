#include "policy/quantifier.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "policy/aggregation.h"
#include "policy/collections.h"
#include "policy/evaluate.h"
#include "policy/rebuild.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;

E literal(json::Value v) { return E::Literal{std::move(v)}; }

json::Value member_of(const json::Value& item, std::string_view key) {
  const json::Value* v = item.find(key);
  return v != nullptr ? *v : json::Value();
}

// ---- substitution ------------------------------------------------------------------------

// The replacement of a node that substitution does not enter, if it is one.
std::optional<E> substitute_leaf(const E& e, std::string_view name, const json::Value& item) {
  if (const auto* v = e.get_if<E::Variable>()) {
    if (v->name == name) return literal(item);
    if (v->name.size() > name.size() && v->name.compare(0, name.size(), name) == 0 &&
        v->name[name.size()] == '.') {
      return literal(member_of(item, std::string_view(v->name).substr(name.size() + 1)));
    }
    return e;
  }
  if (const auto* m = e.get_if<E::MemberAccess>()) {
    if (m->object == name) return literal(member_of(item, m->member));
    return e;
  }
  switch (e.index()) {
    case 0:
    case 1:
    case 2:
    case 3:  // literals
      return e;
    default:
      return std::nullopt;
  }
}

struct SubstFrame {
  const E* node;
  std::vector<const E*> kids;
  std::vector<bool> verbatim;  // children under a binding of the same name
  std::vector<E> done;

  SubstFrame(const E* e, std::string_view name) : node(e), kids(children(*e)) {
    verbatim.assign(kids.size(), false);
    bool hidden = false;
    if (const auto* q = e->get_if<E::Quantifier>()) hidden = q->variable == name;
    if (const auto* g = e->get_if<E::GroupBy>()) hidden = g->variable == name;
    if (const auto* c = e->get_if<E::AggregationComprehension>()) hidden = c->variable == name;
    // The collection (the first child) is always substituted.
    for (std::size_t i = 1; hidden && i < kids.size(); ++i) verbatim[i] = true;
  }
};

// ---- folding -----------------------------------------------------------------------------

std::expected<E, EngineError> fold(BinaryOp op, E left, E right) {
  const auto* l = left.get_if<E::Literal>();
  const auto* r = right.get_if<E::Literal>();
  if (l == nullptr || r == nullptr)
    return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  auto folded = fold_literals(op, l->value, r->value);
  if (!folded) return std::unexpected(std::move(folded.error()));
  if (*folded == Folded::No) return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  return literal(*folded == Folded::Null ? json::Value() : json::Value(*folded == Folded::True));
}

// ---- truth tests ----------------------------------------------------------------------

}  // namespace

std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& L,
                                                 const json::Value& R) {
  auto folded = [](bool b) { return b ? Folded::True : Folded::False; };
  if (L.is_null() || R.is_null()) return Folded::Null;
  switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or:
      if (!L.is_bool()) return std::unexpected(engine_error(K::LeftNotBoolean));
      if (!R.is_bool()) return std::unexpected(engine_error(K::RightNotBoolean));
      return folded(op == BinaryOp::And ? (L.get_bool() && R.get_bool())
                                        : (L.get_bool() || R.get_bool()));
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: {
      const bool equal = (L.is_number() && R.is_number()) ? *L.as_f64() == *R.as_f64() : L == R;
      return folded(op == BinaryOp::Equal ? equal : !equal);
    }
    case BinaryOp::GreaterThan:
    case BinaryOp::LessThan:
    case BinaryOp::GreaterThanOrEqual:
    case BinaryOp::LessThanOrEqual: {
      if (!L.is_number()) return std::unexpected(engine_error(K::LeftNotNumeric));
      if (!R.is_number()) return std::unexpected(engine_error(K::RightNotNumeric));
      const double a = *L.as_f64();
      const double b = *R.as_f64();
      bool v = false;
      if (op == BinaryOp::GreaterThan) v = a > b;
      if (op == BinaryOp::LessThan) v = a < b;
      if (op == BinaryOp::GreaterThanOrEqual) v = a >= b;
      if (op == BinaryOp::LessThanOrEqual) v = a <= b;
      return folded(v);
    }
    case BinaryOp::Contains:
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith: {
      if (!L.is_string()) return std::unexpected(engine_error(K::LeftNotString));
      if (!R.is_string()) return std::unexpected(engine_error(K::RightNotString));
      const std::string& a = L.get_string();
      const std::string& b = R.get_string();
      if (op == BinaryOp::Contains) return folded(a.find(b) != std::string::npos);
      if (op == BinaryOp::StartsWith) return folded(a.starts_with(b));
      return folded(a.ends_with(b));
    }
    default:
      return Folded::No;
  }
}

std::expected<bool, EngineError> holds(const E& expanded, const ExpandContext& context) {
  if (expanded.get_if<E::Literal>() != nullptr) return expanded.is_true_literal();
  return evaluates_true(expanded, context.policy_namespace, context.graph);
}

namespace {

// ---- quantifiers and group-by ------------------------------------------------------------

std::expected<E, EngineError> expand_quantifier(const E::Quantifier& q, const ExpandContext& cx) {
  auto items = collection_items(*q.collection, cx.graph);
  if (!items) return std::unexpected(std::move(items.error()));
  if (q.quantifier == Quantifier::ExistsUnique) {
    std::size_t count = 0;
    for (const json::Value& item : *items) {
      auto body = expand_expression(substitute_variable(*q.condition, q.variable, item), cx);
      if (!body) return std::unexpected(std::move(body.error()));
      auto yes = holds(*body, cx);
      if (!yes) return std::unexpected(std::move(yes.error()));
      if (*yes) ++count;
    }
    return literal(count == 1);
  }
  const bool all = q.quantifier == Quantifier::ForAll;
  E acc = literal(all);
  for (const json::Value& item : *items) {
    auto body = expand_expression(substitute_variable(*q.condition, q.variable, item), cx);
    if (!body) return std::unexpected(std::move(body.error()));
    acc = E::Binary{all ? BinaryOp::And : BinaryOp::Or, Box(std::move(acc)), Box(std::move(*body))};
  }
  return acc;
}

std::expected<E, EngineError> expand_group_by(const E::GroupBy& g, const ExpandContext& cx) {
  auto items = collection_items(*g.collection, cx.graph);
  if (!items) return std::unexpected(std::move(items.error()));
  // Groups in order of first appearance, so the outcome never depends on a hash seed.
  std::vector<json::Array> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (json::Value& item : *items) {
    if (g.filter) {
      auto kept = expand_expression(substitute_variable(**g.filter, g.variable, item), cx);
      if (!kept) return std::unexpected(std::move(kept.error()));
      auto yes = holds(*kept, cx);
      if (!yes) return std::unexpected(std::move(yes.error()));
      if (!*yes) continue;
    }
    auto key = expand_expression(substitute_variable(*g.key, g.variable, item), cx);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto* lit = key->get_if<E::Literal>();
    if (lit == nullptr) return std::unexpected(engine_error(K::GroupKeyNotLiteral));
    std::string text;
    const json::Value& v = lit->value;
    if (v.is_string()) {
      text = v.get_string();
    } else if (v.is_array() || v.is_object()) {
      return std::unexpected(engine_error(K::GroupKeyType, json::to_string(v)));
    } else {
      text = json::to_string(v);  // null, true, false, numbers
    }
    auto [it, fresh] = group_of.try_emplace(std::move(text), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(std::move(item));
  }
  for (json::Array& members : groups) {
    const json::Value group(std::move(members));
    auto verdict = expand_expression(substitute_variable(*g.condition, g.variable, group), cx);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    auto yes = holds(*verdict, cx);
    if (!yes) return std::unexpected(std::move(yes.error()));
    if (!*yes) return literal(false);
  }
  return literal(true);
}

// A node expansion handles without visiting children through the frame stack.
std::optional<std::expected<E, EngineError>> expand_scope(const E& e, const ExpandContext& cx) {
  switch (e.index()) {
    case 6:
    case 7:
    case 8:  // Binary, Unary, Cast
      return std::nullopt;
    default:
      break;
  }
  if (const auto* q = e.get_if<E::Quantifier>()) return expand_quantifier(*q, cx);
  if (const auto* g = e.get_if<E::GroupBy>()) return expand_group_by(*g, cx);
  if (const auto* a = e.get_if<E::Aggregation>()) {
    auto v = evaluate_aggregation(a->function, *a->collection, a->field,
                                  a->filter ? a->filter->get() : nullptr, cx);
    if (!v) return std::unexpected(std::move(v.error()));
    return literal(std::move(*v));
  }
  if (const auto* c = e.get_if<E::AggregationComprehension>()) {
    auto v =
        evaluate_aggregation_comprehension(c->function, c->variable, *c->collection, c->window,
                                           *c->predicate, *c->projection, c->target_unit, cx);
    if (!v) return std::unexpected(std::move(v.error()));
    return literal(std::move(*v));
  }
  return e;  // literals, variables and member accesses are copied as they are
}

}  // namespace

E substitute_variable(const E& expression, std::string_view name, const json::Value& item) {
  if (auto leaf = substitute_leaf(expression, name, item)) return std::move(*leaf);
  std::vector<SubstFrame> stack;
  stack.emplace_back(&expression, name);
  std::optional<E> handed;
  while (true) {
    SubstFrame& f = stack.back();
    if (handed) {
      f.done.push_back(std::move(*handed));
      handed.reset();
    }
    const std::size_t i = f.done.size();
    if (i < f.kids.size()) {
      const E* child = f.kids[i];
      if (f.verbatim[i]) {
        handed = *child;
      } else if (auto leaf = substitute_leaf(*child, name, item)) {
        handed = std::move(*leaf);
      } else {
        stack.emplace_back(child, name);
      }
      continue;
    }
    E out = with_children(*f.node, f.done);
    stack.pop_back();
    if (stack.empty()) return out;
    handed = std::move(out);
  }
}

std::expected<E, EngineError> expand_expression(const E& expression, const ExpandContext& cx) {
  if (auto direct = expand_scope(expression, cx)) return std::move(*direct);
  struct Frame {
    const E* node;
    std::vector<E> done;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&expression, {}});
  std::optional<E> handed;
  while (true) {
    Frame& f = stack.back();
    if (handed) {
      f.done.push_back(std::move(*handed));
      handed.reset();
    }
    const E* child = nullptr;
    if (const auto* b = f.node->get_if<E::Binary>()) {
      if (f.done.size() == 0) child = b->left.get();
      if (f.done.size() == 1) child = b->right.get();
    } else if (const auto* u = f.node->get_if<E::Unary>()) {
      if (f.done.empty()) child = u->operand.get();
    } else if (const auto* c = f.node->get_if<E::Cast>()) {
      if (f.done.empty()) child = c->operand.get();
    }
    if (child != nullptr) {
      auto direct = expand_scope(*child, cx);
      if (!direct) {
        stack.push_back(Frame{child, {}});
        continue;
      }
      if (!*direct) return std::unexpected(std::move(direct->error()));
      handed = std::move(**direct);
      continue;
    }
    std::expected<E, EngineError> out = E();
    if (const auto* b = f.node->get_if<E::Binary>()) {
      if (f.done.size() != 2) {
        out = E(*f.node);  // an empty operand box: nothing to expand
      } else {
        out = fold(b->op, std::move(f.done[0]), std::move(f.done[1]));
      }
    } else if (f.done.empty()) {
      out = E(*f.node);
    } else if (const auto* u = f.node->get_if<E::Unary>()) {
      out = E(E::Unary{u->op, Box(std::move(f.done[0]))});
    } else {
      // A cast is never folded: the evaluator converts its operand when it resolves it.
      out = E(E::Cast{Box(std::move(f.done[0])), f.node->get_if<E::Cast>()->target_type});
    }
    if (!out) return out;
    stack.pop_back();
    if (stack.empty()) return out;
    handed = std::move(*out);
  }
}

}  // namespace tev::policy
