#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calm/export/expression_text.h"
#include "formatter/expression_writer.h"
#include "language/normalize.h"
#include "language/traversal.h"
#include "parser/ast.h"
#include "policy/evaluate.h"
#include "policy/policy_evaluation.h"
#include "reference/expansion.h"
#include "policy_test_util.h"

namespace tev::policy {
namespace {

using namespace testing;

// A tree with every kind of child slot, optional ones present and absent.
E fixture() {
  E group = E::GroupBy{"g", var("items"), Box(var("f")), var("k"), var("c")};
  E agg = E::aggregation(AggregateFunction::Sum, var("flows"), "q", std::nullopt);
  E comp = E::AggregationComprehension{AggregateFunction::Max, "v", var("xs"), std::nullopt,
                                       lit("true"), var("p"), std::nullopt};
  return and_(forall("x", std::move(group), not_(cast(std::move(agg), "T"))), std::move(comp));
}

std::string kind_name(const E& e) { return std::string(e.variant_name()); }

TEST(PolicyTraversal, WalkVisitsChildrenInFieldOrder) {
  std::vector<std::string> events;
  const bool finished = walk(
      fixture(),
      [&](const E& e, Place at) {
        events.push_back(std::string("+").append(field_name(at.field)).append(":").append(kind_name(e)));
      },
      [&](const E& e) { events.push_back(std::string("-").append(kind_name(e))); });
  EXPECT_TRUE(finished);
  const std::vector<std::string> expected = {
      "+:Binary",       "+left:Quantifier",  "+collection:GroupBy",
      "+collection:Variable", "-Variable",   "+filter:Variable",
      "-Variable",      "+key:Variable",     "-Variable",
      "+condition:Variable",  "-Variable",   "-GroupBy",
      "+condition:Unary",     "+operand:Cast", "+operand:Aggregation",
      "+collection:Variable", "-Variable",   "-Aggregation",
      "-Cast",          "-Unary",            "-Quantifier",
      "+right:AggregationComprehension",     "+collection:Variable",
      "-Variable",      "+predicate:Literal", "-Literal",
      "+projection:Variable", "-Variable",   "-AggregationComprehension",
      "-Binary"};
  EXPECT_EQ(events, expected);
}

TEST(PolicyTraversal, WalkSkipsAndStops) {
  std::vector<std::string> seen;
  auto names = [&](Visit on_quantifier) {
    seen.clear();
    const bool finished = walk(fixture(), [&](const E& e) {
      seen.push_back(kind_name(e));
      return e.kind() == E::Kind::Quantifier ? on_quantifier : Visit::Children;
    });
    return std::make_pair(finished, seen.size());
  };
  EXPECT_EQ(names(Visit::Children), std::make_pair(true, std::size_t{15}));
  EXPECT_EQ(names(Visit::Skip), std::make_pair(true, std::size_t{6}));
  EXPECT_EQ(names(Visit::Stop), std::make_pair(false, std::size_t{2}));
  // A leave callback returning false ends the walk after the first finished node.
  int left = 0;
  EXPECT_FALSE(walk(fixture(), [](const E&) {}, [&](const E&) { return ++left < 1; }));
  EXPECT_EQ(left, 1);
}

TEST(PolicyTraversal, RebuildIsPostOrderAndCanKeepSubtrees) {
  // Renames every variable; the node handed to leave already holds its rebuilt children.
  std::vector<std::string> order;
  E renamed = rebuild(
      fixture(),
      [](const E& e) { return e.kind() == E::Kind::GroupBy ? Visit::Skip : Visit::Children; },
      [&](E e, Place at) {
        order.push_back(kind_name(e));
        if (auto* v = e.get_if<E::Variable>()) v->name += "'";
        if (at.field == ChildField::Root) {
          EXPECT_NE(e.to_string().find("xs'"), std::string::npos);
        }
        return e;
      });
  EXPECT_EQ(renamed.to_string(),
            "(ForAll(x in group_by(g in items WHERE f: k) { c }: NOT SUM(flows'.q) as \"T\") AND "
            "MAX(v in xs': p'))");
  EXPECT_EQ(order.front(), "Variable");
  EXPECT_EQ(order.back(), "Binary");

  // A fallible rebuild ends at the first error, in post-order.
  int calls = 0;
  auto failed = rebuild(fixture(), [&](E e) -> std::expected<E, std::string> {
    ++calls;
    if (e.kind() == E::Kind::Aggregation) return std::unexpected("no " + e.to_string());
    return e;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no SUM(flows.q)");
  EXPECT_EQ(calls, 7);
  auto fine = rebuild(fixture(), [](E e) -> std::expected<E, std::string> { return e; });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, fixture());
}

// An expanded quantifier over a million elements is a million-deep chain; no pass over it may
// recurse per level.
TEST(PolicyTraversal, MillionDeepChainThroughEveryPass) {
  on_small_stack([] {
    // Instrumented builds run the same walk some thirty times slower; a tenth of the depth
    // still needs far more stack than the thread has, so it proves the same thing.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kDepth = 100000;
#else
    constexpr int kDepth = 1000000;
#endif
    E chain = var("x.ok");
    for (int i = 0; i < kDepth; ++i) {
      chain = and_(std::move(chain), i % 2 == 0 ? lit("true") : not_(lit("false")));
    }
    const SmallWorld w;
    int nodes = 0;
    EXPECT_TRUE(walk(chain, [&](const E&) { ++nodes; }));
    EXPECT_EQ(nodes, 1 + kDepth + kDepth + kDepth / 2);

    E copy = chain;
    EXPECT_EQ(copy, chain);
    EXPECT_EQ(E(rebuild(std::move(copy), [](E e) { return e; })), chain);
    EXPECT_GT(chain.to_string().size(), static_cast<std::size_t>(kDepth));
    EXPECT_TRUE(check_boolean_context(chain, true).has_value());

    E substituted = substitute_variable(chain, "x", J(R"({"ok": true})"));
    auto expanded = expand_expression(substituted, w.g);
    ASSERT_TRUE(expanded.has_value());
    auto held = holds(*expanded, w.g);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(*held);
    const Policy policy{"P", "acme", lit("true")};
    auto truth = evaluate_boolean(substituted, policy, w.g);
    ASSERT_TRUE(truth.has_value());
    EXPECT_TRUE(*truth);

    E normal = normalize_expression(chain);
    EXPECT_EQ(normal.to_string(), "(NOT false AND x.ok)");
    EXPECT_FALSE(canonical_key(chain).empty());
    StableHasher hasher;
    hash_normalized(chain, hasher);

    EXPECT_GT(calm::expression_to_dsl(chain).size(), static_cast<std::size_t>(kDepth));
    std::string source;
    formatter::write_expression_source(source, chain);
    EXPECT_GT(source.size(), static_cast<std::size_t>(kDepth));
    // The AST JSON is indented per level, so its size grows with the square of the depth.
    E shorter = var("x");
    for (int i = 0; i < 4000; ++i) shorter = and_(std::move(shorter), lit("true"));
    EXPECT_GT(parser::expression_to_ast_json(shorter).size(), 4000u * 4000u);
    // The chain and every result are destroyed here, on the same small stack.
  });
}

}  // namespace
}  // namespace tev::policy
