/*
 * Checks the policy evaluators. evaluate_boolean gives a strict answer or an error, and
 * evaluate_three_valued gives True, False or Null. The file also covers the runtime value helpers,
 * the JSON-driven evaluate_policy, and check_boolean_context. Helpers turn every outcome into one
 * short string, so each table row is compared in a single EXPECT_EQ. Several tests check that
 * normalize_expression keeps the value a policy gives, and they sweep expressions drawn from
 * fixed-seed random engines so that runs repeat. The graph's evaluation mode is stored on the
 * graph, so helpers that change it set it again before each evaluation.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "language/normalize.h"

#include "model/pattern.h"
#include "policy/engine_error.h"
#include "policy/evaluate.h"
#include "policy/policy_evaluation.h"
#include "policy/runtime_value.h"
#include "policy_generator.h"
#include "policy_test_util.h"
#include "support/rfc3339.h"

namespace tev::policy {
namespace {

using namespace testing;

// Adds a role "Buyer" in "acme" and a pattern "code" in namespace "other" to the small world.
// Matches rows therefore find "code" only through the any-namespace fallback, since the policy
// sits in "acme".
struct EvalWorld : SmallWorld {
  // Only the policy's namespace matters to the rows; its own expression is never evaluated here.
  // The namespace shows up in errors such as "Pattern 'nope' not found in namespace 'acme'".
  Policy policy{"P", "acme", lit("true")};
  EvalWorld() {
    EXPECT_TRUE(g.add_role(model::Role("Buyer", "acme")));
    auto pattern = model::Pattern::create("code", "other", "[A-Z]{3}");
    EXPECT_TRUE(pattern);
    EXPECT_TRUE(g.add_pattern(*pattern));
  }
};

// Renders a strict result as "true", "false" or "error: " plus the message, so a table row gives
// the expected outcome as one string.
std::string strict(const E& e, const EvalWorld& w) {
  auto v = evaluate_boolean(e, w.policy, w.g);
  return v ? (*v ? "true" : "false") : "error: " + v.error().message();
}
// Uses capitalised "True"/"False"/"Null" so that a strict string put in the three-valued column,
// or the reverse, never compares equal by chance.
std::string tri(const E& e, const EvalWorld& w) {
  auto v = evaluate_three_valued(e, w.policy, w.g);
  if (!v) return "error: " + v.error().message();
  return *v == TruthValue::True ? "True" : *v == TruthValue::False ? "False" : "Null";
}

// Takes the timestamp parser's own message, so timestamp rows do not pin its wording. It reads
// error() unchecked, so it is only for text that fails to parse.
std::string time_error(std::string_view text) {
  return std::string(support::UtcTime::parse_rfc3339(text).error().message());
}

// Every message fills its placeholders in order, and no placeholder is left in any message.
TEST(EngineErrorMessages, FillEveryPlaceholderInOrder) {
  using K = tev::policy::EngineErrorKind;
  using tev::policy::engine_error;
  // The placeholders take the arguments in the order given. 'kg' and Mass fill the source slot and
  // 'm' and Length fill the target slot.
  EXPECT_EQ(engine_error(K::CastDimension, "kg", "Mass", "m", "Length").message(),
            "Cannot cast from 'kg' (Mass) to 'm' (Length)");
  EXPECT_EQ(engine_error(K::MemberNotBoolean, "e", "ok", "Number(1.0)").message(),
            "Expected boolean value for member 'e.ok', but found Number(1.0)");
  // The argument's braces survive, which shows that substituted text is not scanned again for
  // placeholders.
  EXPECT_EQ(engine_error(K::Passthrough, "{kept}").message(), "{kept}");
  // Walks the kinds by value from 0 through DuringUnsupported and gives four arguments each. A '{'
  // left in any message means that kind has a placeholder beyond the fourth, or a malformed one.
  for (int k = 0; k <= static_cast<int>(K::DuringUnsupported); ++k) {
    const std::string m = engine_error(static_cast<K>(k), "1", "2", "3", "4").message();
    EXPECT_EQ(m.find('{'), std::string::npos) << m;
  }
}

// Each row gives the strict and the three-valued rendering side by side. Strict errors mostly
// become "Null" in three-valued logic. Strict == is structural, so 1.0 kg == 1.00 kg is "false",
// while three-valued == compares numerically and gives "True".
TEST(PolicyEvaluate, BothEvaluators) {
  EvalWorld w;
  using B = BinaryOp;
  // Short builders keep the long table readable; the operands are moved into the built node.
  auto gt = [](E l, E r) { return bin(B::GreaterThan, std::move(l), std::move(r)); };
  auto eq = [](E l, E r) { return bin(B::Equal, std::move(l), std::move(r)); };
  // The DURING refusal is the same text in both logics, so it is shared by three rows.
  const std::string during =
      "error: 'during' operator requires interval semantics which are not yet implemented. Use "
      "'before' and 'after' for timestamp comparisons.";
  // One expression with its expected strict and three-valued renderings.
  struct Case {
    E e;
    std::string strict, tri;
  };
  // Rows are grouped by the kind of operation, and each group's comment says what rule the group
  // shows.
  const std::vector<Case> cases = {
      // Quantities and units.
      {gt(lit("10.0"), qty("5", "kg")),
       "error: Cannot compare unitless value to quantity with unit 'kg'", "Null"},
      {gt(qty("5", "kg"), lit("10")),
       "error: Cannot compare quantity with unit 'kg' to unitless value", "Null"},
      {eq(qty("1", "kg"), qty("1000", "g")), "false", "True"},
      {bin(B::NotEqual, qty("1", "kg"), qty("1000", "g")), "true", "False"},
      {eq(qty("1.0", "kg"), qty("1.00", "kg")), "false", "True"},
      {gt(qty("1000", "g"), qty("0.5", "kg")), "true", "True"},
      {bin(B::LessThanOrEqual, qty("2", "kg"), qty("2.00", "kg")), "true", "True"},
      {gt(qty("1", "kg"), qty("1", "m")),
       "error: Unit conversion failed: Cannot convert between Length and Mass", "Null"},
      {gt(qty("1", "zz"), qty("1", "kg")), "error: Invalid unit 'zz': Unit not found: zz", "Null"},
      {eq(qty("1", "kg"), qty("1", "m")), "false", "False"},
      {gt(lit("\"5\""), lit("4")), "true", "True"},
      {gt(lit("true"), lit("1")), "error: Expected numeric value, got: true", "Null"},
      {gt(lit(R"({"__quantity_value":"1"})"), lit("0")),
       "error: Quantity object must include both __quantity_value and __quantity_unit", "Null"},
      {gt(lit(R"({"__quantity_value":"1","__quantity_unit":3})"), lit("0")),
       "error: Expected __quantity_unit to be string, got: 3", "Null"},
      {gt(lit(R"({"__quantity_value":"x","__quantity_unit":"kg"})"), lit("0")),
       "error: Invalid __quantity_value: Invalid decimal: unknown character", "Null"},
      {gt(lit("1e30"), lit("1")),
       "error: Unable to represent 1000000000000000000000000000000 as Decimal", "Null"},
      {gt(lit("null"), lit("1")), "error: Expected numeric value, got: null", "Null"},
      // Equality: structural when strict, numeric when three-valued.
      {eq(mem("Warehouse", "capacity"), lit("1.0")), "false", "True"},
      {eq(mem("Warehouse", "capacity"), mem("Warehouse", "name")), "false", "Null"},
      {eq(mem("Warehouse", "name"), lit("\"Warehouse\"")), "true", "True"},
      {eq(mem("Warehouse", "id"), lit("\"" + w.warehouse.id.to_string() + "\"")), "true", "True"},
      {eq(mem("Widget", "unit"), E::Literal{w.widget.unit.to_json()}), "true", "True"},
      {eq(mem("Widget", "namespace"), lit("null")), "true", "Null"},
      {eq(mem("Widget", "grade"), lit("\"A\"")), "true", "True"},
      {eq(lit("\"5\""), lit("5.00")), "false", "True"},
      {eq(lit("[1]"), lit("[1]")), "true", "True"},
      {eq(lit("true"), lit("1")), "false", "Null"},
      {eq(var("x"), lit("1")),
       "error: Expected a runtime-resolvable expression (literal, member access, or aggregation)",
       "Null"},
      // Boolean positions.
      {lit("1"), "error: Expected boolean literal, got: 1", "Null"},
      {lit("\"true\""), "error: Expected boolean literal, got: \"true\"", "Null"},
      {qty("1", "kg"), "error: Cannot evaluate quantity literal in boolean context",
       "error: Cannot convert quantity to boolean; compare against a threshold instead"},
      {E::TimeLiteral{"2024-01-01T00:00:00Z"},
       "error: Cannot evaluate time literal in boolean context",
       "error: Cannot convert time to boolean; use temporal comparison operators"},
      {E::IntervalLiteral{"a", "b"}, "error: Cannot evaluate interval literal in boolean context",
       "error: Cannot convert interval to boolean; use temporal comparison operators"},
      {var("x"), "error: Cannot evaluate unexpanded variable: x",
       "error: Cannot evaluate unexpanded variable: x"},
      {E::GroupBy{"g", var("flows"), std::nullopt, var("k"), lit("true")},
       "error: Cannot evaluate non-expanded group_by",
       "error: Cannot evaluate non-expanded group_by"},
      {forall("f", var("flows"), lit("true")), "error: Cannot evaluate non-expanded quantifier",
       "error: Cannot evaluate non-expanded quantifier"},
      {E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
       "error: Cannot evaluate non-expanded aggregation",
       "error: Aggregation in boolean context requires explicit comparison (e.g., COUNT(...) > 0)"},
      {E::AggregationComprehension{AggregateFunction::Count, "f", var("flows"), std::nullopt,
                                   lit("true"), lit("1"), std::nullopt},
       "error: Cannot evaluate non-expanded aggregation comprehension",
       "error: Aggregation in boolean context requires explicit comparison (e.g., COUNT(...) > 0)"},
      {mem("Warehouse", "active"), "true", "True"},
      {mem("Ghost", "flag"),
       "error: Expected boolean value for member 'Ghost.flag', but found Null", "Null"},
      {mem("Warehouse", "capacity"),
       "error: Expected boolean value for member 'Warehouse.capacity', but found Number(1)",
       "Null"},
      {mem("Warehouse", "name"),
       "error: Expected boolean value for member 'Warehouse.name', but found String(\"Warehouse\")",
       "Null"},
      {cast(lit("5"), "kg"),
       R"(error: Expected boolean from cast, got: {"__quantity_unit":"kg","__quantity_value":"5"})",
       "Null"},
      {cast(lit("true"), "kg"), "error: Cannot cast non-numeric value true to kg",
       "error: Cannot cast non-numeric value true to kg"},
      // Logic: no short circuit; Kleene's rules.
      {and_(lit("false"), var("x")), "error: Cannot evaluate unexpanded variable: x",
       "error: Cannot evaluate unexpanded variable: x"},
      {or_(lit("true"), lit("7")), "error: Expected boolean literal, got: 7", "True"},
      {and_(lit("null"), lit("false")), "error: Expected boolean literal, got: null", "False"},
      {and_(lit("null"), lit("true")), "error: Expected boolean literal, got: null", "Null"},
      {or_(lit("null"), lit("false")), "error: Expected boolean literal, got: null", "Null"},
      {not_(lit("null")), "error: Expected boolean literal, got: null", "Null"},
      {not_(not_(lit("false"))), "false", "False"},
      {E::unary(UnaryOp::Negate, lit("true")),
       "error: Negate operator not supported in boolean context",
       "error: Negate operator not supported in boolean context"},
      {E::unary(UnaryOp::Negate, var("x")), "error: Cannot evaluate unexpanded variable: x",
       "error: Cannot evaluate unexpanded variable: x"},
      {bin(B::Plus, lit("1"), lit("2")),
       "error: Arithmetic operations not supported in boolean context",
       "error: Arithmetic operations not supported in boolean context"},
      // Casts.
      {gt(cast(qty("1000", "g"), "kg"), qty("0.5", "kg")), "true", "True"},
      {eq(cast(lit("2"), "kg"), qty("2", "kg")), "true", "True"},
      {gt(cast(qty("1", "kg"), "m"), qty("0", "m")),
       "error: Cannot cast from 'kg' (Mass) to 'm' (Length)", "Null"},
      {gt(cast(lit("\"abc\""), "kg"), qty("0", "kg")),
       "error: Invalid cast operand: Invalid decimal: unknown character", "Null"},
      {gt(cast(lit("1"), "zz"), qty("0", "kg")),
       "error: Unknown target unit 'zz': Unit not found: zz", "Null"},
      {gt(cast(qty("1", "zz"), "kg"), qty("0", "kg")),
       "error: Unknown unit 'zz': Unit not found: zz", "Null"},
      {gt(cast(cast(qty("1500", "g"), "kg"), "g"), qty("1.4", "kg")), "true", "True"},
      // Expansion turns every aggregation into its literal; one left in the tree is refused.
      {gt(cast(E::aggregation(AggregateFunction::Sum, var("flows"), "quantity", std::nullopt),
               "kg"),
          qty("0.1", "kg")),
       "error: Cannot evaluate non-expanded aggregation", "Null"},
      // Text tests.
      {bin(B::Contains, mem("Warehouse", "name"), lit("\"house\"")), "true", "True"},
      {bin(B::StartsWith, mem("Warehouse", "name"), lit("\"ware\"")), "false", "False"},
      {bin(B::EndsWith, mem("Ghost", "name"), lit("\"x\"")), "error: Expected string value",
       "Null"},
      {bin(B::Contains, lit("1"), lit("\"1\"")), "error: Expected string value", "Null"},
      // Roles.
      {bin(B::HasRole, lit(R"({"roles":["admin"]})"), lit("\"admin\"")), "true", "True"},
      {bin(B::HasRole, lit(R"({"roles":["admin"],"name":"Buyer"})"), lit("\"Buyer\"")), "false",
       "False"},
      {bin(B::HasRole, lit("\"Buyer\""), lit("\"Buyer\"")), "true", "True"},
      {bin(B::HasRole, lit("\"Warehouse\""), lit("\"Buyer\"")), "false", "False"},
      {bin(B::HasRole, lit(R"(["a","Buyer",1])"), lit("\"Buyer\"")), "true", "True"},
      {bin(B::HasRole, lit("3"), lit("\"Buyer\"")), "false", "False"},
      {bin(B::HasRole, var("x"), lit("1")), "error: Expected string value",
       "error: Expected string value"},
      // Patterns: the policy's namespace first, then any namespace.
      {bin(B::Matches, lit("\"xABCx\""), lit("\"code\"")), "true", "True"},
      {bin(B::Matches, lit("\"abc\""), lit("\"code\"")), "false", "False"},
      {bin(B::Matches, lit("\"ABC\""), lit("\"nope\"")),
       "error: Pattern 'nope' not found in namespace 'acme'",
       "error: Pattern 'nope' not found in namespace 'acme'"},
      {bin(B::Matches, lit("1"), lit("\"nope\"")), "error: Expected string value", "Null"},
      // Times.
      {bin(B::Before, lit("\"2024-01-01T00:00:00Z\""), lit("\"2024-01-01T01:00:00+01:00\"")),
       "false", "False"},
      {bin(B::After, lit("\"2024-01-01T00:00:01Z\""), lit("\"2024-01-01 01:00:00+01:00\"")), "true",
       "True"},
      {bin(B::Before, E::TimeLiteral{"2023-12-31T23:59:59Z"}, lit("\"2024-01-01T00:00:00Z\"")),
       "true", "True"},
      {bin(B::Before, lit("\"yesterday\""), lit("\"2024-01-01T00:00:00Z\"")),
       "error: Failed to parse left timestamp 'yesterday': " + time_error("yesterday"), "Null"},
      {bin(B::After, lit("\"2024-01-01T00:00:00Z\""), lit("\"2024-13-01T00:00:00Z\"")),
       "error: Failed to parse right timestamp '2024-13-01T00:00:00Z': " +
           time_error("2024-13-01T00:00:00Z"),
       "Null"},
      {bin(B::During, lit("\"2024-01-01T00:00:00Z\""), lit("\"2024-01-02T00:00:00Z\"")), during,
       during},
      // Both operands are read before either is parsed; three-valued DURING reads neither.
      {bin(B::During, lit("\"bad\""), var("x")),
       "error: Expected a runtime-resolvable expression (literal, member access, or aggregation)",
       during},
      {bin(B::During, lit("\"bad\""), lit("\"2024-01-02T00:00:00Z\"")),
       "error: Failed to parse left timestamp 'bad': " + time_error("bad"), during},
  };
  // The expression's text is streamed on failure, so a failing row can be told apart from the
  // others in the loop.
  for (const Case& c : cases) {
    EXPECT_EQ(strict(c.e, w), c.strict) << c.e.to_string();
    EXPECT_EQ(tri(c.e, w), c.tri) << c.e.to_string();
  }
}

// json_debug writes key "a" before "b" although the input had "b" first. Interval and quantity
// literals resolve to objects tagged with reserved keys, and the quantity keeps "1.50" as text, so
// its scale survives.
TEST(PolicyEvaluate, RuntimeValues) {
  EvalWorld w;
  EXPECT_EQ(json_debug(J(R"({"b":[1,2.5,null],"a":"x\"y"})")),
            R"(Object {"a": String("x\"y"), "b": Array [Number(1), Number(2.5), Null]})");
  EXPECT_EQ(json_debug(J("false")), "Bool(false)");
  auto interval = resolve_runtime_value(E::IntervalLiteral{"s", "e"}, w.g);
  ASSERT_TRUE(interval);
  EXPECT_EQ(*interval, J(R"({"__interval_start":"s","__interval_end":"e"})"));
  auto q = resolve_runtime_value(qty("1.50", "kg"), w.g);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, J(R"({"__quantity_value":"1.50","__quantity_unit":"kg"})"));
  // 0.1 comes back as exactly "0.1", with no binary floating-point drift.
  EXPECT_EQ(value_to_decimal(J("0.1"))->to_string(), "0.1");
  EXPECT_EQ(value_to_decimal(J("[]")).error().message(), "Expected numeric value, got: []");
  // An object without the quantity tags is not an error: the result succeeds and holds an empty
  // optional, meaning "not a quantity".
  auto not_quantity = parse_quantity_object(J(R"({"x":1})"));
  ASSERT_TRUE(not_quantity);
  EXPECT_FALSE(not_quantity->has_value());
}

// Three-valued == and != over quantities of two units give one value whichever operand stands
// first, also where a conversion rounds at scale 28. The sweep pairs random 28-digit values with
// their rounded conversions and the values one step from them, where the rounding of a single
// direction used to decide; a unit of factor 0 converts out (to 0) but not in.
TEST(PolicyEvaluate, QuantityEqualityIgnoresOperandOrder) {
  using support::Decimal;
  using B = BinaryOp;
  // Rows that differ only in operand order must agree, including where a conversion at scale 28
  // rounds in one direction only.
  EvalWorld w;
  // A unit whose factor is Decimal(), the zero factor: values convert out of it (to 0 kg) but kg
  // values cannot convert into it.
  const std::string nothing = "eq_order_test_nothing";
  {
    // The registry is shared across the process and outlives this test. The unit is therefore
    // added only when absent, so a repeated run in the same process finds it already there.
    auto guard = UnitRegistry::write();
    if (!guard->find_unit(nothing)) {
      // Mass dimension, base unit "kg", factor Decimal(), the zero factor the test comment
      // describes.
      ASSERT_TRUE(guard->register_unit(
          Unit(nothing, nothing, units::Dimension::Kind::Mass, Decimal(), "kg")));
    }
  }
  // x.d holds 1/60 h rounded to 28 places. 1 min converts to this value, but
  // 0.0166666666666666666666666667 × 60 is 1.000000000000000000000000002, so each direction of
  // conversion gives a different answer. The row expects False both ways.
  model::Entity x{"x", "acme"};
  x.set_attribute(
      "d", J(R"({"__quantity_value":"0.0166666666666666666666666667","__quantity_unit":"h"})"));
  ASSERT_TRUE(w.g.add_entity(x));

  // Counts how many pairs disagree between orders, and how many pairs came out equal.
  int asymmetric = 0;
  int equal = 0;
  // tri(a == b), checked against b == a and both != orders.
  auto check = [&](const E& a, const E& b) {
    const std::string ab = tri(bin(B::Equal, a, b), w);
    const std::string ba = tri(bin(B::Equal, b, a), w);
    const std::string nab = tri(bin(B::NotEqual, a, b), w);
    const std::string nba = tri(bin(B::NotEqual, b, a), w);
    // ADD_FAILURE records the asymmetry without stopping, so the sweep runs to the end and the
    // final count says how many of its pairs failed.
    if (ab != ba || nab != nba) {
      ++asymmetric;
      ADD_FAILURE() << a.to_string() << " == " << b.to_string() << ": " << ab << "/" << ba
                    << ", != " << nab << "/" << nba;
    } else if (ab != "Null") {
      EXPECT_EQ(nab, ab == "True" ? "False" : "True") << a.to_string() << " != " << b.to_string();
    }
    // Only "True" results count toward the check below that the sweep reaches equal pairs.
    equal += ab == "True";
    return ab;
  };

  // a == b as both orders give it, and a policy gives it as its normal form does.
  struct Example {
    E a;
    E b;
    std::string equal;
  };
  // Example: 1e-28 g is 1e-31 kg, which rounds to 0 at scale 28, so comparing after g→kg alone
  // would call it equal to 0 kg. Converting 0 kg to g gives 0 g, which differs, so the expected
  // value is False. In the same way, 5 of the zero-factor unit is 0 kg one way but has no reverse,
  // so it is False.
  const std::vector<Example> examples = {
      {qty("0.0000000000000000000000000001", "g"), qty("0", "kg"), "False"},
      {mem("x", "d"), qty("1", "min"), "False"},
      {qty("0.6062392621057945000067950919", "lb"), qty("0.2749855036856185179910472018", "kg"),
       "False"},
      {qty("5", nothing), qty("0", "kg"), "False"},  // kg does not convert into it
      {qty("0", nothing), qty("0", "kg"), "False"},
      {qty("0", nothing), qty("0", nothing), "True"},
      {qty("1", "kg"), qty("1000.000", "g"), "True"},
      {qty("2", "lb"), qty("0.90718474", "kg"), "True"},
      {qty("1", "h"), qty("60", "min"), "True"},
      {qty("1", "kg"), qty("1", "m"), "False"},
      {qty("1", "kg"), qty("1", "no_such_unit"), "False"},
  };
  // Runs a whole policy on w.g in the graph's current mode. Errors are kept as strings, so a
  // policy and its normal form must also agree when they fail.
  auto policy_value = [&](const E& e) -> std::string {
    auto r = evaluate_policy(w.g, Policy{"P", "acme", e});
    if (!r) return "error: " + r.error().message();
    return r->is_satisfied_tristate ? (*r->is_satisfied_tristate ? "True" : "False") : "Null";
  };
  for (const Example& c : examples) {
    EXPECT_EQ(check(c.a, c.b), c.equal) << c.a.to_string() << " == " << c.b.to_string();
    for (B op : {B::Equal, B::NotEqual}) {
      const E e = bin(op, c.a, c.b);
      // An expression and its normal form must give the same policy result for both == and !=.
      EXPECT_EQ(policy_value(e), policy_value(normalize_expression(e))) << e.to_string();
    }
  }

  // A fixed seed keeps the sweep the same on every run, so a failure can be reproduced.
  std::mt19937_64 rng(48);
  // The leading digit is 1–9, so all 28 digits are significant. whole picks 0–3 integer digits.
  // For example, whole 2 and digits "3141…" give "31.41…", and whole 0 gives "0." followed by all
  // 28 digits.
  auto random_value = [&] {
    // 28 significant digits, up to three of them before the point.
    std::string digits(1, static_cast<char>('1' + rng() % 9));
    while (digits.size() < 28) digits += static_cast<char>('0' + rng() % 10);
    const std::size_t whole = rng() % 4;
    return *Decimal::parse(whole == 0 ? "0." + digits
                                      : digits.substr(0, whole) + "." + digits.substr(whole));
  };
  // One unit in the last place at v's scale: mantissa 1, not negative, scale v.scale(). At scale
  // 28 this is 1e-28.
  auto step = [](const Decimal& v) { return *Decimal::from_parts(1, false, v.scale()); };
  // The last pair converts through the zero-factor unit, so each of its values converts to 0 kg.
  const std::vector<std::pair<std::string, std::string>> unit_pairs = {
      {"g", "kg"}, {"min", "h"}, {"lb", "kg"}, {"in", "cm"}, {nothing, "kg"}};
  int pairs = 0;
  for (const auto& [from, to] : unit_pairs) {
    const Unit f = unit(from);
    const Unit t = unit(to);
    for (int i = 0; i < 40; ++i) {
      const Decimal v = random_value();
      auto converted = UnitRegistry::convert(v, f, t);
      // Values that fail to convert are skipped, since there is no partner value to compare
      // against.
      if (!converted) continue;
      // The rounded conversion and the values one step above and below it. These neighbours are
      // where rounding in only one direction could wrongly report equality.
      for (const Decimal& u : {*converted, *converted->checked_add(step(*converted)),
                               *converted->checked_sub(step(*converted))}) {
        check(E::QuantityLiteral{v, from}, E::QuantityLiteral{u, to});
        ++pairs;
      }
    }
  }
  // Any asymmetric pair has already failed above; this line also reports how many pairs were
  // swept.
  EXPECT_EQ(asymmetric, 0) << "of " << pairs << " pairs swept";
  // Guards against a sweep that only ever produces unequal pairs and so would prove nothing about
  // equal ones.
  EXPECT_GT(equal, 40);  // the sweep reaches pairs that are equal, not only distinct ones
}

// Builds a left-nested AND 100,000 deep, as long as an expanded quantifier over 100,000 elements.
// Both evaluators must finish, so evaluation cannot use one native stack frame per level.
TEST(PolicyEvaluate, LongExpandedChains) {
  // A left-nested chain as long as an expanded quantifier over 100,000 elements.
  EvalWorld w;
  E chain = lit("true");
  // Each step moves the chain into a new AND node, so building the chain does not copy the tree.
  for (int i = 0; i < 100'000; ++i) {
    chain = and_(std::move(chain), bin(BinaryOp::GreaterThan, lit("2"), lit("1")));
  }
  EXPECT_EQ(strict(chain, w), "true");
  EXPECT_EQ(tri(chain, w), "True");
  // Appending one null leaf turns True into Null in three-valued logic, since True AND Null is
  // Null.
  chain = and_(std::move(chain), lit("null"));
  EXPECT_EQ(tri(chain, w), "Null");
}

// ---- the policy driver -------------------------------------------------------------------

std::string policy_json(std::string_view expression, std::string_view modality = "Obligation",
                        std::string_view name = "Flows are positive") {
  // A full Policy JSON with fixed id, version 1.0.0, kind Constraint and priority 0. The
  // expression is spliced in raw, so it must already be valid JSON.
  return std::string(R"({"id":"0b6f9c3e-6a49-4d52-9c6a-2b7f3e7c1a10","name":")") +
         std::string(name) +
         R"(","namespace":"acme","version":{"major":1,"minor":0,"patch":0},"expression":)" +
         std::string(expression) + R"(,"modality":")" + std::string(modality) +
         R"(","kind":"Constraint","priority":0,"tags":[]})";
}

// Renders satisfied/unsatisfied, then the tristate (or "none" for unknown), then each violation as
// [name|message|severity].
std::string run(const graph::Graph& g, const std::string& json) {
  auto r = evaluate_policy(g, json);
  if (!r) return "error: " + r.error().message();
  std::string out = r->is_satisfied ? "satisfied" : "unsatisfied";
  out += r->is_satisfied_tristate ? (*r->is_satisfied_tristate ? "/true" : "/false") : "/none";
  for (const Violation& v : r->violations) {
    out += " [" + v.name + "|" + v.message + "|" + std::string(to_string(v.severity)) + "]";
  }
  return out;
}

// == and != compare values of any kind, so a nested comparison is not regrouped: a policy and
// its normal form give the same value wherever both give one, in both logics.
TEST(PolicyEvaluate, NestedComparisonsKeepTheirValueWhenNormalised) {
  // w.g evaluates in three-valued logic, while this copy is switched to two-valued. Each case is
  // run in both.
  SmallWorld w;
  graph::Graph strict_graph = w.g;
  strict_graph.set_evaluation_mode(false);
  using B = BinaryOp;
  // Inside a quantifier, where member accesses are replaced by the values they read.
  const E capacity = mem("e", "capacity");  // 1 for the warehouse
  const std::vector<E> leaves = {capacity,   mem("e", "active"), lit("1"),
                                 lit("1.0"), lit("3"),           lit("true"),
                                 lit("false"), lit("\"a\""),   qty("1", "kg")};
  // Hand-picked nestings that mix ==/!= results with numbers, strings and booleans, where
  // regrouping could change the value.
  std::vector<E> cases = {
      bin(B::Equal, bin(B::Equal, capacity, lit("1")), lit("true")),
      bin(B::NotEqual, bin(B::NotEqual, capacity, lit("1")), lit("false")),
      bin(B::Equal, bin(B::Equal, capacity, lit("1")), lit("\"a\"")),
      bin(B::Equal, capacity, bin(B::Equal, lit("1"), lit("\"a\""))),
      bin(B::Equal, bin(B::Equal, capacity, lit("true")), lit("1")),
      not_(bin(B::NotEqual, bin(B::Equal, lit("true"), capacity), lit("1"))),
  };
  // Fixed seed, so the 400 random trees are the same on every run.
  std::mt19937 rng(75);
  // A recursive lambda passed to itself, building a tree at most 4 deep. At each level there is a
  // 1-in-4 chance of stopping early at a random leaf.
  auto tree = [&](auto& self, int depth) -> E {
    if (depth == 0 || rng() % 4 == 0) return leaves[rng() % leaves.size()];
    E l = self(self, depth - 1);
    E r = self(self, depth - 1);
    // A NOT under a comparison stands in a value position, where it is kept as it is.
    if (rng() % 5 == 0) l = not_(std::move(l));
    return bin(rng() % 2 ? B::Equal : B::NotEqual, std::move(l), std::move(r));
  };
  // The 400 random trees are added after the 6 hand-written cases.
  for (int i = 0; i < 400; ++i) cases.push_back(tree(tree, 4));
  // Wraps the condition in ForAll over all entities. Evaluation errors become nullopt, and those
  // cases are skipped.
  auto outcome = [](const graph::Graph& g, const E& e) -> std::optional<std::string> {
    auto r = evaluate_policy(g, Policy{"P", "acme", forall("e", var("entities"), e)});
    if (!r) return std::nullopt;
    return r->is_satisfied_tristate ? (*r->is_satisfied_tristate ? "true" : "false") : "none";
  };
  int compared = 0;
  for (const E& e : cases) {
    const E n = normalize_expression(e);
    // The same pair is compared in both logics, through the two graphs.
    for (const graph::Graph* g : {&w.g, &strict_graph}) {
      const auto before = outcome(*g, e);
      const auto after = outcome(*g, n);
      if (!before || !after) continue;
      EXPECT_EQ(*before, *after) << e.to_string() << " normalised to " << n.to_string();
      ++compared;
    }
  }
  // At most 406 × 2 pairs can be compared; needing more than 400 means most cases evaluate in at
  // least one logic.
  EXPECT_GT(compared, 400);
}

// The value of a policy in one logic: "true", "false" or "none" (unknown); nothing when it fails.
std::optional<std::string> policy_value(graph::Graph& g, bool three_valued, const E& e) {
  // The mode stays set on the graph after the call, so every caller passes the mode it wants
  // instead of relying on an earlier call.
  g.set_evaluation_mode(three_valued);
  auto r = evaluate_policy(g, Policy{"P", "acme", e});
  if (!r) return std::nullopt;
  // Two-valued results read is_satisfied, because the tristate is only read in three-valued mode.
  if (!three_valued) return r->is_satisfied ? "true" : "false";
  return r->is_satisfied_tristate ? (*r->is_satisfied_tristate ? "true" : "false") : "none";
}

// Builds a group_by named "g" over a JSON literal, with the second field empty.
E group_by(std::string_view items, E key, E condition) {
  return E::GroupBy{"g", Box(lit(items)), std::nullopt, Box(std::move(key)), Box(std::move(condition))};
}
// COUNT over a collection; a non-empty filter keeps only the items it holds for.
E count(E collection, std::optional<E> filter) {
  return E::aggregation(AggregateFunction::Count, std::move(collection), std::nullopt,
                        std::move(filter));
}

// Where evaluation cannot read a NOT (an operand of a comparison), where it tells equal
// literals apart (a group text, a two-valued ==), and inside a simple aggregation's filter,
// which drops the items it fails on: the normal form keeps what the expression means.
TEST(PolicyEvaluate, NormalFormsKeepWhatEvaluationReads) {
  // The graph holds only entity x, whose flag is true, so ForAll over entities checks each
  // condition for x alone.
  graph::Graph g;
  model::Entity x("x", "acme");
  x.set_attribute("flag", json::Value(true));
  ASSERT_TRUE(g.add_entity(x));
  using B = BinaryOp;
  const E flag = mem("x", "flag");
  const E one_group = lit(R"([{"v":1}])");
  // Wraps a condition in ForAll(x in entities); here that means evaluating it for x with flag
  // true.
  auto each = [](E condition) { return forall("x", var("entities"), std::move(condition)); };
  // Compares COUNT(...) == 0 over a one-item list whose v is the string "abc". A filter such as v
  // > 5 therefore fails on that item rather than giving false.
  auto filtered = [&](E filter) {
    return bin(B::Equal, count(lit(R"([{"v":"abc","q":true,"r":false}])"), std::move(filter)),
               lit("0"));
  };
  // Each case records the expected printed normal form and the value in each logic.
  struct Case {
    E expression;
    const char* normal_form;
    const char* three_valued;  // its value, and that of the normal form
    const char* two_valued;    // nullptr where the expression fails
  };
  // Example: 1.0 kg == 1.0 kg AND 1.0 kg == 1.00 kg keeps both comparisons, because two-valued ==
  // tells 1.0 kg and 1.00 kg apart, so it gives "false". The row with two identical comparisons is
  // merged to one.
  const Case cases[] = {
      // A NOT in a value position keeps its place, and every operand beside it stays.
      {group_by(R"([{"v":1}])", mem("g", "v"),
                bin(B::Equal, lit("true"), not_(bin(B::Equal, lit("true"), lit("1"))))),
       R"(group_by(g in [{"v":1}]: g.v) { (true == NOT (1 == true)) })", "false", nullptr},
      {group_by(R"([{"v":1}])", mem("g", "v"), bin(B::LessThan, lit("-1"), not_(not_(lit("2"))))),
       R"(group_by(g in [{"v":1}]: g.v) { (-1 < NOT NOT 2) })", "false", nullptr},
      {each(bin(B::Equal, lit("true"), and_(not_(flag), lit("false")))),
       "ForAll(x in entities: ((false AND NOT x.flag) == true))", "none", nullptr},
      {each(bin(B::Equal, flag, not_(not_(flag)))),
       "ForAll(x in entities: (x.flag == NOT NOT x.flag))", "none", nullptr},
      {bin(B::GreaterThanOrEqual, lit("0"), not_(not_(lit("100")))), "(0 >= NOT NOT 100)", "none",
       nullptr},
      // In boolean positions every rule still holds.
      {each(not_(not_(flag))), "ForAll(x in entities: x.flag)", "true", "true"},
      {each(and_(not_(bin(B::Equal, flag, lit("false"))), lit("true"))),
       "ForAll(x in entities: (false != x.flag))", "true", "true"},
      // Equal literals that evaluation tells apart are not merged.
      {and_(group_by("[0.0,0.0]", var("g"), bin(B::Equal, count(var("g"), std::nullopt), lit("2"))),
            group_by("[-0.0,0.0]", var("g"), bin(B::Equal, count(var("g"), std::nullopt), lit("2")))),
       "(group_by(g in [-0.0,0.0]: g) { (COUNT(g) == 2) } AND group_by(g in [0.0,0.0]: g) { "
       "(COUNT(g) == 2) })",
       "false", "false"},
      {and_(bin(B::Equal, qty("1.0", "kg"), qty("1.0", "kg")),
            bin(B::Equal, qty("1.0", "kg"), qty("1.00", "kg"))),
       "((1.0 kg == 1.0 kg) AND (1.0 kg == 1.00 kg))", "true", "false"},
      {and_(bin(B::Equal, qty("1.0", "kg"), qty("1.0", "kg")),
            bin(B::Equal, qty("1.0", "kg"), qty("1.0", "kg"))),
       "(1.0 kg == 1.0 kg)", "true", "true"},
      // A simple aggregation's filter is kept as written.
      {filtered(or_(bin(B::GreaterThan, mem("item", "v"), lit("5")), lit("true"))),
       R"((COUNT([{"q":true,"r":false,"v":"abc"}] WHERE ((item.v > 5) OR true)) == 0))", "true",
       "true"},
      {filtered(or_(var("x.p"), or_(mem("item", "q"), mem("item", "r")))),
       R"((COUNT([{"q":true,"r":false,"v":"abc"}] WHERE (x.p OR (item.q OR item.r))) == 0))",
       nullptr, nullptr},
  };
  // The printed normal form is pinned for every case.
  for (const Case& c : cases) {
    const E normal = normalize_expression(c.expression);
    EXPECT_EQ(normal.to_string(), c.normal_form) << c.expression.to_string();
    for (bool three_valued : {true, false}) {
      const char* expected = three_valued ? c.three_valued : c.two_valued;
      const auto value = policy_value(g, three_valued, c.expression);
      // Where the expected value is nullptr, the value is not pinned. Whatever the expression
      // gives, the normal form must then give the same.
      if (expected != nullptr) EXPECT_EQ(value, expected) << c.expression.to_string();
      // The normal form is compared only when the original gives a value; if the original fails,
      // nothing is required of it.
      if (value) EXPECT_EQ(policy_value(g, three_valued, normal), value) << c.expression.to_string();
    }
  }
}

// Random expressions, leaning toward value positions, equal literals written otherwise and
// filtered aggregations, give the value of their normal forms: in three-valued logic wherever
// both give one (null included), in two-valued logic too.
TEST(PolicyEvaluate, GeneratedExpressionsKeepTheirValueWhenNormalised) {
  // generator_world supplies the entities and values that the generated expressions read.
  graph::Graph g = generator_world();
  // Adapts a seeded mt19937 to the next(n) call the generator uses, which returns a value in [0,
  // n).
  struct Seeded {
    std::mt19937 engine;
    unsigned next(unsigned n) { return static_cast<unsigned>(engine() % n); }
  } seeded{std::mt19937(4808)};
  // GeneratorLean{true} steers generation toward the forms named in the comment above.
  PolicyGenerator<Seeded> generator(seeded, GeneratorLean{true});
  int compared = 0;
  int changed = 0;
  for (int i = 0; i < 40000; ++i) {
    const E e = generator.policy_expression();
    const E normal = normalize_expression(e);
    // Counts expressions that normalisation actually rewrote, since unchanged ones prove nothing.
    if (!Expression::equals(e, normal)) ++changed;
    for (bool three_valued : {true, false}) {
      const auto before = policy_value(g, three_valued, e);
      // Expressions that fail in a logic are skipped for that logic; the normal form is only
      // compared where the original gives a value.
      if (!before) continue;
      const auto after = policy_value(g, three_valued, normal);
      if (!after) continue;
      EXPECT_EQ(*before, *after) << (three_valued ? "three-valued: " : "two-valued: ")
                                 << e.to_string() << " normalised to " << normal.to_string();
      ++compared;
    }
  }
  // Most of them give a value, and normalising changes many.
  EXPECT_GT(compared, 15000);
  EXPECT_GT(changed, 4000);
}

// Runs Policy JSON through evaluate_policy on a three-valued graph, a two-valued copy and an empty
// graph, and checks satisfaction, tristate and violations. An Obligation or Prohibition violation
// has severity Error, and a Permission violation has severity Info.
TEST(PolicyDriver, Outcomes) {
  SmallWorld w;
  // With no flows, COUNT alone as the expression is still refused in boolean context.
  const graph::Graph empty;
  graph::Graph strict_graph = w.g;
  strict_graph.set_evaluation_mode(false);
  // ForAll over flows checking f.quantity > 0. all_large is the same check against 100, which the
  // flows fail.
  const std::string all_positive =
      R"({"Quantifier":{"quantifier":"ForAll","variable":"f","collection":{"Variable":"flows"},)"
      R"("condition":{"Binary":{"op":"GreaterThan","left":{"Variable":"f.quantity"},"right":{"Literal":0}}}}})";
  const std::string all_large =
      R"({"Quantifier":{"quantifier":"ForAll","variable":"f","collection":{"Variable":"flows"},)"
      R"("condition":{"Binary":{"op":"GreaterThan","left":{"Variable":"f.quantity"},"right":{"Literal":100}}}}})";
  const std::string count =
      R"({"Aggregation":{"function":"Count","collection":{"Variable":"flows"}}})";
  const std::string count_positive =
      R"({"Binary":{"op":"GreaterThan","left":)" + count + R"(,"right":{"Literal":0}}})";
  struct Case {
    const graph::Graph* g;
    std::string json;
    std::string expected;
  };
  // The severity and closing bracket are appended per case, since they depend on the modality.
  const std::string violated = " [Flows are positive|Policy 'Flows are positive' was violated|";
  const std::string unknown =
      " [Flows are positive|Policy 'Flows are positive' evaluation is UNKNOWN (NULL)|";
  // Literal 1 is unknown (none) on the three-valued graph, but an error on the two-valued one.
  const std::vector<Case> cases = {
      {&w.g, policy_json(R"({"Literal":true})"), "satisfied/true"},
      {&strict_graph, policy_json(R"({"Literal":true})"), "satisfied/true"},
      {&w.g, policy_json(R"({"Literal":false})"), "unsatisfied/false" + violated + "Error]"},
      {&w.g, policy_json(R"({"Literal":1})"), "unsatisfied/none" + unknown + "Error]"},
      {&strict_graph, policy_json(R"({"Literal":1})"),
       "error: Policy evaluation error: Expected boolean literal, got: 1"},
      {&w.g, policy_json(R"({"Literal":false})", "Permission"),
       "unsatisfied/false" + violated + "Info]"},
      {&w.g, policy_json(R"({"Literal":null})", "Permission"),
       "unsatisfied/none" + unknown + "Info]"},
      {&w.g, policy_json(R"({"Literal":false})", "Prohibition"),
       "unsatisfied/false" + violated + "Error]"},
      {&w.g, policy_json(all_positive), "satisfied/true"},
      {&strict_graph, policy_json(all_positive), "satisfied/true"},
      {&w.g, policy_json(all_large), "unsatisfied/false" + violated + "Error]"},
      {&w.g, policy_json(count_positive), "satisfied/true"},
      {&empty, policy_json(count),
       "error: Policy evaluation error: Aggregation in boolean context requires explicit "
       "comparison (e.g., COUNT(...) > 0)"},
      {&w.g, policy_json(R"({"Unary":{"op":"Not","operand":)" + count + "}}"),
       "error: Policy evaluation error: Aggregation in boolean context requires explicit "
       "comparison (e.g., COUNT(...) > 0)"},
      {&w.g,
       policy_json(
           R"({"Quantifier":{"quantifier":"ForAll","variable":"f","collection":{"Variable":"Flows"},"condition":{"Literal":true}}})"),
       "error: Policy evaluation error: Unknown collection: Flows"},
  };
  // The JSON is streamed on failure, since several rows share the same expression.
  for (const Case& c : cases) EXPECT_EQ(run(*c.g, c.json), c.expected) << c.json;

  // Renaming the "name" key to "title" leaves the policy without a name. Only the message's prefix
  // is pinned: rfind(..., 0) == 0 checks that it starts there, whatever column follows.
  std::string no_name = policy_json(R"({"Literal":true})");
  no_name.replace(no_name.find(R"("name")"), 6, R"("title")");
  EXPECT_EQ(run(w.g, no_name)
                .rfind("error: Invalid Policy JSON: missing field `name` at line 1 column ", 0),
            0u)
      << run(w.g, no_name);
  // A JSON string where a Policy object is expected must be refused with the position of the wrong
  // value.
  EXPECT_EQ(run(w.g, "\"x\""),
            "error: Invalid Policy JSON: invalid type: string \"x\", expected struct Policy at "
            "line 1 column 3");
  // The graph's mode is left as it was.
  EXPECT_FALSE(strict_graph.use_three_valued_logic());
}

// check_boolean_context(e, boolean) refuses an aggregation that stands in a boolean position. The
// position passes down through AND, OR, NOT and a quantifier's condition, but not through a
// comparison, Negate, a cast or a quantifier's collection. The two GroupBy rows that put count
// first differ only in their second field, and only the one with that field set is refused.
TEST(PolicyDriver, BooleanContext) {
  const E count =
      E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt);
  const std::string refused =
      "Aggregation in boolean context requires explicit comparison (e.g., COUNT(...) > 0)";
  struct Case {
    E e;
    bool boolean;
    bool ok;
  };
  const std::vector<Case> cases = {
      {count, true, false},
      {count, false, true},
      {bin(BinaryOp::GreaterThan, count, lit("0")), true, true},
      {and_(lit("true"), count), true, false},
      {or_(count, lit("true")), true, false},
      {not_(count), true, false},
      {E::unary(UnaryOp::Negate, count), true, true},
      {cast(count, "kg"), true, true},
      {forall("f", count, lit("true")), true, true},
      {forall("f", var("flows"), count), true, false},
      {E::GroupBy{"g", count, count, count, lit("true")}, true, false},
      {E::GroupBy{"g", count, std::nullopt, count, lit("true")}, true, true},
      {E::GroupBy{"g", var("flows"), std::nullopt, var("k"), count}, true, false},
      // Nothing inside an aggregation is looked at.
      {bin(BinaryOp::Equal,
           E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, count), lit("1")),
       true, true},
  };
  // The second argument says whether e itself stands in a boolean position; when it is false, a
  // bare COUNT is accepted.
  for (const Case& c : cases) {
    auto r = check_boolean_context(c.e, c.boolean);
    EXPECT_EQ(r.has_value(), c.ok) << c.e.to_string();
    if (!r) {
      // Every refusal uses the same text, wherever the aggregation sits.
      EXPECT_EQ(r.error().message(), refused);
    }
  }
}

}  // namespace
}  // namespace tev::policy
