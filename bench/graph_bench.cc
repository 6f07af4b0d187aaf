// Graph store at scale: adding and looking up 1,000,000 entities.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graph/graph.h"

namespace {

using tev::ConceptId;
using tev::graph::Graph;
using tev::model::Entity;

constexpr int kEntities = 1'000'000;

const std::vector<Entity>& prepared_entities() {
  static const std::vector<Entity> entities = [] {
    std::vector<Entity> out;
    out.reserve(kEntities);
    for (int i = 0; i < kEntities; ++i) out.emplace_back("Entity" + std::to_string(i), "bench");
    return out;
  }();
  return entities;
}

const Graph& filled_graph() {
  static const Graph graph = [] {
    Graph g;
    for (const Entity& e : prepared_entities()) (void)g.add_entity(e);
    return g;
  }();
  return graph;
}

void BM_AddEntities(benchmark::State& state) {
  const auto& source = prepared_entities();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entity> batch = source;
    state.ResumeTiming();
    Graph graph;
    for (Entity& e : batch) benchmark::DoNotOptimize(graph.add_entity(std::move(e)));
    benchmark::DoNotOptimize(graph.entity_count());
    state.PauseTiming();
    { Graph discard = std::move(graph); }  // destruction is not part of adding
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_AddEntities)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetEntityById(benchmark::State& state) {
  const Graph& graph = filled_graph();
  const auto& source = prepared_entities();
  for (auto _ : state) {
    for (const Entity& e : source) benchmark::DoNotOptimize(graph.get_entity(e.id));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GetEntityById)->Unit(benchmark::kMillisecond);

void BM_HasEntityMissing(benchmark::State& state) {
  const Graph& graph = filled_graph();
  std::vector<ConceptId> absent;
  absent.reserve(kEntities);
  for (int i = 0; i < kEntities; ++i) absent.push_back(ConceptId::random());
  for (auto _ : state) {
    for (const ConceptId& id : absent) benchmark::DoNotOptimize(graph.has_entity(id));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_HasEntityMissing)->Unit(benchmark::kMillisecond);

void BM_FindEntityByName(benchmark::State& state) {
  const Graph& graph = filled_graph();
  const auto& source = prepared_entities();
  for (auto _ : state) {
    for (const Entity& e : source) benchmark::DoNotOptimize(graph.find_entity_by_name(e.name));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_FindEntityByName)->Unit(benchmark::kMillisecond);

void BM_AllEntities(benchmark::State& state) {
  const Graph& graph = filled_graph();
  for (auto _ : state) benchmark::DoNotOptimize(graph.all_entities());
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_AllEntities)->Unit(benchmark::kMillisecond);

void BM_CopyGraph(benchmark::State& state) {
  const Graph& graph = filled_graph();
  for (auto _ : state) {
    Graph copy = graph;
    benchmark::DoNotOptimize(copy.entity_count());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_CopyGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
