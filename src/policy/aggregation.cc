#include "policy/aggregation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "policy/collections.h"
#include "policy/quantifier.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using support::Decimal;

json::Value as_float(const Decimal& d) { return json::Value(d.to_double()); }

// Sum, Min, Max or Avg over decimals; null when there are none.
std::expected<json::Value, EngineError> reduce(AggregateFunction function,
                                               const std::vector<Decimal>& values,
                                               bool empty_sum_is_zero) {
  Reducer reducer(function);
  for (const Decimal& d : values) reducer.add(d);
  return reducer.result(empty_sum_is_zero);
}

constexpr std::uint64_t kMaxWindowSeconds = 9'223'372'036'854'775ULL;

// Seconds per window unit word, after lower-casing. Only ASCII letters can lower-case into
// these words, so ASCII lower-casing accepts exactly what full lower-casing would.
std::optional<std::uint64_t> window_unit_seconds(std::string_view unit) {
  std::string lower(unit);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "second" || lower == "seconds") return 1;
  if (lower == "minute" || lower == "minutes") return 60;
  if (lower == "hour" || lower == "hours") return 3600;
  if (lower == "day" || lower == "days") return 86400;
  return std::nullopt;
}

std::expected<support::UtcTime, EngineError> window_start(const WindowSpec& window,
                                                          support::UtcTime now) {
  const std::string duration = std::to_string(window.duration);
  if (window.duration > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  auto per_unit = window_unit_seconds(window.unit);
  if (!per_unit) return std::unexpected(engine_error(K::InvalidWindowUnit, window.unit));
  const unsigned __int128 length = static_cast<unsigned __int128>(window.duration) * *per_unit;
  if (length > kMaxWindowSeconds) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  const std::int64_t start = now.seconds - static_cast<std::int64_t>(length);
  if (!support::UtcTime::from_unix_seconds(start)) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  return support::UtcTime{start, now.nanos};
}

// "timestamp", or "created_at" only when there is no "timestamp" key at all.
std::optional<support::UtcTime> item_time(const json::Value& item) {
  const json::Value* t = item.find("timestamp");
  if (t == nullptr) t = item.find("created_at");
  if (t == nullptr || !t->is_string()) return std::nullopt;
  auto parsed = support::UtcTime::parse_rfc3339(t->get_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::string_view filter_variable(const Expression& collection) {
  if (const auto* v = collection.get_if<E::Variable>()) {
    if (v->name == "flows") return "flow";
    if (v->name == "entities") return "entity";
    if (v->name == "resources") return "resource";
    if (v->name == "instances") return "instance";
    if (v->name == "relations") return "relation";
  }
  return "item";
}

namespace {

constexpr double kWholeLimit = 9007199254740992.0;  // 2^53: below it a double is an exact integer

// Whether read_number reads `x` as the integer it is, without its text.
bool reads_whole(double x) { return x != 0 && std::fabs(x) < kWholeLimit && std::trunc(x) == x; }

}  // namespace

void Reducer::add(const Decimal& d) {
  if (function_ == AggregateFunction::Min || function_ == AggregateFunction::Max) {
    if (count_++ == 0 || (function_ == AggregateFunction::Min ? d < best_ : d > best_)) best_ = d;
    return;
  }
  if (whole_only_) {
    sum_ = total();
    whole_only_ = false;
  }
  ++count_;
  if (overflowed_) return;
  auto next = sum_.checked_add(d);
  if (!next) {
    overflowed_ = true;
  } else {
    sum_ = *next;
  }
}

std::expected<void, support::DecimalError> Reducer::add_number(double x) {
  // Each whole number is below 2^53 in magnitude, so the exact total stays far inside the
  // decimal range (2^96) for any count of items below 2^42; past that the decimals take over.
  const bool sum = function_ != AggregateFunction::Min && function_ != AggregateFunction::Max;
  if (sum && whole_only_ && reads_whole(x) && count_ < (std::size_t{1} << 42)) {
    whole_ += static_cast<std::int64_t>(x);
    ++count_;
    return {};
  }
  auto d = read_number(x);
  TEV_TRY(d);
  add(*d);
  return {};
}

Decimal Reducer::total() const {
  if (!whole_only_) return sum_;
  const bool negative = whole_ < 0;
  const auto magnitude = static_cast<unsigned __int128>(negative ? -whole_ : whole_);
  return *Decimal::from_parts(magnitude, negative, 0);
}

std::expected<json::Value, EngineError> Reducer::result(bool empty_sum_is_zero) const {
  if (count_ == 0) {
    if (function_ == AggregateFunction::Sum && empty_sum_is_zero) return as_float(Decimal());
    return json::Value();
  }
  auto overflow = [&] {
    return std::unexpected(engine_error(K::AggregateOverflow, std::string(name(function_))));
  };
  switch (function_) {
    case AggregateFunction::Min:
    case AggregateFunction::Max:
      return as_float(best_);
    default: {
      if (overflowed_) return overflow();
      if (function_ == AggregateFunction::Sum) return as_float(total());
      auto avg = total().checked_div(Decimal::from_int(static_cast<std::int64_t>(count_)));
      if (!avg) return overflow();
      return as_float(*avg);
    }
  }
}

std::expected<Decimal, support::DecimalError> read_number(double x) {
  // A whole number below 2^53 is its own shortest text, so it needs no text.
  if (reads_whole(x)) {
    return Decimal::from_int(static_cast<std::int64_t>(x));
  }
  return Decimal::parse(support::double_plain_text(x));
}

std::optional<std::expected<Decimal, support::DecimalError>> read_number_or_text(
    const json::Value& v) {
  if (v.is_number()) return read_number(*v.as_f64());
  if (v.is_string()) return Decimal::parse(v.get_string());
  return std::nullopt;
}

std::optional<Decimal> item_field_decimal(const json::Value& item, std::string_view field) {
  const json::Value* v = item.find(field);
  if (v == nullptr) return std::nullopt;
  auto d = read_number_or_text(*v);
  if (!d || !*d) return std::nullopt;
  return **d;
}

std::expected<json::Value, EngineError> evaluate_aggregation(
    AggregateFunction function, const E& collection, const std::optional<std::string>& field,
    const E* filter, const ExpandContext& cx) {
  auto items = collection_items(collection, cx.graph);
  TEV_TRY(items);
  std::vector<json::Value> kept;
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
  return reduce(function, values, true);
}

std::expected<json::Value, EngineError> evaluate_aggregation_comprehension(
    AggregateFunction function, std::string_view variable, const E& collection,
    const std::optional<WindowSpec>& window, const E& predicate, const E& projection,
    const std::optional<std::string>& target_unit, const ExpandContext& cx) {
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
  for (const json::Value& item : *items) {
    auto verdict = expand_expression(substitute_variable(predicate, variable, item), cx);
    TEV_TRY(verdict);
    auto yes = holds(*verdict, cx);
    TEV_TRY(yes);
    if (!*yes) continue;
    auto value = expand_expression(substitute_variable(projection, variable, item), cx);
    TEV_TRY(value);
    if (auto* lit = value->get_if<E::Literal>()) {
      projected.push_back(std::move(lit->value));
    } else if (const auto* q = value->get_if<E::QuantityLiteral>()) {
      json::Object o;
      o.emplace("__quantity_value", q->value.to_string());
      o.emplace("__quantity_unit", q->unit);
      projected.emplace_back(std::move(o));
    } else {
      return std::unexpected(engine_error(K::ProjectionNotLiteral));
    }
  }
  if (function == AggregateFunction::Count) {
    return json::Value(static_cast<std::uint64_t>(projected.size()));
  }
  // Each decimal with the unit it was written in, when it came as a quantity.
  std::vector<Decimal> values;
  std::vector<const std::string*> unit_of;
  for (const json::Value& v : projected) {
    const json::Value* text = &v;
    const std::string* unit = nullptr;
    if (v.is_object()) {
      const json::Value* qv = v.find("__quantity_value");
      if (qv != nullptr && !qv->is_string()) {
        return std::unexpected(engine_error(K::QuantityValueNotString));
      }
      if (qv == nullptr) continue;
      if (const json::Value* qu = v.find("__quantity_unit"); qu != nullptr && qu->is_string()) {
        unit = &qu->get_string();
      }
      text = qv;
    }
    auto d = read_number_or_text(*text);
    if (!d) continue;  // null, boolean, array
    if (!*d) {
      return std::unexpected(
          engine_error(K::Passthrough, std::string(d->error().message())));
    }
    values.push_back(**d);
    unit_of.push_back(unit);
  }
  if (values.empty()) return json::Value();
  const bool any_unit =
      std::ranges::any_of(unit_of, [](const std::string* u) { return u != nullptr; });
  if (target_unit && any_unit) {
    // The lock is held for the conversions only, not for the reduction.
    auto registry = units::UnitRegistry::read();
    if (registry.poisoned()) {
      return std::unexpected(
          engine_error(K::RegistryLock, std::string(units::kPoisonedLockMessage)));
    }
    std::optional<units::Unit> to;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (unit_of[i] == nullptr) continue;  // a plain number is taken as already in the target
      auto from = registry->get_unit(*unit_of[i]);
      if (!from) return std::unexpected(engine_error(K::Passthrough, from.error().message()));
      if (!to) {
        auto found = registry->get_unit(*target_unit);
        if (!found) return std::unexpected(engine_error(K::Passthrough, found.error().message()));
        to = *found;
      }
      auto converted = units::UnitRegistry::convert(values[i], *from, *to);
      if (!converted) {
        return std::unexpected(engine_error(K::Passthrough, converted.error().message()));
      }
      values[i] = *converted;
    }
  }
  return reduce(function, values, false);
}

}  // namespace tev::policy
