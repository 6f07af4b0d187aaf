#pragma once
// Units by symbol and dimensions with their base unit. One process-wide registry, filled with
// the defaults on first use, sits behind a read/write lock; only the lowering's unit pass
// writes to it.

#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/decimal.h"
#include "units/dimension.h"
#include "units/unit.h"

namespace tev::units {

// The text callers show for a poisoned registry lock.
inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

class SharedUnitRegistry;

class UnitRegistry {
 public:
  class ReadGuard;
  class WriteGuard;

  UnitRegistry() = default;
  // Mass (kg, g, lb), Length (m, cm, in), Volume (L, mL), Currency (USD, EUR, GBP), Time (s,
  // min, h, ms, us, ns), Count (units, items); Temperature has none.
  static UnitRegistry with_defaults();

  // Sets the dimension's base unit, replacing an earlier one.
  void register_dimension(const Dimension& dimension, std::string base_symbol);
  // Inserts the dimension with an empty base unit unless it is present already.
  void declare_dimension(const Dimension& dimension);
  // The dimension's base unit symbol, or nullptr when the dimension is unknown.
  const std::string* dimension_base_unit(const Dimension& dimension) const;

  // Fails with AlreadyRegistered (and drops the unit) when the symbol is taken. A zero base
  // factor is accepted here; converting into such a unit fails.
  std::expected<void, UnitError> register_unit(Unit unit);
  // Exact, case-sensitive; no aliases.
  std::expected<Unit, UnitError> get_unit(std::string_view symbol) const;
  // The same without copying; nullptr when absent.
  const Unit* find_unit(std::string_view symbol) const;
  std::size_t unit_count() const { return units_.size(); }

  // (value * from.base_factor) / to.base_factor. Fails with IncompatibleDimensions when the
  // dimensions differ, ConversionNotDefined between two different currencies, ZeroBaseFactor
  // when the target's factor is zero and ConversionOverflow when the result cannot be held.
  static std::expected<support::Decimal, UnitError> convert(const support::Decimal& value,
                                                            const Unit& from, const Unit& to);

  // The process-wide registry, created with the defaults on the first call.
  static SharedUnitRegistry& global();
  // global().read() and global().write().
  static ReadGuard read();
  static WriteGuard write();

 private:
  struct SymbolHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, Unit, SymbolHash, std::equal_to<>> units_;
  std::unordered_map<Dimension, std::string> dimensions_;
};

// A registry behind a read/write lock. A guard holds the lock until it is destroyed; its
// `poisoned` flag is true when an earlier writer left by an exception while holding the lock,
// and each caller decides what that means.
class SharedUnitRegistry {
 public:
  explicit SharedUnitRegistry(UnitRegistry registry) : registry_(std::move(registry)) {}
  SharedUnitRegistry(const SharedUnitRegistry&) = delete;
  SharedUnitRegistry& operator=(const SharedUnitRegistry&) = delete;

  UnitRegistry::ReadGuard read();
  UnitRegistry::WriteGuard write();

 private:
  std::shared_mutex mutex_;
  UnitRegistry registry_;
  bool poisoned_ = false;  // written only under the exclusive lock
};

class UnitRegistry::ReadGuard {
 public:
  const UnitRegistry& registry() const { return *registry_; }
  const UnitRegistry* operator->() const { return registry_; }
  bool poisoned() const { return poisoned_; }

 private:
  friend class SharedUnitRegistry;
  ReadGuard(std::shared_mutex& mutex, const UnitRegistry& registry, bool poisoned)
      : lock_(mutex), registry_(&registry), poisoned_(poisoned) {}
  std::shared_lock<std::shared_mutex> lock_;
  const UnitRegistry* registry_;
  bool poisoned_;
};

class UnitRegistry::WriteGuard {
 public:
  WriteGuard(WriteGuard&&) = default;
  ~WriteGuard();
  UnitRegistry& registry() const { return *registry_; }
  UnitRegistry* operator->() const { return registry_; }
  bool poisoned() const { return poisoned_; }

 private:
  friend class SharedUnitRegistry;
  WriteGuard(std::shared_mutex& mutex, UnitRegistry& registry, bool poisoned, bool* poison_flag);
  std::unique_lock<std::shared_mutex> lock_;
  UnitRegistry* registry_;
  bool poisoned_;
  bool* poison_flag_;
  int exceptions_at_entry_;
};

// Under the read lock: a copy of the registered unit, or else an unregistered Count unit
// whose symbol, name and base unit are `symbol` and whose factor is 1.
Unit unit_from_string(std::string_view symbol);

}  // namespace tev::units

namespace tev {
using units::UnitRegistry;
}
