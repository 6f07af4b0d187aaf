/*
 * Tests the policy expression tree E: operator names and texts, variant positions, display text,
 * structural equality, copying, size accounting and teardown. Children sit in Box holders that
 * several trees can share. Copying a tree makes a new root over the same children, and Box::edit
 * clones only the shared nodes on the path it changes, so many checks compare child addresses as
 * well as text. Several tests build chains 50000 to 100000 levels deep to check that copying,
 * comparing, printing and freeing keep working at that depth. The helpers numbered, count_nodes
 * and the limit kAll serve the later tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "language/expression.h"
#include "language/traversal.h"
#include "policy_test_util.h"

namespace tev::policy {
namespace {

using namespace testing;

// Rows are indexed by enum code, so their order must match the BinaryOp declaration; the ASSERT_EQ
// on kBinaryOpCount stops the test when an operator is added without a row.
TEST(PolicyExpression, OperatorTexts) {
  const std::vector<std::pair<std::string_view, std::string_view>> binary = {
      {"And", "AND"},
      {"Or", "OR"},
      {"Equal", "=="},
      {"NotEqual", "!="},
      {"GreaterThan", ">"},
      {"LessThan", "<"},
      {"GreaterThanOrEqual", ">="},
      {"LessThanOrEqual", "<="},
      {"Plus", "+"},
      {"Minus", "-"},
      {"Multiply", "*"},
      {"Divide", "/"},
      {"Contains", "CONTAINS"},
      {"StartsWith", "STARTS_WITH"},
      {"EndsWith", "ENDS_WITH"},
      {"Matches", "MATCHES"},
      {"HasRole", "HAS_ROLE"},
      {"Before", "BEFORE"},
      {"After", "AFTER"},
      {"During", "DURING"}};
  ASSERT_EQ(binary.size(), static_cast<std::size_t>(kBinaryOpCount));
  // For each code, name gives the identifier form and to_string the source form, and
  // binary_op_from_name inverts name. A binary node prints fully parenthesised with single spaces:
  // code 4, GreaterThan, gives "(a > b)".
  for (std::size_t code = 0; code < binary.size(); ++code) {
    auto op = static_cast<BinaryOp>(code);
    EXPECT_EQ(name(op), binary[code].first);
    EXPECT_EQ(to_string(op), binary[code].second);
    EXPECT_EQ(binary_op_from_name(binary[code].first), op);
    EXPECT_EQ(bin(op, var("a"), var("b")).to_string(),
              "(a " + std::string(binary[code].second) + " b)");
  }
  // Lookup is by identifier only and is case-sensitive, so both the source text "AND" and the
  // lower-case "and" give nullopt.
  EXPECT_EQ(binary_op_from_name("AND"), std::nullopt);
  EXPECT_EQ(binary_op_from_name("and"), std::nullopt);

  EXPECT_EQ(name(UnaryOp::Not), "Not");
  EXPECT_EQ(name(UnaryOp::Negate), "Negate");
  EXPECT_EQ(to_string(UnaryOp::Not), "NOT");
  EXPECT_EQ(to_string(UnaryOp::Negate), "-");
  // Quantifiers print as their identifier, so name and to_string agree for all three.
  const std::vector<std::string_view> quantifiers = {"ForAll", "Exists", "ExistsUnique"};
  for (std::size_t i = 0; i < quantifiers.size(); ++i) {
    EXPECT_EQ(name(static_cast<Quantifier>(i)), quantifiers[i]);
    EXPECT_EQ(to_string(static_cast<Quantifier>(i)), quantifiers[i]);
    EXPECT_EQ(quantifier_from_name(quantifiers[i]), static_cast<Quantifier>(i));
  }
  const std::vector<std::pair<std::string_view, std::string_view>> functions = {
      {"Count", "COUNT"}, {"Sum", "SUM"}, {"Min", "MIN"}, {"Max", "MAX"}, {"Avg", "AVG"}};
  for (std::size_t i = 0; i < functions.size(); ++i) {
    auto f = static_cast<AggregateFunction>(i);
    EXPECT_EQ(name(f), functions[i].first);
    EXPECT_EQ(to_string(f), functions[i].second);
    EXPECT_EQ(aggregate_function_from_name(functions[i].first), f);
  }
  // Aggregate lookup takes the "Count" form only; the display text "COUNT" does not parse.
  EXPECT_EQ(unary_op_from_name("Negate"), UnaryOp::Negate);
  EXPECT_EQ(aggregate_function_from_name("COUNT"), std::nullopt);
}

// Pins the positions of variant alternatives: literal 0, variable 4, binary 6, aggregation
// comprehension 12. Reordering the alternatives changes index() and these expectations.
TEST(PolicyExpression, VariantIndexAndNames) {
  EXPECT_EQ(lit("1").index(), 0u);
  EXPECT_EQ(var("x").index(), 4u);
  EXPECT_EQ(bin(BinaryOp::And, var("a"), var("b")).index(), 6u);
  // Fields in order: function, bound name, collection, optional window, filter, projection,
  // optional unit.
  E comp = E::AggregationComprehension{
      AggregateFunction::Sum, "f", var("flows"), std::nullopt, lit("true"), var("f"), std::nullopt};
  EXPECT_EQ(comp.index(), 12u);
  EXPECT_EQ(comp.variant_name(), "AggregationComprehension");
  EXPECT_EQ(E::quantifier(Quantifier::Exists, "f", var("flows"), lit("true")).variant_name(),
            "Quantifier");
}

TEST(PolicyExpression, DisplayText) {
  struct Case {
    E expression;
    std::string text;
  };
  std::vector<Case> cases;
  // Cases are collected first and all compared by the loop at the end.
  auto add = [&](E e, std::string text) { cases.push_back({std::move(e), std::move(text)}); };

  add(lit("\"abc\""), "\"abc\"");
  add(lit("\"a\\\"b\""), "\"a\\\"b\"");
  // Object literals print with keys sorted and no spaces, so "a" comes before "b"; array members
  // keep their order.
  add(lit("{\"b\":1,\"a\":[true,null,1.5]}"), "{\"a\":[true,null,1.5],\"b\":1}");
  add(lit("-3"), "-3");
  // A float keeps its decimal point, so "1.0" and "1" print differently.
  add(lit("1.0"), "1.0");
  // A quantity keeps its amount as written, trailing zero included.
  add(qty("1.50", "kg"), "1.50 kg");
  add(qty("-2", "USD"), "-2 USD");
  // Time literals print quoted.
  add(E::TimeLiteral{"2024-01-01T00:00:00Z"}, "\"2024-01-01T00:00:00Z\"");
  add(E::TimeLiteral{"a\"b"}, "\"a\"b\"");  // time text is not escaped
  add(E::IntervalLiteral{"s", "e"}, "interval(\"s\", \"e\")");
  add(var("x.quantity"), "x.quantity");
  add(E::Binary{BinaryOp::Minus, E::Variable{"a"}, E::Literal{json::Value(2)}}, "(a - 2)");
  add(bin(BinaryOp::GreaterThan, var("flows.quantity"), lit("100")), "(flows.quantity > 100)");
  add(bin(BinaryOp::And, bin(BinaryOp::GreaterThan, var("a"), lit("1")),
          bin(BinaryOp::LessThan, var("b"), lit("2"))),
      "((a > 1) AND (b < 2))");
  // Negate prints as "- " before its operand. Not prints "NOT " and adds no parentheses of its
  // own, so a binary operand brings its own and a nested Not prints "NOT NOT x".
  add(E::unary(UnaryOp::Negate, lit("5")), "- 5");
  add(E::unary(UnaryOp::Not, bin(BinaryOp::Equal, var("a"), var("b"))), "NOT (a == b)");
  add(E::unary(UnaryOp::Not, E::unary(UnaryOp::Not, var("x"))), "NOT NOT x");
  // The cast's target type prints quoted after "as".
  add(E::Cast{var("x"), "Money"}, "x as \"Money\"");
  add(E::quantifier(Quantifier::ForAll, "f", var("flows"),
                    bin(BinaryOp::GreaterThan, var("f.quantity"), lit("0"))),
      "ForAll(f in flows: (f.quantity > 0))");
  add(E::quantifier(Quantifier::ExistsUnique, "e", var("entities"), lit("true")),
      "ExistsUnique(e in entities: true)");
  add(E::MemberAccess{"user", "name"}, "user.name");
  // An aggregation prints the field after a dot and the filter after WHERE, each only when
  // present.
  add(E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
      "COUNT(flows)");
  add(E::aggregation(AggregateFunction::Sum, var("flows"), "quantity", std::nullopt),
      "SUM(flows.quantity)");
  add(E::aggregation(AggregateFunction::Avg, var("flows"), "quantity",
                     bin(BinaryOp::GreaterThan, var("quantity"), lit("1"))),
      "AVG(flows.quantity WHERE (quantity > 1))");
  add(E::aggregation(AggregateFunction::Max, var("flows"), std::nullopt, lit("false")),
      "MAX(flows WHERE false)");
  add(E::AggregationComprehension{AggregateFunction::Sum, "f", var("flows"), WindowSpec{7, "days"},
                                  lit("true"), var("f.quantity"), "kg"},
      "SUM(f in flows OVER LAST 7 \"days\": f.quantity AS \"kg\")");
  // In a comprehension a literal true filter is left out of the text (the case above prints no
  // WHERE), while any other filter, even 1 or the string "true", prints after WHERE.
  add(E::AggregationComprehension{AggregateFunction::Min, "f", var("flows"), std::nullopt, lit("1"),
                                  var("f.quantity"), std::nullopt},
      "MIN(f in flows WHERE 1: f.quantity)");
  add(E::AggregationComprehension{AggregateFunction::Count, "f", var("flows"), std::nullopt,
                                  lit("\"true\""), var("f"), std::nullopt},
      "COUNT(f in flows WHERE \"true\": f)");
  // The window prints even with count 0 and an empty unit, and it comes before WHERE.
  add(E::AggregationComprehension{AggregateFunction::Max, "f", var("flows"), WindowSpec{0, ""},
                                  bin(BinaryOp::Equal, var("a"), lit("2")), var("f.q"),
                                  std::nullopt},
      "MAX(f in flows OVER LAST 0 \"\" WHERE (a == 2): f.q)");
  // GroupBy fields: variable, collection, optional filter, key, condition; the condition prints
  // inside braces.
  add(E::GroupBy{"x", var("items"), std::nullopt, var("x.kind"),
                 bin(BinaryOp::GreaterThan, var("x.n"), lit("0"))},
      "group_by(x in items: x.kind) { (x.n > 0) }");
  // Unlike the comprehension, a group-by prints a literal true filter as "WHERE true".
  add(E::GroupBy{"x", var("items"), Box(lit("true")), var("x.kind"), lit("false")},
      "group_by(x in items WHERE true: x.kind) { false }");

  for (const auto& c : cases) EXPECT_EQ(c.expression.to_string(), c.text);
}

TEST(PolicyExpression, StructuralEquality) {
  struct Case {
    E a;
    E b;
    bool equal;
  };
  // agg varies only field and filter, and comp varies only window and unit, so each case differs
  // from its partner in one slot.
  auto agg = [](std::optional<std::string> field, std::optional<E> filter) {
    return E::aggregation(AggregateFunction::Sum, var("flows"), std::move(field),
                          std::move(filter));
  };
  auto comp = [](std::optional<WindowSpec> window, std::optional<std::string> unit) {
    return E(E::AggregationComprehension{AggregateFunction::Sum, "f", var("flows"),
                                         std::move(window), lit("true"), var("f"),
                                         std::move(unit)});
  };
  std::vector<Case> cases;
  auto add = [&](E a, E b, bool equal) { cases.push_back({std::move(a), std::move(b), equal}); };
  // Literals compare as JSON values, and integer and float are different kinds: 1 and 1.0 differ,
  // as do -1 and -1.0, while the two float zeros are equal.
  add(lit("1"), lit("1.0"), false);  // number kinds differ
  add(lit("0.0"), lit("-0.0"), true);
  add(lit("-1"), lit("-1.0"), false);
  // Object key order does not matter; array order does.
  add(lit("{\"b\":1,\"a\":2}"), lit("{\"a\":2,\"b\":1}"), true);
  add(lit("[1,2]"), lit("[2,1]"), false);
  add(lit("null"), lit("null"), true);
  add(lit("true"), lit("\"true\""), false);
  // Quantity amounts compare by value, so 1.0 equals 1.00 although the printed texts differ; units
  // compare case-sensitively.
  add(qty("1.0", "kg"), qty("1.00", "kg"), true);
  add(qty("1", "kg"), qty("1", "KG"), false);
  add(qty("1", "kg"), qty("2", "kg"), false);
  // Nodes of different variants are never equal, whatever their text.
  add(E::TimeLiteral{"x"}, var("x"), false);  // same text, different variants
  add(E::IntervalLiteral{"a", "b"}, E::IntervalLiteral{"a", "c"}, false);
  add(bin(BinaryOp::And, var("a"), var("b")), bin(BinaryOp::And, var("a"), var("b")), true);
  add(bin(BinaryOp::And, var("a"), var("b")), bin(BinaryOp::Or, var("a"), var("b")), false);
  // Equality is positional: swapping operands of And makes the nodes unequal.
  add(bin(BinaryOp::And, var("a"), var("b")), bin(BinaryOp::And, var("b"), var("a")), false);
  add(bin(BinaryOp::Plus, qty("2.5", "kg"), lit("1")),
      bin(BinaryOp::Plus, qty("2.50", "kg"), lit("1")), true);
  add(E::unary(UnaryOp::Not, var("a")), E::unary(UnaryOp::Negate, var("a")), false);
  add(E::Cast{var("x"), "Money"}, E::Cast{var("x"), "money"}, false);
  // The bound variable's name takes part in equality, so renaming it gives an unequal tree.
  add(E::quantifier(Quantifier::ForAll, "f", var("flows"), lit("true")),
      E::quantifier(Quantifier::ForAll, "g", var("flows"), lit("true")), false);
  add(E::MemberAccess{"a", "b"}, E::MemberAccess{"a", "b"}, true);
  add(agg(std::nullopt, std::nullopt), agg(std::nullopt, std::nullopt), true);
  // A present optional never equals an absent one, for fields, filters, windows and units alike.
  add(agg("q", std::nullopt), agg(std::nullopt, std::nullopt), false);
  add(agg(std::nullopt, lit("true")), agg(std::nullopt, std::nullopt), false);
  add(agg("q", lit("true")), agg("q", lit("true")), true);
  add(agg("q", lit("true")), agg("q", lit("false")), false);
  add(comp(WindowSpec{7, "days"}, "kg"), comp(WindowSpec{7, "days"}, "kg"), true);
  add(comp(WindowSpec{7, "days"}, "kg"), comp(WindowSpec{7, "Days"}, "kg"), false);
  add(comp(WindowSpec{7, "days"}, "kg"), comp(WindowSpec{8, "days"}, "kg"), false);
  add(comp(std::nullopt, "kg"), comp(WindowSpec{7, "days"}, "kg"), false);
  add(comp(std::nullopt, std::nullopt), comp(std::nullopt, "kg"), false);
  add(E::GroupBy{"x", var("i"), Box(lit("true")), var("k"), lit("true")},
      E::GroupBy{"x", var("i"), std::nullopt, var("k"), lit("true")}, false);
  // Each case is checked in both orders and against itself; the message prints both texts so a
  // failing case can be found.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(E::equals(c.a, c.b), c.equal)
        << i << ": " << c.a.to_string() << " vs " << c.b.to_string();
    EXPECT_EQ(E::equals(c.b, c.a), c.equal) << i;
    EXPECT_TRUE(E::equals(c.a, c.a)) << i;
  }
}

TEST(PolicyExpression, CopiesAreIndependent) {
  E original = E::GroupBy{"x", var("items"), Box(lit("true")), var("x.kind"),
                          bin(BinaryOp::And, var("a"), var("b"))};
  // The copy is a new root over children shared with the original.
  E copy = original;
  EXPECT_EQ(copy, original);
  auto* group = copy.get_if<E::GroupBy>();
  ASSERT_NE(group, nullptr);
  // edit on the copy's condition changes only the copy, as the original's text below shows.
  group->condition.edit([](E& e) { e.get_if<E::Binary>()->op = BinaryOp::Or; });
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.to_string(), "group_by(x in items WHERE true: x.kind) { (a AND b) }");

  // Replacing a node by one of its own children must not read freed memory.
  E tree = bin(BinaryOp::And, bin(BinaryOp::Or, var("a"), var("b")), var("c"));
  // The right side is a child of tree itself, so the assignment must keep that child alive until
  // the old tree has been replaced.
  tree = std::move(*tree.get_if<E::Binary>()->left);
  EXPECT_EQ(tree.to_string(), "(a OR b)");
  E tree2 = bin(BinaryOp::And, var("a"), var("b"));
  // Same as above with copy-assignment from the tree's own right operand.
  tree2 = *tree2.get_if<E::Binary>()->right;
  EXPECT_EQ(tree2.to_string(), "b");
}

TEST(PolicyExpression, TrueAndFalseLiterals) {
  // Only the JSON boolean true qualifies: not the string "true", a number, or a variable named
  // true. is_false_literal likewise rejects 0.
  EXPECT_TRUE(lit("true").is_true_literal());
  EXPECT_FALSE(lit("false").is_true_literal());
  EXPECT_FALSE(lit("1").is_true_literal());
  EXPECT_FALSE(lit("\"true\"").is_true_literal());
  EXPECT_FALSE(var("true").is_true_literal());
  EXPECT_TRUE(lit("false").is_false_literal());
  EXPECT_FALSE(lit("0").is_false_literal());
}

// Expanded quantifiers produce left-nested chains as long as the graph's collections.
TEST(PolicyExpression, DeepChainsNeedNoStack) {
  // Depth at which copying, comparing, printing and freeing are expected to work without recursing
  // once per level.
  constexpr int kDepth = 100000;
  E chain = var("x");
  // Each step moves the chain into the left operand, so x is innermost: "((x AND true) AND true)"
  // after two steps.
  for (int i = 0; i < kDepth; ++i) chain = bin(BinaryOp::And, std::move(chain), lit("true"));
  // Right-nested and unary chains as well.
  E right = var("y");
  for (int i = 0; i < kDepth; ++i) right = bin(BinaryOp::Or, lit("false"), std::move(right));
  E nots = var("z");
  for (int i = 0; i < kDepth; ++i) nots = E::unary(UnaryOp::Not, std::move(nots));

  E copy = chain;
  EXPECT_TRUE(E::equals(copy, chain));
  // Changing the root's left child makes equality find the difference one level below the root.
  copy.get_if<E::Binary>()->left.edit([](E& e) { e.get_if<E::Binary>()->op = BinaryOp::Or; });
  EXPECT_FALSE(E::equals(copy, chain));

  const std::string text = chain.to_string();
  // Each level adds "(" and " AND true)", 11 characters together, and the innermost x adds 1:
  // 100000 * 11 + 1.
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kDepth) * std::string("( AND true)").size() + 1);
  // The first kDepth characters are all opening parentheses, so the text at offset kDepth starts
  // with the innermost x.
  EXPECT_EQ(text.substr(kDepth, 12), "x AND true) ");

  E right_copy = right;
  EXPECT_EQ(right_copy, right);
  E nots_copy = nots;
  EXPECT_EQ(nots_copy, nots);
  // Each Not level adds "NOT " (4 characters) and z adds 1.
  EXPECT_EQ(nots.to_string().size(), static_cast<std::size_t>(kDepth) * 4 + 1);
  // children returns only the root's two operands, not the whole chain.
  EXPECT_EQ(children(chain).size(), 2u);

  // Nesting through every kind of child slot, optional ones included.
  E mixed = var("m");
  // Cycles through five wrappers, each putting the deeper tree into a different slot: group-by
  // filter, aggregation filter, cast operand, comprehension projection and quantifier body.
  for (int i = 0; i < kDepth; ++i) {
    switch (i % 5) {
      case 0:
        mixed = E::GroupBy{"x", var("c"), Box(std::move(mixed)), var("k"), lit("true")};
        break;
      case 1:
        mixed = E::aggregation(AggregateFunction::Sum, var("c"), "f", std::move(mixed));
        break;
      case 2:
        mixed = E::Cast{std::move(mixed), "T"};
        break;
      case 3:
        mixed = E::AggregationComprehension{AggregateFunction::Max, "v",    var("c"),
                                            WindowSpec{1, "days"},  lit("1"), std::move(mixed),
                                            "kg"};
        break;
      default:
        mixed = E::quantifier(Quantifier::Exists, "q", var("c"), std::move(mixed));
        break;
    }
  }
  E mixed_copy = mixed;
  EXPECT_EQ(mixed_copy, mixed);
  EXPECT_EQ(mixed_copy.to_string(), mixed.to_string());
  // Each tree (and its copy) is destroyed here, iteratively.
}

// ---- shared subtrees ----------------------------------------------------------------------

// "x12": a name numbered i.
std::string numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// A size limit no tree here reaches, used to get the full size.
constexpr std::uint64_t kAll = UINT64_MAX - 1;

// Counts the nodes that walk visits in the tree.
std::uint64_t count_nodes(const E& tree) {
  std::uint64_t nodes = 0;
  walk(tree, [&](const E&) { ++nodes; });
  return nodes;
}

// A chain built link by link from copies of the previous link, as the Python factories build
// it: each new tree shares everything but its root with the tree it was built from, so the
// chain costs one node per link however many of its links are kept.
TEST(PolicyExpression, TreesBuiltFromCopiesShareTheirOperands) {
  // Link 0 is x0; link i is And(copy of link i-1, xi).
  std::vector<E> links{var("x0")};
  for (int i = 1; i < 1000; ++i) {
    const E& last = links.back();
    // E(last) copies the previous link, so it stays in the vector and shares its children with the
    // new link's left operand.
    links.push_back(bin(BinaryOp::And, E(last), var(numbered("x", i))));
  }
  for (std::size_t i = 2; i < links.size(); ++i) {
    const auto* now = links[i].get_if<E::Binary>();
    const auto* before = links[i - 1].get_if<E::Binary>();
    // now->left is a new root distinct from links[i-1] (checked next), but its two children are
    // the very objects before's root holds.
    const auto* copied = now->left->get_if<E::Binary>();  // the copy of `before`'s root
    EXPECT_NE(now->left.get(), &links[i - 1]);
    EXPECT_EQ(copied->left.get(), before->left.get()) << i;
    EXPECT_EQ(copied->right.get(), before->right.get()) << i;
    // before's left child is held both by before and by the copy inside the next link.
    EXPECT_FALSE(before->left.unique());
  }
  // The newest link alone holds its root's copy.
  EXPECT_TRUE(links.back().get_if<E::Binary>()->left.unique());
  // x0 plus an And and a variable for each of the other 999 links: 1 + 2 * 999 = 1999.
  EXPECT_EQ(count_nodes(links.back()), 2u * 1000 - 1);
  // Equality meets the shared operand and skips it.
  EXPECT_EQ(links.back(), E(links.back()));
}

// Every road that changes a node: a copy changed through it, the original and a second copy
// stay as they were.
TEST(PolicyExpression, ChangesToACopyNeverReachTheOriginal) {
  // Builds a fresh tree on each call, so no case shares nodes with an earlier case.
  auto original = [] {
    return E(E::GroupBy{"x", var("items"), Box(lit("true")), var("x.kind"),
                        bin(BinaryOp::And, not_(var("a")), var("b"))});
  };
  auto group = [](E& e) { return e.get_if<E::GroupBy>(); };
  auto binary = [](E& e) { return e.get_if<E::Binary>(); };
  const std::string before = original().to_string();
  ASSERT_EQ(before, "group_by(x in items WHERE true: x.kind) { (NOT a AND b) }");
  const std::string head = "group_by(x in items WHERE true: x.kind) { ";
  struct Case {
    const char* name;
    std::function<void(E&)> change;
    std::string after;
  };
  // Each case changes the copy one way and gives the copy's expected text; the loop then checks
  // that the original and a second copy still print as before.
  const std::vector<Case> cases = {
      {"edit a child",
       [&](E& e) { group(e)->condition.edit([&](E& c) { binary(c)->op = BinaryOp::Or; }); },
       head + "(NOT a OR b) }"},
      {"edit a grandchild in an edit",
       [&](E& e) {
         // The inner edit runs on a node the outer edit has already made the copy's own.
         group(e)->condition.edit([&](E& c) { binary(c)->left.edit([](E& n) { n = var("z"); }); });
       },
       head + "(z AND b) }"},
      {"replace a grandchild's box in an edit",
       [&](E& e) { group(e)->condition.edit([&](E& c) { binary(c)->right = Box(not_(var("c"))); }); },
       head + "(NOT a AND NOT c) }"},
      {"take a child out and put it back wrapped",
       [&](E& e) { group(e)->condition = Box(not_(group(e)->condition.take())); },
       head + "NOT (NOT a AND b) }"},
      {"take a grandchild out in an edit",
       [&](E& e) {
         // The node being edited is overwritten by its own left child, taken out of it.
         group(e)->condition.edit([&](E& c) { c = binary(c)->left.take(); });
       },
       head + "NOT a }"},
      {"assign a child", [&](E& e) { group(e)->key = Box(var("y")); },
       "group_by(x in items WHERE true: y) { (NOT a AND b) }"},
      {"drop an optional child", [&](E& e) { group(e)->filter.reset(); },
       "group_by(x in items: x.kind) { (NOT a AND b) }"},
      {"copy-assign a tree its own child", [&](E& e) { e = *group(e)->condition; }, "(NOT a AND b)"},
      {"move-assign a tree its own child", [&](E& e) { e = group(e)->condition.take(); },
       "(NOT a AND b)"},
      {"rebuild",
       [](E& e) {
         // rebuild passes each node to the lambda and keeps what it returns; here every Variable
         // gets a prime, the collection and key included.
         e = rebuild(std::move(e), [](E n) {
           if (auto* v = n.get_if<E::Variable>()) v->name += "'";
           return n;
         });
       },
       "group_by(x in items' WHERE true: x.kind') { (NOT a' AND b') }"},
      {"edit a box copied out of the tree",
       [&](E& e) {
         // held is another holder of the condition; editing through it must leave e as it was, so
         // the expected text is unchanged.
         Box held = group(e)->condition;
         held.edit([&](E& c) { binary(c)->op = BinaryOp::Or; });
         EXPECT_EQ(held->to_string(), "(NOT a OR b)");
       },
       before},
  };
  // tree, copy and second start out sharing every child; only copy is changed.
  for (const Case& c : cases) {
    const E tree = original();
    E copy = tree;
    const E second = copy;
    c.change(copy);
    EXPECT_EQ(copy.to_string(), c.after) << c.name;
    EXPECT_EQ(tree.to_string(), before) << c.name;
    EXPECT_EQ(second.to_string(), before) << c.name;
  }

  // An edit clones only the path to what it changes, and only where the path is shared.
  const E tree = original();
  E copy = tree;
  const auto* theirs = tree.get_if<E::GroupBy>();
  group(copy)->condition.edit([&](E& c) { binary(c)->left.edit([](E& n) { n = var("z"); }); });
  const auto* mine = group(copy);
  // The condition and the Binary under it were cloned; its untouched right operand and the
  // group-by's key remain shared with the original.
  EXPECT_NE(mine->condition.get(), theirs->condition.get());
  EXPECT_EQ(mine->condition->get_if<E::Binary>()->right.get(),
            theirs->condition->get_if<E::Binary>()->right.get());
  EXPECT_EQ(mine->key.get(), theirs->key.get());
  // After the first edit the copy alone holds its condition, so a second edit changes it in place
  // and the address stays the same.
  const E* own = mine->condition.get();
  group(copy)->condition.edit([&](E& c) { binary(c)->op = BinaryOp::Or; });
  EXPECT_EQ(group(copy)->condition.get(), own);
}

// size(limit) adds kNodeSize per node and the bytes of names and texts, and stops counting once
// the total passes limit.
TEST(PolicyExpression, SizeCountsTheTreeAndItsTextsUpToALimit) {
  struct Case {
    E tree;
    std::uint64_t nodes;
    std::uint64_t text_bytes;
  };
  // A literal is a node for its value's root, and a node again for each value inside it, plus
  // two for each level that value is nested, plus the bytes of strings and keys.
  constexpr std::uint64_t kOneDown = E::kNodeSize + 2;
  const std::vector<Case> cases = {
      {var("abc"), 1, 3},
      {bin(BinaryOp::Plus, var("a"), lit("[1, \"x\"]")), 3, 1 + 2 * kOneDown + 1},
      {lit("{\"key\": [[], {}, \"\"]}"), 1, 3 + kOneDown + 3 * (kOneDown + 2)},
      {lit("-12345.5"), 1, 0},  // a number's digits are in its node's weight
      {not_(not_(E::MemberAccess{"user", "name"})), 3, 8},
      {qty("1.50", "kg"), 1, 4 + 2},
      {E::IntervalLiteral{"2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"}, 1, 40},
      {E::GroupBy{"x", var("c"), Box(lit("true")), var("k"), lit("true")}, 5, 1 + 1 + 1},
      {E::GroupBy{"x", var("c"), std::nullopt, var("k"), lit("true")}, 4, 1 + 1 + 1},
      {E::aggregation(AggregateFunction::Sum, var("c"), "f", std::nullopt), 2, 1 + 1},
      {E::aggregation(AggregateFunction::Sum, var("c"), std::nullopt, lit("\"ab\"")), 3, 1 + 2},
      {E::AggregationComprehension{AggregateFunction::Max, "v", var("c"), WindowSpec{1, "days"},
                                   lit("1"), cast(var("v"), "T"), "kg"},
       5, (1 + 4 + 2) + 1 + 1 + 1},
      {E::quantifier(Quantifier::Exists, "q", var("c"), and_(var("a"), var("b"))), 5, 1 + 1 + 1 + 1},
  };
  // A limit equal to the size returns the exact size, one less makes the count pass it, and a
  // limit of 1 stops before a tree of several nodes is fully counted.
  for (const auto& [tree, nodes, text_bytes] : cases) {
    const std::uint64_t size = E::kNodeSize * nodes + text_bytes;
    EXPECT_EQ(tree.size(kAll), size) << tree.to_string();
    EXPECT_EQ(tree.size(size), size) << tree.to_string();
    // Past the limit, the count stops at the node that passes it.
    EXPECT_GT(tree.size(size - 1), size - 1) << tree.to_string();
    if (nodes > 1) {
      EXPECT_LT(tree.size(1), size) << tree.to_string();
    }
  }
  // A subtree held twice counts twice: 100 doublings are a tiny object standing for 2^101 - 1
  // nodes, and counting it stops one past the limit.
  E doubled = var("x");
  for (int i = 1; i <= 100; ++i) {
    // Both sides are the same tree, so each step doubles the leaves and adds one node while adding
    // only one root object.
    doubled = bin(BinaryOp::And, doubled, doubled);
    if (i <= 12) {
      // After i steps there are 2^i leaves weighing kNodeSize + 1 (the name x) and 2^i - 1 binary
      // nodes of kNodeSize; checked only for the first 12 steps.
      EXPECT_EQ(doubled.size(kAll), (E::kNodeSize + 1) * (std::uint64_t{1} << i) +
                                        E::kNodeSize * ((std::uint64_t{1} << i) - 1))
          << i;
    }
  }
  // The count stops at the first node that passes the limit: here a leaf, of 65.
  EXPECT_GT(doubled.size(1000000), 1000000u);
  // The overshoot is at most one leaf's weight.
  EXPECT_LE(doubled.size(1000000), 1000000u + E::kNodeSize + 1);
  // Each side is a copy of the previous tree's root over the very same children.
  const auto* top = doubled.get_if<E::Binary>();
  // Both operands of the top are copies of the previous root and hold the same left child.
  EXPECT_EQ(top->left->get_if<E::Binary>()->left.get(), top->right->get_if<E::Binary>()->left.get());

  // A literal of a million values held twice: the count stops inside the first.
  const E wide = E::Literal{json::Value(json::Array(1'000'000, json::Value(0)))};
  const E both = bin(BinaryOp::And, wide, wide);
  EXPECT_EQ(wide.own_size(), E::kNodeSize + 1'000'000 * kOneDown);
  // The literal is counted once for each side that holds it.
  EXPECT_EQ(both.size(kAll), E::kNodeSize + 2 * wide.own_size());
  EXPECT_GT(both.size(1000), 1000u);
  // The count stops within one array member past the limit.
  EXPECT_LE(both.size(1000), 1000u + kOneDown);
}

// Trees are copied, changed and let go on several threads at once: the count of holders is
// atomic, and a copy changed on one thread never shows on another.
TEST(PolicyExpression, TreesAreSharedAcrossThreads) {
  // A chain of 200 Ands with distinct right operands y0 to y199; the threads only read tree
  // through the reference.
  E tree = var("x");
  for (int i = 0; i < 200; ++i) tree = and_(std::move(tree), var(numbered("y", i)));
  const std::string text = tree.to_string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&tree, t] {
      for (int i = 0; i < 2000; ++i) {
        // copy and held both share nodes with tree, so the edit must clone the left child before
        // changing it.
        E copy = tree;
        Box held = copy.get_if<E::Binary>()->left;
        copy.get_if<E::Binary>()->left.edit(
            [&](E& e) { e.get_if<E::Binary>()->right = Box(var(numbered("t", t))); });
        ASSERT_EQ(copy.get_if<E::Binary>()->left->get_if<E::Binary>()->right->to_string(),
                  numbered("t", t));
        // held's node is also held by tree, and the left subtree has 1 + 2 * 199 = 399 nodes.
        E taken = held.take();
        ASSERT_EQ(count_nodes(taken), 399u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After all threads finish, tree is unchanged and its left child is held by tree alone, so every
  // holder the threads added has been released.
  EXPECT_EQ(tree.to_string(), text);
  EXPECT_TRUE(tree.get_if<E::Binary>()->left.unique());
}

// Letting go of a long chain that other trees and boxes share parts of takes it apart without
// recursion, whatever holder goes last.
TEST(PolicyExpression, SharedChainsAreTornDownWithoutRecursion) {
  on_small_stack([] {
    constexpr int kDepth = 100000;
    E chain = var("x");
    std::vector<E> prefixes;
    for (int i = 0; i < kDepth; ++i) {
      chain = and_(std::move(chain), lit("true"));
      // Keeps every 1000th chain, so each prefix is the top of a chain that the next prefix
      // extends.
      if (i % 1000 == 999) prefixes.push_back(chain);
    }
    // Three more trees and a box hold the full chain.
    std::vector<E> holders(3, chain);
    Box boxed(chain);
    chain = E();
    holders.clear();
    boxed = Box();  // the last holder of the top; frees down to the newest prefix
    // x plus an And and a literal for each level: 2 * 100000 + 1.
    EXPECT_EQ(count_nodes(prefixes.back()), 2u * kDepth + 1);
    // Oldest first: each prefix but the newest is still held by the next one.
    prefixes.erase(prefixes.begin(), prefixes.begin() + 50);
    std::vector<E> tail;
    // tail takes the newest prefix before the rest are let go.
    tail.push_back(std::move(prefixes.back()));
    prefixes.pop_back();
    prefixes.clear();
    // The chain tail holds keeps all its nodes after the other prefixes are gone.
    EXPECT_EQ(count_nodes(tail.back()), 2u * kDepth + 1);
  });
}

// Trees in which every level holds further subtrees beside the one that goes deep, so that
// more is waiting to be freed at once than a few places hold, and parts held elsewhere too:
// each is taken apart without recursion, and what another tree holds survives it.
TEST(PolicyExpression, BushyTreesAreTornDownWithoutRecursion) {
  // 50000 levels for each shape.
  constexpr int kDepth = 50000;
  // Held by this constant and, in the third shape, by many levels; it must keep its four nodes
  // through every teardown.
  const E kept = or_(var("k"), not_(var("k")));
  const std::vector<std::pair<const char*, std::function<E(E, int)>>> shapes = {
      {"right-nested, a subtree on the left",
       [](E deep, int) { return and_(not_(var("a")), std::move(deep)); }},
      {"every child of a group-by a subtree",
       [](E deep, int) {
         // Every slot of the group-by holds a subtree, and the deep tree goes into the condition.
         return E(E::GroupBy{"g", Box(not_(var("c"))), Box(cast(var("f"), "T")), Box(not_(var("k"))),
                             Box(std::move(deep))});
       }},
      {"a shared subtree on the left at every other level",
       [&kept](E deep, int i) { return and_(i % 2 ? kept : not_(var("a")), std::move(deep)); }},
  };
  for (const auto& [name, level] : shapes) {
    SCOPED_TRACE(name);
    on_small_stack([&, level = level] {
      E tree = var("x");
      for (int i = 0; i < kDepth; ++i) tree = level(std::move(tree), i);
      // Two holders of the same tree; the second release frees it.
      E copy = tree;
      copy = E();
      tree = E();
    });
  }
  // kept still holds Or, k, Not and the inner k.
  EXPECT_EQ(count_nodes(kept), 4u);
}

}  // namespace
}  // namespace tev::policy
