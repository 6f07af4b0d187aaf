/*
 * Checks that expression_to_dsl writes each expression tree as an exact DSL text, using tables of
 * tree and expected text. Some tests also parse the text back, either through the grammar's
 * expression rule and build_expression or through parse_standalone_expression, and require the
 * very tree that was written. The last test builds 200000-level left-leaning trees to check that
 * writing handles that depth and that a chain of one operator shares a single pair of parentheses.
 * The helpers lit, var, mem and bin come from the shared policy test utilities.
 */
#include "calm/export/expression_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calm/import/import.h"
#include "json/reader.h"
#include "parser/expression_builder.h"
#include "parser/grammar.h"
#include "policy_test_util.h"

namespace tev::calm {
namespace {

using policy::AggregateFunction;
using policy::BinaryOp;
using policy::UnaryOp;
using namespace policy::testing;

// Builds a Count comprehension that binds f over flows and yields f.quantity. Only the predicate,
// the optional window and the optional target unit vary, so each case below shows how that one
// part is written.
E comprehension(E predicate, std::optional<policy::WindowSpec> window = std::nullopt,
                std::optional<std::string> target_unit = std::nullopt) {
  return E::AggregationComprehension{AggregateFunction::Count, "f", var("flows"), window,
                                     std::move(predicate), mem("f", "quantity"), target_unit};
}

// JSON literals come out compact with sorted keys, so {"b":..,"a":..} is written with "a" first. A
// comprehension drops its WHERE clause only for the exact literal true; false or 1 keep it. A
// window is written as over last N "unit" ahead of the WHERE clause. An aggregation with a field
// and no filter keeps a space before its closing parenthesis.
TEST(CalmExpressionText, EveryVariantForm) {
  const std::vector<std::pair<E, std::string>> cases = {
      {lit("true"), "true"},
      {lit("null"), "null"},
      {lit("-1.5"), "-1.5"},
      {lit(R"("say \"hi\"")"), R"("say \"hi\"")"},
      {lit(R"({"b":[1,2],"a":{}})"), R"({"a":{},"b":[1,2]})"},
      {E::QuantityLiteral{*support::Decimal::parse("2.50"), "kg"}, R"(2.50 "kg")"},
      {E::QuantityLiteral{*support::Decimal::parse("1"), "a\"b"}, R"(1 "a\"b")"},
      {E::TimeLiteral{"2024-01-01T00:00:00Z"}, R"("2024-01-01T00:00:00Z")"},
      {E::IntervalLiteral{"09:00", "17:00"}, R"(interval("09:00", "17:00"))"},
      {var("a.b"), "a.b"},
      {E::GroupBy{"x", var("items"), std::nullopt, mem("x", "kind"),
                  bin(BinaryOp::GreaterThan, mem("x", "n"), lit("0"))},
       "group_by(x in items: x.kind) { (x.n > 0) }"},
      {E::GroupBy{"x", var("items"), E(lit("false")), mem("x", "kind"), lit("true")},
       "group_by(x in items where false: x.kind) { true }"},
      {bin(BinaryOp::And, bin(BinaryOp::Equal, var("a"), lit("1")),
           bin(BinaryOp::Equal, var("b"), lit("2"))),
       "((a = 1) and (b = 2))"},
      {E::unary(UnaryOp::Negate, var("x")), "- x"},
      {E::unary(UnaryOp::Not, bin(BinaryOp::Equal, var("a"), var("b"))), "not (a = b)"},
      {E::Cast{var("x"), "Decimal"}, R"(x as "Decimal")"},
      {E::quantifier(policy::Quantifier::ForAll, "f", var("flows"),
                     bin(BinaryOp::GreaterThan, mem("f", "quantity"), lit("0"))),
       "forall f in flows: ((f.quantity > 0))"},
      {E::quantifier(policy::Quantifier::ExistsUnique, "e", var("entities"), lit("true")),
       "exists_unique e in entities: (true)"},
      {E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
       "count(flows)"},
      {E::aggregation(AggregateFunction::Avg, var("flows"), std::nullopt, lit("true")),
       "avg(flows where true)"},
      {E::aggregation(AggregateFunction::Sum, var("flows"), "quantity", std::nullopt),
       "sum(flows.quantity )"},
      {E::aggregation(AggregateFunction::Sum, var("flows"), "quantity",
                      bin(BinaryOp::GreaterThan, mem("flows", "x"), lit("1"))),
       "sum(flows.quantity where (flows.x > 1))"},
      {comprehension(lit("true")), "count(f in flows: f.quantity)"},
      {comprehension(lit("false")), "count(f in flows WHERE false: f.quantity)"},
      {comprehension(lit("1")), "count(f in flows WHERE 1: f.quantity)"},
      {comprehension(lit("true"), policy::WindowSpec{5, "minutes"}, "kg"),
       R"(count(f in flows over last 5 "minutes": f.quantity as "kg"))"},
      {comprehension(bin(BinaryOp::Equal, var("a"), var("b")), policy::WindowSpec{1, "h"}),
       R"(count(f in flows over last 1 "h" WHERE (a = b): f.quantity))"},
  };
  // Each pair is its own EXPECT_EQ, so one wrong text does not hide the others.
  for (const auto& [expression, text] : cases) EXPECT_EQ(expression_to_dsl(expression), text);
}

// Quoted texts carry the grammar's escapes, so the expression rule reads back the very tree
// that was written, whatever characters the texts hold.
TEST(CalmExpressionText, QuotedTextsReadBackUnchanged) {
  // Holds a quote, a backslash, newline, tab, carriage return and a character outside ASCII. The
  // expected text escapes the first five and leaves the last as its raw bytes.
  const std::string odd = "a\"b\\c\nd\te\rf \u00e9";
  // The cast unit holds a quote followed by ") or (". Only its escaping keeps the text a single
  // cast rather than an or of two parts.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::QuantityLiteral{*support::Decimal::parse("2.50"), odd},
       "2.50 \"a\\\"b\\\\c\\nd\\te\\rf \u00e9\""},
      {E::Cast{var("x"), "T\") or (\"y"}, R"(x as "T\") or (\"y")"},
      {E::IntervalLiteral{"09\"00", "a\\b"}, R"(interval("09\"00", "a\\b"))"},
      {comprehension(lit("true"), policy::WindowSpec{5, "min\"s"}),
       R"(count(f in flows over last 5 "min\"s": f.quantity))"},
  };
  for (const auto& [expression, text] : cases) {
    EXPECT_EQ(expression_to_dsl(expression), text);
    // The rule is called directly rather than through parse_standalone_expression, so the test can
    // see how much of the text was consumed.
    auto tree = parser::DslParser::parse(parser::Rule::expression, text);
    ASSERT_TRUE(tree.has_value()) << text;
    // A parse that succeeds on a prefix but stops before the end counts as a failure.
    ASSERT_EQ(tree->root().end(), text.size()) << text;
    auto built = parser::build_expression(tree->root());
    ASSERT_TRUE(built.has_value()) << text;
    // Exact tree equality, with none of the allowed differences that same_after_read_back accepts.
    EXPECT_EQ(*built, expression) << text;
  }
}

// Relies on BinaryOp and AggregateFunction values running from 0 in the same order as these
// vectors; words must hold at least kBinaryOpCount entries. For example, op 0 must write "and" and
// op 13 "startswith".
TEST(CalmExpressionText, OperatorWords) {
  const std::vector<std::string> words = {
      "and", "or", "=", "!=", ">", "<", ">=", "<=", "+", "-", "*", "/", "contains",
      "startswith", "endswith", "matches", "has_role", "before", "after", "during"};
  for (int op = 0; op < policy::kBinaryOpCount; ++op) {
    EXPECT_EQ(expression_to_dsl(bin(BinaryOp(op), var("a"), var("b"))), "(a " + words[op] + " b)");
  }
  const std::vector<std::string> functions = {"count", "sum", "min", "max", "avg"};
  for (int f = 0; f < policy::kAggregateFunctionCount; ++f) {
    EXPECT_EQ(expression_to_dsl(E::aggregation(AggregateFunction(f), var("xs"), std::nullopt,
                                               std::nullopt)),
              functions[f] + "(xs)");
  }
  // The quantifier body is parenthesised even when it is a single name.
  EXPECT_EQ(expression_to_dsl(E::quantifier(policy::Quantifier::Exists, "x", var("xs"), var("y"))),
            "exists x in xs: (y)");
}

// Each of these trees was once written in a form that the expression rule reads as another
// tree or not at all; now each reads back as itself.
TEST(CalmExpressionText, FormsTheGrammarWouldMisreadAreWrittenSoTheyReadBack) {
  const E a = var("a"), b = var("b"), c = var("c"), x = var("x");
  const E not_b = E::unary(UnaryOp::Not, b);
  const E neg_x = E::unary(UnaryOp::Negate, x);
  // Exponent-form numbers are written as plain digits, with ".0" added when integral: 1e20 becomes
  // a 1, twenty zeros and ".0". Not and negation operands that are themselves unary or binary get
  // parentheses, as does a cast operand of either kind. Left chains of and, of + with -, and of *
  // with / share one level, while right-nested minus and nested equality keep their own. A string
  // shaped like a Z timestamp is written in triple quotes so it reads back as a string rather than
  // a time.
  const std::vector<std::pair<E, std::string>> cases = {
      {lit("1e20"), "100000000000000000000.0"},
      {lit("1.5e-7"), "0.00000015"},
      {lit("1e16"), "10000000000000000.0"},
      {lit("123.25"), "123.25"},  // JSON text that reads back stays
      // JSON text in exponent form gives way to the shortest digits, which read back exactly.
      {lit("2.0788718482985414e-12"), "0.0000000000020788718482985414"},
      {bin(BinaryOp::Equal, a, not_b), "(a = (not b))"},
      {bin(BinaryOp::And, not_b, a), "((not b) and a)"},
      {bin(BinaryOp::Plus, a, neg_x), "(a + (- x))"},
      {E::Cast{neg_x, "kg"}, R"((- x) as "kg")"},
      {E::Cast{E::Cast{x, "m"}, "km"}, R"((x as "m") as "km")"},
      {E::unary(UnaryOp::Negate, not_b), "- (not b)"},
      {E::unary(UnaryOp::Not, not_b), "not not b"},
      {E::unary(UnaryOp::Negate, neg_x), "- - x"},
      {bin(BinaryOp::And, bin(BinaryOp::And, a, b), c), "(a and b and c)"},
      {bin(BinaryOp::Minus, bin(BinaryOp::Plus, a, b), c), "(a + b - c)"},
      {bin(BinaryOp::Divide, bin(BinaryOp::Multiply, a, b), c), "(a * b / c)"},
      {bin(BinaryOp::Or, bin(BinaryOp::And, a, b), c), "((a and b) or c)"},
      {bin(BinaryOp::Minus, a, bin(BinaryOp::Minus, b, c)), "(a - (b - c))"},
      {bin(BinaryOp::Equal, bin(BinaryOp::Equal, a, b), c), "((a = b) = c)"},
      {lit(R"("2024-01-31T12:00:00Z")"), R"("""2024-01-31T12:00:00Z""")"},  // a string, not a time
      {lit(R"("2024-01-31T12:00:00")"), R"("2024-01-31T12:00:00")"},
  };
  for (const auto& [expression, text] : cases) {
    EXPECT_EQ(expression_to_dsl(expression), text);
    // parse_standalone_expression returns an error with a message on failure, and that message is
    // printed with the failing text.
    auto back = parse_standalone_expression(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, expression) << text;
  }
  // A negative number (only built outside the parser) keeps its sign in front of the digits.
  EXPECT_EQ(expression_to_dsl(lit("-2.5e-9")), "-0.0000000025");
}

TEST(CalmExpressionText, ChainsNestOneLevelAndOtherDeepTreesAreWrittenWithoutRecursion) {
  constexpr int kLength = 200000;
  E chain = var("x");
  // Moving the previous tree in as the left operand avoids copying a growing tree on each step,
  // and leaves a left spine 200000 nodes deep.
  for (int i = 0; i < kLength; ++i) chain = bin(BinaryOp::And, std::move(chain), var("y"));
  std::string text = expression_to_dsl(chain);
  // One "x", kLength pieces of " and y" at 6 characters each, and two parentheses: 200000 * 6 + 3
  // = 1200003 characters.
  EXPECT_EQ(text.size(), std::size_t{kLength} * std::string(" and y").size() + 3);
  EXPECT_TRUE(text.starts_with("(x and y and y"));
  EXPECT_TRUE(text.ends_with(" and y and y)"));

  // Alternating operators share no chain level, so every node keeps its parentheses.
  E nested = var("x");
  // i = 0 gives And and i = 1 gives Or, so And is innermost and the operators alternate outward,
  // never forming a chain.
  for (int i = 0; i < kLength; ++i) nested = bin(i % 2 ? BinaryOp::Or : BinaryOp::And, std::move(nested), var("y"));
  text = expression_to_dsl(nested);
  // All kLength opening parentheses come first, followed by the innermost "x and y)".
  EXPECT_TRUE(text.starts_with(std::string(kLength, '(') + "x and y) or y)"));
  EXPECT_TRUE(text.ends_with(" and y) or y)"));
}

}  // namespace
}  // namespace tev::calm
