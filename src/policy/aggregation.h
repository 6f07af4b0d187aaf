#pragma once
// What every road that computes an aggregation shares: the reduction, the reading of numbers,
// time windows, and the name a simple aggregation's filter calls its item by.
//
// A simple aggregation counts the items of a collection or reduces one field of them; a
// comprehension binds a variable to each item, keeps those inside an optional time window that
// satisfy a predicate, reduces the projected values and may convert quantities to a target
// unit (each quantity from its own unit). Reduced results are JSON floats (Count: an integer);
// no value gives null.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "support/decimal.h"
#include "support/rfc3339.h"

namespace tev::policy {

// The name a simple aggregation's filter calls each item by: "flow", "entity", "resource",
// "instance", "relation" (by the collection's name) or "item".
std::string_view filter_variable(const Expression& collection);

// The start of a comprehension's time window ending at `now`: items stamped before it fall
// outside. Fails on a unit that is no second, minute, hour or day (singular or plural, any case)
// and on a length past the range of times.
std::expected<support::UtcTime, EngineError> window_start(const WindowSpec& window,
                                                          support::UtcTime now);

// The keys a window reads an item's time under, in order: the second only when the item has no
// first key at all (a first key that holds null or no time leaves the item without a time).
inline constexpr std::array<std::string_view, 2> kStampKeys{"timestamp", "created_at"};

// The stamp a window reads of an item, with `find(i)` giving the item's member under
// kStampKeys[i] (null when the item has no such key): the member under the first key, else
// under the second; null when neither is there. A template, so that every road reads the
// members its own way without a call per key.
template <class Find>
const json::Value* stamp_by(Find&& find) {
  const json::Value* stamp = find(std::size_t{0});
  return stamp != nullptr ? stamp : find(std::size_t{1});
}

// Whether a stamp puts its item in a window starting at `floor`: a JSON string holding an
// RFC 3339 date-time at or after it. Inline: a window asks it of every item.
inline bool stamp_in_window(const json::Value* stamp, const support::Rfc3339Floor& floor) {
  return stamp != nullptr && stamp->is_string() &&
         floor.admits(stamp->get_string()).value_or(false);
}

// When an item as JSON happened, for a window: its stamp read as RFC 3339; nothing when it has
// none, or the stamp is no time (no object: no time).
inline std::optional<support::UtcTime> item_time(const json::Value& item) {
  const json::Value* stamp = stamp_by([&](std::size_t i) { return item.find(kStampKeys[i]); });
  if (stamp == nullptr || !stamp->is_string()) return std::nullopt;
  auto parsed = support::UtcTime::parse_rfc3339(stamp->get_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A projected value as a comprehension reduces it, with the unit it came in: a number, decimal
// text, or a quantity object (its "__quantity_value" text, and its "__quantity_unit" when that is
// a string). Nothing for a value that counts for nothing (null, a boolean, an array, an object
// without a value); the error when the value is there but does not read.
struct Projected {
  support::Decimal value;
  const std::string* unit = nullptr;  // points into the value read
};
std::optional<std::expected<Projected, EngineError>> read_projected(const json::Value& value);

// Each value that came with a unit (`units[i]`, else nullptr: taken as already in the target)
// converted from it to `target`, in order, under the unit registry's read lock, which is held
// for the conversions only; the first failure ends it.
std::expected<void, EngineError> convert_to_unit(std::vector<support::Decimal>& values,
                                                 const std::vector<const std::string*>& units,
                                                 const std::string& target);

// Sum, Min, Max or Avg fed one decimal at a time, so a reduction needs no list of values.
// The result is what reducing the whole list at once gives: the first value wins ties of Min
// and Max, a sum that leaves the decimal range fails at the end, Count is not reduced here.
class Reducer {
 public:
  explicit Reducer(AggregateFunction function) : function_(function) {}
  void add(const support::Decimal& value);
  // A number as read_number reads it; its error when it does not read, and nothing is added.
  std::expected<void, support::DecimalError> add_number(double value);
  std::size_t count() const { return count_; }
  // No value: null, or a float zero for Sum when `empty_sum_is_zero`.
  std::expected<json::Value, EngineError> result(bool empty_sum_is_zero) const;

 private:
  AggregateFunction function_;
  std::size_t count_ = 0;
  // The running total of Sum and Avg.
  support::Decimal total() const;

  support::Decimal best_;
  support::Decimal sum_;
  // While every value added is a whole number that read_number reads without text, the total is
  // kept exactly in `whole_` (and `sum_` is unused): whole numbers add up as decimals do until far
  // past any count of items, so the outcome is the same, without the decimal arithmetic.
  __int128 whole_ = 0;
  bool whole_only_ = true;
  bool overflowed_ = false;
};

// A number through its double's shortest text.
std::expected<support::Decimal, support::DecimalError> read_number(double value);
// A JSON number through its double's shortest text, a string as written; nothing for other
// values.
std::optional<std::expected<support::Decimal, support::DecimalError>> read_number_or_text(
    const json::Value& value);

}  // namespace tev::policy
