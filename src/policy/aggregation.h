#pragma once
// Aggregations, computed during expansion and replaced by a literal of their JSON result.
//
// A simple aggregation counts the items of a collection or reduces one field of them; a
// comprehension binds a variable to each item, keeps those inside an optional time window that
// satisfy a predicate, reduces the projected values and may convert quantities to a target
// unit (each quantity from its own unit). Reduced results are JSON floats (Count: an integer);
// no value gives null.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "policy/quantifier.h"
#include "support/decimal.h"
#include "support/rfc3339.h"

namespace tev::policy {

// The name a simple aggregation's filter calls each item by: "flow", "entity", "resource",
// "instance", "relation" (by the collection's name) or "item".
std::string_view filter_variable(const Expression& collection);

// The filter sees each item as "flow", "entity", "resource", "instance", "relation" (by the
// collection's name) or "item" (an array literal). A filter that fails, in expansion or when
// judged, only drops its item.
std::expected<json::Value, EngineError> evaluate_aggregation(
    AggregateFunction function, const Expression& collection,
    const std::optional<std::string>& field, const Expression* filter,
    const ExpandContext& context);

// The clock is read once, and only when there is a window.
std::expected<json::Value, EngineError> evaluate_aggregation_comprehension(
    AggregateFunction function, std::string_view variable, const Expression& collection,
    const std::optional<WindowSpec>& window, const Expression& predicate,
    const Expression& projection, const std::optional<std::string>& target_unit,
    const ExpandContext& context);

// The same with the current time given (the windowed form's only input from outside).
std::expected<json::Value, EngineError> evaluate_aggregation_comprehension_at(
    support::UtcTime now, AggregateFunction function, std::string_view variable,
    const Expression& collection, const std::optional<WindowSpec>& window,
    const Expression& predicate, const Expression& projection,
    const std::optional<std::string>& target_unit, const ExpandContext& context);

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

// The item's value under `field` as a decimal: a number by its double's shortest text, a
// string parsed; nothing for anything else or a text that does not parse.
std::optional<support::Decimal> item_field_decimal(const json::Value& item, std::string_view field);

}  // namespace tev::policy
