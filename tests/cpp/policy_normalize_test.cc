#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "language/normalize.h"
#include "language/normalize_positions.h"
#include "language/normalize_chain.h"
#include "language/normalize_work.h"
#include "policy_test_util.h"
#include "reference/normalize_reference.h"
#include "support/hash.h"

namespace tev::policy {
namespace {

using namespace testing;

std::string norm(const E& e) { return normalize_expression(e).to_string(); }
E ref_norm(const E& e) { return normalize_by_the_rules(e); }

TEST(PolicyNormalize, Rewrites) {
  const E a = var("a"), b = var("b"), c = var("c"), x = var("x");
  struct Case {
    E input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {and_(b, a), "(a AND b)"},
      {and_(and_(c, b), a), "((a AND b) AND c)"},
      {and_(a, and_(b, c)), "((a AND b) AND c)"},
      {and_(a, a), "a"},
      {or_(a, and_(a, b)), "a"},
      {or_(and_(a, b), a), "a"},
      {and_(a, or_(b, a)), "a"},
      {and_(and_(a, b), a), "(a AND b)"},
      {and_(a, and_(b, a)), "(a AND b)"},
      {bin(BinaryOp::Plus, a, a), "(a + a)"},
      {bin(BinaryOp::Equal, a, a), "(a == a)"},
      {bin(BinaryOp::Minus, b, a), "(b - a)"},
      {bin(BinaryOp::Plus, b, a), "(a + b)"},
      {bin(BinaryOp::Multiply, bin(BinaryOp::Multiply, c, a), b), "((a * b) * c)"},
      {bin(BinaryOp::Divide, b, a), "(b / a)"},
      {not_(bin(BinaryOp::GreaterThan, a, b)), "(a <= b)"},
      {not_(bin(BinaryOp::LessThan, a, b)), "(a >= b)"},
      {not_(bin(BinaryOp::Equal, b, a)), "(a != b)"},
      {not_(not_(x)), "x"},
      {not_(and_(a, b)), "NOT (a AND b)"},
      {not_(lit("true")), "NOT true"},
      {E::unary(UnaryOp::Negate, E::unary(UnaryOp::Negate, x)), "- - x"},
      {and_(lit("true"), x), "x"},
      {and_(x, lit("true")), "x"},
      {or_(x, lit("true")), "true"},
      {and_(lit("false"), x), "false"},
      {or_(lit("false"), x), "x"},
      {and_(lit("1"), x), "(1 AND x)"},
      {and_(x, lit("\"true\"")), "(\"true\" AND x)"},
      // A whole chain on the right absorbing the left operand, or equal to it.
      {and_(or_(and_(a, b), c), and_(a, b)), "(a AND b)"},
      {and_(and_(b, a), and_(a, b)), "(a AND b)"},
      {and_(lit("true"), and_(b, a)), "(a AND b)"},
      {or_(lit("true"), or_(b, a)), "true"},
      {and_(a, and_(c, and_(b, a))), "((a AND b) AND c)"},
      // An operand that sorts before the OR it absorbs.
      {and_(and_(or_(x, bin(BinaryOp::GreaterThan, a, b)), var("y")),
            bin(BinaryOp::GreaterThan, a, b)),
       "((a > b) AND y)"},
      // An OR in the incoming operand absorbed by an operand already in the chain.
      {and_(and_(a, var("y")), or_(var("z"), a)), "(a AND y)"},
      {or_(or_(and_(a, x), var("y")), a), "(a OR y)"},
      // Nested == and != nodes keep their grouping (they are associative over truth values
      // only); each node has its two operands in key order, and a negation there stays.
      {bin(BinaryOp::Equal, not_(bin(BinaryOp::NotEqual, var("b"), bin(BinaryOp::Equal, c, x))),
           a),
       "(NOT ((c == x) != b) == a)"},
      {bin(BinaryOp::Equal, bin(BinaryOp::Equal, mem("e", "x"), lit("3")), lit("true")),
       "((3 == e.x) == true)"},
      {bin(BinaryOp::NotEqual, bin(BinaryOp::NotEqual, mem("e", "x"), lit("3")), lit("false")),
       "((3 != e.x) != false)"},
      {bin(BinaryOp::Equal, a, bin(BinaryOp::Equal, c, b)), "((b == c) == a)"},
      {bin(BinaryOp::Equal, b, bin(BinaryOp::NotEqual, a, a)), "((a != a) == b)"},
      {bin(BinaryOp::Plus, bin(BinaryOp::Plus, c, a), bin(BinaryOp::Equal, b, a)),
       "(((a == b) + a) + c)"},
      // A NOT over a NOT that only appears after normalisation of the inner operand.
      {not_(not_(not_(bin(BinaryOp::LessThanOrEqual, a, b)))), "(a > b)"},
      // A chain of another operator that comes down to one operand, itself a chain of the
      // pair's operator, joins it.
      {and_(c, or_(lit("false"), or_(and_(lit("false"), lit("true")), and_(b, a)))),
       "((a AND b) AND c)"},
      // In a value position (an operand of any operator but AND, OR and NOT, a cast's operand)
      // operands are only put in order: nothing is removed, no operand dropped.
      {bin(BinaryOp::Plus, lit("0.0"),
           or_(lit("false"), or_(and_(lit("false"), lit("true")),
                                 bin(BinaryOp::Plus, qty("1.0", "kg"), var("b"))))),
       "((((false AND true) OR (1.0 kg + b)) OR false) + 0.0)"},
      {bin(BinaryOp::Equal, not_(not_(x)), a), "(NOT NOT x == a)"},
      {bin(BinaryOp::GreaterThan, a, not_(bin(BinaryOp::Equal, b, a))), "(a > NOT (a == b))"},
      {bin(BinaryOp::Equal, and_(x, lit("true")), or_(a, and_(a, b))),
       "((true AND x) == ((a AND b) OR a))"},
      {bin(BinaryOp::Plus, and_(a, a), lit("1")), "((a AND a) + 1)"},
      {cast(not_(not_(x)), "kg"), "NOT NOT x as \"kg\""},
      {E::unary(UnaryOp::Negate, or_(x, lit("true"))), "- (true OR x)"},
      // ... and below a quantifier there, its condition is a boolean position again.
      {bin(BinaryOp::Equal, forall("f", var("flows"), not_(not_(x))), a),
       "(ForAll(f in flows: x) == a)"},
      // Operands equal as numbers but written otherwise are not merged.
      {and_(bin(BinaryOp::Equal, a, qty("1.00", "kg")), bin(BinaryOp::Equal, a, qty("1.0", "kg"))),
       "((1.0 kg == a) AND (1.00 kg == a))"},
      {or_(bin(BinaryOp::Equal, a, lit("-0.0")), bin(BinaryOp::Equal, a, lit("0.0"))),
       "((-0.0 == a) OR (0.0 == a))"},
      {and_(bin(BinaryOp::Equal, a, lit("0.0")), or_(b, bin(BinaryOp::Equal, a, lit("-0.0")))),
       "((0.0 == a) AND ((-0.0 == a) OR b))"},
      // A quantifier is normalised inside and sorts as one operand by its key.
      {and_(forall("f", var("flows"), and_(var("z"), var("y"))), var("Z")),
       "(ForAll(f in flows: (y AND z)) AND Z)"},
      // A simple aggregation's filter is kept as written; its collection is normalised.
      {and_(var("a"), E::aggregation(AggregateFunction::Count, and_(var("c"), var("b")),
                                     std::nullopt, or_(and_(var("q"), var("p")), lit("true")))),
       "(COUNT((b AND c) WHERE ((q AND p) OR true)) AND a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(norm(c.input), c.expected) << c.input.to_string();
  }
}

TEST(PolicyNormalize, EquivalentFormsShareTreeAndHash) {
  const std::vector<std::pair<E, E>> pairs = {
      {and_(var("b"), var("a")), and_(var("a"), var("b"))},
      {and_(and_(var("c"), var("b")), var("a")), and_(var("a"), and_(var("b"), var("c")))},
      {not_(bin(BinaryOp::GreaterThan, var("a"), var("b"))),
       bin(BinaryOp::LessThanOrEqual, var("a"), var("b"))},
      {lit(R"({"b":1,"a":2})"), lit(R"({"a":2,"b":1})")},
  };
  for (const auto& [x, y] : pairs) {
    auto nx = NormalizedExpression::create(x);
    auto ny = NormalizedExpression::create(y);
    EXPECT_TRUE(nx == ny) << x.to_string() << " vs " << y.to_string();
    EXPECT_EQ(nx.stable_hash(), ny.stable_hash());
    EXPECT_EQ(nx.to_string(), ny.to_string());
  }
  // 1 and 1.0 differ, so do their hashes.
  EXPECT_NE(NormalizedExpression::create(lit("1")).stable_hash(),
            NormalizedExpression::create(lit("1.0")).stable_hash());
}

TEST(PolicyNormalize, InputIsNotChanged) {
  const E input = and_(var("b"), not_(not_(var("a"))));
  const E copy = input;
  (void)normalize_expression(input);
  EXPECT_TRUE(E::equals(input, copy));
}

TEST(PolicyNormalize, CanonicalKeys) {
  E::AggregationComprehension comp{AggregateFunction::Sum,  "f",         var("flows"),
                                   WindowSpec{7, "da\"ys"}, lit("true"), mem("f", "quantity"),
                                   std::string("kg")};
  E::GroupBy group{"g", var("flows"), std::nullopt, mem("g", "to"), lit("true")};
  const std::vector<std::pair<E, std::string>> cases = {
      {and_(var("a"), var("b")), "Bin(And, Var(a), Var(b))"},
      {qty("1.50", "kg"), R"(Quant(1.50, "kg"))"},
      {lit(R"({"b":[1,2.5],"a":"x"})"), R"(Lit({"a":"x","b":[1,2.5]}))"},
      {E::TimeLiteral{"2024-01-01T00:00:00Z"}, "Time(2024-01-01T00:00:00Z)"},
      {E::IntervalLiteral{"s", "e"}, "Int(s, e)"},
      {not_(var("x")), "Un(Not, Var(x))"},
      {cast(var("x"), "k\\g\n"), R"(Cast(Var(x), "k\\g\n"))"},
      {forall("f", var("flows"), lit("true")), "Quant(ForAll, f, Var(flows), Lit(true))"},
      {mem("f", "q"), "Mem(f, q)"},
      {E::aggregation(AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt),
       "Agg(Count, Var(flows), None, None)"},
      {E::aggregation(AggregateFunction::Sum, var("flows"), "quantity", lit("true")),
       "Agg(Sum, Var(flows), quantity, Lit(true))"},
      {comp,
       R"(AggComp(Sum, f, Var(flows), WindowSpec { duration: 7, unit: "da\"ys" }, Lit(true), Mem(f, quantity), kg))"},
      {group, "Group(g, Var(flows), None, Mem(g, to), Lit(true))"},
  };
  for (const auto& [e, key] : cases) EXPECT_EQ(canonical_key(e), key);
  EXPECT_TRUE(normalize_operand_cmp(var("a"), var("ab")));  // a prefix sorts first
  EXPECT_FALSE(normalize_operand_cmp(var("b"), var("a")));
}

TEST(PolicyNormalize, AbsorptionAndHelpers) {
  EXPECT_TRUE(absorb_operand(var("a"), or_(var("z"), var("a")), true).has_value());
  EXPECT_FALSE(absorb_operand(var("a"), and_(var("z"), var("a")), true).has_value());
  EXPECT_TRUE(absorb_operand(var("a"), and_(var("a"), var("z")), false).has_value());
  // Only direct operands count.
  EXPECT_FALSE(absorb_operand(var("a"), or_(or_(var("a"), var("y")), var("z")), true));
  const E chain = and_(and_(var("a"), or_(var("b"), var("c"))), var("d"));
  auto items = flatten_chain(BinaryOp::And, chain);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]->to_string(), "(b OR c)");
  // normalize_binary sorts whatever order its operands' chains come in.
  EXPECT_EQ(normalize_binary(BinaryOp::And, and_(var("c"), var("a")), and_(var("d"), var("b")))
                .to_string(),
            "(((a AND b) AND c) AND d)");
  EXPECT_EQ(normalize_binary(BinaryOp::Minus, var("b"), var("a")).to_string(), "(b - a)");
  EXPECT_EQ(normalize_binary(BinaryOp::Or, var("a"), and_(var("a"), var("b"))).to_string(), "a");
  // An identity hands the other operand back as it was given.
  EXPECT_EQ(normalize_binary(BinaryOp::And, and_(var("b"), and_(var("a"), var("c"))), lit("true"))
                .to_string(),
            "(b AND (a AND c))");
  EXPECT_TRUE(is_true_literal(lit("true")));
  EXPECT_FALSE(is_true_literal(lit("1")));
  EXPECT_FALSE(is_true_literal(lit("\"true\"")));
  EXPECT_TRUE(is_false_literal(lit("false")));
}

// The byte stream is fixed, so the hash can be recomputed independently of the walker.
TEST(PolicyNormalize, StableHashByteStream) {
  auto u64 = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  auto S = [](std::string_view t) { return std::string(t) + '\xFF'; };
  const E tree =
      E::aggregation(AggregateFunction::Sum, and_(var("a"), lit("[1,2.5]")), "q", std::nullopt);
  const std::string stream = u64(11) + u64(1) +                         // Aggregation, Sum
                             u64(6) + u64(0) +                          // Binary And
                             u64(4) + S("a") + u64(0) + S("[1,2.5]") +  // Var a, Literal
                             u64(1) + S("q") + std::string(1, '\0');    // field, no filter
  StableHasher hasher;
  hash_normalized(tree, hasher);
  EXPECT_EQ(hasher.digest(), support::xxh64(stream));

  E::AggregationComprehension comp{AggregateFunction::Avg,
                                   "f",
                                   var("x"),
                                   WindowSpec{7, "d"},
                                   lit("true"),
                                   var("y"),
                                   std::nullopt};
  const std::string comp_stream = u64(12) + u64(4) + S("f") + u64(4) + S("x") + "\x01" + u64(7) +
                                  S("d") + u64(0) + S("true") + u64(4) + S("y") + u64(0);
  StableHasher h2;
  hash_normalized(E(comp), h2);
  EXPECT_EQ(h2.digest(), support::xxh64(comp_stream));
  // A fixed value: the same in every process and run.
  EXPECT_EQ(NormalizedExpression::create(and_(var("b"), var("a"))).stable_hash(),
            NormalizedExpression::create(and_(var("a"), var("b"))).stable_hash());
  StableHasher h3;
  hash_normalized(and_(var("a"), var("b")), h3);
  EXPECT_EQ(h3.digest(), support::xxh64(u64(6) + u64(0) + u64(4) + S("a") + u64(4) + S("b")));
}

E random_tree(std::mt19937& rng, int depth) {
  // Equal operands with different keys (0.0 and -0.0, 1.0 kg and 1.00 kg) end up apart after
  // sorting, which the duplicate pass must handle like any other order.
  static const char* leaves[] = {"a", "b", "c", "true", "false", "1", "0.0", "-0.0", "q1", "q2"};
  // NOT over nested != and == nodes gives nodes of the other operator over them.
  static const BinaryOp ops[] = {BinaryOp::And,      BinaryOp::And,   BinaryOp::Or,
                                 BinaryOp::Or,       BinaryOp::Equal, BinaryOp::NotEqual,
                                 BinaryOp::Plus,     BinaryOp::Minus, BinaryOp::GreaterThan,
                                 BinaryOp::Multiply};
  const int pick = static_cast<int>(rng() % 11);
  if (depth == 0 || pick < 3) {
    const std::string leaf = leaves[rng() % 10];
    if (leaf == "q1") return qty("1.0", "kg");
    if (leaf == "q2") return qty("1.00", "kg");
    if (leaf[0] >= 'a' && leaf[0] <= 'c') return var(leaf);
    return lit(leaf);
  }
  if (pick == 3 || pick == 4) return not_(random_tree(rng, depth - 1));
  E l = random_tree(rng, depth - 1);
  E r = random_tree(rng, depth - 1);
  return bin(ops[rng() % 10], std::move(l), std::move(r));
}

TEST(PolicyNormalize, AgreesWithTheRulesAppliedOneNodeAtATime) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 6000; ++i) {
    const E tree = random_tree(rng, 1 + i % 8);
    const E expected = ref_norm(tree);
    const E got = normalize_expression(tree);
    ASSERT_TRUE(E::equals(got, expected)) << tree.to_string() << "\n got      " << got.to_string()
                                          << "\n expected " << expected.to_string();
  }
}

// Long chains, where operands are placed one at a time into an order kept as a tree, and
// operands whose keys agree on long prefixes, which the comparison reads only in part at first.
E random_operand(std::mt19937& rng) {
  static const std::string shared(300, 'x');  // past the first bytes read of a key
  // Names that come alone and inside AND/OR operands, so that operands absorb one another.
  auto small = [&] { return var(std::string("s").append(std::to_string(rng() % 40))); };
  switch (rng() % 10) {
    case 8:
      return small();
    case 0:
      return var(std::string(shared).append(std::to_string(rng() % 6)));
    case 1:
      return bin(BinaryOp::GreaterThan, var(std::string(shared).append(std::to_string(rng() % 3))),
                 lit(std::to_string(rng() % 3)));
    case 2:
      return or_(small(), small());
    case 3:
      return and_(small(), small());
    case 4:
      return rng() % 64 == 0 ? lit(rng() % 2 ? "true" : "false") : qty(rng() % 2 ? "1.0" : "1.00", std::string("u").append(1, static_cast<char>('0' + rng() % 8)));
    case 5:
      return not_(bin(BinaryOp::Equal, var("a"), var(std::string(1, static_cast<char>('a' + rng() % 3)))));
    default:
      return var(std::string("v").append(std::to_string(rng() % 400)));
  }
}

TEST(PolicyNormalize, LongChainsAgreeWithTheRulesAppliedOneNodeAtATime) {
  std::mt19937 rng(7);
  static const BinaryOp ops[] = {BinaryOp::And, BinaryOp::Or, BinaryOp::Plus, BinaryOp::Equal};
  for (int i = 0; i < 48; ++i) {
    const BinaryOp op = ops[i % 4];
    const int n = 80 + static_cast<int>(rng() % 300);
    E chain = random_operand(rng);
    for (int k = 1; k < n; ++k) {
      // Now and then a run of the other operator, or a right operand that is a chain itself.
      const BinaryOp link = rng() % 128 == 0 ? (op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And) : op;
      E right = rng() % 20 == 0 ? bin(op, random_operand(rng), random_operand(rng)) : random_operand(rng);
      // Half of the chains have long runs without AND/OR operands, which place one operand at a
      // time through the tree.
      auto and_or = [](const E& e) {
        const auto* b = e.get_if<E::Binary>();
        return b != nullptr && (b->op == BinaryOp::And || b->op == BinaryOp::Or);
      };
      while (i % 2 == 1 && k % 100 != 0 && and_or(right)) right = random_operand(rng);
      chain = bin(link, std::move(chain), std::move(right));
    }
    const E expected = ref_norm(chain);
    const E got = normalize_expression(chain);
    ASSERT_TRUE(E::equals(got, expected)) << "chain " << i << "\n got      " << got.to_string()
                                          << "\n expected " << expected.to_string();
  }
}

// Long runs of single operands, with the events of a step placed late in the run: a repeat, an
// equal operand whose key sorts after the new one (1.00 kg, then 1.0 kg), an operand that
// absorbs an AND/OR operand taken long before, and a dual operand that ends the run.
TEST(PolicyNormalize, LongRunsOfSingleOperandsAgreeWithTheRules) {
  auto v = [](int i) { return var(std::string("v").append(std::to_string(i))); };
  struct Case {
    const char* name;
    BinaryOp op;
    std::vector<std::pair<int, E>> late;  // operands placed after the link of that number
  };
  const BinaryOp dual_and = BinaryOp::And;
  const std::vector<Case> cases = {
      {"repeat", BinaryOp::And, {{150, v(20)}, {190, v(170)}}},
      {"equal with a later key", BinaryOp::And, {{120, qty("1.00", "kg")}, {180, qty("1.0", "kg")}}},
      {"absorbs an early operand", BinaryOp::And,
       {{3, or_(var("p"), var("q"))}, {5, or_(var("r"), var("p"))}, {160, var("p")}}},
      {"absorbs, OR chain", BinaryOp::Or, {{3, bin(dual_and, var("p"), var("q"))}, {170, var("q")}}},
      {"a dual ends the run", BinaryOp::And,
       {{150, or_(v(7), var("z"))}, {151, v(300)}, {230, or_(var("w"), v(240))}}},
      {"sum", BinaryOp::Plus, {{150, v(20)}, {160, qty("1.0", "kg")}, {170, qty("1.00", "kg")}}},
  };
  for (const auto& [name, op, late] : cases) {
    E chain = v(0);
    for (int k = 1; k < 250; ++k) {
      chain = bin(op, std::move(chain), v((k * 37) % 250));
      for (const auto& [after, operand] : late) {
        if (after == k) chain = bin(op, std::move(chain), operand);
      }
    }
    const E expected = ref_norm(chain);
    const E got = normalize_expression(chain);
    EXPECT_TRUE(E::equals(got, expected)) << name << "\n got      " << got.to_string()
                                          << "\n expected " << expected.to_string();
  }
}

// Chains of one operator whose operands are clauses of the other (conjunctive normal form, and
// the mirror), in every grouping: clauses absorb one another across the two sides of a link and
// in cascades (p, then (p OR q), then ((p OR q) OR r)), repeat, and hold equal quantities
// written with other scales, whose keys sort apart.
E random_clause(std::mt19937& rng, BinaryOp dual) {
  const BinaryOp op = dual == BinaryOp::Or ? BinaryOp::And : BinaryOp::Or;
  auto name = [&](int k) { return var(std::string(1, static_cast<char>('p' + rng() % k))); };
  auto scaled = [&] { return qty(rng() % 2 ? "1.0" : "1.00", "kg"); };
  switch (rng() % 9) {
    case 0:
      return name(6);
    case 1:
    case 2:
      return bin(dual, name(5), name(5));
    case 3:
      return bin(dual, bin(dual, name(4), name(4)), name(4));
    case 4:
      return bin(dual, name(4), bin(op, name(4), name(4)));
    case 5:
      return scaled();
    case 6:
      return bin(dual, scaled(), name(3));
    default:
      return var(std::string("v").append(std::to_string(rng() % 300)));
  }
}

// The operands joined left-nested (0), right-nested (1), as a balanced tree (2) or split at
// random points (3).
E grouped(std::mt19937& rng, BinaryOp op, const std::vector<E>& items, std::size_t lo,
          std::size_t hi, int grouping) {
  if (hi - lo == 1) return items[lo];
  if (grouping == 0) {
    E acc = items[lo];
    for (std::size_t i = lo + 1; i < hi; ++i) acc = bin(op, std::move(acc), items[i]);
    return acc;
  }
  if (grouping == 1) {
    E acc = items[hi - 1];
    for (std::size_t i = hi - 1; i-- > lo;) acc = bin(op, items[i], std::move(acc));
    return acc;
  }
  const std::size_t mid = grouping == 2 ? lo + (hi - lo) / 2 : lo + 1 + rng() % (hi - lo - 1);
  E left = grouped(rng, op, items, lo, mid, grouping);
  return bin(op, std::move(left), grouped(rng, op, items, mid, hi, grouping));
}

TEST(PolicyNormalize, ChainsOfClausesAgreeWithTheRulesAppliedOneNodeAtATime) {
  std::mt19937 rng(37);
  for (int i = 0; i < 64; ++i) {
    const BinaryOp op = i % 2 == 0 ? BinaryOp::And : BinaryOp::Or;
    const BinaryOp dual = op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And;
    const int grouping = (i / 2) % 4;
    std::vector<E> items;
    const std::size_t n = 70 + rng() % 330;
    for (std::size_t k = 0; k < n; ++k) items.push_back(random_clause(rng, dual));
    E chain = grouped(rng, op, items, 0, n, grouping);
    // Now and then inside a quantifier.
    if (i % 5 == 0) chain = forall("f", var("flows"), std::move(chain));
    const E expected = ref_norm(chain);
    const E got = normalize_expression(chain);
    ASSERT_TRUE(E::equals(got, expected)) << "chain " << i << " grouping " << grouping
                                          << "\n got      " << got.to_string()
                                          << "\n expected " << expected.to_string();
  }
}

// The shapes of chains of clauses, each joined left-nested, right-nested and balanced.
TEST(PolicyNormalize, ShapesOfClauseChainsAgreeWithTheRules) {
  auto v = [](const char* stem, std::size_t i) { return var(std::string(stem).append(std::to_string(i))); };
  const E count = E::Aggregation{AggregateFunction::Count, var("flows"), std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    BinaryOp op;
    std::function<E(std::size_t)> operand;  // the i-th of kN
  };
  constexpr std::size_t kN = 160;
  const std::vector<Case> cases = {
      {"every operand a clause", BinaryOp::And, [&](std::size_t i) { return or_(v("a", i), v("b", i)); }},
      {"a clause every third", BinaryOp::And,
       [&](std::size_t i) { return i % 3 == 0 ? or_(v("a", i), v("b", i)) : v("x", i); }},
      {"clauses of eight names", BinaryOp::And,
       [&](std::size_t i) {
         E c = v("n", i * 8);
         for (std::size_t k = 1; k < 8; ++k) c = or_(std::move(c), v("n", i * 8 + k));
         return c;
       }},
      {"a or (b and c)", BinaryOp::And,
       [&](std::size_t i) { return or_(v("a", i), and_(v("b", i), v("c", i))); }},
      {"a name, then a clause it absorbs", BinaryOp::And,
       [&](std::size_t i) { return i % 2 == 0 ? v("x", i / 2) : or_(v("x", i / 2), v("y", i)); }},
      {"clauses of 16 repeated pairs between names", BinaryOp::And,
       [&](std::size_t i) { return i % 2 == 0 ? or_(v("p", i % 16), v("q", i % 16)) : v("x", i); }},
      {"the mirror", BinaryOp::Or, [&](std::size_t i) { return and_(v("a", i), v("b", i)); }},
      {"one shared name, absorbing them all at the end", BinaryOp::And,
       [&](std::size_t i) { return i + 1 == kN ? var("x") : or_(var("x"), v("y", i)); }},
      {"a clause absorbed by an early operand, again and again", BinaryOp::And,
       [&](std::size_t i) {
         if (i == 0) return count;
         if (i % 2 == 1) return or_(or_(count, var("b")), v("c", i));
         return or_(count, var("b"));
       }},
      {"operands alike in their first 16 nodes, eight clauses, then the sums they hold",
       BinaryOp::And,
       [&](std::size_t i) {
         const std::size_t j = i / 16 * 8 + i % 8;
         E sum = var("c0");
         for (int k = 1; k < 20; ++k) sum = bin(BinaryOp::Plus, std::move(sum), v("c", k));
         sum = bin(BinaryOp::Plus, std::move(sum), v("x", j % 40));
         return i % 16 < 8 ? or_(std::move(sum), v("y", j)) : sum;
       }},
      {"equal clauses apart, made neighbours by absorption", BinaryOp::And,
       [&](std::size_t i) {
         const std::string unit = std::string("k").append(std::to_string(i / 4));
         switch (i % 4) {
           case 0:
             return or_(qty("1.0", unit), var("y"));
           case 1:
             return or_(qty("1.0", std::string(unit).append("z")), var("w"));
           case 2:
             return or_(qty("1.00", unit), var("y"));
           default:
             return qty("1.0", std::string(unit).append("z"));
         }
       }},
  };
  std::mt19937 rng(11);
  for (const auto& [name, op, operand] : cases) {
    std::vector<E> items;
    for (std::size_t i = 0; i < kN; ++i) items.push_back(operand(i));
    for (int grouping = 0; grouping < 3; ++grouping) {
      const E chain = grouped(rng, op, items, 0, kN, grouping);
      const E expected = ref_norm(chain);
      const E got = normalize_expression(chain);
      EXPECT_TRUE(E::equals(got, expected)) << name << ", grouping " << grouping
                                            << "\n got      " << got.to_string()
                                            << "\n expected " << expected.to_string();
    }
  }
}

// Chains joined from groups: groups of k operands, each a left-nested chain, joined from the
// left or the right; and single operands with a group now and then. The group steps take the
// tree road once the chain is long, so these agree with the rules there too.
TEST(PolicyNormalize, ChainsJoinedFromGroupsAgreeWithTheRules) {
  auto v = [](const char* stem, std::size_t i) { return var(std::string(stem).append(std::to_string(i))); };
  struct Case {
    const char* name;
    BinaryOp op;
    std::function<E(std::size_t)> operand;
  };
  const std::vector<Case> cases = {
      {"names", BinaryOp::And, [&](std::size_t i) { return v("x", i * 7919 % 1500); }},
      {"every operand a clause", BinaryOp::And, [&](std::size_t i) { return or_(v("a", i), v("b", i)); }},
      {"a name, and 80 operands later a clause it absorbs", BinaryOp::And,
       [&](std::size_t i) {
         return i % 2 == 0 ? v("x", i / 2) : or_(v("x", i / 2 < 40 ? 9999 : i / 2 - 40), v("y", i));
       }},
      {"clauses and names that absorb them, 150 operands apart either way", BinaryOp::Or,
       [&](std::size_t i) {
         return i % 2 == 0 ? and_(v("x", i / 2 % 150), v("y", i)) : v("x", (i / 2 + 75) % 150);
       }},
      {"one shared name", BinaryOp::And, [&](std::size_t i) { return or_(var("x"), v("y", i % 97)); }},
      {"repeats", BinaryOp::Plus, [&](std::size_t i) { return v("x", i % 50); }},
  };
  // Long enough for the chain to take group steps into its tree.
  constexpr std::size_t kN = 1200;
  auto left_of = [](BinaryOp op, const std::vector<E>& items, std::size_t lo, std::size_t hi) {
    E acc = items[lo];
    for (std::size_t i = lo + 1; i < hi; ++i) acc = bin(op, std::move(acc), items[i]);
    return acc;
  };
  for (const auto& [name, op, operand] : cases) {
    std::vector<E> items;
    for (std::size_t i = 0; i < kN; ++i) items.push_back(operand(i));
    for (std::size_t k : {9, 16, 64}) {
      std::vector<E> groups;
      for (std::size_t i = 0; i < kN; i += k) groups.push_back(left_of(op, items, i, std::min(kN, i + k)));
      E from_left = groups[0];
      for (std::size_t g = 1; g < groups.size(); ++g) from_left = bin(op, std::move(from_left), groups[g]);
      E from_right = groups.back();
      for (std::size_t g = groups.size() - 1; g-- > 0;) from_right = bin(op, groups[g], std::move(from_right));
      for (const E& chain : {from_left, from_right}) {
        const E got = normalize_expression(chain);
        EXPECT_TRUE(E::equals(got, ref_norm(chain))) << name << ", groups of " << k << "\n got " << got.to_string();
      }
    }
    // One operand at a time, with a group of 9 every 40 steps.
    constexpr std::size_t kSingles = 600;
    E sprinkled = items[0];
    for (std::size_t i = 1; i < kSingles;) {
      const bool group = i % 40 == 0 && i + 9 <= kSingles;
      sprinkled = bin(op, std::move(sprinkled), group ? left_of(op, items, i, i + 9) : items[i]);
      i += group ? 9 : 1;
    }
    const E got = normalize_expression(sprinkled);
    EXPECT_TRUE(E::equals(got, ref_norm(sprinkled))) << name << ", sprinkled\n got " << got.to_string();
  }
}

// A chain that reaches the chain of its operator above through NOT NOT, or beside nothing but
// identities, joins it whole; the results are the rules' at every level.
TEST(PolicyNormalize, ChainsPassingThroughNotNotAndIdentitiesAgreeWithTheRules) {
  auto v = [](const char* stem, int i) { return var(std::string(stem).append(std::to_string(i))); };
  const E t = lit("true"), f = lit("false");
  using Level = std::function<E(const E&, int)>;
  const std::vector<std::pair<const char*, Level>> levels = {
      {"NOT NOT", [&](const E& a, int k) { return and_(v("y", k), not_(not_(and_(v("z", k), a)))); }},
      {"beside true", [&](const E& a, int k) { return or_(v("y", k), and_(or_(v("w", k), a), t)); }},
      {"after true", [&](const E& a, int k) { return or_(v("y", k), and_(t, or_(v("w", k), a))); }},
      {"in a chain of trues", [&](const E& a, int k) { return or_(v("y", k), and_(and_(t, or_(a, v("w", k))), t)); }},
      {"beside false", [&](const E& a, int k) { return and_(v("y", k), or_(f, and_(a, v("w", k)))); }},
      {"a pair beside false", [&](const E& a, int k) { return and_(v("y", k), or_(a, f)); }},
      {"NOT NOT on the left", [&](const E& a, int k) { return and_(not_(not_(a)), v("y", k)); }},
      {"then a name", [&](const E& a, int k) { return or_(v("y", k), and_(and_(or_(v("w", k), a), t), v("q", k % 3))); }},
      {"absorbed later", [&](const E& a, int k) { return or_(and_(or_(v("w", k), a), t), and_(v("w", k), v("u", k))); }},
      {"three NOTs", [&](const E& a, int k) { return and_(v("y", k), not_(not_(not_(or_(v("z", k), a))))); }},
  };
  for (const auto& [name, level] : levels) {
    E a = v("x", 0);
    for (int k = 1; k < 60; ++k) a = level(a, k);
    const E got = normalize_expression(a);
    EXPECT_TRUE(E::equals(got, ref_norm(a))) << name << "\n got " << got.to_string();
  }
}

TEST(PolicyNormalize, KeysCompareAsTheirWholeTexts) {
  const std::string long_name(1000, 'n');
  const std::vector<E> operands = {
      var("a"), var("ab"), var(long_name), var(std::string(long_name).append("a")),
      var(std::string(long_name).append("b")),
      bin(BinaryOp::Plus, var(long_name), var("a")), bin(BinaryOp::Plus, var(long_name), var("b")),
      lit(std::string("\"").append(5000, 'q').append("\"")),
      lit(std::string("\"").append(5000, 'q').append("r\"")), lit("1")};
  for (const E& a : operands) {
    for (const E& b : operands) {
      KeyPrefix ka, kb;
      const int got = compare_keys(a, ka, b, kb);
      const int want = canonical_key(a).compare(canonical_key(b));
      EXPECT_EQ(got < 0, want < 0) << a.to_string() << " / " << b.to_string();
      EXPECT_EQ(got == 0, want == 0) << a.to_string() << " / " << b.to_string();
      // What was read is the start of the key, and all of it only when the key was complete.
      EXPECT_EQ(canonical_key(a).substr(0, ka.text.size()), ka.text);
      EXPECT_EQ(ka.complete, ka.text == canonical_key(a));
    }
  }
  // A difference at the start of a long key is found from a short prefix of it.
  E chain = var("a");
  for (int i = 0; i < 1000; ++i) chain = bin(BinaryOp::Plus, std::move(chain), var("a"));
  KeyPrefix kc, kv;
  EXPECT_LT(compare_keys(chain, kc, var("a"), kv), 0);
  EXPECT_FALSE(kc.complete);
  EXPECT_LT(kc.text.size(), 200u);
}

// Texts that escape to several bytes a character, in every field a key writes.
std::vector<E> long_text_operands() {
  const std::string controls(20'000, '\x01');
  const std::string mixed = std::string(3'000, 'a') + "\xC3\xA9\x01\"\xCC\x81" + std::string(3'000, '\n');
  auto json_string = [](const std::string& t) {
    json::Value v(t);
    return E(E::Literal{std::move(v)});
  };
  json::Object object;
  object.insert_or_assign(controls, json::Value(mixed));
  object.insert_or_assign("b", json::Value(json::Array{json::Value(controls), json::Value(-0.0)}));
  E::AggregationComprehension comp{AggregateFunction::Sum, mixed,       var("flows"),
                                   WindowSpec{7, mixed},   lit("true"), var("x"),
                                   controls};
  return {json_string(controls),
          json_string(mixed),
          E(E::Literal{json::Value(std::move(object))}),
          var(mixed),
          E::QuantityLiteral{*support::Decimal::parse("1.50"), mixed},
          cast(var("x"), mixed),
          E::TimeLiteral{controls},
          E::IntervalLiteral{"s", mixed},
          E::aggregation(AggregateFunction::Sum, var("f"), mixed, std::nullopt),
          E(comp),
          bin(BinaryOp::Equal, bin(BinaryOp::Equal, json_string(controls), var("y")), var("z"))};
}

TEST(PolicyNormalize, KeyPrefixesAreTheStartOfTheKeyWhereverTheLimitFalls) {
  for (const E& e : long_text_operands()) {
    const std::string key = canonical_key(e);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{127},
                              std::size_t{128}, std::size_t{3'001}, std::size_t{3'005},
                              std::size_t{6'020}, key.size() - 1, key.size(), key.size() + 1}) {
      std::string prefix;
      const bool whole = canonical_key_prefix(e, limit, prefix);
      EXPECT_EQ(whole, limit >= key.size()) << limit;
      EXPECT_EQ(prefix, key.substr(0, whole ? key.size() : limit)) << limit;
    }
  }
}

TEST(PolicyNormalize, WholeHashesFollowEqualityAsWritten) {
  using normalizing::whole_hash;
  struct Case {
    E a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      // Equal values written otherwise are kept apart, so they hash apart.
      {qty("1.5", "kg"), qty("1.50", "kg"), false},
      {qty("0", "kg"), qty("-0.000", "kg"), false},
      {qty("12.3400", "kg"), qty("12.34", "kg"), false},
      {qty("12.3400", "kg"), qty("12.3400", "kg"), true},
      {qty("79228162514264337593543950335", "kg"), qty("79228162514264337593543950335", "kg"), true},
      {lit("0.0"), lit("-0.0"), false},
      {lit("-0.0"), lit("-0.0"), true},
      {lit(R"({"b":[1,-0.0],"a":"x"})"), lit(R"({"a":"x","b":[1,-0.0]})"), true},
      {lit(R"({"b":[1,-0.0],"a":"x"})"), lit(R"({"a":"x","b":[1,0.0]})"), false},
      {bin(BinaryOp::LessThan, var("w"), qty("1.0", "kg")),
       bin(BinaryOp::LessThan, var("w"), qty("1.000", "kg")), false},
      {bin(BinaryOp::LessThan, var("w"), qty("1.0", "kg")),
       bin(BinaryOp::LessThan, var("w"), qty("1.0", "kg")), true},
      {qty("1", "kg"), qty("2", "kg"), false},
      {qty("1", "kg"), qty("10", "kg"), false},
      {qty("1.0", "kg"), qty("10", "kg"), false},
      {qty("1", "kg"), qty("-1", "kg"), false},
      {qty("1", "kg"), qty("1", "g"), false},
      {qty("0.1", "kg"), qty("1", "kg"), false},
      {lit("1"), lit("1.0"), false},
      {lit("1"), lit("2"), false},
      {lit(R"(["ab"])"), lit(R"(["a","b"])"), false},
      {bin(BinaryOp::LessThan, var("w"), qty("1", "kg")),
       bin(BinaryOp::LessThan, var("w"), qty("2", "kg")), false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(normalizing::same_as_written(c.a, c.b), c.equal)
        << c.a.to_string() << " / " << c.b.to_string();
    EXPECT_EQ(whole_hash(c.a) == whole_hash(c.b), c.equal)
        << c.a.to_string() << " / " << c.b.to_string();
    // The carried hashes are the walked ones.
    EXPECT_EQ(normalizing::sums_of(c.a).whole, whole_hash(c.a));
  }
  // Many numbers of one unit: each its own hash.
  std::vector<std::uint64_t> hashes;
  for (int i = 0; i < 1000; ++i) hashes.push_back(whole_hash(qty(std::to_string(i), "kg")));
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

// Equal operands can have different keys (1.0 kg and 1.00 kg), and then they keep the key order;
// equal keys keep the left operand first. Long texts that differ late are ordered by the whole
// key, however deep they sit.
TEST(PolicyNormalize, EqualOperandsKeepTheirKeyOrder) {
  const std::string t(5'000, '\x02');
  const E lt = lit(std::string("\"") + std::string(5'000, 'q') + "\""), lt2 = lit(std::string("\"") + std::string(5'000, 'q') + "r\"");
  const std::vector<std::pair<E, std::string>> cases = {
      {bin(BinaryOp::Equal, qty("1.00", "kg"), qty("1.0", "kg")), "(1.0 kg == 1.00 kg)"},
      {bin(BinaryOp::Equal, qty("1.0", "kg"), qty("1.00", "kg")), "(1.0 kg == 1.00 kg)"},
      {bin(BinaryOp::NotEqual, lit("-0.0"), lit("0.0")), "(-0.0 != 0.0)"},
      {bin(BinaryOp::Plus, lit("0.0"), lit("-0.0")), "(-0.0 + 0.0)"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(norm(e), want) << e.to_string();
  std::vector<E> trees;
  for (const E& a : {lt, lt2, qty("1.0", "kg"), qty("1.00", "kg")}) {
    for (const E& b : {lt, lt2, qty("1.0", "kg")}) {
      trees.push_back(bin(BinaryOp::Equal, a, b));
      trees.push_back(bin(BinaryOp::Equal, bin(BinaryOp::Equal, a, b), bin(BinaryOp::Equal, b, a)));
      trees.push_back(bin(BinaryOp::Plus, bin(BinaryOp::Plus, a, b), bin(BinaryOp::Plus, b, a)));
      trees.push_back(and_(or_(a, b), or_(b, a)));
    }
  }
  // Past the first bytes of the keys: equal, with keys that differ only there.
  for (const char* x : {"1.0", "1.00"}) {
    for (const char* y : {"1.0", "1.00"}) {
      trees.push_back(bin(BinaryOp::Equal, bin(BinaryOp::Plus, lt, qty(x, "kg")),
                          bin(BinaryOp::Plus, lt, qty(y, "kg"))));
    }
  }
  trees.push_back(bin(BinaryOp::NotEqual, bin(BinaryOp::Minus, lt, lit("-0.0")),
                      bin(BinaryOp::Minus, lt, lit("0.0"))));
  trees.push_back(bin(BinaryOp::NotEqual, bin(BinaryOp::Minus, lt, lit("[0.0]")),
                      bin(BinaryOp::Minus, lt, lit("[-0.0]"))));
  for (const E& e : trees) {
    EXPECT_TRUE(E::equals(normalize_expression(e), ref_norm(e))) << e.to_string().substr(0, 200);
    EXPECT_EQ(canonical_key(normalize_expression(e)), canonical_key(ref_norm(e)));
  }
}

// The work of normalising a long text under k nested == stays near one level's: each level
// reads a short prefix of its operands' keys, not the text's whole JSON.
TEST(PolicyNormalize, WorkOnALongTextStaysNearOneLevelsUnderNesting) {
  const E text = E::Literal{json::Value(std::string(1 << 20, '\x01'))};
  auto work = [&](int levels, bool text_left) {
    E e = text;
    for (int i = 0; i < levels; ++i) {
      E y = var(std::string("y").append(std::to_string(i)));
      e = text_left ? bin(BinaryOp::Equal, std::move(e), std::move(y))
                    : bin(BinaryOp::Equal, std::move(y), std::move(e));
    }
    normalizing::reset_work_count();
    (void)normalize_expression(e);
    return normalizing::work_counted().total();
  };
  for (bool text_left : {true, false}) {
    const std::uint64_t one = work(1, text_left);
    const std::uint64_t sixteen = work(16, text_left);
    if (one == 0) GTEST_SKIP() << "work counting is compiled out";
    EXPECT_LT(sixteen, 2 * one) << one << " / " << sixteen;
  }
  // Equal sides tie without writing their keys: 2^10 copies of a 2,000-character text, each
  // level the one below twice, cost about the text's bytes once per level.
  const E short_text = E::Literal{json::Value(std::string(2'000, '\x01'))};
  E e = short_text;
  for (int i = 0; i < 10; ++i) e = bin(BinaryOp::Equal, e, e);
  normalizing::reset_work_count();
  (void)normalize_expression(e);
  const normalizing::Work w = normalizing::work_counted();
  const std::uint64_t text_bytes = (std::uint64_t{1} << 10) * 2'000;
  EXPECT_LT(w.hashed, 2 * text_bytes) << w.hashed;
}

TEST(PolicyNormalize, LongChainsAndDeepNesting) {
  // 20,000 operands in reverse order, left-nested: sorted, kept once each.
  constexpr int kN = 20'000;
  auto v = [](int i) { return var(std::string("v").append(std::to_string(i))); };
  E chain = v(kN - 1);
  for (int i = kN - 2; i >= 0; --i) chain = and_(std::move(chain), v(i));
  chain = and_(std::move(chain), var("v7"));  // a repeat
  const E result = normalize_expression(chain);
  auto items = flatten_chain(BinaryOp::And, result);
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kN));
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const E* a, const E* b) {
    return canonical_key(*a) < canonical_key(*b);
  }));
  // 100,000 nested NOTs cancel in pairs.
  E nots = bin(BinaryOp::GreaterThan, var("a"), var("b"));
  for (int i = 0; i < 100'001; ++i) nots = not_(std::move(nots));
  EXPECT_EQ(normalize_expression(nots).to_string(), "(a <= b)");
  // A right-nested chain of negations is walked too.
  E negs = var("x");
  for (int i = 0; i < 100'000; ++i) negs = E::unary(UnaryOp::Negate, std::move(negs));
  auto n = NormalizedExpression::create(negs);
  EXPECT_EQ(canonical_key(n.expression()).size(), canonical_key(negs).size());
  // Boolean and value positions taking turns 50,000 levels deep: a quantifier's condition drops
  // its NOT NOT, the comparison under it keeps the one over the next quantifier.
  E turns = var("x");
  for (int i = 0; i < 50'000; ++i) {
    turns = forall("f", var("flows"),
                   not_(not_(bin(BinaryOp::Equal, not_(not_(std::move(turns))), lit("1")))));
  }
  const std::size_t dropped = std::string("Un(Not, Un(Not, ))").size() * 50'000;
  EXPECT_EQ(canonical_key(normalize_expression(turns)).size(), canonical_key(turns).size() - dropped);
}

}  // namespace
}  // namespace tev::policy
