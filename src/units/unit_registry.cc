/*
 * Builds and queries the unit registry. `with_defaults` fills dimensions and units from a fixed
 * table, lookups go through a symbol-keyed map, and `convert` scales a value through the base unit
 * of one shared dimension. The process-wide instance lives in a `SharedUnitRegistry`, whose guards
 * take a shared or an exclusive lock on one mutex. A `WriteGuard` that unwinds by an exception
 * sets the poisoned flag, and every later guard reports it. `unit_from_string` reads under the
 * shared lock and falls back to an unregistered Count unit with factor 1.
 */
#include "units/unit_registry.h"

#include <exception>

namespace tev::units {
namespace {

using support::Decimal;

Decimal factor(std::string_view text) {
  // Only called with the fixed default factors, which always parse.
  return *Decimal::parse(text);
}

// Fills only kind and symbol and leaves the from/to fields empty, since NotFound and
// AlreadyRegistered messages use only the symbol.
UnitError error_with_symbol(UnitErrorKind kind, std::string symbol) {
  UnitError e;
  e.kind = kind;
  e.symbol = std::move(symbol);
  return e;
}

// Copies only the two symbols, for ConversionNotDefined and ConversionOverflow; the dimension
// fields keep their defaults.
UnitError error_with_symbols(UnitErrorKind kind, const Unit& from, const Unit& to) {
  UnitError e;
  e.kind = kind;
  e.from_symbol = from.symbol;
  e.to_symbol = to.symbol;
  return e;
}

}  // namespace

UnitRegistry UnitRegistry::with_defaults() {
  // One dimension per row, with its base symbol and up to six units. A row with fewer units leaves
  // its remaining slots value-initialized, so their symbol is nullptr.
  struct Row {
    Dimension::Kind dimension;
    const char* base;
    struct U {
      const char* symbol;
      const char* name;
      const char* factor;
    } units[6];
  };
  static const Row rows[] = {
      {Dimension::Kind::Mass, "kg", {{"kg", "kilogram", "1"}, {"g", "gram", "0.001"}, {"lb", "pound", "0.45359237"}}},
      {Dimension::Kind::Length, "m", {{"m", "meter", "1"}, {"cm", "centimeter", "0.01"}, {"in", "inch", "0.0254"}}},
      {Dimension::Kind::Volume, "L", {{"L", "liter", "1"}, {"mL", "milliliter", "0.001"}}},
      {Dimension::Kind::Currency, "USD", {{"USD", "US Dollar", "1"}, {"EUR", "Euro", "1"}, {"GBP", "British Pound", "1"}}},
      {Dimension::Kind::Time, "s",
       {{"s", "second", "1"}, {"min", "minute", "60"}, {"h", "hour", "3600"},
        {"ms", "millisecond", "0.001"}, {"us", "microsecond", "0.000001"},
        {"ns", "nanosecond", "0.000000001"}}},
      {Dimension::Kind::Count, "units", {{"units", "units", "1"}, {"items", "items", "1"}}},
  };
  UnitRegistry r;
  for (const auto& row : rows) {
    // The dimension is registered before its units. register_dimension replaces an earlier entry,
    // so a repeated row would keep the last base.
    r.register_dimension(row.dimension, row.base);
    for (const auto& u : row.units) {
      // A null symbol ends the row. Volume, for example, stops at its third slot after "mL", while
      // Time fills all six. The table's symbols are all distinct, so the ignored result of
      // register_unit is never AlreadyRegistered here.
      if (u.symbol == nullptr) break;
      (void)r.register_unit(Unit(u.symbol, u.name, row.dimension, factor(u.factor), row.base));
    }
  }
  return r;
}

void UnitRegistry::register_dimension(const Dimension& dimension, std::string base_symbol) {
  dimensions_.insert_or_assign(dimension, std::move(base_symbol));
}

void UnitRegistry::declare_dimension(const Dimension& dimension) {
  // try_emplace leaves an existing base untouched, so declaring after registering never clears it.
  // A dimension that is only declared gives back an empty string, not nullptr.
  dimensions_.try_emplace(dimension, std::string());
}

// The pointer aims into the map. For the global registry it should be used only while the guard
// that reached it is held.
const std::string* UnitRegistry::dimension_base_unit(const Dimension& dimension) const {
  const auto it = dimensions_.find(dimension);
  return it == dimensions_.end() ? nullptr : &it->second;
}

std::expected<void, UnitError> UnitRegistry::register_unit(Unit unit) {
  // The check comes before any move, so a rejected unit leaves the stored entry as it was.
  if (units_.contains(unit.symbol)) {
    return std::unexpected(error_with_symbol(UnitErrorKind::AlreadyRegistered, unit.symbol));
  }
  // The key is copied out first, so it does not depend on the order in which emplace consumes a
  // string that lives inside the moved unit.
  std::string key = unit.symbol;
  units_.emplace(std::move(key), std::move(unit));
  return {};
}

const Unit* UnitRegistry::find_unit(std::string_view symbol) const {
  // SymbolHash is transparent and the map uses std::equal_to<>, so a string_view is looked up
  // without building a std::string.
  const auto it = units_.find(symbol);
  return it == units_.end() ? nullptr : &it->second;
}

std::expected<Unit, UnitError> UnitRegistry::get_unit(std::string_view symbol) const {
  if (const Unit* u = find_unit(symbol)) return *u;
  return std::unexpected(error_with_symbol(UnitErrorKind::NotFound, std::string(symbol)));
}

// The checks run in this order: dimension, currency, zero target factor, overflow. Example: 2 lb
// to g gives 2 × 0.45359237 = 0.90718474, then ÷ 0.001 = 907.18474. Another: 1.5 h to min gives
// 1.5 × 3600 = 5400, then ÷ 60 = 90.
std::expected<Decimal, UnitError> UnitRegistry::convert(const Decimal& value, const Unit& from,
                                                        const Unit& to) {
  if (from.dimension != to.dimension) {
    UnitError e;
    e.kind = UnitErrorKind::IncompatibleDimensions;
    e.from_dimension = from.dimension;
    e.to_dimension = to.dimension;
    return std::unexpected(std::move(e));
  }
  // Currencies all have factor 1, yet EUR to USD still fails. USD to USD passes and returns the
  // value unchanged.
  if (from.dimension.kind() == Dimension::Kind::Currency && from.symbol != to.symbol) {
    return std::unexpected(error_with_symbols(UnitErrorKind::ConversionNotDefined, from, to));
  }
  // Only the target's factor is checked. A zero source factor simply yields zero.
  if (to.base_factor.is_zero()) {
    UnitError e;
    e.kind = UnitErrorKind::ZeroBaseFactor;
    return std::unexpected(std::move(e));
  }
  // Either checked step may overflow, and both report ConversionOverflow naming the two symbols.
  auto base = value.checked_mul(from.base_factor);
  if (!base) return std::unexpected(error_with_symbols(UnitErrorKind::ConversionOverflow, from, to));
  auto result = base->checked_div(to.base_factor);
  if (!result) return std::unexpected(error_with_symbols(UnitErrorKind::ConversionOverflow, from, to));
  return *result;
}

// A function-local static is initialized once even under concurrent first calls, so the defaults
// are built exactly once.
SharedUnitRegistry& UnitRegistry::global() {
  // Never destroyed: readers may run during static destruction of other objects.
  static SharedUnitRegistry* instance = new SharedUnitRegistry(UnitRegistry::with_defaults());
  return *instance;
}

UnitRegistry::ReadGuard UnitRegistry::read() { return global().read(); }
UnitRegistry::WriteGuard UnitRegistry::write() { return global().write(); }

// The guard's constructor has already taken the shared lock, and writers set the flag only under
// the exclusive lock. The copy therefore reflects the state at lock time.
UnitRegistry::ReadGuard SharedUnitRegistry::read() {
  UnitRegistry::ReadGuard guard(mutex_, registry_, false);
  guard.poisoned_ = poisoned_;  // read under the shared lock
  return guard;
}

// The guard reads the flag through this pointer after its own lock is taken, and writes it back on
// an unwinding exit.
UnitRegistry::WriteGuard SharedUnitRegistry::write() {
  return UnitRegistry::WriteGuard(mutex_, registry_, false, &poisoned_);
}

// lock_ is declared first, so it is acquired before *poison_flag is read. The exception count is
// saved so the destructor can tell unwinding from a normal exit.
UnitRegistry::WriteGuard::WriteGuard(std::shared_mutex& mutex, UnitRegistry& registry,
                                     bool poisoned, bool* poison_flag)
    : lock_(mutex),
      registry_(&registry),
      poisoned_(poisoned || *poison_flag),
      poison_flag_(poison_flag),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

// A moved-from guard no longer owns the lock, so only the live guard sets the flag. Comparing
// against the count at entry keeps a guard that was created during some other unwinding from
// poisoning on its own normal exit.
UnitRegistry::WriteGuard::~WriteGuard() {
  // Leaving by an exception while holding the lock may have left the registry half-written.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    *poison_flag_ = true;
  }
}

// The unit is copied while the lock is held, because the pointer is not to be used once the guard
// is gone. The fallback, for "widget" say, is a Count unit named "widget" with base "widget" and
// factor 1; it is not registered, so a later find still misses.
Unit unit_from_string(std::string_view symbol) {
  const auto guard = UnitRegistry::read();  // a poisoned registry is read all the same
  if (const Unit* u = guard->find_unit(symbol)) return *u;
  const std::string text(symbol);
  return Unit(text, text, Dimension::Kind::Count, Decimal::from_int(1), text);
}

}  // namespace tev::units

