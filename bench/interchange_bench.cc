// Model interchange at scale: CALM export and proto3 projection of a graph of 10,000 entities,
// 1,000 resources and 20,000 flows, beside the JSON writer alone on the same document, the
// CALM text of a left-nested chain of 100,000 conjunctions, and the refusal of a document
// whose indented text would run away.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "graph/graph.h"
#include "json/writer.h"
#include "projection/graph_projection.h"
#include "units/dimension.h"

namespace {

using tev::graph::Graph;
using namespace tev::model;
namespace policy = tev::policy;

constexpr int kEntities = 10'000;
constexpr int kResources = 1'000;
constexpr int kFlows = 20'000;

std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

const Graph& world() {
  static const Graph graph = [] {
    ::setenv("SOURCE_DATE_EPOCH", "0", 1);
    Graph g;
    std::vector<Entity> entities;
    for (int i = 0; i < kEntities; ++i) {
      Entity e(numbered("Entity ", i), "bench");
      e.set_attribute("capacity", tev::json::Value(i));
      e.set_attribute("region", tev::json::Value(numbered("r", i % 7)));
      (void)g.add_entity(e);
      entities.push_back(std::move(e));
    }
    std::vector<Resource> resources;
    const tev::Unit kg("kg", "kilogram", tev::units::Dimension::Kind::Mass,
                       tev::support::Decimal::from_int(1), "kg");
    for (int i = 0; i < kResources; ++i) {
      Resource r(numbered("Resource ", i), kg, "bench");
      (void)g.add_resource(r);
      resources.push_back(std::move(r));
    }
    for (int i = 0; i < kFlows; ++i) {
      (void)g.add_flow(Flow(resources[i % kResources].id, entities[i % kEntities].id,
                            entities[(i * 7 + 1) % kEntities].id, tev::support::Decimal::from_int(i)));
    }
    return g;
  }();
  return graph;
}

void BM_ExportCalmText(benchmark::State& state) {
  const Graph& g = world();
  for (auto _ : state) benchmark::DoNotOptimize(tev::json::to_string_pretty(*tev::calm::export_to_calm(g)));
  state.SetItemsProcessed(state.iterations() * (kEntities + kResources + kFlows));
}

// The peer: writing the already-built document, so the ratio shows what building it costs.
void BM_WriteCalmDocumentOnly(benchmark::State& state) {
  const auto document = *tev::calm::export_to_calm(world());
  for (auto _ : state) benchmark::DoNotOptimize(tev::json::to_string_pretty(document));
  state.SetItemsProcessed(state.iterations() * (kEntities + kResources + kFlows));
}

void BM_ExportProtobufWithServices(benchmark::State& state) {
  const Graph& g = world();
  for (auto _ : state)
    benchmark::DoNotOptimize(tev::projection::export_to_protobuf(g, "bench", "", "", true, true));
  state.SetItemsProcessed(state.iterations() * (kEntities + kResources + kFlows));
}

void BM_ExpressionTextOfLongChain(benchmark::State& state) {
  using E = policy::Expression;
  E chain = E::Variable{"x"};
  for (int i = 0; i < 100'000; ++i)
    chain = E::binary(policy::BinaryOp::And, std::move(chain), E::Variable{"y"});
  for (auto _ : state) benchmark::DoNotOptimize(tev::calm::expression_to_dsl(chain));
  state.SetItemsProcessed(state.iterations() * 100'000);
}

// An entity whose attribute is a list nested 40,000 deep asks for some 3.2 GB of indented text:
// the export refuses it, counted, never made.
void BM_ExportCalmRefusesDeepAttribute(benchmark::State& state) {
  tev::json::Value deep(1);
  for (int i = 0; i < 40'000; ++i) {
    tev::json::Array wrap;
    wrap.push_back(std::move(deep));
    deep = tev::json::Value(std::move(wrap));
  }
  Entity e("Deep", "bench");
  e.set_attribute("nested", std::move(deep));
  Graph g;
  (void)g.add_entity(std::move(e));
  std::uint64_t refused = 0;
  for (auto _ : state) {
    auto text = tev::calm::export_calm_text(g);
    if (text) {
      state.SkipWithError("the text was written");
      return;
    }
    refused = text.error().too_large.size;
  }
  state.counters["refused_GB"] = static_cast<double>(refused) / 1e9;
}

BENCHMARK(BM_ExportCalmText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCalmRefusesDeepAttribute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCalmDocumentOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportProtobufWithServices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionTextOfLongChain)->Unit(benchmark::kMillisecond);

}  // namespace
