/*
 * Implements the shared pieces of aggregation: time-window starts, reading projected numbers and
 * quantities, unit conversion, filter variable names, and the incremental Reducer. Numbers reach a
 * Reducer either as Decimals through add or as doubles through add_number. For Sum and Avg,
 * add_number keeps whole numbers in an exact 128-bit integer and moves to decimal arithmetic once
 * a value needs it. Results come out as JSON doubles. Window lengths use the same whole-second
 * bound as the duration parser.
 */
#include "policy/aggregation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using support::Decimal;

// Converting to a double means results keep only double precision, even though the reduction
// itself was exact.
json::Value as_float(const Decimal& d) { return json::Value(d.to_double()); }

// Same bound as kMaxSeconds in the duration parser: whole seconds whose millisecond count still
// fits int64.
constexpr std::uint64_t kMaxWindowSeconds = 9'223'372'036'854'775ULL;

// Seconds per window unit word, after lower-casing. Only ASCII letters can lower-case into
// these words, so ASCII lower-casing accepts exactly what full lower-casing would.
std::optional<std::uint64_t> window_unit_seconds(std::string_view unit) {
  // Unlike parse_duration_seconds, the one-letter forms s, m, h and d are not accepted here.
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

}  // namespace

std::expected<support::UtcTime, EngineError> window_start(const WindowSpec& window,
                                                          support::UtcTime now) {
  // Every range failure below reports the duration as it was given.
  const std::string duration = std::to_string(window.duration);
  if (window.duration > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  auto per_unit = window_unit_seconds(window.unit);
  if (!per_unit) return std::unexpected(engine_error(K::InvalidWindowUnit, window.unit));
  // The 128-bit product cannot wrap, since a u64 times 86400 fits easily; for example 3 "Days"
  // gives 259200, so start = now.seconds − 259200 with the nanoseconds kept.
  const unsigned __int128 length = static_cast<unsigned __int128>(window.duration) * *per_unit;
  if (length > kMaxWindowSeconds) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  const std::int64_t start = now.seconds - static_cast<std::int64_t>(length);
  // A start earlier than the times UtcTime can represent is an error rather than a wrapped value.
  if (!support::UtcTime::from_unix_seconds(start)) {
    return std::unexpected(engine_error(K::WindowOutOfRange, duration));
  }
  return support::UtcTime{start, now.nanos};
}

std::optional<std::expected<Projected, EngineError>> read_projected(const json::Value& v) {
  const json::Value* text = &v;
  const std::string* unit = nullptr;
  if (v.is_object()) {
    // An object without a value counts for nothing, while a value that is not a string is an
    // error.
    const json::Value* quantity = v.find("__quantity_value");
    if (quantity == nullptr) return std::nullopt;
    if (!quantity->is_string()) return std::unexpected(engine_error(K::QuantityValueNotString));
    // A unit that is missing or not a string leaves `unit` null, so the value is taken as already
    // being in the target unit.
    if (const json::Value* u = v.find("__quantity_unit"); u != nullptr && u->is_string()) {
      unit = &u->get_string();
    }
    text = quantity;
  }
  // An empty optional means the value is not numeric at all; an inner error means it is numeric
  // but does not parse, and its message is passed through.
  auto d = read_number_or_text(*text);
  if (!d) return std::nullopt;
  if (!*d) return std::unexpected(engine_error(K::Passthrough, std::string(d->error().message())));
  // `unit` points into `v`, so the Projected must not outlive the JSON it was read from.
  return Projected{**d, unit};
}

std::expected<void, EngineError> convert_to_unit(std::vector<Decimal>& values,
                                                 const std::vector<const std::string*>& units,
                                                 const std::string& target) {
  // The read lock lasts as long as `registry`; a poisoned lock fails before any value is touched.
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) {
    return std::unexpected(engine_error(K::RegistryLock, std::string(units::kPoisonedLockMessage)));
  }
  std::optional<units::Unit> to;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (units[i] == nullptr) continue;
    auto from = registry->get_unit(*units[i]);
    if (!from) return std::unexpected(engine_error(K::Passthrough, from.error().message()));
    // The target is looked up only at the first value that has a unit, so an unknown target is no
    // error when no value carries one.
    if (!to) {
      auto found = registry->get_unit(target);
      if (!found) return std::unexpected(engine_error(K::Passthrough, found.error().message()));
      to = *found;
    }
    // Values are converted in place; after a failure, the entries before it are already converted.
    auto converted = units::UnitRegistry::convert(values[i], *from, *to);
    if (!converted) {
      return std::unexpected(engine_error(K::Passthrough, converted.error().message()));
    }
    values[i] = *converted;
  }
  return {};
}

std::string_view filter_variable(const Expression& collection) {
  // Only a bare variable expression is mapped; any other collection expression yields "item".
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

// reads_whole excludes zero, so 0 and −0.0 go through the text path of read_number.
constexpr double kWholeLimit = 9007199254740992.0;  // 2^53: below it a double is an exact integer

// Whether read_number reads `x` as the integer it is, without its text.
bool reads_whole(double x) { return x != 0 && std::fabs(x) < kWholeLimit && std::trunc(x) == x; }

}  // namespace

void Reducer::add(const Decimal& d) {
  if (function_ == AggregateFunction::Min || function_ == AggregateFunction::Max) {
    // The first value seeds best_, and the strict comparison keeps the earliest of equal values.
    if (count_++ == 0 || (function_ == AggregateFunction::Min ? d < best_ : d > best_)) best_ = d;
    return;
  }
  if (whole_only_) {
    // total() must be read while whole_only_ is still true, because it consults that flag;
    // clearing the flag first would discard the exact whole sum.
    sum_ = total();
    whole_only_ = false;
  }
  ++count_;
  // After an overflow the count still grows but the sum is frozen; result then reports
  // AggregateOverflow for Sum and Avg.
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
  // The cap keeps |whole_| below 2^53 · 2^42 = 2^95, so the exact sum always fits the decimal that
  // total() builds from it.
  if (sum && whole_only_ && reads_whole(x) && count_ < (std::size_t{1} << 42)) {
    whole_ += static_cast<std::int64_t>(x);
    ++count_;
    return {};
  }
  auto d = read_number(x);
  // A number that fails to read returns its error before add, so it is neither counted nor summed.
  TEV_TRY(d);
  add(*d);
  return {};
}

Decimal Reducer::total() const {
  if (!whole_only_) return sum_;
  const bool negative = whole_ < 0;
  // The magnitude is below 2^95 because of add_number's cap, so from_parts at scale 0 is expected
  // to succeed here.
  const auto magnitude = static_cast<unsigned __int128>(negative ? -whole_ : whole_);
  return *Decimal::from_parts(magnitude, negative, 0);
}

std::expected<json::Value, EngineError> Reducer::result(bool empty_sum_is_zero) const {
  if (count_ == 0) {
    // Only Sum with the flag set gives 0.0 for no values; Min, Max, Avg and Sum without the flag
    // give null.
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
      // Avg is the exact total divided by the count; for example 1, 2 and 4 give 7 / 3 ≈ 2.333.
      auto avg = total().checked_div(Decimal::from_int(static_cast<std::int64_t>(count_)));
      if (!avg) return overflow();
      return as_float(*avg);
    }
  }
}

std::expected<Decimal, support::DecimalError> read_number(double x) {
  // A whole number below 2^53 is its own shortest text, so it needs no text.
  if (reads_whole(x)) {
    // The integer path yields the same decimal as parsing the number's text, without formatting
    // it.
    return Decimal::from_int(static_cast<std::int64_t>(x));
  }
  return Decimal::parse(support::double_plain_text(x));
}

std::optional<std::expected<Decimal, support::DecimalError>> read_number_or_text(
    const json::Value& v) {
  if (v.is_number()) return read_number(*v.as_f64());
  // A string is parsed exactly as written, with no round trip through a double.
  if (v.is_string()) return Decimal::parse(v.get_string());
  return std::nullopt;
}

}  // namespace tev::policy
