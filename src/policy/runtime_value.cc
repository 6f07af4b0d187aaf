#include "policy/runtime_value.h"

#include <memory>
#include <variant>
#include <vector>

#include "json/number.h"
#include "json/writer.h"
#include "policy/aggregation.h"
#include "support/debug_text.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using support::Decimal;

std::unexpected<EngineError> fail(K kind, std::string a = {}, std::string b = {},
                                  std::string c = {}, std::string d = {}) {
  return std::unexpected(
      engine_error(kind, std::move(a), std::move(b), std::move(c), std::move(d)));
}

json::Value attribute_or_null(const model::Attributes& attributes, std::string_view key) {
  const json::Value* v = attributes.find(key);
  return v != nullptr ? *v : json::Value();
}

json::Value resolve_member(const E::MemberAccess& m, const graph::Graph& graph) {
  if (auto id = graph.find_entity_by_name(m.object)) {
    const model::Entity* entity = graph.get_entity(*id);
    if (m.member == "id") return entity->id.to_string();
    if (m.member == "name") return entity->name;
    if (m.member == "namespace") return entity->namespace_;
    return attribute_or_null(entity->attributes, m.member);
  }
  if (auto id = graph.find_resource_by_name(m.object)) {
    const model::Resource* resource = graph.get_resource(*id);
    if (m.member == "id") return resource->id.to_string();
    if (m.member == "name") return resource->name;
    if (m.member == "unit") return resource->unit.to_json();
    return attribute_or_null(resource->attributes, m.member);
  }
  return json::Value();
}

std::expected<json::Value, EngineError> apply_cast(const json::Value& value,
                                                   const std::string& target) {
  auto reading = parse_quantity_object(value);
  if (!reading) return fail(K::InvalidCastOperand, reading.error().message());
  if (!*reading) return fail(K::CastNonNumeric, json::to_string(value), target);
  const Quantity& q = **reading;
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) return fail(K::RegistryLock, std::string(units::kPoisonedLockMessage));
  auto to = registry->get_unit(target);
  if (!to) return fail(K::UnknownTargetUnit, target, to.error().message());
  if (!q.unit) return quantity_object(q.value, target);
  auto from = registry->get_unit(*q.unit);
  if (!from) return fail(K::UnknownUnit, *q.unit, from.error().message());
  if (from->dimension != to->dimension) {
    return fail(K::CastDimension, *q.unit, from->dimension.debug_fmt(), target,
                to->dimension.debug_fmt());
  }
  auto converted = units::UnitRegistry::convert(q.value, *from, *to);
  if (!converted) return fail(K::ConversionFailed, converted.error().message());
  return quantity_object(*converted, target);
}

}  // namespace

json::Value quantity_object(const Decimal& value, std::string unit) {
  json::Object o;
  o.emplace("__quantity_value", value.to_string());
  o.emplace("__quantity_unit", std::move(unit));
  return json::Value(std::move(o));
}

std::expected<json::Value, EngineError> resolve_runtime_value(const E& expression,
                                                              const graph::Graph& graph) {
  // A cast over a cast resolves innermost first; the chain is collected without recursion.
  std::vector<const std::string*> casts;
  const E* e = &expression;
  while (const auto* c = e->get_if<E::Cast>()) {
    if (!c->operand) return fail(K::NotRuntimeResolvable);
    casts.push_back(&c->target_type);
    e = c->operand.get();
  }
  std::expected<json::Value, EngineError> value = json::Value();
  if (const auto* lit = e->get_if<E::Literal>()) {
    value = lit->value;
  } else if (const auto* q = e->get_if<E::QuantityLiteral>()) {
    value = quantity_object(q->value, q->unit);
  } else if (const auto* t = e->get_if<E::TimeLiteral>()) {
    value = json::Value(t->text);
  } else if (const auto* i = e->get_if<E::IntervalLiteral>()) {
    json::Object o;
    o.emplace("__interval_start", i->start);
    o.emplace("__interval_end", i->end);
    value = json::Value(std::move(o));
  } else if (const auto* m = e->get_if<E::MemberAccess>()) {
    value = resolve_member(*m, graph);
  } else if (const auto* a = e->get_if<E::Aggregation>()) {
    // Only a tree that was never expanded still holds one here; with no policy at hand its
    // filter's pattern tests look in the default namespace.
    value = evaluate_aggregation(a->function, *a->collection, a->field,
                                 a->filter ? a->filter->get() : nullptr, graph);
  } else if (const auto* c = e->get_if<E::AggregationComprehension>()) {
    value =
        evaluate_aggregation_comprehension(c->function, c->variable, *c->collection, c->window,
                                           *c->predicate, *c->projection, c->target_unit, graph);
  } else {
    return fail(K::NotRuntimeResolvable);
  }
  for (std::size_t i = casts.size(); value && i-- > 0;) value = apply_cast(*value, *casts[i]);
  return value;
}

std::expected<Decimal, EngineError> value_to_decimal(const json::Value& value) {
  if (value.is_string()) {
    auto d = Decimal::parse(value.get_string());
    if (!d) return fail(K::Passthrough, std::string(d.error().message()));
    return *d;
  }
  if (value.is_number()) {
    const double x = *value.as_f64();
    auto d = Decimal::from_double(x);
    if (!d) return fail(K::NotRepresentable, support::double_plain_text(x));
    return *d;
  }
  return fail(K::ExpectedNumeric, json::to_string(value));
}

std::expected<std::optional<Quantity>, EngineError> parse_quantity_object(
    const json::Value& value) {
  if (value.is_number() || value.is_string()) {
    auto d = value_to_decimal(value);
    TEV_TRY(d);
    return Quantity{*d, std::nullopt};
  }
  if (!value.is_object()) return std::nullopt;
  const json::Value* qv = value.find("__quantity_value");
  const json::Value* qu = value.find("__quantity_unit");
  if (qv == nullptr && qu == nullptr) return std::nullopt;
  if (qv == nullptr || qu == nullptr) return fail(K::IncompleteQuantity);
  if (!qu->is_string()) return fail(K::QuantityUnitNotString, json::to_string(*qu));
  auto d = value_to_decimal(*qv);
  if (!d) return fail(K::InvalidQuantityValue, d.error().message());
  return Quantity{*d, qu->get_string()};
}

std::expected<Quantity, EngineError> numeric_operand(const E& operand, const graph::Graph& graph) {
  auto value = resolve_runtime_value(operand, graph);
  TEV_TRY(value);
  auto reading = parse_quantity_object(*value);
  TEV_TRY(reading);
  if (!*reading) return fail(K::ExpectedNumeric, json::to_string(*value));
  return std::move(**reading);
}

std::expected<std::string, EngineError> string_operand(const E& operand,
                                                       const graph::Graph& graph) {
  auto value = resolve_runtime_value(operand, graph);
  TEV_TRY(value);
  if (!value->is_string()) return fail(K::ExpectedString);
  return value->get_string();
}

std::expected<bool, EngineError> compare_quantities(BinaryOp op, const E& left, const E& right,
                                                    const graph::Graph& graph) {
  auto l = numeric_operand(left, graph);
  TEV_TRY(l);
  auto r = numeric_operand(right, graph);
  TEV_TRY(r);
  Decimal a = l->value;
  Decimal b = r->value;
  if (!l->unit && r->unit) return fail(K::UnitlessVsUnit, *r->unit);
  if (l->unit && !r->unit) return fail(K::UnitVsUnitless, *l->unit);
  if (l->unit && r->unit) {
    auto registry = units::UnitRegistry::read();
    if (registry.poisoned()) {
      return fail(K::RegistryLock, std::string(units::kPoisonedLockMessage));
    }
    if (*l->unit != *r->unit) {
      auto ru = registry->get_unit(*r->unit);
      if (!ru) return fail(K::InvalidUnit, *r->unit, ru.error().message());
      auto lu = registry->get_unit(*l->unit);
      if (!lu) return fail(K::InvalidUnit, *l->unit, lu.error().message());
      auto converted = units::UnitRegistry::convert(b, *ru, *lu);
      if (!converted) return fail(K::ConversionFailed, converted.error().message());
      b = *converted;
    }
  }
  return ordered(op, a, b);
}

bool ordered(BinaryOp op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case BinaryOp::GreaterThan:
      return a > b;
    case BinaryOp::LessThan:
      return a < b;
    case BinaryOp::GreaterThanOrEqual:
      return a >= b;
    default:
      return a <= b;
  }
}

std::expected<std::optional<std::pair<Decimal, Decimal>>, EngineError> convert_quantity(
    const std::optional<Quantity>& left, const std::optional<Quantity>& right) {
  using Pair = std::optional<std::pair<Decimal, Decimal>>;
  if (!left || !right) return Pair();
  if (left->unit.has_value() != right->unit.has_value()) return Pair();
  if (!left->unit) return Pair({left->value, right->value});
  // The lock is taken for any two units, equal symbols included, so a poisoned registry is
  // reported the same way whatever the symbols.
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) return fail(K::RegistryLock, std::string(units::kPoisonedLockMessage));
  if (*left->unit == *right->unit) return Pair({left->value, right->value});
  const units::Unit* lu = registry->find_unit(*left->unit);
  const units::Unit* ru = registry->find_unit(*right->unit);
  if (lu == nullptr || ru == nullptr) return Pair();
  auto converted = units::UnitRegistry::convert(right->value, *ru, *lu);
  if (!converted) return Pair();
  return Pair({left->value, *converted});
}

std::expected<bool, EngineError> evaluate_has_role(const E& subject, const E& role,
                                                   const graph::Graph& graph) {
  auto wanted = string_operand(role, graph);
  TEV_TRY(wanted);
  auto value = resolve_runtime_value(subject, graph);
  TEV_TRY(value);
  std::vector<std::string> names;
  auto strings_of = [&](const json::Array& array) {
    for (const json::Value& v : array) {
      if (v.is_string()) names.push_back(v.get_string());
    }
  };
  if (value->is_object()) {
    const json::Value* roles = value->find("roles");
    if (roles != nullptr && roles->is_array()) {
      strings_of(roles->get_array());
    } else if (const json::Value* n = value->find("name"); n != nullptr && n->is_string()) {
      if (auto id = graph.find_entity_by_name(n->get_string())) {
        names = graph.entity_role_names(*id);
      }
    }
  } else if (value->is_array()) {
    strings_of(value->get_array());
  } else if (value->is_string()) {
    if (auto id = graph.find_entity_by_name(value->get_string())) {
      names = graph.entity_role_names(*id);
    } else if (graph.find_role_by_name(value->get_string())) {
      names.push_back(value->get_string());
    }
  }
  for (const std::string& n : names) {
    if (n == *wanted) return true;
  }
  return false;
}

std::expected<bool, EngineError> evaluate_matches(const std::string& text,
                                                  const std::string& pattern_name,
                                                  std::string_view namespace_,
                                                  const graph::Graph& graph) {
  const model::Pattern* pattern = graph.find_pattern(pattern_name, namespace_);
  if (pattern == nullptr) return fail(K::PatternNotFound, pattern_name, std::string(namespace_));
  auto matched = pattern->is_match(text);
  if (!matched) return fail(K::PatternFailed, pattern_name, matched.error().message());
  return *matched;
}

std::string json_debug(const json::Value& root) {
  std::string out;
  // Pending output: fixed text or a value still to write.
  using Piece = std::variant<std::string_view, const json::Value*>;
  std::vector<Piece> stack{Piece(&root)};
  std::vector<Piece> parts;
  std::vector<std::unique_ptr<std::string>> owned;  // key texts, alive until the walk ends
  while (!stack.empty()) {
    Piece piece = stack.back();
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&piece)) {
      out += *text;
      continue;
    }
    const json::Value& v = *std::get<const json::Value*>(piece);
    switch (v.kind()) {
      case json::Kind::Null:
        out += "Null";
        break;
      case json::Kind::Bool:
        out += v.get_bool() ? "Bool(true)" : "Bool(false)";
        break;
      case json::Kind::U64:
      case json::Kind::I64:
      case json::Kind::F64:
        out += "Number(" + json::to_string(v) + ")";
        break;
      case json::Kind::String:
        out += "String(" + support::debug_quoted(v.get_string()) + ")";
        break;
      case json::Kind::Array: {
        parts.clear();
        parts.emplace_back(std::string_view("Array ["));
        bool first = true;
        for (const json::Value& element : v.get_array()) {
          if (!first) parts.emplace_back(std::string_view(", "));
          first = false;
          parts.emplace_back(&element);
        }
        parts.emplace_back(std::string_view("]"));
        for (std::size_t i = parts.size(); i-- > 0;) stack.push_back(parts[i]);
        break;
      }
      case json::Kind::Object: {
        parts.clear();
        parts.emplace_back(std::string_view("Object {"));
        bool first = true;
        for (const auto& [key, member] : v.get_object()) {
          if (!first) parts.emplace_back(std::string_view(", "));
          first = false;
          owned.push_back(std::make_unique<std::string>(support::debug_quoted(key) + ": "));
          parts.emplace_back(std::string_view(*owned.back()));
          parts.emplace_back(&member);
        }
        parts.emplace_back(std::string_view("}"));
        for (std::size_t i = parts.size(); i-- > 0;) stack.push_back(parts[i]);
        break;
      }
    }
  }
  return out;
}

}  // namespace tev::policy
