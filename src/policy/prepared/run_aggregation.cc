#include "policy/prepared/runner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "policy/aggregation.h"

namespace tev::policy::prepared {

using K = EngineErrorKind;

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

bool Runner::eval_comprehension(const Node& n, Outcome& out) {
  if (auto size = whole_count(n)) {
    out.set(json::Value(*size));
    return true;
  }
  Reducer reducer(n.function);
  std::uint64_t kept = 0;
  std::optional<EngineError> unreadable;
  bool quantities = false;
  const bool read = each_item(n, [&](const ItemView& item) {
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
    // A count needs no projected value; an item or constant is read without fail.
    const bool cannot_fail =
        projection.kind == NodeKind::Atom || projection.kind == NodeKind::Const;
    if ((n.function == AggregateFunction::Count || quantities) && cannot_fail) return true;
    // A number, read without building its value.
    auto add_number = [&](double x) {
      if (auto added = reducer.add_number(x); !added && !unreadable) {
        unreadable = engine_error(K::Passthrough,
                                  std::string(added.error().message()));
      }
      return true;
    };
    if (double x = 0; !quantities && quick_number(projection, &x)) return add_number(x);
    if (!quantities) {  // a number stored as an attribute, read in place
      char id_buffer[36];
      QuickOperand stored;
      double x = 0;
      if (quick_operand(projection, &stored, id_buffer) && quick_operand_number(stored, &x)) {
        return add_number(x);
      }
    }
    Outcome projected;
    if (!eval(projection, projected)) return false;
    if (n.function == AggregateFunction::Count || quantities) return true;
    if (projected.is_number) return add_number(projected.number);
    const json::Value& v = projected.value();
    if (v.is_object()) {
      quantities = true;  // units and their conversions: the plain road's business
      return true;
    }
    auto d = read_number_or_text(v);
    if (!d) return true;
    if (!*d) {
      if (!unreadable) {
        unreadable =
            engine_error(K::Passthrough, std::string(d->error().message()));
      }
      return true;
    }
    reducer.add(**d);
    return true;
  });
  if (!read) return false;
  if (n.function == AggregateFunction::Count) {
    out.set(json::Value(kept));
    return true;
  }
  if (quantities) return eval_plain(*n.source, {}, out);
  if (unreadable) return fail(std::move(*unreadable));
  auto v = reducer.result(false);
  if (!v) return fail(std::move(v.error()));
  out.set(std::move(*v));
  return true;
}

}  // namespace tev::policy::prepared
