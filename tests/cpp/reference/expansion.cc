/*
 * Expands policy expressions against a graph so that scope nodes become literals. Quantifiers,
 * group-by and aggregations read their collection's items, substitute each item's JSON value for
 * the bound variable, and expand the body again through `expand_owned`; binary, unary and cast
 * nodes are instead rebuilt and folded around their expanded operands. `expand_expression` is the
 * entry, `holds` judges a result, and `collection_items` supplies items from a literal array or a
 * named collection schema.
 */
#include "reference/expansion.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "language/traversal.h"
#include "policy/evaluate.h"
#include "policy/folding.h"
#include "policy/item_schema.h"
#include "policy/quantity.h"
#include "support/try.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;

E literal(json::Value v) { return E::Literal{std::move(v)}; }

// A missing member becomes a null value, so substitution yields a null literal rather than an
// error.
json::Value member_of(const json::Value& item, std::string_view key) {
  const json::Value* v = item.find(key);
  return v != nullptr ? *v : json::Value();
}

// ---- substitution ------------------------------------------------------------------------

// Whether substitution keeps `at`'s subtree as it is: under a binding of the same name, every
// child but the collection speaks of the inner variable.
bool shadowed(Place at, std::string_view name) {
  // The root has no binding above it, and a collection is read in the outer scope, so neither is
  // ever shadowed.
  if (at.parent == nullptr || at.field == ChildField::Collection) return false;
  if (const auto* q = at.parent->get_if<E::Quantifier>()) return q->variable == name;
  if (const auto* g = at.parent->get_if<E::GroupBy>()) return g->variable == name;
  if (const auto* c = at.parent->get_if<E::AggregationComprehension>()) {
    return c->variable == name;
  }
  return false;
}

}  // namespace

std::expected<bool, EngineError> holds(const E& expanded, const ExpandContext& context) {
  // A literal holds only when it is the true literal; numbers, null or strings count as false
  // without calling the evaluator.
  if (expanded.get_if<E::Literal>() != nullptr) return expanded.is_true_literal();
  return evaluates_true(expanded, context.policy_namespace, context.graph);
}

namespace {

// Declared ahead because the quantifier and group-by expansions recurse into it for every
// substituted body.
std::expected<E, EngineError> expand_owned(E expression, const ExpandContext& cx);

// ---- quantifiers and group-by ------------------------------------------------------------

std::expected<E, EngineError> expand_quantifier(const E::Quantifier& q, const ExpandContext& cx) {
  auto items = collection_items(*q.collection, cx.graph);
  TEV_TRY(items);
  if (q.quantifier == Quantifier::ExistsUnique) {
    // Every body is expanded before any is judged, as the chains of FORALL and EXISTS are.
    std::vector<E> bodies;
    bodies.reserve(items->size());
    for (const json::Value& item : *items) {
      auto body = expand_owned(substitute_variable(*q.condition, q.variable, item), cx);
      TEV_TRY(body);
      bodies.push_back(std::move(*body));
    }
    // One true body makes it hold: true, false, true counts 2 and gives false; an error in judging
    // any body fails the whole.
    std::size_t count = 0;
    for (const E& body : bodies) {
      auto yes = holds(body, cx);
      TEV_TRY(yes);
      if (*yes) ++count;
    }
    return literal(count == 1);
  }
  // For the other quantifiers nothing is judged here: the bodies are chained onto a seed, so
  // FORALL over a and b gives ((true AND a) AND b). An empty collection leaves the seed, true for
  // FORALL and false otherwise.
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
  // Maps a key's text to its index in `groups`.
  std::unordered_map<std::string, std::size_t> group_of;
  if (g.filter) {
    // Every item is filtered before any key is read.
    std::vector<json::Value> kept;
    for (json::Value& item : *items) {
      auto verdict = expand_owned(substitute_variable(**g.filter, g.variable, item), cx);
      TEV_TRY(verdict);
      auto yes = holds(*verdict, cx);
      TEV_TRY(yes);
      if (*yes) kept.push_back(std::move(item));
    }
    *items = std::move(kept);
  }
  for (json::Value& item : *items) {
    auto key = expand_owned(substitute_variable(*g.key, g.variable, item), cx);
    TEV_TRY(key);
    const auto* lit = key->get_if<E::Literal>();
    // A key must expand fully to a literal; a key that still needs the evaluator fails the
    // group-by.
    if (lit == nullptr) return std::unexpected(engine_error(K::GroupKeyNotLiteral));
    std::string text;
    const json::Value& v = lit->value;
    // Strings group by their raw text, while null, booleans and numbers group by their JSON text.
    if (v.is_string()) {
      text = v.get_string();
    } else if (v.is_array() || v.is_object()) {
      return std::unexpected(engine_error(K::GroupKeyType, json::to_string(v)));
    } else {
      text = json::to_string(v);  // null, true, false, numbers
    }
    // A key seen for the first time gets the next index and a new empty group.
    auto [it, fresh] = group_of.try_emplace(std::move(text), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(std::move(item));
  }
  for (json::Array& members : groups) {
    // Each group is bound to the variable as one array value; the first false group gives false,
    // and no groups at all gives true.
    const json::Value group(std::move(members));
    auto verdict = expand_owned(substitute_variable(*g.condition, g.variable, group), cx);
    TEV_TRY(verdict);
    auto yes = holds(*verdict, cx);
    TEV_TRY(yes);
    if (!*yes) return literal(false);
  }
  return literal(true);
}

// A node expansion handles whole, without visiting its children.
std::optional<std::expected<E, EngineError>> expand_scope(const E& e, const ExpandContext& cx) {
  // Nodes that fold around their operands give nothing here, so their caller rebuilds them from
  // expanded children.
  if (folds_around_operands(e)) return std::nullopt;
  if (const auto* q = e.get_if<E::Quantifier>()) return expand_quantifier(*q, cx);
  if (const auto* g = e.get_if<E::GroupBy>()) return expand_group_by(*g, cx);
  if (const auto* a = e.get_if<E::Aggregation>()) {
    // A missing filter is passed as a null pointer.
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
  // Any other node is returned as a copy.
  return e;  // literals, variables and member accesses are copied as they are
}

}  // namespace

// Works on a copy. Literal kinds and shadowed subtrees are skipped; a variable of that name
// becomes the item, a dotted variable or a member access on it becomes that member of the item.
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
          // With name "o", the variable "o.total" becomes the literal item["total"], and "ox" is
          // left alone because the character after the prefix must be a dot.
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
      [](const E& e) { return folds_around_operands(e) ? Visit::Children : Visit::SkipChildren; },
      [&](E e) -> std::expected<E, EngineError> {
        if (folds_around_operands(e)) return fold_node(std::move(e));
        // `expand_scope` always gives a value here, because this node does not fold around its
        // operands.
        return *expand_scope(e, cx);
      });
}

}  // namespace

std::expected<E, EngineError> expand_expression(const E& expression, const ExpandContext& cx) {
  // A root that is expanded whole needs no copy of the tree.
  if (auto direct = expand_scope(expression, cx)) return std::move(*direct);
  // Otherwise the tree is copied so `expand_owned` can take it apart.
  return expand_owned(expression, cx);
}

std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph) {
  if (const auto* lit = collection.get_if<Expression::Literal>()) {
    // A literal collection must be an array, whose elements are copied as the items.
    if (const json::Array* array = lit->value.as_array()) return *array;
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  const auto* var = collection.get_if<Expression::Variable>();
  if (var == nullptr) {
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  // A variable must name a known collection schema; otherwise the error carries that name.
  const ItemSchema* schema = schema_of_collection(var->name);
  if (schema == nullptr) return std::unexpected(engine_error(EngineErrorKind::UnknownCollection, var->name));
  std::vector<json::Value> items;
  const std::size_t n = schema->count(graph);
  items.reserve(n);
  // Each of the schema's entries in the graph is built into one item, in index order.
  for (std::size_t i = 0; i < n; ++i) items.push_back(build_item(*schema, schema->at(graph, i), graph));
  return items;
}


namespace {

using support::Decimal;

// Sum, Min, Max or Avg over decimals; null when there are none.
std::expected<json::Value, EngineError> reduce(AggregateFunction function,
                                               const std::vector<Decimal>& values,
                                               bool empty_sum_is_zero) {
  Reducer reducer(function);
  for (const Decimal& d : values) reducer.add(d);
  return reducer.result(empty_sum_is_zero);
}

}  // namespace

std::optional<Decimal> item_field_decimal(const json::Value& item, std::string_view field) {
  const json::Value* v = item.find(field);
  if (v == nullptr) return std::nullopt;
  auto d = read_number_or_text(*v);
  // Absent or unreadable fields give no decimal, so the caller drops them instead of failing.
  if (!d || !*d) return std::nullopt;
  return **d;
}

std::expected<json::Value, EngineError> evaluate_aggregation(
    AggregateFunction function, const E& collection, const std::optional<std::string>& field,
    const E* filter, const ExpandContext& cx) {
  auto items = collection_items(collection, cx.graph);
  TEV_TRY(items);
  std::vector<json::Value> kept;
  // Unlike group-by, an item whose filter fails to expand or to judge is dropped, not turned into
  // an error.
  if (filter != nullptr) {
    const std::string_view variable = filter_variable(collection);
    for (json::Value& item : *items) {
      auto verdict = expand_expression(substitute_variable(*filter, variable, item), cx);
      if (!verdict) continue;
      auto yes = holds(*verdict, cx);
      if (yes && *yes) kept.push_back(std::move(item));
    }
  } else {
    kept = std::move(*items);
  }
  // Count needs no field and counts the items kept by the filter.
  if (function == AggregateFunction::Count) {
    return json::Value(static_cast<std::uint64_t>(kept.size()));
  }
  if (!field) {
    return std::unexpected(engine_error(K::FieldRequired, std::string(name(function))));
  }
  std::vector<Decimal> values;
  for (const json::Value& item : kept) {
    if (auto d = item_field_decimal(item, *field)) values.push_back(*d);
  }
  // Passes true, so an empty sum here may be zero, unlike in the comprehension form.
  return reduce(function, values, true);
}

std::expected<json::Value, EngineError> evaluate_aggregation_comprehension(
    AggregateFunction function, std::string_view variable, const E& collection,
    const std::optional<WindowSpec>& window, const E& predicate, const E& projection,
    const std::optional<std::string>& target_unit, const ExpandContext& cx) {
  // The clock is read only when a window is given; the `_at` form takes the time from its caller,
  // so it can be fixed.
  return evaluate_aggregation_comprehension_at(
      window ? support::UtcTime::now() : support::UtcTime{}, function, variable, collection, window,
      predicate, projection, target_unit, cx);
}

std::expected<json::Value, EngineError> evaluate_aggregation_comprehension_at(
    support::UtcTime now, AggregateFunction function, std::string_view variable,
    const E& collection, const std::optional<WindowSpec>& window, const E& predicate,
    const E& projection, const std::optional<std::string>& target_unit, const ExpandContext& cx) {
  auto items = collection_items(collection, cx.graph);
  TEV_TRY(items);
  if (window) {
    // The window start is inclusive; items without a readable time are dropped.
    auto start = window_start(*window, now);
    TEV_TRY(start);
    std::vector<json::Value> inside;
    for (json::Value& item : *items) {
      auto t = item_time(item);
      if (t && *t >= *start) inside.push_back(std::move(item));
    }
    *items = std::move(inside);
  }
  std::vector<json::Value> projected;
  // Here an error in the predicate or the projection fails the whole aggregation.
  for (const json::Value& item : *items) {
    auto verdict = expand_expression(substitute_variable(predicate, variable, item), cx);
    TEV_TRY(verdict);
    auto yes = holds(*verdict, cx);
    TEV_TRY(yes);
    if (!*yes) continue;
    auto value = expand_expression(substitute_variable(projection, variable, item), cx);
    TEV_TRY(value);
    // A quantity projection is kept as a quantity object so its unit survives until conversion.
    if (auto* lit = value->get_if<E::Literal>()) {
      projected.push_back(std::move(lit->value));
    } else if (const auto* q = value->get_if<E::QuantityLiteral>()) {
      projected.push_back(quantity_object(q->value, q->unit));
    } else {
      return std::unexpected(engine_error(K::ProjectionNotLiteral));
    }
  }
  // Count counts every item that passed the predicate, whatever its projected value.
  if (function == AggregateFunction::Count) {
    return json::Value(static_cast<std::uint64_t>(projected.size()));
  }
  // Each decimal with the unit it was written in, when it came as a quantity.
  std::vector<Decimal> values;
  std::vector<const std::string*> unit_of;
  for (const json::Value& v : projected) {
    // Values that are not numbers are skipped; a value that fails to read fails the aggregation.
    auto d = read_projected(v);
    if (!d) continue;
    TEV_TRY(*d);
    values.push_back((*d)->value);
    unit_of.push_back((*d)->unit);
  }
  // With no numeric values the result is null before any reduction or conversion.
  if (values.empty()) return json::Value();
  const bool any_unit =
      std::any_of(unit_of.begin(), unit_of.end(), [](const std::string* u) { return u != nullptr; });
  // Conversion is attempted only with a target unit and at least one value written as a quantity;
  // plain numbers alone skip it.
  if (target_unit && any_unit) {
    auto converted = convert_to_unit(values, unit_of, *target_unit);
    TEV_TRY(converted);
  }
  // Passes false, though `values` is never empty at this point.
  return reduce(function, values, false);
}

}  // namespace tev::policy
