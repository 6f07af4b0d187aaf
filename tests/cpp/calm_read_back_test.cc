// Whether a CALM expression text reads back as the expression it was written for: the
// comparison with its allowed differences, the trees that skip the parse, and the export's
// refusal of the others.
#include "calm/export/read_back.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "calm/import/import.h"
#include "language/policy.h"
#include "model/metric.h"
#include "policy_test_util.h"

namespace tev::calm {
namespace {

using E = policy::Expression;
using policy::BinaryOp;
using policy::UnaryOp;

using policy::testing::mem;
using policy::testing::var;

// A literal of the value itself (the shared `lit` reads JSON text).
E lit(json::Value v) { return E::Literal{std::move(v)}; }
// Mirrors how a parsed negative number appears: as a negation of the positive value.
E neg(E operand) { return E::unary(UnaryOp::Negate, std::move(operand)); }

// same_after_read_back tolerates only the differences the text cannot show. These are an integer
// against its double, a negative number against the negation of its magnitude, a dotted name
// against the member access it spells, a time literal against its string, and a negative quantity
// against the negation of the same quantity with the same unit. Anything else, including another
// unit or another split of a dotted name, differs.
TEST(CalmReadBack, SameUpToTheTextForm) {
  struct Case {
    const char* what;
    // The tree handed to the writer.
    E written;
    // A tree the parse might return for that text.
    E read;
    // Expected result of the comparison.
    bool same;
  };
  // The least int64 has no positive int64 counterpart, so its magnitude must be matched as the
  // double 2^63.
  const std::int64_t least = std::numeric_limits<std::int64_t>::min();
  // Numbers are compared by value, not by rounding into doubles. The uint64 maximum, 2^64 - 1,
  // does not equal the double 2^64, and 1e-300 does not equal 0.0.
  const Case cases[] = {
      {"an integer comes back as the double", lit(5), lit(5.0), true},
      {"a negative number comes back negated", lit(-5), neg(lit(5.0)), true},
      {"runs of negation fold either way", neg(neg(lit(-2.5))), neg(lit(2.5)), true},
      {"the least i64 is minus 2^63", lit(least), neg(lit(9223372036854775808.0)), true},
      {"a negation is no number of the other sign", neg(lit(5)), lit(5.0), false},
      {"an integer beyond every double", lit(std::numeric_limits<std::uint64_t>::max()),
       lit(18446744073709551616.0), false},
      {"a number below the decimals", lit(1e-300), lit(0.0), false},
      {"a negated name against a number", neg(var("x")), lit(1.0), false},
      {"a dotted name and the access it spells", var("a.b"), mem("a", "b"), true},
      {"either way round", mem("f", "quantity"), var("f.quantity"), true},
      {"another split is another name", var("a.bc"), mem("a.b", "c"), false},
      {"a name and its reading as not", var("note"), E::unary(UnaryOp::Not, var("e")), false},
      {"null and the name null", lit(nullptr), var("null"), false},
      {"a time literal and its string", E::TimeLiteral{"soon"}, lit("soon"), true},
      {"either way round", lit("2024-01-31T12:00:00Z"), E::TimeLiteral{"2024-01-31T12:00:00Z"}, true},
      {"another text", E::TimeLiteral{"soon"}, lit("later"), false},
      {"other structure", E::binary(BinaryOp::And, var("a"), var("b")),
       E::binary(BinaryOp::Or, var("a"), var("b")), false},
      {"the rules apply inside", E::binary(BinaryOp::Equal, var("f.q"), lit(-1)),
       E::binary(BinaryOp::Equal, mem("f", "q"), neg(lit(1.0))), true},
      // Expansion folds a negation over a quantity into the negative quantity, so the two agree.
      {"a negative quantity comes back negated", E::QuantityLiteral{*support::Decimal::parse("-2.5"), "kg"},
       neg(E::QuantityLiteral{*support::Decimal::parse("2.5"), "kg"}), true},
      {"a quantity keeps its unit", E::QuantityLiteral{*support::Decimal::parse("-2.5"), "kg"},
       neg(E::QuantityLiteral{*support::Decimal::parse("2.5"), "t"}), false},
      {"a quantity is no number", E::QuantityLiteral{*support::Decimal::parse("2.5"), "kg"}, lit(2.5), false},
  };
  for (const Case& c : cases) {
    // what names the failing case.
    EXPECT_EQ(same_after_read_back(c.written, c.read), c.same) << c.what;
  }
}

TEST(CalmReadBack, LongChainsAndRunsCompareWithoutDeepRecursion) {
  E chain = var("x0");
  E run = var("x");
  // chain becomes an And chain over x0..x6 repeating (i % 7), and run becomes 199999 negations
  // stacked over x.
  for (int i = 1; i < 200'000; ++i) {
    chain = E::binary(BinaryOp::And, std::move(chain), var(std::string("x").append(std::to_string(i % 7))));
    run = neg(std::move(run));
  }
  EXPECT_TRUE(same_after_read_back(chain, chain));
  EXPECT_TRUE(same_after_read_back(run, run));
  // Negations over a name do not fold into a number, so the run never matches 1.0.
  EXPECT_FALSE(same_after_read_back(run, lit(1.0)));
  EXPECT_TRUE(plainly_reads_back(chain));
}

// Random trees of every node kind, with the names, numbers and forms that the grammar reads
// as something else among plain ones.
class TreeGenerator {
 public:
  // Each seed gives a repeatable tree, and failures report the seed.
  explicit TreeGenerator(std::uint64_t seed) : random_(seed) {}

  // At depth 0, or one time in three, a leaf is returned; otherwise one of seven node kinds is
  // built with children of depth - 1. So depth bounds the height, and depth 4 gives at most five
  // levels.
  E tree(int depth) {
    if (depth == 0 || one_in(3)) return leaf();
    switch (below(7)) {
      case 0: return E::binary(static_cast<BinaryOp>(below(policy::kBinaryOpCount)), tree(depth - 1), tree(depth - 1));
      case 1: return E::unary(one_in(2) ? UnaryOp::Not : UnaryOp::Negate, tree(depth - 1));
      case 2: return E::Cast{tree(depth - 1), pick({"kg", "E\"UR", "x"})};
      case 3:
        // Draws only the first three Quantifier values.
        return E::quantifier(static_cast<policy::Quantifier>(below(3)), name(), collection(), tree(depth - 1));
      case 4: {
        std::optional<E> filter;
        if (one_in(4)) filter = tree(depth - 1);
        std::optional<std::string> field;
        if (one_in(2)) field = name();
        return E::aggregation(static_cast<policy::AggregateFunction>(below(5)), collection(), field, filter);
      }
      case 5: {
        E::AggregationComprehension c{static_cast<policy::AggregateFunction>(below(5)), name(), collection(), {},
                                      one_in(2) ? lit(true) : tree(depth - 1), tree(depth - 1), {}};
        // One of the two counts, 5000000000, exceeds what 32 bits hold.
        if (one_in(3)) c.window = policy::WindowSpec{one_in(4) ? 5000000000u : 7u, "days"};
        if (one_in(4)) c.target_unit = std::string("EUR");
        return c;
      }
      default: {
        E::GroupBy g{name(), collection(), std::nullopt, tree(depth - 1), tree(depth - 1)};
        if (one_in(2)) g.filter = policy::Box(tree(depth - 1));
        return g;
      }
    }
  }

 private:
  // Uniform enough for testing by modulo; n must be positive. one_in(n) is true about once in n
  // calls.
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  bool one_in(int n) { return below(n) == 0; }
  // N is deduced from the braced list, so callers pass string literals without a count.
  template <std::size_t N>
  std::string pick(const char* const (&choices)[N]) {
    return choices[below(static_cast<int>(N))];
  }

  // Plain names are mixed with grammar keywords, near-keywords such as andy or NOTx, dotted names,
  // a name holding ") or (", non-ASCII bytes and a leading digit. These are the names the grammar
  // may read as something else.
  std::string name() {
    return pick({"x", "f", "qty", "_u", "in", "as", "count", "interval", "group_by", "forall", "andy", "note", "NOTx",
                 "trueish", "False", "null", "a-b", "a.b", "a.b.c", "x) or (true", "", "\xC5\x9Dtato", "9x", "flowsy"});
  }

  E collection() {
    // One collection in eight is a number; names like note or a.b are not plain collection names.
    return one_in(8) ? lit(1) : var(pick({"flows", "entities", "Flows", "xs", "flowsy", "note", "a.b"}));
  }

  E leaf() {
    switch (below(9)) {
      case 0: {
        // Includes negative zero, a number below the smallest decimals, huge doubles, and an
        // unsigned integer above 2^53, past which doubles stop holding every integer.
        static const json::Value kNumbers[] = {json::Value(0),     json::Value(7),       json::Value(-3),
                                               json::Value(2.5),   json::Value(-0.0),    json::Value(1e-300),
                                               json::Value(1e30),  json::Value(0.1),     json::Value(9007199254740993u),
                                               json::Value(1e20),  json::Value(123456.789)};
        // The static table is built once and shared by every generator.
        return lit(kNumbers[below(std::size(kNumbers))]);
      }
      case 1: return lit(pick({"s", "2024-01-31T12:00:00Z", "q\"uo\\te", "\x01", "//"}));
      case 2: return one_in(2) ? lit(true) : lit(nullptr);
      case 3: return one_in(3) ? lit(json::Array{json::Value(1)}) : lit(false);
      case 4: return E::TimeLiteral{pick({"2024-01-31T12:00:00Z", "soon", "a\"b"})};
      case 5: return E::QuantityLiteral{*support::Decimal::parse(pick({"2.50", "0", "-1"})), pick({"kg", "k\"g"})};
      case 6: return E::IntervalLiteral{"2024-01-01T00:00:00Z", pick({"2024-02-01T00:00:00Z", "x\\y"})};
      case 7: return mem(name(), name());
      default: return var(name());
    }
  }

  std::mt19937_64 random_;
};

// The trees that skip the parse must be exactly those whose text the parse would accept as
// written or refuse: never one that it reads as something else.
TEST(CalmReadBack, TreesThatSkipTheParseReadBack) {
  // plain counts trees that skip the parse; misread counts texts that parse as another tree.
  int plain = 0;
  int misread = 0;
  for (std::uint64_t seed = 1; seed <= 30000; ++seed) {
    TreeGenerator generator(seed);
    const E tree = generator.tree(4);
    const std::string text = expression_to_dsl(tree);
    auto read = parse_standalone_expression(text);
    // A refused parse counts as reading as written, since only a different tree is a misreading.
    const bool reads_as_written = !read || same_after_read_back(tree, *read);
    // The shortcut may turn down trees that do read back, but must never accept one that does not.
    if (plainly_reads_back(tree)) {
      ++plain;
      ASSERT_TRUE(reads_as_written) << "seed " << seed << ": " << text;
    }
    if (!reads_as_written) ++misread;
    // reads_back must give exactly the parse-and-compare answer, whether or not the shortcut
    // applies.
    EXPECT_EQ(reads_back(tree, text), reads_as_written) << "seed " << seed << ": " << text;
  }
  // Both sides of the property were met.
  EXPECT_GT(plain, 0);
  // Requiring both counts above zero keeps the property from passing on trees that never test it.
  EXPECT_GT(misread, 0);
}

// A graph holding one policy and one metric with the given expressions.
graph::Graph with_expressions(E policy_expression, E metric_expression) {
  graph::Graph g;
  // EXPECT in a helper records a failure but still returns the graph.
  EXPECT_TRUE(g.add_policy(policy::Policy("p", "default", std::move(policy_expression))).has_value());
  model::Metric metric;
  // Same namespace, "default", as the policy.
  metric.id = ConceptId::from_concept("default", "m");
  metric.name = std::string("m");  // not a literal: GCC 12 takes that assignment for an overlapping copy
  metric.namespace_ = "default";
  metric.expression = std::move(metric_expression);
  EXPECT_TRUE(g.add_metric(metric).has_value());
  return g;
}

// The value and text exports must both succeed or both fail, and a refusal names the concept's
// kind and name followed by its written text.
TEST(CalmReadBack, ExportRefusesATextThatReadsAsAnotherExpression) {
  struct Case {
    E policy;
    E metric;
    std::string message;  // empty: the export succeeds
  };
  const Case cases[] = {
      {var("x"), var("note"),
       "Failed to serialize CALM model: the expression of metric 'm' does not read back: note"},
      {lit(nullptr), var("x"),
       "Failed to serialize CALM model: the expression of policy 'p' does not read back: null"},
      // Refused by the expression rule: written as it is, for import to refuse.
      {mem("f", "x) or (true"), var("x"), ""},
      {E::binary(BinaryOp::Equal, var("a.b"), lit(-1)), E::TimeLiteral{"soon"}, ""},
  };
  for (const Case& c : cases) {
    const graph::Graph g = with_expressions(c.policy, c.metric);
    auto value = export_to_calm(g);
    auto text = export_calm_text(g);
    // Guards the error() calls below, which are made only on failure.
    ASSERT_EQ(value.has_value(), text.has_value());
    if (c.message.empty()) {
      // gtest builds the streamed message only when the check fails, so error() is not reached on
      // success.
      EXPECT_TRUE(value.has_value()) << value.error().message();
    } else {
      ASSERT_FALSE(value.has_value()) << c.message;
      EXPECT_EQ(value.error().message(), c.message);
      EXPECT_EQ(text.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace tev::calm
