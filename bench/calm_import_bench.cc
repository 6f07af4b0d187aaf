// CALM import at scale: the exported document of 10,000 entities, 1,000 resources, 2,000
// resource instances, 20,000 flows and 1,000 policies read back into a Graph, beside reading the
// same text into a generic JSON value alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/import/import.h"
#include "graph/graph.h"
#include "json/reader.h"
#include "json/writer.h"
#include "units/dimension.h"

namespace {

using tev::ConceptId;
using tev::graph::Graph;
using namespace tev::model;
namespace policy = tev::policy;

constexpr int kEntities = 10'000;
constexpr int kResources = 1'000;
constexpr int kInstances = 2'000;
constexpr int kFlows = 20'000;
constexpr int kPolicies = 1'000;
// Each import is credited with all five kinds of element: 10,000 + 1,000 + 2,000 + 20,000 + 1,000
// = 34,000 items, the same count both benchmarks below use.
constexpr int kElements = kEntities + kResources + kInstances + kFlows + kPolicies;

// Takes the prefix by value and appends the number, so numbered("Entity ", 3) gives "Entity 3".
std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

const std::string& document() {
  // The document is built once, on the first call, and both benchmarks fetch it before their timed
  // loops, so building and exporting the graph is never timed.
  static const std::string text = [] {
    ::setenv("SOURCE_DATE_EPOCH", "0", 1);
    Graph g;
    std::vector<ConceptId> entities;
    for (int i = 0; i < kEntities; ++i) {
      Entity e(numbered("Entity ", i), "bench");
      e.set_attribute("capacity", tev::json::Value(i));
      // Ids are kept before the entity is moved into the graph, because instances and flows below
      // name entities only by id.
      entities.push_back(e.id);
      (void)g.add_entity(std::move(e));
    }
    const tev::Unit kg("kg", "kilogram", tev::units::Dimension::Kind::Mass,
                       tev::support::Decimal::from_int(1), "kg");
    std::vector<ConceptId> resources;
    for (int i = 0; i < kResources; ++i) {
      Resource r(numbered("Resource ", i), kg, "bench");
      resources.push_back(r.id);
      (void)g.add_resource(std::move(r));
    }
    for (int i = 0; i < kInstances; ++i)
      (void)g.add_instance(ResourceInstance(resources[i % kResources], entities[i % kEntities], "bench"));
    for (int i = 0; i < kFlows; ++i) {
      (void)g.add_flow(Flow(resources[i % kResources], entities[i % kEntities],
                            entities[(i * 7 + 1) % kEntities], tev::support::Decimal::from_int(i)));
    }
    using E = policy::Expression;
    for (int i = 0; i < kPolicies; ++i) {
      // Each policy reads "for all f in flows, f.quantity > i", with i written as a double
      // literal.
      E condition = E::binary(policy::BinaryOp::GreaterThan, E::MemberAccess{"f", "quantity"},
                              E::Literal{tev::json::Value(double(i))});
      (void)g.add_policy(policy::Policy(numbered("p", i), "bench",
                                        E::quantifier(policy::Quantifier::ForAll, "f",
                                                      E::Variable{"flows"}, std::move(condition))));
    }
    return tev::json::to_string_pretty(*tev::calm::export_to_calm(g));
  }();
  return text;
}

void BM_ImportCalm(benchmark::State& state) {
  const std::string& text = document();
  // Checked once, untimed: the text must import and give back all 20,000 flows, or the benchmark
  // is skipped with an error and its loop never runs.
  if (auto graph = tev::calm::import_calm(text); !graph || graph->flow_count() != kFlows) {
    state.SkipWithError("the exported document does not import");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tev::calm::import_calm(text));
  state.SetItemsProcessed(state.iterations() * kElements);
}

// The peer: only the JSON reading that import starts with.
void BM_PeerParseCalmJson(benchmark::State& state) {
  const std::string& text = document();
  // Only generic parsing, credited with the same 34,000 items, so the two rates compare directly.
  for (auto _ : state) benchmark::DoNotOptimize(tev::json::parse(text));
  state.SetItemsProcessed(state.iterations() * kElements);
}

BENCHMARK(BM_ImportCalm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerParseCalmJson)->Unit(benchmark::kMillisecond);

}  // namespace
