// Policy evaluation over a graph of 10,000 entities and 10,000 flows (per-element cost), and
// normalisation of a large expression.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "language/normalize.h"
#include "reference/expansion.h"
#include "policy/policy_evaluation.h"
#include "reference/plain_evaluation.h"
#include "support/rfc3339.h"
#include "units/unit_registry.h"

namespace {

using tev::graph::Graph;
using tev::policy::BinaryOp;
using tev::policy::Expression;
using tev::policy::Policy;
namespace json = tev::json;

constexpr int kElements = 10'000;

const Graph& model_graph() {
  static const Graph graph = [] {
    Graph g;
    tev::model::Resource widget("Widget", *tev::UnitRegistry::read()->get_unit("kg"), "bench");
    (void)g.add_resource(widget);
    std::vector<tev::ConceptId> ids;
    for (int i = 0; i < kElements; ++i) {
      tev::model::Entity e("Entity" + std::to_string(i), "bench");
      e.set_attribute("tier", json::Value(static_cast<std::uint64_t>(i % 5)));
      ids.push_back(e.id);
      (void)g.add_entity(std::move(e));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < kElements; ++i) {
      const auto quantity =
          tev::support::Decimal::from_int(1 + static_cast<std::int64_t>(rng() % 1000));
      tev::model::Flow f(widget.id, ids[rng() % ids.size()], ids[rng() % ids.size()], quantity);
      f.set_attribute("lane", json::Value(std::string("L").append(std::to_string(i % 17))));
      (void)g.add_flow(std::move(f));
    }
    return g;
  }();
  return graph;
}

Expression var(std::string n) { return Expression::Variable{std::move(n)}; }
Expression lit(json::Value v) { return Expression::Literal{std::move(v)}; }
Expression bin(BinaryOp op, Expression l, Expression r) {
  return Expression::binary(op, std::move(l), std::move(r));
}

// ForAll f in flows: f.quantity > 0 AND f.lane STARTS_WITH "L"
Policy quantified_policy() {
  Expression condition =
      bin(BinaryOp::And, bin(BinaryOp::GreaterThan, var("f.quantity"), lit(json::Value(0))),
          bin(BinaryOp::StartsWith, var("f.lane"), lit(json::Value("L"))));
  return Policy("AllFlowsValid", "bench",
                Expression::quantifier(tev::policy::Quantifier::ForAll, "f", var("flows"),
                                       std::move(condition)));
}

void BM_EvaluateQuantifiedFlowPolicy(benchmark::State& state) {
  Graph graph = model_graph();
  graph.set_evaluation_mode(state.range(0) != 0);
  const Policy policy = quantified_policy();
  for (auto _ : state) {
    auto result = tev::policy::evaluate_policy(graph, policy);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_EvaluateQuantifiedFlowPolicy)
    ->ArgName("three_valued")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The floor under every quantified policy: building one item per flow.
void BM_FlowItems(benchmark::State& state) {
  const Graph& graph = model_graph();
  const Expression flows = var("flows");
  for (auto _ : state) {
    auto items = tev::policy::collection_items(flows, graph);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FlowItems)->Unit(benchmark::kMillisecond);

// Exists e in entities: e.tier == 4 AND e.name CONTAINS "99", through the JSON entry point.
void BM_EvaluateEntityPolicyJson(benchmark::State& state) {
  const Graph& graph = model_graph();
  const std::string json =
      R"({"id":"0b6f9c3e-6a49-4d52-9c6a-2b7f3e7c1a10","name":"Tiered","namespace":"bench",)"
      R"("version":{"major":1,"minor":0,"patch":0},"expression":{"Quantifier":{"quantifier":"Exists",)"
      R"("variable":"e","collection":{"Variable":"entities"},"condition":{"Binary":{"op":"And",)"
      R"("left":{"Binary":{"op":"Equal","left":{"Variable":"e.tier"},"right":{"Literal":4}}},)"
      R"("right":{"Binary":{"op":"Contains","left":{"Variable":"e.name"},"right":{"Literal":"99"}}}}}}},)"
      R"("modality":"Obligation","kind":"Constraint","priority":0,"tags":[]})";
  for (auto _ : state) {
    auto result = tev::policy::evaluate_policy(graph, json);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_EvaluateEntityPolicyJson)->Unit(benchmark::kMillisecond);

// SUM(flows.quantity WHERE flow.quantity > 500) > 0
void BM_EvaluateAggregationPolicy(benchmark::State& state) {
  const Graph& graph = model_graph();
  Expression sum = Expression::aggregation(
      tev::policy::AggregateFunction::Sum, var("flows"), std::string("quantity"),
      bin(BinaryOp::GreaterThan, var("flow.quantity"), lit(json::Value(500))));
  const Policy policy("HeavyFlows", "bench",
                      bin(BinaryOp::GreaterThan, std::move(sum), lit(json::Value(0))));
  for (auto _ : state) {
    auto result = tev::policy::evaluate_policy(graph, policy);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_EvaluateAggregationPolicy)->Unit(benchmark::kMillisecond);

// ---- per-element cost against the size of the collection ----------------------------------

// `flows` flows of quantities 1..1000 between two entities, cached per size. The quantities
// are read from doubles, as the Python surface stores them. Stamped, each flow also has a lane
// and a timestamp: every other one a minute before the graph was built, the rest thirty days
// before (outside a window of a day).
const Graph& flow_graph(std::int64_t flows, bool stamped = false) {
  static std::map<std::pair<std::int64_t, bool>, Graph> graphs;
  auto [it, fresh] = graphs.try_emplace({flows, stamped});
  if (fresh) {
    Graph& g = it->second;
    tev::model::Resource widget("Widget", *tev::UnitRegistry::read()->get_unit("kg"), "bench");
    tev::model::Entity a("A", "bench");
    tev::model::Entity b("B", "bench");
    (void)g.add_resource(widget);
    (void)g.add_entity(a);
    (void)g.add_entity(b);
    const std::int64_t now = tev::support::UtcTime::now().seconds;
    const std::string recent = tev::support::UtcTime{now - 60, 0}.to_rfc3339();
    const std::string old = tev::support::UtcTime{now - 30 * 86400, 0}.to_rfc3339();
    for (std::int64_t i = 0; i < flows; ++i) {
      tev::model::Flow f(widget.id, a.id, b.id,
                         *tev::support::Decimal::from_double(static_cast<double>(i % 1000 + 1)));
      if (stamped) {
        f.set_attribute("lane", json::Value(std::string("L").append(std::to_string(i % 17))));
        f.set_attribute("timestamp", json::Value(i % 2 == 0 ? recent : old));
      }
      (void)g.add_flow(std::move(f));
    }
  }
  return it->second;
}

Expression quantity_above(std::string variable, int n) {
  return bin(BinaryOp::GreaterThan, var(variable + ".quantity"),
             lit(json::Value(static_cast<std::uint64_t>(n))));
}

Policy forall_positive() {
  return Policy("Positive", "bench",
                Expression::quantifier(tev::policy::Quantifier::ForAll, "f", var("flows"),
                                       quantity_above("f", 0)));
}

// Runs `policy` over the flow graph of state.range(0) flows; range(1) picks the mode.
// Evaluates the policy over a copy of `model` in the logic of the second argument, counting
// range(0) elements per evaluation.
void run_policy(benchmark::State& state, const Graph& model, const Policy& policy,
                bool plain = false) {
  Graph graph = model;
  graph.set_evaluation_mode(state.range(1) != 0);
  for (auto _ : state) {
    auto result = plain ? tev::policy::evaluate_policy_plain(graph, policy)
                        : tev::policy::evaluate_policy(graph, policy);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void run_flow_policy(benchmark::State& state, const Policy& policy, bool plain = false) {
  run_policy(state, flow_graph(state.range(0)), policy, plain);
}

void BM_PolicyForAllFlows(benchmark::State& state) { run_flow_policy(state, forall_positive()); }
BENCHMARK(BM_PolicyForAllFlows)
    ->ArgNames({"flows", "three_valued"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The plain road on the same policy: every flow an object, one chain, then evaluation.
void BM_PolicyForAllFlowsPlain(benchmark::State& state) {
  run_flow_policy(state, forall_positive(), true);
}
BENCHMARK(BM_PolicyForAllFlowsPlain)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// The peer: a compiled loop over the stored flows doing the same comparison.
void BM_PeerLoopOverStoredFlows(benchmark::State& state) {
  const Graph& graph = flow_graph(state.range(0));
  for (auto _ : state) {
    bool all = true;
    for (const auto& [id, flow] : graph.flows()) all = all && flow.quantity.to_double() > 0;
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerLoopOverStoredFlows)
    ->ArgNames({"flows", "three_valued"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0}})
    ->Unit(benchmark::kMillisecond);

void BM_PolicyExistsFlows(benchmark::State& state) {
  run_flow_policy(state, Policy("Heavy", "bench",
                                Expression::quantifier(tev::policy::Quantifier::Exists, "f",
                                                       var("flows"), quantity_above("f", 999))));
}
BENCHMARK(BM_PolicyExistsFlows)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

Expression comprehension(tev::policy::AggregateFunction function, Expression predicate,
                         Expression projection) {
  return Expression::AggregationComprehension{
      function, "f", var("flows"), {}, std::move(predicate), std::move(projection), std::nullopt};
}

void BM_PolicyCountFilteredFlows(benchmark::State& state) {
  run_flow_policy(state, Policy("Heavy", "bench",
                                bin(BinaryOp::GreaterThan,
                                    comprehension(tev::policy::AggregateFunction::Count,
                                                  quantity_above("f", 500), var("f")),
                                    lit(json::Value(1)))));
}
BENCHMARK(BM_PolicyCountFilteredFlows)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_PolicySumFlows(benchmark::State& state) {
  run_flow_policy(state, Policy("Total", "bench",
                                bin(BinaryOp::GreaterThan,
                                    comprehension(tev::policy::AggregateFunction::Sum,
                                                  lit(json::Value(true)), var("f.quantity")),
                                    lit(json::Value(1)))));
}
BENCHMARK(BM_PolicySumFlows)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// sum(f in flows over last 1 "days": f.quantity) > 1 over stamped flows, half of them inside.
void BM_PolicyWindowedSumFlows(benchmark::State& state) {
  const Policy policy(
      "RecentTotal", "bench",
      bin(BinaryOp::GreaterThan,
          Expression(Expression::AggregationComprehension{
              tev::policy::AggregateFunction::Sum, "f", var("flows"),
              tev::policy::WindowSpec{1, "days"}, lit(json::Value(true)), var("f.quantity"),
              std::nullopt}),
          lit(json::Value(1))));
  run_policy(state, flow_graph(state.range(0), /*stamped=*/true), policy);
}
BENCHMARK(BM_PolicyWindowedSumFlows)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// Groups of flows by quantity band (ten groups), each with more than one member.
void BM_PolicyGroupByFlows(benchmark::State& state) {
  Expression group = Expression::GroupBy{
      "f", var("flows"), std::nullopt,
      bin(BinaryOp::GreaterThan, var("f.quantity"), lit(json::Value(500))),
      bin(BinaryOp::GreaterThan,
          Expression::AggregationComprehension{tev::policy::AggregateFunction::Count,
                                               "x",
                                               var("f"),
                                               {},
                                               lit(json::Value(true)),
                                               var("x"),
                                               std::nullopt},
          lit(json::Value(1)))};
  run_flow_policy(state, Policy("Bands", "bench", std::move(group)));
}
BENCHMARK(BM_PolicyGroupByFlows)
    ->ArgNames({"flows", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// `entities` entities whose tiers are 0..4, cached per size.
const Graph& entity_graph(std::int64_t entities) {
  static std::map<std::int64_t, Graph> graphs;
  auto [it, fresh] = graphs.try_emplace(entities);
  if (fresh) {
    for (std::int64_t i = 0; i < entities; ++i) {
      tev::model::Entity e(std::string("E").append(std::to_string(i)), "bench");
      e.set_attribute("tier", json::Value(static_cast<std::uint64_t>(i % 5)));
      (void)it->second.add_entity(std::move(e));
    }
  }
  return it->second;
}

// Groups of entities by tier (five groups), each with a member.
void BM_PolicyGroupByEntities(benchmark::State& state) {
  Expression count = Expression::AggregationComprehension{
      tev::policy::AggregateFunction::Count, "x", var("e"), {}, lit(json::Value(true)), var("x"),
      std::nullopt};
  const Policy policy(
      "Tiers", "bench",
      Expression::GroupBy{"e", var("entities"), std::nullopt, var("e.tier"),
                          bin(BinaryOp::GreaterThan, std::move(count), lit(json::Value(0)))});
  run_policy(state, entity_graph(state.range(0)), policy);
}
BENCHMARK(BM_PolicyGroupByEntities)
    ->ArgNames({"entities", "three_valued"})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// The peer: a compiled loop over the stored entities counting each tier.
void BM_PeerLoopOverStoredEntities(benchmark::State& state) {
  const Graph& graph = entity_graph(state.range(0));
  for (auto _ : state) {
    std::uint64_t tiers[5] = {};
    for (const auto& [id, entity] : graph.entities()) {
      if (const json::Value* tier = entity.get_attribute("tier"); tier && tier->is_u64()) {
        ++tiers[tier->get_u64() % 5];
      }
    }
    benchmark::DoNotOptimize(tiers);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerLoopOverStoredEntities)
    ->ArgNames({"entities", "three_valued"})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);

// Seven nested scopes over ten flows: ten million bodies.
void BM_PolicyNestedForAll(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  Expression body = lit(json::Value(true));
  const auto name = [](int i) { return std::string("f").append(std::to_string(i)); };
  for (int i = levels; i >= 1; --i) {
    body = bin(BinaryOp::And, quantity_above(name(i), 0), std::move(body));
  }
  for (int i = levels; i >= 1; --i) {
    body = Expression::quantifier(tev::policy::Quantifier::ForAll, name(i), var("flows"), std::move(body));
  }
  const Policy policy("Nested", "bench", std::move(body));
  const Graph& graph = flow_graph(10);
  for (auto _ : state) {
    auto result = tev::policy::evaluate_policy(graph, policy);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
  }
}
BENCHMARK(BM_PolicyNestedForAll)->ArgName("levels")->Arg(7)->Unit(benchmark::kSecond);

// A left-nested AND of n comparisons in shuffled order, with an OR every 50 operands and a
// few repeats: sorting, duplicate removal and absorption over one long chain.
Expression large_expression(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  auto named = [](char c, int i) { return std::string(1, c).append(std::to_string(i)); };
  auto operand = [&](int i) {
    if (i % 50 == 0) return bin(BinaryOp::Or, var(named('x', i)), var(named('y', i)));
    return bin(BinaryOp::GreaterThan, var(named('x', i % (i % 7 == 0 ? 97 : 1 << 30))),
               lit(json::Value(static_cast<std::uint64_t>(i))));
  };
  Expression chain = operand(order[0]);
  for (int k = 1; k < n; ++k) {
    chain = bin(BinaryOp::And, std::move(chain), operand(order[static_cast<std::size_t>(k)]));
  }
  return chain;
}

void BM_NormalizeLargeExpression(benchmark::State& state) {
  const Expression expression = large_expression(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto normalized = tev::policy::NormalizedExpression::create(expression);
    benchmark::DoNotOptimize(normalized.stable_hash());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormalizeLargeExpression)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// ---- text and pattern tests at sizes that once cost their product ----------------------------

// Evaluations of `policy` over `graph`, each required to be satisfied.
void evaluate_each(benchmark::State& state, const Graph& graph, const Policy& policy) {
  for (auto _ : state) {
    auto result = tev::policy::evaluate_policy(graph, policy);
    if (!result || !result->is_satisfied) state.SkipWithError("policy not satisfied");
    benchmark::DoNotOptimize(result);
  }
}

// NOT (text CONTAINS needle), the text range(0) bytes of "a" and the needle half as long ending
// in "b": the needle agrees with the text at every position up to its last byte. range(1): 0
// folds the test over two literals, 1 reads the text from an entity's attribute per item.
void BM_ContainsLongNeedle(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string text(n, 'a');
  std::string needle(n / 2 - 1, 'a');
  needle.push_back('b');
  Graph graph;
  tev::model::Entity holder("Holder", "bench");
  holder.set_attribute("text", json::Value(text));
  (void)graph.add_entity(std::move(holder));
  const bool per_item = state.range(1) != 0;
  Expression test = bin(BinaryOp::Contains, per_item ? var("e.text") : lit(json::Value(text)),
                        lit(json::Value(needle)));
  Expression body = Expression::unary(tev::policy::UnaryOp::Not, std::move(test));
  const Policy policy(
      "NoNeedle", "bench",
      per_item ? Expression::quantifier(tev::policy::Quantifier::ForAll, "e", var("entities"),
                                        std::move(body))
               : std::move(body));
  evaluate_each(state, graph, policy);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContainsLongNeedle)
    ->ArgNames({"text_bytes", "per_item"})
    ->ArgsProduct({{1 << 18, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// FORALL e IN entities: e.name MATCHES "Named", over range(1) entities in a graph of range(0)
// patterns, "Named" the last added.
void BM_MatchesAmongPatterns(benchmark::State& state) {
  static std::map<std::pair<std::int64_t, std::int64_t>, Graph> graphs;
  auto [it, fresh] = graphs.try_emplace({state.range(0), state.range(1)});
  Graph& graph = it->second;
  if (fresh) {
    for (std::int64_t i = 1; i < state.range(0); ++i) {
      const std::string name = std::string("P").append(std::to_string(i));
      (void)graph.add_pattern(*tev::model::Pattern::create(name, "bench", "x"));
    }
    (void)graph.add_pattern(*tev::model::Pattern::create("Named", "bench", "^E"));
    for (std::int64_t i = 0; i < state.range(1); ++i) {
      (void)graph.add_entity(tev::model::Entity(std::string("E").append(std::to_string(i)), "bench"));
    }
  }
  const Policy policy("Named", "bench",
                      Expression::quantifier(tev::policy::Quantifier::ForAll, "e", var("entities"),
                                             bin(BinaryOp::Matches, var("e.name"),
                                                 lit(json::Value("Named")))));
  evaluate_each(state, graph, policy);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_MatchesAmongPatterns)
    ->ArgNames({"patterns", "items"})
    ->Args({16'384, 1'000})
    ->Args({65'536, 1'000})
    ->Args({1'000, 65'536})
    ->Args({1'000, 262'144})
    ->Args({1, 262'144})
    ->Unit(benchmark::kMillisecond);

}  // namespace
