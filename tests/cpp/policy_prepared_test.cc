#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/writer.h"
#include "policy/aggregation.h"
#include "policy/policy_evaluation.h"
#include "reference/plain_evaluation.h"
#include "policy_generator.h"
#include "policy_test_util.h"

namespace tev::policy {
namespace {

using namespace testing;

// The prepared evaluator and the plain road agree on `e` in both modes.
void expect_same(graph::Graph& g, const E& e) {
  const Policy policy("P", "acme", e);
  for (bool three_valued : {false, true}) {
    g.set_evaluation_mode(three_valued);
    EXPECT_EQ(outcome_text(evaluate_policy(g, policy)),
              outcome_text(evaluate_policy_plain(g, policy)))
        << (three_valued ? "three-valued: " : "strict: ") << e.to_string();
  }
}

struct Seeded {
  std::mt19937 engine;
  unsigned next(unsigned n) { return static_cast<unsigned>(engine() % n); }
};

TEST(PolicyPrepared, AgreesWithThePlainRoadOnGeneratedPolicies) {
  graph::Graph g = generator_world();
  Seeded seeded{std::mt19937(20261212)};
  PolicyGenerator<Seeded> generator(seeded);
  for (int i = 0; i < 10000; ++i) expect_same(g, generator.policy_expression());
}

// COUNT or SUM of the quantities of the members of group `f`.
E comprehension(AggregateFunction function) {
  return E::AggregationComprehension{
      function, "x", Box(var("f")), {}, Box(lit("true")), Box(var("x.quantity")), std::nullopt};
}

// The numbers 0..39 with "33" once more, as a text: the same group key as 33.
E many_keys() {
  json::Array keys;
  for (int i = 0; i < 40; ++i) keys.emplace_back(static_cast<std::uint64_t>(i));
  keys.emplace_back("33");
  return E::Literal{json::Value(std::move(keys))};
}

TEST(PolicyPrepared, AgreesOnScopesErrorsAndEmptyCollections) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  auto gt = [](E l, E r) { return bin(B::GreaterThan, std::move(l), std::move(r)); };
  const E cases[] = {
      // An expansion error in a later item wins over an evaluation error in an earlier one.
      forall("f", var("flows"),
             and_(bin(B::Plus, lit("1"), lit("2")), gt(var("f.lane"), lit("0")))),
      // The inner scope of the same name hides the outer one in its body, not its collection.
      forall("f", lit(R"([[1],[2,3]])"), exists("f", var("f"), gt(var("f"), lit("2")))),
      // A dotted name is read as one key.
      forall("f", lit(R"([{"a.b": 1, "a": {"b": 0}}])"), gt(var("f.a.b"), lit("0"))),
      // Empty collections give literals that fold with their neighbours.
      and_(forall("f", lit("[]"), lit("5")), lit("5")),
      or_(exists("f", lit("[]"), lit("true")), lit("\"x\"")),
      // Evaluation errors of literals in truth positions, and negation.
      forall("f", var("flows"), var("f.lane")),
      not_(exists("f", var("flows"), E::unary(UnaryOp::Negate, gt(var("f.quantity"), lit("1"))))),
      // Aggregations the prepared form computes, and one whose projection holds quantities.
      gt(E::aggregation(AggregateFunction::Avg, var("flows"), std::string("price"),
                        gt(var("flow.quantity"), lit("1"))),
         lit("0")),
      gt(E(E::AggregationComprehension{
             AggregateFunction::Sum,
             "x",
             Box(lit(R"([{"__quantity_value": "1", "__quantity_unit": "kg"}, 2,
                         {"__quantity_value": "500", "__quantity_unit": "g"}])")),
             {},
             Box(lit("true")),
             Box(var("x")),
             std::string("kg")}),
         lit("1.6")),
      // Groups by resource; each condition reads its group's members.
      E::GroupBy{
          "f", Box(var("flows")), Box(gt(var("f.quantity"), lit("0"))), Box(var("f.resource")),
          Box(and_(bin(B::LessThanOrEqual, comprehension(AggregateFunction::Count), lit("3")),
                   gt(comprehension(AggregateFunction::Sum), lit("100"))))},
      // Forty groups of one, with one group of two: past the few groups looked up by a scan.
      E::GroupBy{"f", Box(many_keys()), std::nullopt, Box(var("f")),
                 Box(bin(B::Equal, comprehension(AggregateFunction::Count), lit("1")))},
      // The group key read from an enclosing item: every flow in one group, whose count is
      // known without visiting it; then a count of the graph's entities likewise.
      forall("g", var("flows"),
             E::GroupBy{"f", Box(var("flows")), std::nullopt, Box(var("g.lane")),
                        Box(bin(B::Equal, comprehension(AggregateFunction::Count), lit("5")))}),
      gt(E(E::AggregationComprehension{AggregateFunction::Count, "x", Box(var("entities")), {},
                                       Box(lit("true")), Box(var("x.name")), std::nullopt}),
         lit("2")),
      // Names and ids read as text and compared in place, within one item and across scopes.
      exists("f", var("flows"),
             exists("e", var("entities"),
                    and_(bin(B::Equal, var("f.from_entity"), var("e.id")),
                         bin(B::Equal, var("e.name"), lit(R"("Warehouse")"))))),
      exists("e", var("entities"),
             and_(bin(B::StartsWith, var("e.name"), lit(R"("D")")),
                  bin(B::EndsWith, var("e.namespace"), lit(R"("er")")))),
      forall("r", var("relations"),
             and_(bin(B::Contains, var("r.predicate"), lit(R"("ppl")")),
                  bin(B::NotEqual, mem("r", "id"), var("r.name")))),
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(var("e.namespace")),
                 Box(bin(B::Equal, comprehension(AggregateFunction::Count), lit("2")))},
      // Keyed by an attribute (a number, null, a text or none), the members listed for the
      // condition; a list as the key fails the grouping.
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(var("e.tier")),
                 Box(exists("x", var("e"), bin(B::NotEqual, var("x.name"), lit(R"("Store")"))))},
      E::GroupBy{"f", Box(var("flows")), std::nullopt, Box(var("f.lane")),
                 Box(gt(comprehension(AggregateFunction::Sum), lit("2")))},
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(var("e.tags")), Box(lit("true"))},
      // An enclosing item reaching into an aggregation.
      forall("flow", var("flows"),
             gt(E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt,
                               gt(var("flow.quantity"), lit("7"))),
                lit("1"))),
  };
  for (const E& e : cases) expect_same(g, e);
}

// Where two errors are pending, both roads report the one met first in the order of the steps:
// a group-by filters every item before it reads any key, and EXISTS UNIQUE expands every body
// before it judges any that did not fold. Strict and three-valued outcomes, in that order; the
// pattern "code" matches L and a digit.
TEST(PolicyPrepared, ReportsTheErrorItsStepsMeetFirst) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  auto group_by = [](E collection, E filter, E key) {
    return E(E::GroupBy{"x", Box(std::move(collection)), Box(std::move(filter)), Box(std::move(key)),
                        Box(lit("true"))});
  };
  auto unique = [](E collection, E body) {
    return E::quantifier(Quantifier::ExistsUnique, "x", std::move(collection), std::move(body));
  };
  auto gt = [](E l, E r) { return bin(B::GreaterThan, std::move(l), std::move(r)); };
  const E code_matches = bin(B::Matches, var("x.code"), lit(R"("code")"));
  const std::string not_numeric = "error: Left operand is not numeric";
  const std::string key_of_q1 =
      R"(error: Group key must be a string, number, bool, or null literal, got {"q":1})";
  const struct {
    E expression;
    std::string strict, three_valued;
  } cases[] = {
      // Item 1's key is an object, item 2's filter fails to fold: the filter's error.
      {group_by(lit(R"([{"q":1},{"q":"2"},{}])"), gt(var("x.q"), lit("0")), var("x")),
       not_numeric, not_numeric},
      // The same over the graph's flows: the first has tags [], the third a lane 3.
      {group_by(var("flows"), bin(B::StartsWith, var("x.lane"), lit(R"("L")")), var("x.tags")),
       "error: Left operand is not string", "error: Left operand is not string"},
      // A key that never comes to a literal waits for the filters too.
      {group_by(lit(R"([{"q":1},{"q":"2"}])"), gt(var("x.q"), lit("0")), qty("1", "kg")),
       not_numeric, not_numeric},
      // A filter judged by evaluation fails after the key in strict logic only; in three-valued
      // logic it drops its item and the key's error stands.
      {group_by(lit(R"([{"code":"L1","k":[1]},{"code":5}])"), code_matches, var("x.k")),
       "error: Expected string value",
       "error: Group key must be a string, number, bool, or null literal, got [1]"},
      {group_by(lit(R"([{"code":"L1","p":"code","k":[1]},{"code":"L1","p":"nope"}])"),
                bin(B::Matches, var("x.code"), var("x.p")), var("x.k")),
       "error: Pattern 'nope' not found in namespace 'acme'",
       "error: Pattern 'nope' not found in namespace 'acme'"},
      // With no filter failing, the first key's error; an item filtered out has no key read.
      {group_by(lit(R"([{"q":1},{"q":2}])"), gt(var("x.q"), lit("0")), var("x")), key_of_q1,
       key_of_q1},
      {group_by(lit(R"([{"q":0,"k":[1]},{"q":1,"k":2}])"), gt(var("x.q"), lit("0")), var("x.k")),
       "satisfied T", "satisfied T"},
      // EXISTS UNIQUE: item 1's body is judged with an error (strict only, or in both logics
      // for an unknown pattern), item 2's fails to expand: the expansion's error.
      {unique(lit(R"([{"code":5,"n":1},{"code":"L1","n":"x"}])"),
              and_(code_matches, gt(var("x.n"), lit("0")))),
       not_numeric, not_numeric},
      {unique(lit(R"([{"code":"L1","p":"nope","n":1},{"code":"L1","p":"code","n":"x"}])"),
              and_(bin(B::Matches, var("x.code"), var("x.p")), gt(var("x.n"), lit("0")))),
       not_numeric, not_numeric},
      {unique(var("flows"), and_(gt(var("x.quantity"), qty("1", "kg")),
                                 bin(B::StartsWith, var("x.lane"), lit(R"("L")")))),
       "error: Left operand is not string", "error: Left operand is not string"},
      // With every body expanded, the first judged error; three-valued logic counts L1 alone.
      {unique(lit(R"([{"code":"L1"},{"code":5}])"), code_matches), "error: Expected string value",
       "satisfied T"},
  };
  for (const auto& c : cases) {
    const Policy policy("P", "acme", c.expression);
    for (bool three_valued : {false, true}) {
      g.set_evaluation_mode(three_valued);
      const std::string& expected = three_valued ? c.three_valued : c.strict;
      EXPECT_EQ(outcome_text(evaluate_policy(g, policy)), expected)
          << (three_valued ? "three-valued: " : "strict: ") << c.expression.to_string();
      EXPECT_EQ(outcome_text(evaluate_policy_plain(g, policy)), expected)
          << "plain road, " << (three_valued ? "three-valued: " : "strict: ")
          << c.expression.to_string();
    }
  }
}

// Folds that decide past a null, and negations that fold into constants, per item and once.
TEST(PolicyPrepared, AgreesOnKleeneFoldsAndNegatedConstants) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  auto neg = [](E x) { return E::unary(UnaryOp::Negate, std::move(x)); };
  const char* sides[] = {"x.tier", "x.score", "x.missing", "x.name", "true", "false", "null", "1"};
  for (const char* l : sides) {
    for (const char* r : sides) {
      for (B op : {B::And, B::Or}) {
        auto side = [](const char* s) { return s[0] == 'x' ? var(s) : lit(s); };
        expect_same(g, forall("x", var("entities"), bin(op, side(l), side(r))));
        expect_same(g, exists("x", var("entities"),
                              bin(op, bin(B::GreaterThan, side(l), lit("1")),
                                  bin(B::Equal, side(r), lit(R"("7")")))));
      }
    }
  }
  const E cases[] = {
      forall("f", var("flows"), bin(B::GreaterThan, var("f.quantity"), neg(lit("1")))),
      forall("f", var("flows"), bin(B::LessThan, neg(var("f.quantity")), neg(neg(lit("9"))))),
      forall("f", var("flows"), bin(B::GreaterThan, var("f.quantity"), neg(qty("1", "kg")))),
      exists("f", var("flows"), bin(B::Equal, var("f.lane"), neg(neg(lit("3"))))),
      // In a truth position a negated number is a number, a negated text stays a negation.
      forall("e", var("entities"), neg(var("e.score"))),
      forall("e", var("entities"), or_(neg(neg(var("e.tier"))), lit("true"))),
      forall("f", var("flows"), neg(var("f.quantity"))),
      neg(lit("2")),
      and_(neg(lit("2")), lit("null")),
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(neg(var("e.score"))),
                 Box(lit("true"))},
  };
  for (const E& e : cases) expect_same(g, e);
}

// Casts are rebuilt around their operands and never folded: as tests of quantities, in truth
// positions, nested, over negated quantities, times and aggregations, with failing operands; and
// tests whose operands are such tests, which fold only where both sides came to literals.
TEST(PolicyPrepared, AgreesOnCastsAndTestsOverThem) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  auto cast = [](E operand, std::string target) {
    return E(E::Cast{Box(std::move(operand)), std::move(target)});
  };
  auto neg = [](E x) { return E::unary(UnaryOp::Negate, std::move(x)); };
  const E cases[] = {
      forall("f", var("flows"), bin(B::GreaterThan, cast(var("f.quantity"), "kg"), qty("5", "kg"))),
      exists("f", var("flows"), bin(B::LessThan, qty("1000", "g"), cast(var("f.quantity"), "g"))),
      forall("f", var("flows"), bin(B::GreaterThan, cast(var("f.quantity"), "bogus"), lit("1"))),
      forall("f", var("flows"),
             bin(B::GreaterThanOrEqual, cast(cast(var("f.quantity"), "g"), "kg"), qty("0", "kg"))),
      forall("f", var("flows"),
             bin(B::LessThan, cast(neg(qty("1", "kg")), "g"), cast(var("f.lane"), "m"))),
      forall("e", var("entities"), cast(var("e.tier"), "kg")),
      forall("e", var("entities"), or_(cast(var("e.score"), "g"), not_(cast(lit("true"), "kg")))),
      and_(cast(lit("true"), "kg"), forall("f", var("flows"), lit("true"))),
      forall("f", var("flows"), neg(cast(qty("2", "kg"), "g"))),
      exists("f", var("flows"), bin(B::Equal, cast(E::TimeLiteral{"2024-06-01T00:00:00Z"}, "kg"),
                                    var("f.quantity"))),
      bin(B::GreaterThan,
          cast(E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
               "kg"),
          qty("1", "kg")),
      forall("f", var("flows"),
             bin(B::GreaterThan, cast(bin(B::Plus, lit("1"), lit("2")), "kg"), lit("0"))),
      forall("f", var("flows"),
             bin(B::Equal, bin(B::GreaterThan, var("f.quantity"), qty("1", "kg")), lit("true"))),
      exists("f", var("flows"),
             bin(B::NotEqual, lit("false"),
                 bin(B::LessThan, cast(var("f.quantity"), "g"), qty("2", "kg")))),
      forall("f", var("flows"),
             bin(B::Equal, bin(B::Matches, var("f.lane"), lit(R"("x")")),
                 bin(B::Plus, var("f.quantity"), lit("1")))),
      forall("f", var("flows"),
             bin(B::GreaterThan, bin(B::Plus, var("f.quantity"), qty("1", "kg")),
                 bin(B::LessThan, lit("1"), lit(R"("a")")))),
      forall("f", var("flows"),
             bin(B::Equal, not_(bin(B::GreaterThan, var("f.quantity"), qty("1", "kg"))),
                 lit("true"))),
      forall("f", var("flows"),
             bin(B::LessThan, neg(cast(var("f.quantity"), "g")), neg(qty("0", "g")))),
      exists("f", var("flows"), bin(B::Equal, neg(var("f.lane")), neg(neg(var("f.quantity"))))),
      forall("e", var("entities"), bin(B::GreaterThan, neg(var("e.score")), neg(var("e.name")))),
      forall("f", var("flows"),
             bin(B::Equal, and_(bin(B::GreaterThan, var("f.quantity"), qty("1", "kg")), lit("true")),
                 lit("true"))),
      exists("f", var("flows"),
             bin(B::NotEqual,
                 or_(lit("false"), or_(bin(B::Matches, var("f.lane"), lit(R"("x")")), lit("null"))),
                 lit("false"))),
      // Group keys that expansion leaves as trees, and ones it folds to literals.
      E::GroupBy{"f", Box(var("flows")), std::nullopt,
                 Box(bin(B::GreaterThan, var("f.quantity"), qty("1", "kg"))), Box(lit("true"))},
      E::GroupBy{"f", Box(var("flows")), Box(bin(B::Equal, var("f.lane"), lit("0"))),
                 Box(cast(var("f.quantity"), "kg")), Box(lit("true"))},
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(var("nobody")), Box(lit("true"))},
      E::GroupBy{"e", Box(var("entities")), std::nullopt,
                 Box(and_(bin(B::Equal, neg(var("e.tier")), lit("-1")), lit("true"))),
                 Box(bin(B::GreaterThan,
                         E(E::AggregationComprehension{AggregateFunction::Count, "x", Box(var("e")),
                                                       {}, Box(lit("true")), Box(var("x")),
                                                       std::nullopt}),
                         lit("1")))},
  };
  for (const E& e : cases) expect_same(g, e);
}

// Comprehensions over a time window (items stamped before it, after it, or not at all), with
// projections that come to quantities or to no literal, and aggregations whose parts read the
// items of enclosing scopes.
TEST(PolicyPrepared, AgreesOnWindowsProjectionsAndEnclosingItems) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  using F = AggregateFunction;
  auto comp = [](F f, E collection, std::optional<WindowSpec> window, E predicate, E projection,
                 std::optional<std::string> target = std::nullopt) {
    return E(E::AggregationComprehension{f, "x", Box(std::move(collection)), std::move(window),
                                         Box(std::move(predicate)), Box(std::move(projection)),
                                         std::move(target)});
  };
  const E stamped = lit(R"([{"timestamp": "2999-01-01T00:00:00Z", "v": 1},
                            {"timestamp": "2000-01-01T00:00:00Z", "v": 2},
                            {"created_at": "2999-01-01T00:00:00Z", "v": 4},
                            {"timestamp": null, "created_at": "2999-01-01T00:00:00Z", "v": 8},
                            {"timestamp": "not a time", "v": 16}])");
  const WindowSpec day{1, "DAYS"};
  const E cases[] = {
      bin(B::Equal, comp(F::Sum, stamped, day, lit("true"), var("x.v")), lit("5")),
      bin(B::Equal, comp(F::Count, var("flows"), day, lit("true"), var("x")), lit("0")),
      bin(B::Equal, comp(F::Count, var("flows"), WindowSpec{1, "weeks"}, lit("true"), var("x")),
          lit("0")),
      // A collection that cannot be read fails before a window that cannot be.
      bin(B::Equal, comp(F::Count, var("nowhere"), WindowSpec{1, "weeks"}, lit("true"), var("x")),
          lit("0")),
      bin(B::Equal, comp(F::Count, lit("7"), WindowSpec{1, "weeks"}, lit("true"), var("x")),
          lit("0")),
      // Quantity projections, converted to the target each from its own unit, or taken as they
      // are without one; a projection that expansion leaves as a tree fails the aggregation.
      bin(B::GreaterThan, comp(F::Sum, var("flows"), std::nullopt, lit("true"), qty("500", "g"), "kg"),
          lit("2")),
      bin(B::GreaterThan,
          comp(F::Max, var("flows"), std::nullopt, lit("true"),
               E::unary(UnaryOp::Negate, qty("2", "kg")), std::nullopt),
          lit("-3")),
      bin(B::Equal, comp(F::Avg, var("flows"), std::nullopt, lit("true"), var("x.quantity"), "g"),
          lit("0")),
      bin(B::Equal, comp(F::Sum, var("flows"), std::nullopt, lit("true"), qty("1", "zz"), "kg"),
          lit("0")),
      bin(B::Equal, comp(F::Sum, var("flows"), std::nullopt, lit("true"), qty("1", "kg"), "zz"),
          lit("0")),
      bin(B::Equal,
          comp(F::Count, var("flows"), std::nullopt, lit("true"),
               bin(B::Plus, var("x.quantity"), lit("1"))),
          lit("5")),
      bin(B::Equal,
          comp(F::Min, lit(R"([{"__quantity_value": 3}, {"__quantity_value": "x"}, 1])"),
               std::nullopt, lit("true"), var("x"), "kg"),
          lit("1")),
      // Filters, predicates and projections that read an enclosing item, also past a scope of
      // the same name that a simple aggregation's item does not hide.
      exists("flow", var("flows"),
             bin(B::Equal,
                 E::aggregation(F::Sum, var("flows"), std::string("quantity"),
                                bin(B::Equal, var("flow.resource"), lit(R"("none")"))),
                 lit("0"))),
      forall("e", var("entities"),
             bin(B::GreaterThanOrEqual,
                 comp(F::Count, var("flows"), std::nullopt,
                      bin(B::Equal, var("x.from_entity"), var("e.id")), var("e.name")),
                 lit("0"))),
      exists("g", var("flows"),
             bin(B::Equal,
                 comp(F::Sum, var("flows"), std::nullopt, lit("true"),
                      cast(var("g.quantity"), "kg")),
                 lit("0"))),
      forall("f", var("flows"),
             bin(B::GreaterThan,
                 E::aggregation(F::Count, var("entities"), std::nullopt,
                                exists("y", var("flows"),
                                       bin(B::Equal, var("y.lane"), var("f.lane")))),
                 lit("0"))),
  };
  for (const E& e : cases) expect_same(g, e);
}

// A window over graph elements reads their stamps as attributes: each stamp below goes on an
// entity, a resource, a flow and an instance, with the value `v` that a sum of the kept items
// adds up. Kept: a stamp in the future, under "created_at" alone, with a blank or lower-case
// separator, a fraction or an offset; dropped: before the window, a null "timestamp" beside a
// good "created_at", no time, not a text, no stamp.
TEST(PolicyPrepared, WindowsReadTheStampsOfGraphElements) {
  const std::pair<const char*, const char*> stamps[] = {
      {"timestamp", R"("2999-01-01T00:00:00Z")"},       {"timestamp", R"("2000-01-01T00:00:00Z")"},
      {"created_at", R"("2999-01-01T00:00:00Z")"},      {"timestamp", "null"},
      {"timestamp", R"("not a time")"},                 {"timestamp", "12345"},
      {"stamp", R"("2999-01-01T00:00:00Z")"},           {"timestamp", R"("2999-01-01 00:00:00+01:00")"},
      {"timestamp", R"("2999-01-01t00:00:00.250-02:30")"}, {"created_at", R"("2000-01-01T00:00:00Z")"},
  };
  graph::Graph g;
  model::Resource base("Base", unit("kg"), "acme");
  model::Entity hub("Hub", "acme");
  ASSERT_TRUE(g.add_resource(base));
  ASSERT_TRUE(g.add_entity(hub));
  for (std::size_t i = 0; i < std::size(stamps); ++i) {
    const auto v = json::Value(std::uint64_t{1} << i);
    auto stamped = [&](auto& element) {
      element.set_attribute(stamps[i].first, J(stamps[i].second));
      element.set_attribute("v", v);
      if (i == 3) element.set_attribute("created_at", J(R"("2999-01-01T00:00:00Z")"));
    };
    // Appended, not concatenated: GCC 12 warns of an overlapping copy in "E" + std::string.
    std::string entity_name = "E";
    entity_name += std::to_string(i);
    std::string resource_name = "R";
    resource_name += std::to_string(i);
    model::Entity e(entity_name, "acme");
    model::Resource r(resource_name, unit("kg"), "acme");
    model::Flow f(base.id, hub.id, hub.id, support::Decimal::from_int(1));
    model::ResourceInstance instance(base.id, hub.id, "acme");
    stamped(e);
    stamped(r);
    stamped(f);
    stamped(instance);
    ASSERT_TRUE(g.add_entity(e));
    ASSERT_TRUE(g.add_resource(r));
    ASSERT_TRUE(g.add_flow(f));
    ASSERT_TRUE(g.add_instance(instance));
  }
  using F = AggregateFunction;
  auto windowed = [](F f, E collection, E projection) {
    return E(E::AggregationComprehension{f, "x", Box(std::move(collection)), WindowSpec{1, "days"},
                                         Box(lit("true")), Box(std::move(projection)),
                                         std::nullopt});
  };
  const std::string kept = "389";  // 1 + 4 + 128 + 256
  for (const char* c : {"flows", "entities", "resources", "instances"}) {
    const E sum = windowed(F::Sum, var(c), var("x.v"));
    expect_same(g, bin(BinaryOp::Equal, sum, lit(kept)));
    const Policy policy("P", "acme", bin(BinaryOp::Equal, sum, lit(kept)));
    EXPECT_EQ(outcome_text(evaluate_policy(g, policy)), "satisfied T") << c;
  }
  const E cases[] = {
      // Relations carry no attributes: nothing is stamped.
      bin(BinaryOp::Equal, windowed(F::Count, var("relations"), var("x")), lit("0")),
      // The members of a group, and the items of a list the condition reads.
      E::GroupBy{"e", Box(var("entities")), std::nullopt, Box(var("e.namespace")),
                 Box(bin(BinaryOp::Equal, windowed(F::Sum, var("e"), var("x.v")), lit(kept)))},
      forall("e", var("entities"),
             bin(BinaryOp::LessThanOrEqual,
                 windowed(F::Count, lit(R"([{"timestamp": "2999-01-01T00:00:00Z"}, {}])"), var("x")),
                 lit("1"))),
  };
  for (const E& e : cases) expect_same(g, e);
}

// Tests and casts over FORALL and EXISTS, which expansion leaves as the chain of their bodies;
// trees deeper than the prepared form takes; and operand boxes left empty by a move.
TEST(PolicyPrepared, AgreesOnTestsOverQuantifiersAndDeepOrHollowTrees) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  const E over_flows = forall("f", var("flows"), bin(B::GreaterThan, var("f.quantity"), qty("1", "kg")));
  const E some_flow = exists("f", var("flows"), bin(B::Matches, var("f.lane"), lit(R"("x")")));
  E sum = var("f.quantity");
  for (int i = 0; i < 300; ++i) sum = bin(B::Plus, std::move(sum), lit("1"));
  E moved = and_(lit("true"), lit("true"));
  E taken = std::move(moved);
  (void)taken;
  const E cases[] = {
      bin(B::Equal, over_flows, lit("true")),
      bin(B::NotEqual, lit("false"), some_flow),
      cast(over_flows, "kg"),
      bin(B::GreaterThan, cast(exists("f", lit("[]"), lit("true")), "kg"), lit("0")),
      not_(bin(B::Equal, some_flow, over_flows)),
      E::GroupBy{"e", Box(var("entities")), std::nullopt,
                 Box(exists("x", var("flows"), bin(B::Equal, var("x.from_entity"), var("e.id")))),
                 Box(lit("true"))},
      exists("f", var("flows"), bin(B::GreaterThan, sum, lit("0"))),
      forall("f", var("flows"), bin(B::GreaterThan, sum, qty("1", "kg"))),
      moved,
      forall("f", var("flows"), or_(moved, bin(B::GreaterThan, var("f.quantity"), lit("0")))),
  };
  for (const E& e : cases) expect_same(g, e);
}

// A scope with a part left empty (only a moved-from tree has one), which expansion cannot take:
// an empty collection is no variable or array, an empty body or key reads as null.
TEST(PolicyPrepared, ScopesWithAnEmptyPartFailOrReadNull) {
  graph::Graph g = generator_world();
  E moved = forall("f", var("flows"), lit("true"));
  E taken = std::move(moved);
  (void)taken;
  const std::pair<E, std::vector<std::string>> cases[] = {
      {moved,
       {"error: Collection expression must be a variable or array literal",
        "error: Collection expression must be a variable or array literal"}},
      {E::Quantifier{Quantifier::Exists, "f", Box(var("flows")), Box()},
       {"error: Expected boolean literal, got: null",
        "unsatisfied N | Policy 'P' evaluation is UNKNOWN (NULL)"}},
      {E::GroupBy{"f", Box(var("flows")), std::nullopt, Box(), Box(lit("true"))},
       {"satisfied T", "satisfied T"}},
  };
  for (const auto& [e, outcomes] : cases) {
    const Policy policy("P", "acme", e);
    for (bool three_valued : {false, true}) {
      g.set_evaluation_mode(three_valued);
      EXPECT_EQ(outcome_text(evaluate_policy(g, policy)), outcomes[three_valued ? 1 : 0])
          << e.to_string();
    }
  }
}

// Quantity, time and interval literals and names no scope binds are left as they are by
// expansion: in truth positions, under NOT and negation, in logic, as test operands and filters.
TEST(PolicyPrepared, AgreesOnLeavesExpansionKeeps) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  const E time = E::TimeLiteral{"2024-06-01T00:00:00Z"};
  const E interval = E::IntervalLiteral{"2024-01-01T00:00:00Z", "bad"};
  const E cases[] = {
      qty("5", "kg"),
      forall("f", var("flows"), time),
      forall("f", var("flows"), or_(lit("true"), interval)),
      forall("f", var("flows"), not_(var("nobody"))),
      forall("f", var("flows"), E::unary(UnaryOp::Negate, qty("5", "kg"))),
      exists("f", var("flows"), mem("Warehouse", "tags")),
      forall("f", var("flows"), bin(B::HasRole, mem("f", "from_entity"), var("g.role"))),
      forall("e", var("entities"), bin(B::Equal, var("e.name"), mem("Warehouse", "name"))),
      and_(var("undeclared"), forall("f", var("flows"), lit("false"))),
      bin(B::GreaterThan,
          E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt,
                         var("threshold")),
          lit("0")),
  };
  for (const E& e : cases) expect_same(g, e);
}

// A body of one comparison between a member of the item and a literal, or two members, is decided
// in place; every collection, member kind (fixed field, attribute of each JSON kind, missing) and
// operator must come out as the plain road has it, errors included; so must what a comprehension
// totals of such members.
TEST(PolicyPrepared, AgreesOnOneComparisonBodiesOverEveryCollection) {
  graph::Graph g = generator_world();
  using B = BinaryOp;
  const char* collections[] = {"flows", "entities", "resources", "instances", "relations"};
  const char* keys[] = {"quantity", "id",    "name", "namespace", "tier",   "score",  "tags",
                        "roles",    "grade", "lane", "price",     "serial", "missing"};
  const B ops[] = {B::Equal,    B::NotEqual,   B::GreaterThan, B::GreaterThanOrEqual,
                   B::LessThan, B::StartsWith, B::Contains,    B::Matches};
  const char* literals[] = {"0", "2", "-4", "1.5", R"("7")", R"("")", R"("Wa")", "null", "[]"};
  for (const char* c : collections) {
    for (const char* k : keys) {
      const std::string member = std::string("x.") + k;
      for (B op : ops) {
        for (const char* l : literals) {
          expect_same(g, forall("x", var(c), bin(op, var(member), lit(l))));
          expect_same(g, exists("x", var(c), bin(op, lit(l), var(member))));
        }
        expect_same(g, bin(B::Equal,
                           E(E::AggregationComprehension{AggregateFunction::Sum, "x", Box(var(c)),
                                                         {}, Box(bin(op, var(member), lit("0"))),
                                                         Box(var("x.score")), std::nullopt}),
                           lit("-2.5")));
        expect_same(g, exists("x", var(c), bin(op, var(member), var("x.score"))));
        for (auto f : {AggregateFunction::Count, AggregateFunction::Sum, AggregateFunction::Min}) {
          for (const char* total : {"0", "1", "2", "-4", "-2.5", "1.5"}) {  // near the world's totals
            expect_same(g, bin(B::Equal,
                               E(E::AggregationComprehension{f, "x", Box(var(c)), {},
                                                             Box(bin(op, var(member), lit("2"))),
                                                             Box(var(member)), std::nullopt}),
                               lit(total)));
          }
        }
      }
    }
  }
}

// Whole numbers skip the text round trip; the decimal must be the one the text gives.
TEST(PolicyPrepared, NumbersReadAsTheirShortestText) {
  std::vector<double> values = {1,   -1,   60,  1e15, -4503599627370497.0, 9007199254740991.0,
                                0.5, -0.0, 0.0, 1e20, 9007199254740992.0,  123.25};
  std::mt19937_64 engine(5);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(static_cast<double>(static_cast<std::int64_t>(engine() >> (11 + i % 40))) *
                     (i % 2 ? 1 : -1));
  }
  for (double x : values) {
    auto fast = read_number_or_text(json::Value(x));
    auto text = support::Decimal::parse(support::double_plain_text(x));
    ASSERT_TRUE(fast && *fast && text) << x;
    EXPECT_TRUE(**fast == *text && (*fast)->to_string() == text->to_string()) << x;
  }
}

// Totals kept as whole numbers while they can be come to what adding each value as a decimal
// gives: zeros and their signs, fractions and large values after whole ones, overflow, averages.
TEST(PolicyPrepared, WholeNumberTotalsMatchDecimalOnes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> sequences = {
      {},
      {1, 2, 3},
      {-5, 5},
      {-5, 5, -0.0},
      {-5, 5, 0.0, 3},
      {1, 0.5, 2},
      {0.1, 0.2, 7, -7},
      {9007199254740991.0, 9007199254740991.0, -1},
      {1e20, 1, -1e20},
      {3, 7.9e28, 7.9e28, 1},
      {4, inf, 2},
  };
  auto text = [](const std::expected<json::Value, EngineError>& r) {
    return r ? json::to_string(*r) : "error: " + r.error().message();
  };
  for (AggregateFunction f : {AggregateFunction::Sum, AggregateFunction::Avg,
                              AggregateFunction::Min, AggregateFunction::Max}) {
    for (const auto& values : sequences) {
      Reducer fast(f);
      Reducer decimal(f);
      for (double x : values) {
        auto added = fast.add_number(x);
        auto d = read_number(x);
        EXPECT_EQ(added.has_value(), d.has_value()) << x;
        if (d) decimal.add(*d);
      }
      for (bool empty_sum_is_zero : {false, true}) {
        EXPECT_EQ(text(fast.result(empty_sum_is_zero)), text(decimal.result(empty_sum_is_zero)))
            << name(f) << " of " << values.size() << " values, starting "
            << (values.empty() ? 0.0 : values[0]);
      }
    }
  }
}

// A body deeper than the prepared form takes is rebuilt on a stack of its own past that depth;
// on a small thread stack, as an embedding application might run it, nothing recurses per level.
TEST(PolicyPrepared, DeepBodiesOnASmallStack) {
  std::function<void()> body = [] {
    graph::Graph g = generator_world();
    const E positive = bin(BinaryOp::GreaterThan, var("f.quantity"), lit("0"));
    E left = positive;   // a long left-nested chain, the form the parser gives
    E right = positive;  // nested on the right
    E negated = positive;
    for (int i = 0; i < 2000; ++i) {
      left = and_(std::move(left), i % 2 ? lit("true") : not_(positive));
      right = or_(i % 2 ? lit("false") : positive, std::move(right));
      negated = not_(std::move(negated));
    }
    for (E* deep : {&left, &right, &negated}) {
      expect_same(g, forall("f", var("flows"), std::move(*deep)));
    }
  };
  on_small_stack(body);
}

// Seven nested scopes over ten flows: ten million bodies, with no body or chain built.
Expression nested_forall(int levels) {
  const auto name = [](int i) { return std::string("f").append(std::to_string(i)); };
  E body = lit("true");
  for (int i = levels; i >= 1; --i) {
    body = and_(bin(BinaryOp::GreaterThan, var(name(i).append(".quantity")), lit("0")), std::move(body));
  }
  for (int i = levels; i >= 1; --i) body = forall(name(i), var("flows"), std::move(body));
  return body;
}

TEST(PolicyPrepared, NestedScopesRunInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  const int levels = 5;  // the sanitizer reserves more address space than any limit allows
#else
  const int levels = 7;
#endif
  graph::Graph g;
  model::Entity a("A", "acme");
  model::Resource r("R", unit("kg"), "acme");
  ASSERT_TRUE(g.add_entity(a));
  ASSERT_TRUE(g.add_resource(r));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(g.add_flow(model::Flow(r.id, a.id, a.id, support::Decimal::from_int(i + 1))));
  }
  const Policy policy("Nested", "acme", nested_forall(levels));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{2UL << 30, 2UL << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
#endif
    auto result = evaluate_policy(g, policy);
    _exit(result && result->is_satisfied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tev::policy
