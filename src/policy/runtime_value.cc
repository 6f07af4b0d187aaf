/*
 * Expressions in an expanded tree become JSON values here, and those values are read back as
 * strings or quantities. resolve_runtime_value strips any cast chain and turns the innermost node
 * into JSON: literals directly, member accesses through the graph's entities and then its
 * resources. It then applies the casts through the unit registry, and numeric_operand and
 * string_operand build on it. json_debug renders a JSON value in a debug form without recursion.
 */
#include "policy/runtime_value.h"

#include <memory>
#include <variant>
#include <vector>

#include "json/number.h"
#include "json/writer.h"
#include "support/debug_text.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using support::Decimal;

json::Value attribute_or_null(const model::Attributes& attributes, std::string_view key) {
  const json::Value* v = attributes.find(key);
  return v != nullptr ? *v : json::Value();
}

// Entities are searched before resources, so an entity shadows a resource of the same name. The
// fixed members (id, name, namespace for an entity; id, name, unit for a resource) win over
// attributes with the same key.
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
  // A value that looks like a quantity but is ill-formed becomes InvalidCastOperand; a non-numeric
  // value such as a bool becomes CastNonNumeric.
  auto reading = parse_quantity_object(value);
  if (!reading) return engine_failure(K::InvalidCastOperand, reading.error().message());
  if (!*reading) return engine_failure(K::CastNonNumeric, json::to_string(value), target);
  const Quantity& q = **reading;
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) return engine_failure(K::RegistryLock, std::string(units::kPoisonedLockMessage));
  auto to = registry->get_unit(target);
  if (!to) return engine_failure(K::UnknownTargetUnit, target, to.error().message());
  // A unitless value takes the target unit without conversion: 5 cast to "kg" gives
  // {"__quantity_value": "5", "__quantity_unit": "kg"}. The target unit must still exist in the
  // registry, as checked just above.
  if (!q.unit) return quantity_object(q.value, target);
  auto from = registry->get_unit(*q.unit);
  if (!from) return engine_failure(K::UnknownUnit, *q.unit, from.error().message());
  // Units of different dimensions are refused before any conversion is tried.
  if (from->dimension != to->dimension) {
    return engine_failure(K::CastDimension, *q.unit, from->dimension.debug_fmt(), target,
                to->dimension.debug_fmt());
  }
  auto converted = units::UnitRegistry::convert(q.value, *from, *to);
  if (!converted) return engine_failure(K::ConversionFailed, converted.error().message());
  return quantity_object(*converted, target);
}

}  // namespace

std::expected<json::Value, EngineError> resolve_runtime_value(const E& expression,
                                                              const graph::Graph& graph) {
  // A cast over a cast resolves innermost first; the chain is collected without recursion.
  std::vector<const std::string*> casts;
  const E* e = &expression;
  // Casts are recorded outermost first, so Cast(Cast(x, "m"), "km") gives casts = ["km", "m"]. A
  // cast with no operand cannot be resolved.
  while (const auto* c = e->get_if<E::Cast>()) {
    if (!c->operand) return engine_failure(K::NotRuntimeResolvable);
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
  } else if (e->get_if<E::Aggregation>() != nullptr) {
    // Evaluation reads expanded trees, where every aggregation has become its literal.
    return engine_failure(K::UnexpandedAggregation);
  } else if (e->get_if<E::AggregationComprehension>() != nullptr) {
    return engine_failure(K::UnexpandedComprehension);
  } else {
    return engine_failure(K::NotRuntimeResolvable);
  }
  // Casts are applied from the back of the list, innermost first ("m" then "km" above). The loop
  // stops at the first failed cast, whose error is returned.
  for (std::size_t i = casts.size(); value && i-- > 0;) value = apply_cast(*value, *casts[i]);
  return value;
}

std::string json_debug(const json::Value& root) {
  std::string out;
  // Pending output: fixed text or a value still to write.
  using Piece = std::variant<std::string_view, const json::Value*>;
  std::vector<Piece> stack{Piece(&root)};
  std::vector<Piece> parts;
  // Keys are held through unique_ptr so that the string_views on the stack keep pointing at the
  // same characters when this vector grows; a moved short string could relocate its characters.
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
        // Pieces are pushed in reverse so they pop in order: [1, "a"] prints as Array [Number(1),
        // String("a")], and an empty array prints as Array [].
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

std::expected<Quantity, EngineError> numeric_operand(const E& operand, const graph::Graph& graph) {
  auto value = resolve_runtime_value(operand, graph);
  TEV_TRY(value);
  auto reading = parse_quantity_object(*value);
  TEV_TRY(reading);
  // A value that is neither numeric nor a quantity object becomes ExpectedNumeric with its JSON
  // text. An ill-formed quantity object or an unparsable string returns the reading's own error
  // instead.
  if (!*reading) return engine_failure(K::ExpectedNumeric, json::to_string(*value));
  return std::move(**reading);
}

std::expected<std::string, EngineError> string_operand(const E& operand,
                                                       const graph::Graph& graph) {
  auto value = resolve_runtime_value(operand, graph);
  TEV_TRY(value);
  // Only a string is accepted; a number is not turned into text.
  if (!value->is_string()) return engine_failure(K::ExpectedString);
  return value->get_string();
}

}  // namespace tev::policy
