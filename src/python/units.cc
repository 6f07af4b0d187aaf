/*
 * Exposes units::Unit and units::Dimension to Python. A Unit is constructed directly from Python
 * arguments; its double base factor is converted to support::Decimal on the way in and back to
 * double on each read. A Dimension comes only from Dimension.parse and shows its text through str
 * and repr.
 */
#include "python/units.h"

#include <string>

#include "support/decimal.h"

namespace tev::python {
namespace {

using bind::Result;
using bind::Shared;

Result<units::Unit> unit_new(std::string_view symbol, std::string_view name, std::string_view dimension,
                             double base_factor, std::string_view base_unit) {
  // If the double cannot be turned into a Decimal, construction is refused with the layer's one
  // message, "Invalid base_factor".
  auto factor = support::Decimal::from_double(base_factor);
  if (!factor) return bind::value_error("Invalid base_factor");
  // The dimension text goes to Dimension::parse, which reports no failure here, so any string is
  // accepted.
  return units::Unit(std::string(symbol), std::string(name), units::Dimension::parse(dimension), *factor,
                     std::string(base_unit));
}
std::string unit_symbol(Shared<UnitClass> self) { return self->symbol; }
std::string unit_name(Shared<UnitClass> self) { return self->name; }
std::string unit_base_unit(Shared<UnitClass> self) { return self->base_unit; }
// Converts from Decimal to double on every read rather than returning a stored double.
double unit_base_factor(Shared<UnitClass> self) { return self->base_factor.to_double(); }
std::string unit_repr(Shared<UnitClass> self) { return "Unit('" + self->symbol + "')"; }

bind::New<DimensionClass> dimension_parse(std::string_view name) { return {units::Dimension::parse(name)}; }
std::string dimension_str(Shared<DimensionClass> self) { return self->to_string(); }
std::string dimension_repr(Shared<DimensionClass> self) { return "Dimension('" + self->to_string() + "')"; }

}  // namespace

void UnitClass::define(bind::ClassBuilder<UnitClass>& b) {
  // The Python argument order is the one in UnitClass's signature: symbol, name, dimension,
  // base_factor, base_unit.
  b.constructor<&unit_new>();
  b.getter<&unit_symbol>("symbol");
  b.getter<&unit_name>("name");
  b.getter<&unit_base_unit>("base_unit");
  b.getter<&unit_base_factor>("base_factor");
  b.repr<&unit_repr>();
}

void DimensionClass::define(bind::ClassBuilder<DimensionClass>& b) {
  b.method<&dimension_parse, "parse(name)">();
  b.str<&dimension_str>();
  b.repr<&dimension_repr>();
}

}  // namespace tev::python
