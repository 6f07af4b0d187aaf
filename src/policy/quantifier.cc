#include "policy/quantifier.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "language/traversal.h"
#include "policy/aggregation.h"
#include "policy/collections.h"
#include "policy/evaluate.h"
#include "support/try.h"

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

// Whether substitution keeps `at`'s subtree as it is: under a binding of the same name, every
// child but the collection speaks of the inner variable.
bool shadowed(Place at, std::string_view name) {
  if (at.parent == nullptr || at.field == ChildField::Collection) return false;
  if (const auto* q = at.parent->get_if<E::Quantifier>()) return q->variable == name;
  if (const auto* g = at.parent->get_if<E::GroupBy>()) return g->variable == name;
  if (const auto* c = at.parent->get_if<E::AggregationComprehension>()) {
    return c->variable == name;
  }
  return false;
}

// ---- folding -----------------------------------------------------------------------------

std::expected<E, EngineError> fold(BinaryOp op, E left, E right) {
  const auto* l = left.get_if<E::Literal>();
  const auto* r = right.get_if<E::Literal>();
  if (l == nullptr || r == nullptr)
    return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  auto folded = fold_literals(op, l->value, r->value);
  TEV_TRY(folded);
  if (*folded == Folded::No) return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  return literal(*folded == Folded::Null ? json::Value() : json::Value(*folded == Folded::True));
}

// A negation over a number or quantity literal becomes the negated constant; over anything
// else it stays. Post-order, so nested negations fold from the inside out.
E fold_negate(E::Unary u) {
  if (u.op == UnaryOp::Negate && u.operand) {
    if (const auto* l = u.operand->get_if<E::Literal>()) {
      if (auto negated = negated_number(l->value)) return literal(std::move(*negated));
    } else if (auto* q = u.operand->get_if<E::QuantityLiteral>()) {
      return E::QuantityLiteral{q->value.negated(), std::move(q->unit)};
    }
  }
  return u;
}

// ---- truth tests ----------------------------------------------------------------------

}  // namespace

std::expected<Folded, EngineError> fold_literals(BinaryOp op, const json::Value& L,
                                                 const json::Value& R) {
  auto folded = [](bool b) { return b ? Folded::True : Folded::False; };
  if (L.is_null() || R.is_null()) {
    // The other operand may decide the connective whatever the unknown one is.
    if (op == BinaryOp::And || op == BinaryOp::Or) {
      const json::Value& other = L.is_null() ? R : L;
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

std::optional<json::Value> negated_number(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::U64: {
      const std::uint64_t u = value.get_u64();
      if (u == 0) return value;
      if (u - 1 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return json::Value(-static_cast<std::int64_t>(u - 1) - 1);
      }
      return json::Value(-static_cast<double>(u));
    }
    case json::Kind::I64:  // always negative, so its magnitude fits u64
      return json::Value(std::uint64_t{0} - static_cast<std::uint64_t>(value.get_i64()));
    case json::Kind::F64: {
      const double d = 0.0 - value.get_f64();  // 0 - x: a zero stays unsigned
      return value.is_long_integer() ? json::Value::long_integer(d) : json::Value(d);
    }
    default:
      return std::nullopt;
  }
}

std::expected<bool, EngineError> holds(const E& expanded, const ExpandContext& context) {
  if (expanded.get_if<E::Literal>() != nullptr) return expanded.is_true_literal();
  return evaluates_true(expanded, context.policy_namespace, context.graph);
}

namespace {

std::expected<E, EngineError> expand_owned(E expression, const ExpandContext& cx);

// ---- quantifiers and group-by ------------------------------------------------------------

std::expected<E, EngineError> expand_quantifier(const E::Quantifier& q, const ExpandContext& cx) {
  auto items = collection_items(*q.collection, cx.graph);
  TEV_TRY(items);
  if (q.quantifier == Quantifier::ExistsUnique) {
    std::size_t count = 0;
    for (const json::Value& item : *items) {
      auto body = expand_owned(substitute_variable(*q.condition, q.variable, item), cx);
      TEV_TRY(body);
      auto yes = holds(*body, cx);
      TEV_TRY(yes);
      if (*yes) ++count;
    }
    return literal(count == 1);
  }
  const bool all = q.quantifier == Quantifier::ForAll;
  E acc = literal(all);
  for (const json::Value& item : *items) {
    auto body = expand_owned(substitute_variable(*q.condition, q.variable, item), cx);
    TEV_TRY(body);
    acc = E::Binary{all ? BinaryOp::And : BinaryOp::Or, Box(std::move(acc)), Box(std::move(*body))};
  }
  return acc;
}

std::expected<E, EngineError> expand_group_by(const E::GroupBy& g, const ExpandContext& cx) {
  auto items = collection_items(*g.collection, cx.graph);
  TEV_TRY(items);
  // Groups in order of first appearance, so the outcome never depends on a hash seed.
  std::vector<json::Array> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (json::Value& item : *items) {
    if (g.filter) {
      auto kept = expand_owned(substitute_variable(**g.filter, g.variable, item), cx);
      TEV_TRY(kept);
      auto yes = holds(*kept, cx);
      TEV_TRY(yes);
      if (!*yes) continue;
    }
    auto key = expand_owned(substitute_variable(*g.key, g.variable, item), cx);
    TEV_TRY(key);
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
    auto verdict = expand_owned(substitute_variable(*g.condition, g.variable, group), cx);
    TEV_TRY(verdict);
    auto yes = holds(*verdict, cx);
    TEV_TRY(yes);
    if (!*yes) return literal(false);
  }
  return literal(true);
}

// A node whose operands expansion visits one by one (every other node is expanded whole).
bool descends(const E& e) {
  return e.kind() == E::Kind::Binary || e.kind() == E::Kind::Unary || e.kind() == E::Kind::Cast;
}

// A node expansion handles whole, without visiting its children.
std::optional<std::expected<E, EngineError>> expand_scope(const E& e, const ExpandContext& cx) {
  if (descends(e)) return std::nullopt;
  if (const auto* q = e.get_if<E::Quantifier>()) return expand_quantifier(*q, cx);
  if (const auto* g = e.get_if<E::GroupBy>()) return expand_group_by(*g, cx);
  if (const auto* a = e.get_if<E::Aggregation>()) {
    auto v = evaluate_aggregation(a->function, *a->collection, a->field,
                                  a->filter ? a->filter->get() : nullptr, cx);
    TEV_TRY(v);
    return literal(std::move(*v));
  }
  if (const auto* c = e.get_if<E::AggregationComprehension>()) {
    auto v =
        evaluate_aggregation_comprehension(c->function, c->variable, *c->collection, c->window,
                                           *c->predicate, *c->projection, c->target_unit, cx);
    TEV_TRY(v);
    return literal(std::move(*v));
  }
  return e;  // literals, variables and member accesses are copied as they are
}

}  // namespace

E substitute_variable(const E& expression, std::string_view name, const json::Value& item) {
  return rebuild(
      E(expression),
      [&](const E& e, Place at) {
        switch (e.kind()) {
          case E::Kind::Literal:
          case E::Kind::QuantityLiteral:
          case E::Kind::TimeLiteral:
          case E::Kind::IntervalLiteral:
            return Visit::Skip;
          default:
            return shadowed(at, name) ? Visit::Skip : Visit::Children;
        }
      },
      [&](E e) -> E {
        if (const auto* v = e.get_if<E::Variable>()) {
          if (v->name == name) return literal(item);
          if (v->name.size() > name.size() && v->name.compare(0, name.size(), name) == 0 &&
              v->name[name.size()] == '.') {
            return literal(member_of(item, std::string_view(v->name).substr(name.size() + 1)));
          }
        } else if (const auto* m = e.get_if<E::MemberAccess>()) {
          if (m->object == name) return literal(member_of(item, m->member));
        }
        return e;
      });
}

namespace {

// Expansion of a tree it may take apart: binary, unary and cast nodes are rebuilt around their
// expanded operands (a binary over two literals folds, and so does a negation of a number or
// quantity literal; a cast is never folded: the evaluator converts its operand when it resolves
// it); every other node is expanded whole.
std::expected<E, EngineError> expand_owned(E expression, const ExpandContext& cx) {
  return rebuild(
      std::move(expression),
      [](const E& e) { return descends(e) ? Visit::Children : Visit::SkipChildren; },
      [&](E e) -> std::expected<E, EngineError> {
        if (auto* b = e.get_if<E::Binary>()) {
          if (!b->left || !b->right) return e;  // an empty operand box: nothing to fold
          return fold(b->op, std::move(*b->left), std::move(*b->right));
        }
        if (auto* u = e.get_if<E::Unary>()) return fold_negate(std::move(*u));
        if (descends(e)) return e;
        return *expand_scope(e, cx);
      });
}

}  // namespace

std::expected<E, EngineError> expand_expression(const E& expression, const ExpandContext& cx) {
  // A root that is expanded whole needs no copy of the tree.
  if (auto direct = expand_scope(expression, cx)) return std::move(*direct);
  return expand_owned(expression, cx);
}

}  // namespace tev::policy
