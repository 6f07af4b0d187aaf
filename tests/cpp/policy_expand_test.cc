/*
 * Exercises how policy expressions are expanded against a graph: collections become JSON items, a
 * bound variable is substituted into a tree, quantifiers and group-bys are unrolled over those
 * items, and literal subexpressions are folded. Aggregations are tested both as simple reductions
 * over one field and as comprehensions with a predicate, a projection, unit conversion and a time
 * window. Small helpers flatten each result or error into one string, so every table row states
 * its expected outcome as plain text. SmallWorld, from the shared test utilities, supplies a graph
 * of flows, entities and a resource.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "policy/aggregation.h"
#include "policy/folding.h"
#include "reference/expansion.h"
#include "policy_test_util.h"

namespace tev::policy {
namespace {

using namespace testing;

// Returns the expanded tree's text, or the error message prefixed with "error: ", so a case can
// expect success or failure with one string compare.
std::string expanded(const E& e, const graph::Graph& g) {
  auto out = expand_expression(e, g);
  return out ? out->to_string() : "error: " + out.error().message();
}

// Each collection turns graph objects into JSON objects whose keys print sorted. The fixture first
// gains a role, a relation and an instance so that every collection has an item to check.
TEST(PolicyCollections, ItemsOfEachCollection) {
  SmallWorld w;
  model::Role buyer("Buyer", "acme");
  ASSERT_TRUE(w.g.add_role(buyer));
  model::Relation rel("Supplies", "acme", buyer.id, "supplies", ConceptId::random(), w.small.id);
  ASSERT_TRUE(w.g.add_relation(rel));
  model::ResourceInstance inst(w.widget.id, w.store.id, "acme");
  // The instance's own entity field wins over an attribute of the same name: the expected JSON
  // shows the store's id, not "shadowed". The unrelated attribute lot is kept.
  inst.set_attribute("entity", json::Value("shadowed"));
  inst.set_attribute("lot", json::Value(std::uint64_t{4}));
  ASSERT_TRUE(w.g.add_instance(inst));

  auto flows = collection_items(var("flows"), w.g);
  ASSERT_TRUE(flows);
  ASSERT_EQ(flows->size(), 2u);
  // A flow item carries its id, both endpoint entities and the resource. Its quantity is a decimal
  // number, while its priority and timestamp are strings.
  EXPECT_EQ(json::to_string((*flows)[0]),
            R"({"from_entity":")" + w.warehouse.id.to_string() + R"(","id":")" +
                w.small.id.to_string() + R"(","priority":"7","quantity":10.0,"resource":")" +
                w.widget.id.to_string() + R"(","timestamp":"2024-01-01T00:00:00Z","to_entity":")" +
                w.store.id.to_string() + R"("})");
  auto entities = collection_items(var("entities"), w.g);
  ASSERT_TRUE(entities);
  EXPECT_EQ(json::to_string((*entities)[0]), R"({"active":true,"capacity":1,"id":")" +
                                                 w.warehouse.id.to_string() +
                                                 R"(","name":"Warehouse","namespace":"acme"})");
  auto resources = collection_items(var("resources"), w.g);
  ASSERT_TRUE(resources);
  // A resource carries its unit as the unit's own JSON and its attributes, such as grade, as
  // top-level keys.
  EXPECT_EQ(*(*resources)[0].find("unit"), w.widget.unit.to_json());
  EXPECT_EQ(*(*resources)[0].find("grade"), json::Value("A"));
  auto instances = collection_items(var("instances"), w.g);
  ASSERT_TRUE(instances);
  EXPECT_EQ(json::to_string((*instances)[0]),
            R"({"entity":")" + w.store.id.to_string() + R"(","id":")" + inst.id.to_string() +
                R"(","lot":4,"resource":")" + w.widget.id.to_string() + R"("})");
  // The subject role appears by its name rather than its id, and via holds the id given as the
  // relation's last argument.
  auto relations = collection_items(var("relations"), w.g);
  ASSERT_TRUE(relations);
  // The object role is unknown to the graph, so it is left out.
  EXPECT_EQ(json::to_string((*relations)[0]),
            R"({"id":")" + rel.id.to_string() +
                R"(","name":"Supplies","predicate":"supplies","subject_role":"Buyer","via":")" +
                w.small.id.to_string() + R"("})");

  // An array literal is its own collection, whatever its element types, with no graph lookup.
  auto array = collection_items(lit(R"([1,"x",null])"), w.g);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size(), 3u);

  // Collection names match exactly, so the capitalised Flows fails, and roles is no collection
  // even though the graph holds a role. Object literals and member expressions share one rejection
  // message.
  const std::vector<std::pair<E, std::string>> errors = {
      {var("Flows"), "Unknown collection: Flows"},
      {var("roles"), "Unknown collection: roles"},
      {lit(R"({"a":1})"), "Collection expression must be a variable or array literal"},
      {mem("x", "flows"), "Collection expression must be a variable or array literal"},
  };
  for (const auto& [c, message] : errors) {
    auto r = collection_items(c, w.g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

// The text after "flow." is read as one key, so the literal key "meta.id" wins over the nested
// path. A missing key becomes null.
TEST(PolicyExpand, Substitution) {
  const json::Value item = J(R"({"meta.id":"k","meta":{"id":"nested"},"q":5})");
  // A quantifier or comprehension that rebinds flow still has its collection substituted, since
  // that is read in the outer scope, but its body is left alone. Binding another name, such as g,
  // lets the body's flow.q become 5.
  const std::vector<std::pair<E, std::string>> cases = {
      {var("flow"), R"({"meta":{"id":"nested"},"meta.id":"k","q":5})"},
      {var("flow.meta.id"), R"("k")"},  // one key, not a path
      {var("flow.missing"), "null"},
      {var("flows"), "flows"},  // a longer name is not the variable
      {var("flowx.q"), "flowx.q"},
      {mem("flow", "q"), "5"},
      {mem("other", "q"), "other.q"},
      {cast(var("flow.q"), "kg"), R"(5 as "kg")"},
      // An inner quantifier over the same name keeps its own binding, but not its collection.
      {forall("flow", var("flow.q"), bin(BinaryOp::GreaterThan, var("flow.q"), lit("1"))),
       "ForAll(flow in 5: (flow.q > 1))"},
      {forall("g", var("flows"), bin(BinaryOp::GreaterThan, var("flow.q"), var("g.q"))),
       "ForAll(g in flows: (5 > g.q))"},
      // So does an aggregation comprehension, whose collection is still the outer one's.
      {E(E::AggregationComprehension{AggregateFunction::Sum, "flow", var("flow.q"), std::nullopt,
                                     lit("true"), var("flow.q"), std::nullopt}),
       "SUM(flow in 5: flow.q)"},
      {E(E::AggregationComprehension{AggregateFunction::Sum, "g", var("flows"), std::nullopt,
                                     lit("true"), var("flow.q"), std::nullopt}),
       "SUM(g in flows: 5)"},
      {E(E::GroupBy{"flow", var("flow.q"), lit("true"), var("flow.q"), var("flow.q")}),
       "group_by(flow in 5 WHERE true: flow.q) { flow.q }"},
  };
  for (const auto& [e, expected] : cases) {
    EXPECT_EQ(substitute_variable(e, "flow", item).to_string(), expected) << e.to_string();
  }
  // A non-object item yields null members.
  EXPECT_EQ(substitute_variable(var("x.a"), "x", J("[1]")).to_string(), "null");
}

// COUNT over x. Inside a group-by condition, x stands for the current group as an array, so this
// counts the group's members.
E count_x() {
  return E::aggregation(AggregateFunction::Count, var("x"), std::nullopt, std::nullopt);
}
// True for a group of at least n members. For example, count_at_least(2) passes both groups of the
// key-merging case below, each of size 2.
E count_at_least(int n) {
  return bin(BinaryOp::GreaterThanOrEqual, count_x(), lit(std::to_string(n)));
}
// Builds a group-by that binds v over a literal array, keys each item by its k member and tests
// condition once per group. A given filter is boxed to fit the node's optional field.
E group(std::string v, std::string_view items, std::optional<E> filter, E condition) {
  std::optional<Box> f;
  if (filter) f = Box(std::move(*filter));
  return E::GroupBy{v, lit(items), std::move(f), var(v + ".k"), std::move(condition)};
}

// Expansion also folds operators over literals. AND and OR follow Kleene logic with null, and
// arithmetic with null gives null. Equality holds for 1 and 1.0 but not for [1] and [1.0], and a
// string is simply unequal to a number. Plus over two numbers, MATCHES, NOT and casts are kept as
// written, although a cast's operand is still expanded.
TEST(PolicyExpand, QuantifiersAndFolding) {
  SmallWorld w;
  // Holds no flows, so quantifiers and group-bys over it see zero items.
  graph::Graph empty;
  auto gt = [](E l, E r) { return bin(BinaryOp::GreaterThan, std::move(l), std::move(r)); };
  // Holds for both fixture flows, which makes ForAll true and ExistsUnique false.
  const E positive = gt(var("f.quantity"), lit("0"));
  struct Case {
    E e;
    const graph::Graph* g;
    std::string expected;
  };
  // On the empty graph, quantifiers take their vacuous values, and a group-by with no groups is
  // true despite its false condition. Over the fixture's two flows, a quantifier unrolls into a
  // left-nested chain seeded with true for ForAll or false for Exists, one operand per item, and
  // the chain is left unfolded. ExistsUnique is decided outright: only one flow exceeds 100, so it
  // is true. A body that stays non-literal makes ExistsUnique fail.
  const std::vector<Case> cases = {
      {forall("f", var("flows"), positive), &empty, "true"},
      {exists("f", var("flows"), positive), &empty, "false"},
      {E::quantifier(Quantifier::ExistsUnique, "f", var("flows"), positive), &empty, "false"},
      {E(E::GroupBy{"f", var("flows"), std::nullopt, var("f.id"), lit("false")}), &empty, "true"},
      {forall("f", var("flows"), positive), &w.g, "((true AND true) AND true)"},
      {exists("f", var("flows"), gt(var("f.quantity"), lit("100"))), &w.g,
       "((false OR false) OR true)"},
      {E::quantifier(Quantifier::ExistsUnique, "f", var("flows"),
                     gt(var("f.quantity"), lit("100"))),
       &w.g, "true"},
      {E::quantifier(Quantifier::ExistsUnique, "f", var("flows"), positive), &w.g, "false"},
      // Bodies that are not literals stay in the chain; ExistsUnique judges them by evaluating.
      {forall("x", lit("[1]"), var("y")), &w.g, "(true AND y)"},
      {E::quantifier(Quantifier::ExistsUnique, "x", lit("[1]"), var("y")), &w.g,
       "error: Cannot evaluate unexpanded variable: y"},
      // Nested quantifiers over an array held by the outer item.
      {forall("o", lit(R"([{"kids":[1,2]}])"), exists("k", var("o.kids"), gt(var("k"), lit("1")))),
       &w.g, "(true AND ((false OR false) OR true))"},
      // Missing keys and nulls fold to null.
      {forall("x", lit(R"([{}])"), gt(var("x.amount"), lit("5"))), &w.g, "(true AND null)"},
      // AND and OR over null fold as Kleene's logic decides them: the other operand decides
      // when it can, else null (was null whatever the other operand).
      {and_(lit("false"), lit("null")), &w.g, "false"},
      {and_(lit("null"), lit("false")), &w.g, "false"},
      {or_(lit("null"), lit("true")), &w.g, "true"},
      {or_(lit("true"), lit("null")), &w.g, "true"},
      {and_(lit("true"), lit("null")), &w.g, "null"},
      {or_(lit("null"), lit("false")), &w.g, "null"},
      {and_(lit("null"), lit("null")), &w.g, "null"},
      {or_(lit("null"), lit("\"x\"")), &w.g, "null"},  // no type error past a null
      {exists("x", lit(R"([{"b":1}])"),
              or_(gt(var("x.a"), lit("1")), bin(BinaryOp::Equal, var("x.b"), lit("1")))),
       &w.g, "(false OR true)"},
      {bin(BinaryOp::Plus, lit("null"), lit("1")), &w.g, "null"},
      {bin(BinaryOp::Equal, lit("1"), lit("1.0")), &w.g, "true"},
      {bin(BinaryOp::Equal, lit("[1]"), lit("[1.0]")), &w.g, "false"},
      {bin(BinaryOp::Equal, lit("\"5\""), lit("5")), &w.g, "false"},
      {bin(BinaryOp::NotEqual, lit("\"5\""), lit("5")), &w.g, "true"},
      {bin(BinaryOp::LessThanOrEqual, lit("2"), lit("2.5")), &w.g, "true"},
      {bin(BinaryOp::Contains, lit("\"abc\""), lit("\"b\"")), &w.g, "true"},
      {bin(BinaryOp::StartsWith, lit("\"abc\""), lit("\"B\"")), &w.g, "false"},
      {bin(BinaryOp::EndsWith, lit("\"abc\""), lit("\"bc\"")), &w.g, "true"},
      {bin(BinaryOp::Plus, lit("3"), lit("4")), &w.g, "(3 + 4)"},
      {bin(BinaryOp::Matches, lit("\"a\""), lit("\"p\"")), &w.g, R"(("a" MATCHES "p"))"},
      {not_(lit("true")), &w.g, "NOT true"},
      {or_(and_(lit("true"), lit("false")), lit("true")), &w.g, "true"},
      {bin(BinaryOp::GreaterThan, var("a"), lit("1")), &w.g, "(a > 1)"},
      // A cast is entered but not folded.
      {cast(forall("f", var("flows"), positive), "kg"), &w.g,
       R"(((true AND true) AND true) as "kg")"},
      {cast(E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
            "kg"),
       &w.g, R"(2 as "kg")"},
      // Group-by: the key "1" and the number 1 fall into one group, and so do null and "null";
      // the condition sees the group as an array.
      {group("x", R"([{"k":"1"},{"k":1},{"k":null},{"k":"null"}])", std::nullopt,
             count_at_least(2)),
       &w.g, "true"},
      {group("x", R"([{"k":"1"},{"k":2}])", std::nullopt, count_at_least(2)), &w.g, "false"},
      // The filter keeps only items whose filter is literally true.
      {group("x", R"([{"k":1,"v":1},{"k":1,"v":5},{"k":2,"v":5}])",
             bin(BinaryOp::GreaterThan, var("x.v"), lit("2")),
             bin(BinaryOp::Equal, count_x(), lit("1"))),
       &w.g, "true"},
      {group("x", R"([{"k":1,"v":1},{"k":1,"v":5},{"k":2,"v":5}])", std::nullopt,
             bin(BinaryOp::Equal, count_x(), lit("1"))),
       &w.g, "false"},
      // Truth tests read a nested quantifier's unfolded chain and NOT over literals by value;
      // a null or a leaf that is no boolean literal is not true.
      {group("x", R"([{"k":1}])", std::nullopt, exists("m", var("x"), lit("true"))), &w.g, "true"},
      {group("x", R"([{"k":1}])", std::nullopt, exists("m", var("x"), lit("false"))), &w.g,
       "false"},
      {group("x", R"([{"k":1,"v":1},{"k":2,"v":5}])", not_(gt(var("x.v"), lit("2"))),
             bin(BinaryOp::Equal, count_x(), lit("1"))),
       &w.g, "true"},
      {E::quantifier(Quantifier::ExistsUnique, "o", lit(R"([{"kids":[1,2]},{"kids":[0]}])"),
                     forall("k", var("o.kids"), gt(var("k"), lit("0")))),
       &w.g, "true"},
      {E::quantifier(Quantifier::ExistsUnique, "o", lit(R"([{"kids":[1,2]},{"kids":[3]}])"),
                     forall("k", var("o.kids"), gt(var("k"), lit("0")))),
       &w.g, "false"},
      {E::quantifier(Quantifier::ExistsUnique, "o", lit(R"([{"kids":[{}]}])"),
                     forall("k", var("o.kids"), gt(var("k.v"), lit("0")))),
       &w.g, "false"},
      {E::quantifier(Quantifier::ExistsUnique, "o", lit(R"([{"kids":[1]}])"),
                     forall("k", var("o.kids"), var("k"))),
       &w.g, "false"},
  };
  // Group keys merge "1" with 1 and null with "null", and every group must satisfy the condition.
  // A filter keeps an item only when it reduces to true, which includes NOT over a literal or an
  // unfolded chain whose value is true. A null, or a non-boolean leaf such as 1, counts as not
  // true.
  for (const Case& c : cases) EXPECT_EQ(expanded(c.e, *c.g), c.expected) << c.e.to_string();
}

TEST(PolicyExpand, NegatedNumbersFold) {
  // Negation keeps integers as integers while they stay within 64 bits, and keeps a decimal's
  // written digits apart from the sign. Negative zero becomes 0.0.
  const std::vector<std::pair<std::string_view, std::string_view>> numbers = {
      {"0", "0"},
      {"1", "-1"},
      {"9223372036854775807", "-9223372036854775807"},
      {"9223372036854775808", "-9223372036854775808"},  // the least i64
      {"9223372036854775809", "-9.223372036854776e18"},  // no 64-bit integer: the double
      {"-1", "1"},
      {"-9223372036854775808", "9223372036854775808"},  // a u64
      {"1.5", "-1.5"},
      {"-2.0", "2.0"},
      {"0.0", "0.0"},
      {"-0.0", "0.0"},
  };
  for (const auto& [number, negated] : numbers) {
    auto n = negated_number(J(number));
    ASSERT_TRUE(n) << number;
    EXPECT_EQ(json::to_string(*n), negated) << number;
    // The integer kind is checked against the expected text parsed afresh, so a result that prints
    // like an integer but is stored as a double would fail.
    EXPECT_EQ(n->is_integer(), J(negated).is_integer()) << number;
  }
  // Anything that is not a number yields no value.
  for (std::string_view other : {"null", "true", R"("5")", "[1]", "{}"}) {
    EXPECT_FALSE(negated_number(J(other))) << other;
  }
  // A long integer beyond 64 bits stays a long integer once negated.
  EXPECT_TRUE(negated_number(json::Value::long_integer(1e20))->is_long_integer());

  SmallWorld w;
  auto neg = [](E x) { return E::unary(UnaryOp::Negate, std::move(x)); };
  // During expansion, negating a number or quantity literal folds into a literal, twice over for a
  // double negation, before the surrounding comparison sees it. A quantity keeps its digits and
  // unit, so 2.50 kg becomes -2.50 kg.
  const std::vector<std::pair<E, std::string>> cases = {
      {neg(lit("1.0")), "-1.0"},
      {neg(neg(lit("5"))), "5"},
      {neg(qty("2.50", "kg")), "-2.50 kg"},
      {neg(neg(qty("2.50", "kg"))), "2.50 kg"},
      {bin(BinaryOp::GreaterThan, lit("0"), neg(lit("1.0"))), "true"},
      {forall("f", var("flows"), bin(BinaryOp::GreaterThan, var("f.quantity"), neg(lit("1")))),
       "((true AND true) AND true)"},
      {exists("x", lit("[3]"), bin(BinaryOp::Equal, neg(var("x")), lit("-3"))), "(false OR true)"},
      {bin(BinaryOp::LessThan, mem("Warehouse", "capacity"), neg(neg(lit("2")))),
       "(Warehouse.capacity < 2)"},
      // Anything but a number or quantity literal stays under its negation.
      {neg(lit(R"("5")")), R"(- "5")"},
      {neg(lit("null")), "- null"},
      {neg(var("x")), "- x"},
      {neg(not_(lit("1"))), "- NOT 1"},
      {neg(E::TimeLiteral{"2024-01-01T00:00:00Z"}), R"(- "2024-01-01T00:00:00Z")"},
      {not_(neg(lit("1"))), "NOT -1"},
      {cast(neg(lit("1")), "kg"), R"(-1 as "kg")"},
  };
  for (const auto& [e, expected] : cases) EXPECT_EQ(expanded(e, w.g), expected) << e.to_string();
}

TEST(PolicyExpand, Errors) {
  SmallWorld w;
  // The last case fails inside the quantifier on a flow's string priority. That error replaces the
  // whole result, even though the outer AND's left side is already true.
  const std::vector<std::pair<E, std::string>> cases = {
      {bin(BinaryOp::GreaterThan, lit("\"abc\""), lit("1")), "Left operand is not numeric"},
      {bin(BinaryOp::GreaterThan, lit("1"), lit("true")), "Right operand is not numeric"},
      {and_(lit("1"), lit("true")), "Left operand is not boolean"},
      {or_(lit("true"), lit("\"x\"")), "Right operand is not boolean"},
      {bin(BinaryOp::Contains, lit("1"), lit("\"x\"")), "Left operand is not string"},
      {bin(BinaryOp::EndsWith, lit("\"x\""), lit("[]")), "Right operand is not string"},
      {forall("f", var("Flows"), lit("true")), "Unknown collection: Flows"},
      {exists("f", lit("3"), lit("true")),
       "Collection expression must be a variable or array literal"},
      {E(E::GroupBy{"x", lit("[1]"), std::nullopt, var("y"), lit("true")}),
       "Group key must evaluate to a literal"},
      {E(E::GroupBy{"x", lit(R"([{"k":[1,"a"]}])"), std::nullopt, var("x.k"), lit("true")}),
       R"(Group key must be a string, number, bool, or null literal, got [1,"a"])"},
      // The first error stops expansion, wherever it is.
      {and_(lit("true"),
            forall("f", var("flows"), bin(BinaryOp::GreaterThan, var("f.priority"), lit("1")))),
       "Left operand is not numeric"},
  };
  for (const auto& [e, message] : cases) {
    EXPECT_EQ(expanded(e, w.g), "error: " + message) << e.to_string();
  }
}

// Each loop nests the previous tree one level deeper, kN times. Expansion and substitution must
// therefore handle kN-deep trees.
TEST(PolicyExpand, LongChainsStayOffTheStack) {
  graph::Graph g;
  constexpr int kN = 100'000;
  E chain = lit("true");
  // Every right operand, 1 = 1, folds to true, so the whole chain folds down to the literal true.
  for (int i = 0; i < kN; ++i)
    chain = and_(std::move(chain), bin(BinaryOp::Equal, lit("1"), lit("1")));
  auto out = expand_expression(chain, g);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->to_string(), "true");
  // The NOTs over an unbound variable cannot fold; here expansion only has to succeed.
  E nots = var("x");
  for (int i = 0; i < kN; ++i) nots = not_(std::move(nots));
  ASSERT_TRUE(expand_expression(nots, g));
  // Only the outermost right operand is checked. With the empty object bound to x, x.k becomes
  // null.
  E subst = var("x");
  for (int i = 0; i < kN; ++i) subst = or_(std::move(subst), var("x.k"));
  EXPECT_TRUE(E::equals(
      substitute_variable(subst, "x", J("{}")).get_if<E::Binary>()->right.get()[0], lit("null")));
}

// ---- aggregations ------------------------------------------------------------------------

std::string agg(AggregateFunction f, const E& collection, std::optional<std::string> field,
                const E* filter, const graph::Graph& g) {
  // Flattens a simple aggregation's JSON result or error into a string. A null filter means no
  // filter.
  auto v = evaluate_aggregation(f, collection, field, filter, g);
  return v ? json::to_string(*v) : "error: " + v.error().message();
}

// A simple aggregation reduces one field per item. Numbers and numeric strings count, and other
// values are skipped rather than failing.
TEST(PolicyAggregation, Simple) {
  SmallWorld w;
  graph::Graph empty;
  using F = AggregateFunction;
  const E flows = var("flows");
  const E big = bin(BinaryOp::GreaterThan, var("flow.quantity"), lit("100"));
  const E bad = bin(BinaryOp::GreaterThan, var("flow.priority"), lit("1"));  // fails on "7"
  // Summing v gives 1 + 2 = 3.0. The string "x", the item without v and the bare 5 add nothing.
  const E items = lit(R"([{"v":1},{"v":2},{"v":"x"},{"w":4},5])");
  // Items of a literal array are bound as item, as each flow is bound as flow. Only {"v":2}
  // passes; the item whose v is "x" makes the filter fail, so it is dropped.
  const E item_filter = bin(BinaryOp::GreaterThan, var("item.v"), lit("1"));
  const E nested = lit(R"([{"t":[1,2]},{"t":[0,3]},{"t":[]}])");
  // [1,2] passes, [0,3] fails and the empty array passes vacuously, giving a count of 2.
  const E all_positive = forall("k", var("item.t"), bin(BinaryOp::GreaterThan, var("k"), lit("0")));
  struct Case {
    F f;
    const E* collection;
    std::optional<std::string> field;
    const E* filter;
    const graph::Graph* g;
    std::string expected;
  };
  // On the empty graph, Count gives 0 and Sum 0.0, while Min, Max and Avg give null. The fixture's
  // quantities 10 and 150 give a sum of 160 and an average of 80. Count ignores any field, and a
  // field that no item has sums to 0.0.
  const std::vector<Case> cases = {
      {F::Count, &flows, std::nullopt, nullptr, &empty, "0"},
      {F::Sum, &flows, "quantity", nullptr, &empty, "0.0"},
      {F::Min, &flows, "quantity", nullptr, &empty, "null"},
      {F::Max, &flows, "quantity", nullptr, &empty, "null"},
      {F::Avg, &flows, "quantity", nullptr, &empty, "null"},
      {F::Count, &flows, "ignored", nullptr, &w.g, "2"},
      {F::Sum, &flows, "quantity", nullptr, &w.g, "160.0"},
      {F::Avg, &flows, "quantity", nullptr, &w.g, "80.0"},
      {F::Min, &flows, "quantity", nullptr, &w.g, "10.0"},
      {F::Max, &flows, "quantity", nullptr, &w.g, "150.0"},
      {F::Sum, &flows, "nothing", nullptr, &w.g, "0.0"},
      // "7" counts, "seven" is skipped.
      {F::Sum, &flows, "priority", nullptr, &w.g, "7.0"},
      {F::Count, &flows, std::nullopt, &big, &w.g, "1"},
      {F::Sum, &flows, "quantity", &big, &w.g, "150.0"},
      // A failing filter only drops the items concerned.
      {F::Count, &flows, std::nullopt, &bad, &w.g, "0"},
      {F::Sum, &items, "v", nullptr, &w.g, "3.0"},
      {F::Count, &items, std::nullopt, &item_filter, &w.g, "1"},
      // A filter holding a quantifier keeps the items it holds for.
      {F::Count, &nested, std::nullopt, &all_positive, &w.g, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agg(c.f, *c.collection, c.field, c.filter, *c.g), c.expected)
        << name(c.f) << " " << c.field.value_or("-");
  }
  // Every function but Count needs a field, and each one names itself in the error.
  EXPECT_EQ(agg(F::Sum, flows, std::nullopt, nullptr, w.g),
            "error: Sum requires a field specification");
  EXPECT_EQ(agg(F::Min, flows, std::nullopt, nullptr, w.g),
            "error: Min requires a field specification");
  EXPECT_EQ(agg(F::Max, flows, std::nullopt, nullptr, w.g),
            "error: Max requires a field specification");
  EXPECT_EQ(agg(F::Avg, flows, std::nullopt, nullptr, w.g),
            "error: Avg requires a field specification");
  // The collection is read first.
  EXPECT_EQ(agg(F::Sum, var("Flows"), std::nullopt, nullptr, w.g),
            "error: Unknown collection: Flows");
  // A sum beyond the decimal range is an error, not a trap.
  EXPECT_EQ(
      agg(F::Sum, lit("[{\"v\":\"79228162514264337593543950335\"},{\"v\":1}]"), "v", nullptr, w.g),
      "error: Sum exceeds the decimal range");
  // Inside expansion the node becomes a literal of its result.
  EXPECT_EQ(
      expanded(bin(BinaryOp::GreaterThan,
                   E::aggregation(F::Count, var("flows"), std::nullopt, std::nullopt), lit("1")),
               w.g),
      "true");
}

// Runs a comprehension bound to x at a fixed now, so window results do not depend on the clock.
// Without a graph, it uses one shared empty graph.
std::string comp(AggregateFunction f, const E& collection, const E& predicate, const E& projection,
                 std::optional<std::string> target, std::optional<WindowSpec> window = std::nullopt,
                 const graph::Graph* g = nullptr) {
  static const graph::Graph empty;
  auto now = support::UtcTime::parse_rfc3339("2024-06-01T00:00:00Z");
  auto v = evaluate_aggregation_comprehension_at(*now, f, "x", collection, window, predicate,
                                                 projection, target, g ? *g : empty);
  return v ? json::to_string(*v) : "error: " + v.error().message();
}

TEST(PolicyAggregation, Comprehension) {
  using F = AggregateFunction;
  const E yes = lit("true");
  // Count counts items whatever their projected values. Sum over nothing but nulls gives null, not
  // 0.
  const E nulls = lit(R"([{"v":null},{"v":null}])");
  // Only 1 and the numeric string "2.5" are numbers, so Sum is 3.5, Avg divides by those two
  // values to give 1.75, and Min is 1.0. The values true, null and [1] are skipped.
  const E mixed = lit(R"([{"v":1},{"v":"2.5"},{"v":true},{"v":null},{"v":[1]}])");
  const E v = var("x.v");
  EXPECT_EQ(comp(F::Count, nulls, yes, v, std::nullopt), "2");
  EXPECT_EQ(comp(F::Sum, nulls, yes, v, std::nullopt), "null");
  EXPECT_EQ(comp(F::Sum, mixed, yes, v, std::nullopt), "3.5");
  EXPECT_EQ(comp(F::Avg, mixed, yes, v, std::nullopt), "1.75");
  EXPECT_EQ(comp(F::Min, mixed, yes, v, std::nullopt), "1.0");
  EXPECT_EQ(comp(F::Count, mixed, bin(BinaryOp::Equal, var("x.v"), lit("1")), v, std::nullopt),
            "1");
  // A string that is no decimal is an error here, whereas a simple Sum skipped the priority
  // "seven".
  EXPECT_EQ(comp(F::Sum, lit(R"([{"v":"seven"}])"), yes, v, std::nullopt),
            "error: Invalid decimal: unknown character");
  // The unbound y stays a variable after expansion, so the projection is rejected.
  EXPECT_EQ(comp(F::Sum, lit("[1]"), yes, var("y"), std::nullopt),
            "error: Projection in aggregation comprehension must reduce to a literal");
  EXPECT_EQ(comp(F::Sum, lit(R"([{"v":{"__quantity_value":1,"__quantity_unit":"kg"}}])"), yes, v,
                 std::nullopt),
            "error: Quantity value must be a string");
  // A predicate holding a quantifier keeps the items it holds for.
  EXPECT_EQ(comp(F::Count, lit(R"([{"t":[1,2]},{"t":[0]}])"),
                 exists("k", var("x.t"), bin(BinaryOp::GreaterThan, var("k"), lit("1"))),
                 lit("1"), std::nullopt),
            "1");
  // Errors of the predicate are reported here, unlike a simple aggregation's filter.
  EXPECT_EQ(comp(F::Count, lit(R"([{"v":"a"}])"), bin(BinaryOp::GreaterThan, v, lit("1")), v,
                 std::nullopt),
            "error: Left operand is not numeric");
  // Quantities: each value converts from its own unit; plain numbers are not converted.
  const E grams = lit(R"([{"q":"1"},{"q":"500"}])");
  // Converted to kg, 1 kg plus 500 g gives 1.5. In g, the maximum is 1000 and the mean is (1000 +
  // 500) / 2 = 750. With no target unit, the raw values add up to 501.
  const E projected = lit(
      R"([{"v":{"__quantity_value":"1","__quantity_unit":"kg"}},{"v":{"__quantity_value":"500","__quantity_unit":"g"}}])");
  EXPECT_EQ(comp(F::Sum, projected, yes, v, "kg"), "1.5");
  EXPECT_EQ(comp(F::Max, projected, yes, v, "g"), "1000.0");
  EXPECT_EQ(comp(F::Avg, projected, yes, v, "g"), "750.0");
  EXPECT_EQ(comp(F::Min, projected, yes, v, "kg"), "0.5");
  EXPECT_EQ(comp(F::Sum, projected, yes, v, std::nullopt), "501.0");
  // An object without a value is skipped, unit and all.
  const E unit_first = lit(
      R"([{"v":{"__quantity_unit":"g"}},{"v":{"__quantity_value":"500","__quantity_unit":"kg"}}])");
  EXPECT_EQ(comp(F::Sum, unit_first, yes, v, "kg"), "500.0");
  // The plain 2 is taken as already in kg, and 500 g adds 0.5, giving 2.5.
  EXPECT_EQ(comp(F::Sum, lit(R"([{"v":2},{"v":{"__quantity_value":"500","__quantity_unit":"g"}}])"),
                 yes, v, "kg"),
            "2.5");
  // A later value whose unit does not convert fails, whatever the first one's unit.
  const E kg_and_m = lit(
      R"([{"v":{"__quantity_value":"1","__quantity_unit":"kg"}},{"v":{"__quantity_value":"1","__quantity_unit":"m"}}])");
  // The error names the source dimension first. The metre value converted to kg reports Length
  // then Mass, while a target of m reports Mass then Length.
  EXPECT_EQ(comp(F::Sum, kg_and_m, yes, v, "kg"), "error: Cannot convert between Length and Mass");
  // A unit with no value leaves nothing to sum, so the result is null.
  EXPECT_EQ(comp(F::Sum, lit(R"([{"v":{"__quantity_unit":"g"}}])"), yes, v, "kg"), "null");
  EXPECT_EQ(comp(F::Sum, lit("[{\"v\":2}]"), yes, v, "kg"), "2.0");  // no unit: no conversion
  EXPECT_EQ(comp(F::Sum, projected, yes, v, "m"), "error: Cannot convert between Mass and Length");
  EXPECT_EQ(comp(F::Sum, projected, yes, v, "zz"), "error: Unit not found: zz");
  // A projection that expands to a quantity literal becomes a quantity object.
  EXPECT_EQ(comp(F::Sum, lit("[1,2]"), yes, qty("250", "g"), "kg"), "0.5");
  // Count ignores conversion, so two plain strings still count as 2 under a kg target.
  EXPECT_EQ(comp(F::Count, grams, yes, var("x.q"), "kg"), "2");
}

TEST(PolicyAggregation, Windows) {
  using F = AggregateFunction;
  const E yes = lit("true");
  // A constant projection, so only the window decides which items count.
  const E one = lit("1");
  // now is 2024-06-01T00:00:00Z.
  const E items = lit(R"([
      {"timestamp":"2024-05-31T00:00:00Z"},
      {"timestamp":"2024-05-30T23:59:59Z"},
      {"timestamp":"2024-06-01 01:00:00+02:00"},
      {"timestamp":"9999-01-01T00:00:00Z"},
      {"timestamp":null,"created_at":"2024-05-31T12:00:00Z"},
      {"created_at":"2024-05-31T12:00:00z"},
      {"timestamp":"not a time"},
      {"other":1}, 7])");
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{1, "Days"}), "4");
  // Window units ignore case and accept singular or plural forms, so 24 HOURS matches 1 Days.
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{24, "HOURS"}), "4");
  // One extra second adds exactly one item to the count.
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{86401, "second"}), "5");
  // A zero-length window starts at now, yet it still counts one item.
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{0, "minutes"}), "1");
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{1, "week"}),
            "error: Invalid window unit 'week' in aggregation window");
  // Both 2^63 and 2^63 - 1 seconds are rejected, with the value echoed, so the limit lies below
  // the signed 64-bit maximum.
  EXPECT_EQ(
      comp(F::Count, items, yes, one, std::nullopt, WindowSpec{9223372036854775808ULL, "seconds"}),
      "error: Window duration 9223372036854775808 exceeds supported range");
  EXPECT_EQ(
      comp(F::Count, items, yes, one, std::nullopt, WindowSpec{9223372036854775807ULL, "seconds"}),
      "error: Window duration 9223372036854775807 exceeds supported range");
  // The limit also applies to a duration given in days.
  EXPECT_EQ(comp(F::Count, items, yes, one, std::nullopt, WindowSpec{106751991167300ULL, "days"}),
            "error: Window duration 106751991167300 exceeds supported range");
  // The start must be a representable date-time.
  EXPECT_EQ(
      comp(F::Count, items, yes, one, std::nullopt, WindowSpec{9'000'000'000'000ULL, "seconds"}),
      "error: Window duration 9000000000000 exceeds supported range");
  // Just under the rejected 9e12 seconds, the start is still representable, and the count matches
  // the 86401-second window.
  EXPECT_EQ(
      comp(F::Count, items, yes, one, std::nullopt, WindowSpec{8'000'000'000'000ULL, "seconds"}),
      "5");
}

}  // namespace
}  // namespace tev::policy
