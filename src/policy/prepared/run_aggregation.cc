#include "policy/prepared/runner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/aggregation.h"
#include "policy/quantity.h"

namespace tev::policy::prepared {

using K = EngineErrorKind;
using support::Decimal;

namespace {

// The keys of kStampKeys, resolved once against the item schemas.
const std::array<ItemKey, 2> kStampItemKeys{ItemKey(std::string(kStampKeys[0])),
                                            ItemKey(std::string(kStampKeys[1]))};

// What a comprehension reduces: its projected values in order, each read as a decimal, with the
// unit it came in when it was a quantity. The first value that does not read is the outcome, once
// every item is projected. With a target unit the values wait until all are read; then each
// quantity is converted from its own unit (a plain number is taken as already in the target),
// and only then are they reduced, in order.
class Values {
 public:
  Values(AggregateFunction function, bool converted)
      : reducer_(function), converted_(converted) {}

  void add(double x) {
    if (!converted_) {
      if (auto added = reducer_.add_number(x); !added) note(added.error());
      return;
    }
    auto d = read_number(x);
    if (!d) {
      note(d.error());
      return;
    }
    hold(*d, nullptr);
  }

  void add(const json::Value& v) {
    auto projected = read_projected(v);
    if (!projected) return;  // nothing to reduce
    if (!*projected) {
      note(std::move(projected->error()));
    } else if (!converted_) {
      reducer_.add((*projected)->value);
    } else {
      hold((*projected)->value, (*projected)->unit);
    }
  }

  std::expected<json::Value, EngineError> result(const std::optional<std::string>& target) {
    if (unreadable_) return std::unexpected(std::move(*unreadable_));
    if (converted_) {
      if (any_unit_) {
        std::vector<const std::string*> units;
        for (const auto& unit : units_) units.push_back(unit ? &*unit : nullptr);
        auto done = convert_to_unit(held_, units, *target);
        if (!done) return std::unexpected(std::move(done.error()));
      }
      for (const Decimal& d : held_) reducer_.add(d);
    }
    return reducer_.result(false);
  }

 private:
  void note(const support::DecimalError& error) {
    note(engine_error(K::Passthrough, std::string(error.message())));
  }
  void note(EngineError error) {
    if (!unreadable_) unreadable_ = std::move(error);
  }

  void hold(const Decimal& d, const std::string* unit) {
    held_.push_back(d);
    units_.push_back(unit != nullptr ? std::optional<std::string>(*unit) : std::nullopt);
    any_unit_ = any_unit_ || unit != nullptr;
  }

  Reducer reducer_;
  bool converted_;
  bool any_unit_ = false;
  std::vector<Decimal> held_;
  std::vector<std::optional<std::string>> units_;
  std::optional<EngineError> unreadable_;
};

}  // namespace

bool Runner::eval_aggregation(const Node& n, Outcome& out) {
  Reducer reducer(n.function);
  std::uint64_t kept = 0;
  const bool read = each_item(n, [&](const ItemView& item) {
    items_[static_cast<std::size_t>(n.level)] = item;
    if (!n.kids.empty()) {
      bool yes = false;
      if (auto decided = quick_comparison(*n.kids[0])) {
        yes = *decided;
      } else if (Outcome verdict; !eval(*n.kids[0], verdict) || !holds(verdict, &yes)) {
        // A filter that fails, in expansion or when judged, only drops its item.
        expansion_error_.reset();
        return true;
      }
      if (!yes) return true;
    }
    ++kept;
    if (n.function != AggregateFunction::Count && n.field) {
      // A field that does not read as a number is passed over.
      if (double x = 0; item.number_member(*n.field, &x)) {
        (void)reducer.add_number(x);
        return true;
      }
      const json::Value* stored = nullptr;
      const json::Value built = item.member(*n.field, graph_, &stored);
      auto d = read_number_or_text(stored != nullptr ? *stored : built);
      if (d && *d) reducer.add(**d);
    }
    return true;
  });
  if (!read) return false;
  if (n.function == AggregateFunction::Count) {
    out.set(json::Value(kept));
    return true;
  }
  if (!n.field) {
    return fail(engine_error(K::FieldRequired, std::string(name(n.function))));
  }
  auto v = reducer.result(true);
  if (!v) return fail(std::move(v.error()));
  out.set(std::move(*v));
  return true;
}

bool Runner::window_start_of(const Node& n, std::optional<support::UtcTime>& start) {
  const auto& c = *n.source->get_if<Expression::AggregationComprehension>();
  auto window = window_start(*c.window, support::UtcTime::now());
  if (!window) {
    // A collection that cannot be read fails first.
    if (!each_item(n, [](const ItemView&) { return false; }) && expansion_error_) return false;
    return fail(std::move(window.error()));
  }
  start = *window;
  return true;
}

bool Runner::outside_window(const ItemView& item, const support::Rfc3339Floor& floor) const {
  // The stamp is read as any member is, where the record stores it: the item is not built.
  std::optional<json::Value> scratch;
  return !stamp_in_window(
      stamp_by([&](std::size_t i) { return item.find(kStampItemKeys[i], graph_, scratch); }),
      floor);
}

template <class Visit>
bool Runner::each_item_in_window(const Node& n, const support::Rfc3339Floor& floor,
                                 Visit& visit) {
  const ItemSource source = n.collection.source;
  if (n.collection.kind == Collection::Kind::Graph &&
      kStampItemKeys[0].fixed_key(source) == nullptr &&
      kStampItemKeys[1].fixed_key(source) == nullptr) {
    // Both stamps are attributes of the records: the first is read in the walk over the records,
    // as a group-by reads its key.
    return for_each_graph_attribute(
        source, graph_, kStampKeys[0], [&](const ItemView& item, const json::Value* stamp) {
          std::optional<json::Value> scratch;
          return !stamp_in_window(stamp_by([&](std::size_t i) {
                                    return i == 0 ? stamp
                                                  : item.find(kStampItemKeys[1], graph_, scratch);
                                  }),
                                  floor) ||
                 visit(item);
        });
  }
  return each_item(n, [&](const ItemView& item) {
    return outside_window(item, floor) || visit(item);
  });
}

bool Runner::expand_projection(const Node& projection, std::optional<json::Value>& value) {
  std::optional<Expression> expanded;
  if (!expand_operand(projection, expanded)) return false;
  if (auto* lit = expanded->get_if<Expression::Literal>()) {
    value.emplace(std::move(lit->value));
    return true;
  }
  const auto* q = expanded->get_if<Expression::QuantityLiteral>();
  if (q == nullptr) return fail(engine_error(K::ProjectionNotLiteral));
  value.emplace(quantity_object(q->value, q->unit));
  return true;
}

bool Runner::eval_comprehension(const Node& n, Outcome& out) {
  const auto& c = *n.source->get_if<Expression::AggregationComprehension>();
  if (auto size = whole_count(n)) {
    out.set(json::Value(*size));
    return true;
  }
  std::optional<support::UtcTime> start;
  if (c.window && !window_start_of(n, start)) return false;
  Values values(n.function, c.target_unit.has_value());
  std::uint64_t kept = 0;
  const bool count = n.function == AggregateFunction::Count;
  auto visit = [&](const ItemView& item) {
    items_[static_cast<std::size_t>(n.level)] = item;
    if (auto decided = quick_comparison(*n.kids[0])) {
      if (!*decided) return true;
    } else {
      Outcome verdict;
      bool yes = false;
      if (!eval(*n.kids[0], verdict) || !holds(verdict, &yes)) return false;
      if (!yes) return true;
    }
    ++kept;
    const Node& projection = *n.kids[1];
    if (!projection.always_literal) {
      std::optional<json::Value> value;
      if (!expand_projection(projection, value)) return false;
      if (!count) values.add(*value);
      return true;
    }
    // A count needs no projected value; an item or constant is read without fail.
    if (count && (projection.kind == NodeKind::Atom || projection.kind == NodeKind::Const)) {
      return true;
    }
    if (double x = 0; quick_number(projection, &x)) {
      values.add(x);
      return true;
    }
    char id_buffer[36];
    QuickOperand stored;
    double x = 0;
    if (quick_operand(projection, &stored, id_buffer) && quick_operand_number(stored, &x)) {
      values.add(x);  // a number stored as an attribute, read in place
      return true;
    }
    Outcome projected;
    if (!eval(projection, projected)) return false;
    if (count) return true;
    if (projected.is_number) {
      values.add(projected.number);
    } else {
      values.add(projected.value());
    }
    return true;
  };
  // A window is looked at in a loop of its own.
  const bool read =
      start ? each_item_in_window(n, support::Rfc3339Floor(*start), visit) : each_item(n, visit);
  if (!read) return false;
  if (count) {
    out.set(json::Value(kept));
    return true;
  }
  auto v = values.result(c.target_unit);
  if (!v) return fail(std::move(v.error()));
  out.set(std::move(*v));
  return true;
}

}  // namespace tev::policy::prepared
