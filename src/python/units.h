#pragma once
// The Unit and Dimension classes.
//
// Messages: only this layer's own check of the base factor, "Invalid base_factor".

#include <string_view>

#include "python/bind/bind.h"
#include "units/dimension.h"
#include "units/unit.h"

namespace tev::python {

// A unit value of its own: building one neither reads nor changes the unit registry.
struct UnitClass : bind::Class<UnitClass, units::Unit> {
  static constexpr std::string_view name = "Unit";
  static constexpr std::string_view signature = "(symbol, name, dimension, base_factor, base_unit)";
  static void define(bind::ClassBuilder<UnitClass>& b);
};

// Made only by Dimension.parse.
struct DimensionClass : bind::Class<DimensionClass, units::Dimension> {
  static constexpr std::string_view name = "Dimension";
  static void define(bind::ClassBuilder<DimensionClass>& b);
};

}  // namespace tev::python
