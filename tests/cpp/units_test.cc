/*
 * Tests the unit layer: how dimension names are parsed and shown, which units the default registry
 * holds, how lookup and registration behave, how values convert through each unit's factor, how
 * units serialize to JSON, and how the process-wide registry and its lock behave. Results and
 * errors are compared as text, so each check pins both a decimal's scale and the exact error
 * message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "json/writer.h"
#include "units/dimension.h"
#include "units/unit.h"
#include "units/unit_registry.h"

namespace {

using tev::Dimension;
using tev::Unit;
using tev::UnitRegistry;
using tev::support::Decimal;
using tev::units::UnitErrorKind;

// Dereferences the parse result unchecked, so each literal given here must be one Decimal::parse
// accepts.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Each case gives the input, the to_string text and the debug form. A known name is matched in any
// ASCII case and shown capitalised; any other word becomes a custom dimension with its ASCII
// letters lower-cased, while spaces, the empty string and non-ASCII letters stay as written and
// the debug form escapes quotes.
TEST(Dimension, ParseLowerCasesAsciiAndKeepsOtherWordsAsCustom) {
  struct Case {
    const char* text;
    const char* shown;
    const char* debug;
  } cases[] = {
      {"MASS", "Mass", "Mass"},
      {"length", "Length", "Length"},
      {"Volume", "Volume", "Volume"},
      {"currency", "Currency", "Currency"},
      {"TiMe", "Time", "Time"},
      {"temperature", "Temperature", "Temperature"},
      {"count", "Count", "Count"},
      {"Widgets", "widgets", "Custom(\"widgets\")"},
      {" mass", " mass", "Custom(\" mass\")"},
      {"", "", "Custom(\"\")"},
      {"a\"b", "a\"b", "Custom(\"a\\\"b\")"},
      {"\xc3\x84rger", "\xc3\x84rger", "Custom(\"\xc3\x84rger\")"},  // non-ASCII kept as written
  };
  for (const auto& c : cases) {
    const Dimension d = Dimension::parse(c.text);
    EXPECT_EQ(d.to_string(), c.shown) << c.text;
    EXPECT_EQ(d.debug_fmt(), c.debug) << c.text;
  }
  // A custom dimension that happens to carry a known name is still distinct from the known kind.
  EXPECT_EQ(Dimension::parse("Widgets"), Dimension::custom("widgets"));
  EXPECT_NE(Dimension::custom("mass"), Dimension(Dimension::Kind::Mass));
}

// The count check rules out extra units. EUR and GBP share factor 1 and base USD, yet conversion
// between currencies is refused below.
TEST(UnitRegistry, DefaultsHoldTheFixedUnits) {
  const UnitRegistry r = UnitRegistry::with_defaults();
  struct Case {
    const char* symbol;
    const char* name;
    Dimension::Kind dimension;
    const char* factor;
    const char* base;
  } cases[] = {
      {"kg", "kilogram", Dimension::Kind::Mass, "1", "kg"},
      {"g", "gram", Dimension::Kind::Mass, "0.001", "kg"},
      {"lb", "pound", Dimension::Kind::Mass, "0.45359237", "kg"},
      {"m", "meter", Dimension::Kind::Length, "1", "m"},
      {"cm", "centimeter", Dimension::Kind::Length, "0.01", "m"},
      {"in", "inch", Dimension::Kind::Length, "0.0254", "m"},
      {"L", "liter", Dimension::Kind::Volume, "1", "L"},
      {"mL", "milliliter", Dimension::Kind::Volume, "0.001", "L"},
      {"USD", "US Dollar", Dimension::Kind::Currency, "1", "USD"},
      {"EUR", "Euro", Dimension::Kind::Currency, "1", "USD"},
      {"GBP", "British Pound", Dimension::Kind::Currency, "1", "USD"},
      {"s", "second", Dimension::Kind::Time, "1", "s"},
      {"min", "minute", Dimension::Kind::Time, "60", "s"},
      {"h", "hour", Dimension::Kind::Time, "3600", "s"},
      {"ms", "millisecond", Dimension::Kind::Time, "0.001", "s"},
      {"us", "microsecond", Dimension::Kind::Time, "0.000001", "s"},
      {"ns", "nanosecond", Dimension::Kind::Time, "0.000000001", "s"},
      {"units", "units", Dimension::Kind::Count, "1", "units"},
      {"items", "items", Dimension::Kind::Count, "1", "units"},
  };
  EXPECT_EQ(r.unit_count(), std::size(cases));
  for (const auto& c : cases) {
    const auto u = r.get_unit(c.symbol);
    ASSERT_TRUE(u) << c.symbol;
    EXPECT_EQ(*u, Unit(c.symbol, c.name, c.dimension, dec(c.factor), c.base)) << c.symbol;
  }
  // Unit equality compares factors by value, so 1.00 equals 1, while the stored factor keeps the
  // scale it was given.
  EXPECT_EQ(r.get_unit("g")->base_factor.to_string(), "0.001");
  EXPECT_EQ(*r.get_unit("kg"), Unit("kg", "kilogram", Dimension::Kind::Mass, dec("1.00"), "kg"));
  EXPECT_NE(*r.get_unit("kg"), Unit("kg", "kilogram", Dimension::Kind::Mass, dec("1.01"), "kg"));
  // Temperature has no default unit, so its base lookup gives a null pointer.
  ASSERT_TRUE(r.dimension_base_unit(Dimension::Kind::Mass));
  EXPECT_EQ(*r.dimension_base_unit(Dimension::Kind::Mass), "kg");
  EXPECT_EQ(r.dimension_base_unit(Dimension::Kind::Temperature), nullptr);
}

// Case, a leading space or the unit's full name never finds a symbol, and registering a taken
// symbol fails and keeps the first unit.
TEST(UnitRegistry, LookupIsExactAndRegistrationNeverReplaces) {
  UnitRegistry r = UnitRegistry::with_defaults();
  for (const char* symbol : {"KG", "kilogram", "Kg", " kg"}) {
    const auto u = r.get_unit(symbol);
    ASSERT_FALSE(u) << symbol;
    EXPECT_EQ(u.error().kind, UnitErrorKind::NotFound);
    EXPECT_EQ(u.error().message(), std::string("Unit not found: ") + symbol);
  }
  const auto dup = r.register_unit(Unit("kg", "other", Dimension::Kind::Count, dec("2"), "x"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "Unit already registered: kg");
  EXPECT_EQ(r.get_unit("kg")->name, "kilogram");

  ASSERT_TRUE(r.register_unit(Unit("t", "tonne", Dimension::Kind::Mass, dec("1000"), "kg")));
  EXPECT_EQ(r.get_unit("t")->name, "tonne");

  // declare_dimension adds an empty base only when the dimension is absent, while
  // register_dimension overwrites it, here moving Mass from kg to g.
  r.declare_dimension(Dimension::custom("widgets"));
  EXPECT_EQ(*r.dimension_base_unit(Dimension::custom("widgets")), "");
  r.declare_dimension(Dimension::Kind::Mass);  // present already: unchanged
  EXPECT_EQ(*r.dimension_base_unit(Dimension::Kind::Mass), "kg");
  r.register_dimension(Dimension::Kind::Mass, "g");
  EXPECT_EQ(*r.dimension_base_unit(Dimension::Kind::Mass), "g");
}

// A result is value times the source factor over the target factor: 90 min is 90*60 = 5400 s, over
// 3600 gives 1.5. The scale from that arithmetic is kept, so 2500 g shows as 2.500, and the
// ns-to-h quotient is cut to 28 fractional digits.
TEST(UnitRegistry, ConvertsThroughTheBaseFactors) {
  const UnitRegistry r = UnitRegistry::with_defaults();
  struct Case {
    const char* value;
    const char* from;
    const char* to;
    const char* expected;  // the result's text, or the error message
  } cases[] = {
      {"2500", "g", "kg", "2.500"},
      {"1", "lb", "g", "453.59237"},
      {"90", "min", "h", "1.5"},
      {"1", "in", "cm", "2.54"},
      {"1", "h", "ns", "3600000000000"},
      {"1", "g", "g", "1"},
      {"5", "USD", "USD", "5"},
      {"1", "ns", "h", "0.0000000000002777777777777778"},
      {"1", "EUR", "USD", "Conversion not defined from EUR to USD"},
      {"1", "m", "s", "Cannot convert between Length and Time"},
      {"1", "kg", "m", "Cannot convert between Mass and Length"},
      {"79228162514264337593543950335", "kg", "g", "Conversion overflow from kg to g"},
      {"79228162514264337593543950335", "h", "s", "Conversion overflow from h to s"},
  };
  // convert is static and takes the two units, so the registry only supplies them.
  for (const auto& c : cases) {
    const auto result = UnitRegistry::convert(dec(c.value), *r.get_unit(c.from), *r.get_unit(c.to));
    EXPECT_EQ(result ? result->to_string() : result.error().message(), c.expected)
        << c.value << " " << c.from << " -> " << c.to;
  }
  EXPECT_EQ(*UnitRegistry::convert(dec("2500"), *r.get_unit("g"), *r.get_unit("kg")), dec("2.5"));
}

// A custom dimension never converts to Count. A zero factor fails only as the divisor: out of it,
// 5*0 over 1 gives 0.
TEST(UnitRegistry, CustomDimensionsAndZeroFactorsFailAsErrors) {
  const Unit widget("w", "widget", Dimension::custom("widgets"), dec("1"), "w");
  const Unit item("items", "items", Dimension::Kind::Count, dec("1"), "items");
  const auto mixed = UnitRegistry::convert(dec("1"), widget, item);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "Cannot convert between Custom(\"widgets\") and Count");

  const Unit zero("z", "zero", Dimension::Kind::Count, dec("0"), "items");
  const auto into_zero = UnitRegistry::convert(dec("5"), item, zero);
  ASSERT_FALSE(into_zero);
  EXPECT_EQ(into_zero.error().kind, UnitErrorKind::ZeroBaseFactor);
  EXPECT_EQ(into_zero.error().message(), "Unit base_factor cannot be zero");
  // Out of a zero-factor unit is defined: zero base units.
  EXPECT_EQ(UnitRegistry::convert(dec("5"), zero, item)->to_string(), "0");

  // A zero-factor unit can still be registered; only converting into it fails.
  UnitRegistry r;
  EXPECT_TRUE(r.register_unit(zero));
}

// The factor is written as a string with its scale, so 1.0 stays 1.0, and keys come out sorted; a
// custom dimension becomes an object under a Custom key.
TEST(Unit, JsonKeepsTheFactorsScaleAndSortsTheKeys) {
  const UnitRegistry r = UnitRegistry::with_defaults();
  EXPECT_EQ(tev::json::to_string(r.get_unit("g")->to_json()),
            R"({"base_factor":"0.001","base_unit":"kg","dimension":"Mass","name":"gram","symbol":"g"})");
  EXPECT_EQ(tev::json::to_string(r.get_unit("min")->to_json()),
            R"({"base_factor":"60","base_unit":"s","dimension":"Time","name":"minute","symbol":"min"})");
  const Unit crate("crate", "crate", Dimension::custom("boxes"), dec("1.0"), "box");
  EXPECT_EQ(tev::json::to_string(crate.to_json()),
            R"({"base_factor":"1.0","base_unit":"box","dimension":{"Custom":"boxes"},"name":"crate","symbol":"crate"})");
}

// On a miss, unit_from_string builds a Count unit with factor 1 whose name and base are the symbol
// itself.
TEST(UnitRegistry, GlobalRegistryAndFallbackUnits) {
  const Unit kg = tev::units::unit_from_string("kg");
  EXPECT_EQ(kg.name, "kilogram");
  EXPECT_EQ(kg.dimension, Dimension(Dimension::Kind::Mass));

  const Unit widget = tev::units::unit_from_string("values_test_widget");
  EXPECT_EQ(widget, Unit("values_test_widget", "values_test_widget", Dimension::Kind::Count,
                         dec("1"), "values_test_widget"));
  {
    // Each guard lives only in its block, so the read guard is released before the write guard is
    // requested.
    const auto guard = UnitRegistry::read();
    EXPECT_FALSE(guard.poisoned());
    EXPECT_FALSE(guard->get_unit("values_test_widget"));  // the fallback is not registered
  }
  {
    auto guard = UnitRegistry::write();
    EXPECT_FALSE(guard.poisoned());
    // The registry lives for the process, so a repeated run finds the unit already there.
    if (!guard->get_unit("values_test_crate")) {
      ASSERT_TRUE(guard->register_unit(
          Unit("values_test_crate", "crate", Dimension::Kind::Count, dec("12"), "units")));
    }
  }
  EXPECT_EQ(tev::units::unit_from_string("values_test_crate").name, "crate");
}

// A write guard destroyed during unwinding marks the lock poisoned; later guards report it but
// still give access, and the registration made before the throw is kept.
TEST(SharedUnitRegistry, AWriterLeavingByExceptionPoisonsTheLock) {
  tev::units::SharedUnitRegistry shared(UnitRegistry::with_defaults());
  try {
    auto guard = shared.write();
    (void)guard->register_unit(Unit("half", "half", Dimension::Kind::Count, dec("1"), "units"));
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  const auto read = shared.read();
  EXPECT_TRUE(read.poisoned());
  EXPECT_TRUE(read->find_unit("half"));  // the registry can still be read regardless
  EXPECT_EQ(tev::units::kPoisonedLockMessage, "poisoned lock: another task failed inside");
}

}  // namespace
