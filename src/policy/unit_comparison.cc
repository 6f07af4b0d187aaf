/*
 * Quantities are compared here across units through the shared unit registry. compare_quantities
 * resolves two expressions, fails on any mismatch and converts the right value into the left's
 * unit. convert_quantity and equal_quantities take readings already made and answer nothing when
 * the two cannot be compared, failing only on a poisoned registry lock.
 */
#include "policy/unit_comparison.h"

#include <string>

#include "policy/folding.h"
#include "policy/runtime_value.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using support::Decimal;

}  // namespace

std::expected<bool, EngineError> compare_quantities(BinaryOp op, const E& left, const E& right,
                                                    const graph::Graph& graph) {
  auto l = numeric_operand(left, graph);
  TEV_TRY(l);
  auto r = numeric_operand(right, graph);
  TEV_TRY(r);
  Decimal a = l->value;
  Decimal b = r->value;
  // A quantity with a unit and one without never compare; the error names the unit that is
  // present.
  if (!l->unit && r->unit) return engine_failure(K::UnitlessVsUnit, *r->unit);
  if (l->unit && !r->unit) return engine_failure(K::UnitVsUnitless, *l->unit);
  if (l->unit && r->unit) {
    auto registry = units::UnitRegistry::read();
    if (registry.poisoned()) {
      return engine_failure(K::RegistryLock, std::string(units::kPoisonedLockMessage));
    }
    // The read lock taken above covers both symbol lookups and the conversion; equal symbols need
    // no lookup, and the right unit is checked first. If left is 2 "km" and right is 500 "m", b
    // becomes 500 m in km, so 2 > 0.5 holds when the registry defines both.
    if (*l->unit != *r->unit) {
      auto ru = registry->get_unit(*r->unit);
      if (!ru) return engine_failure(K::InvalidUnit, *r->unit, ru.error().message());
      auto lu = registry->get_unit(*l->unit);
      if (!lu) return engine_failure(K::InvalidUnit, *l->unit, lu.error().message());
      auto converted = units::UnitRegistry::convert(b, *ru, *lu);
      if (!converted) return engine_failure(K::ConversionFailed, converted.error().message());
      b = *converted;
    }
  }
  return *compare_numbers(op, a, b);  // an ordering operator
}

std::expected<std::optional<std::pair<Decimal, Decimal>>, EngineError> convert_quantity(
    const std::optional<Quantity>& left, const std::optional<Quantity>& right) {
  using Pair = std::optional<std::pair<Decimal, Decimal>>;
  // A missing reading, a unit on one side only, an unknown unit or a failed conversion each give
  // nothing rather than an error.
  if (!left || !right) return Pair();
  if (left->unit.has_value() != right->unit.has_value()) return Pair();
  if (!left->unit) return Pair({left->value, right->value});
  // The lock is taken for any two units, equal symbols included, so a poisoned registry is
  // reported the same way whatever the symbols.
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) return engine_failure(K::RegistryLock, std::string(units::kPoisonedLockMessage));
  if (*left->unit == *right->unit) return Pair({left->value, right->value});
  const units::Unit* lu = registry->find_unit(*left->unit);
  const units::Unit* ru = registry->find_unit(*right->unit);
  if (lu == nullptr || ru == nullptr) return Pair();
  auto converted = units::UnitRegistry::convert(right->value, *ru, *lu);
  if (!converted) return Pair();
  return Pair({left->value, *converted});
}

std::expected<std::optional<bool>, EngineError> equal_quantities(
    const std::optional<Quantity>& left, const std::optional<Quantity>& right) {
  if (!left || !right) return std::nullopt;
  if (left->unit.has_value() != right->unit.has_value()) return std::nullopt;
  if (!left->unit) return left->value == right->value;
  auto registry = units::UnitRegistry::read();
  if (registry.poisoned()) {
    return engine_failure(K::RegistryLock, std::string(units::kPoisonedLockMessage));
  }
  if (*left->unit == *right->unit) return left->value == right->value;
  const units::Unit* lu = registry->find_unit(*left->unit);
  const units::Unit* ru = registry->find_unit(*right->unit);
  if (lu == nullptr || ru == nullptr) return std::nullopt;
  // Conversion is checked both ways, so equality needs each value to match the other after
  // conversion. For example, 1 km and 1000 m are equal only if 1000 m converts to 1 km and 1 km
  // converts to 1000 m.
  auto right_as_left = units::UnitRegistry::convert(right->value, *ru, *lu);
  auto left_as_right = units::UnitRegistry::convert(left->value, *lu, *ru);
  if (!right_as_left || !left_as_right) return std::nullopt;
  return left->value == *right_as_left && *left_as_right == right->value;
}

}  // namespace tev::policy
