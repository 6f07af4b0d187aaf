// Graph store at scale: adding and looking up 1,000,000 entities, adding flows and asking for
// each entity's flows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "units/dimension.h"

namespace {

using tev::ConceptId;
using tev::graph::Graph;
using tev::model::Entity;

// One million entities, shared by every entity benchmark below.
constexpr int kEntities = 1'000'000;

const std::vector<Entity>& prepared_entities() {
  // Built once, with names "Entity0" to "Entity999999"; the reserve keeps the vector from
  // reallocating while it grows.
  static const std::vector<Entity> entities = [] {
    std::vector<Entity> out;
    out.reserve(kEntities);
    for (int i = 0; i < kEntities; ++i) out.emplace_back("Entity" + std::to_string(i), "bench");
    return out;
  }();
  return entities;
}

const Graph& filled_graph() {
  // Built once from the prepared entities without moving them, so prepared_entities stays whole
  // and its ids and names can be looked up in this graph.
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
    // The batch copy is made with timing paused, so each timed pass covers only add_entity of
    // 1,000,000 moved entities into an empty graph.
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
// Fixed at three iterations, each adding the full million.
BENCHMARK(BM_AddEntities)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetEntityById(benchmark::State& state) {
  const Graph& graph = filled_graph();
  const auto& source = prepared_entities();
  for (auto _ : state) {
    // Looks up the ids of the very entities in the graph, so every lookup is a hit.
    for (const Entity& e : source) benchmark::DoNotOptimize(graph.get_entity(e.id));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GetEntityById)->Unit(benchmark::kMillisecond);

void BM_HasEntityMissing(benchmark::State& state) {
  const Graph& graph = filled_graph();
  std::vector<ConceptId> absent;
  absent.reserve(kEntities);
  // Ids made fresh with ConceptId::random rather than taken from the graph, so the lookups take
  // the miss path unless one happens to collide.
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
    // Each search uses an entity's own name, so every search finds one.
    for (const Entity& e : source) benchmark::DoNotOptimize(graph.find_entity_by_name(e.name));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_FindEntityByName)->Unit(benchmark::kMillisecond);

void BM_AllEntities(benchmark::State& state) {
  const Graph& graph = filled_graph();
  // One all_entities call per iteration, credited as a million items.
  for (auto _ : state) benchmark::DoNotOptimize(graph.all_entities());
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_AllEntities)->Unit(benchmark::kMillisecond);

void BM_CopyGraph(benchmark::State& state) {
  const Graph& graph = filled_graph();
  for (auto _ : state) {
    // A full copy of the graph each iteration; its destruction at the end of the scope is timed
    // too.
    Graph copy = graph;
    benchmark::DoNotOptimize(copy.entity_count());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_CopyGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

// Flows between range(0) / 4 entities, each from entity i to entities i + 1 .. i + 4 (mod the
// count), cached per size.
const Graph& flow_web(std::int64_t flows) {
  // One graph per flow count: try_emplace inserts an empty graph only when the count is new, and
  // only then is it filled, so later calls with the same count reuse it.
  static std::map<std::int64_t, Graph> graphs;
  auto [it, fresh] = graphs.try_emplace(flows);
  if (fresh) {
    Graph& g = it->second;
    const tev::Unit kg("kg", "kilogram", tev::units::Dimension::Kind::Mass,
                       tev::support::Decimal::from_int(1), "kg");
    tev::model::Resource widget("Widget", kg, "bench");
    (void)g.add_resource(widget);
    // A quarter as many entities as flows: 16,384 flows give 4,096 entities.
    const std::int64_t entities = flows / 4;
    std::vector<ConceptId> ids;
    for (std::int64_t i = 0; i < entities; ++i) {
      Entity e(std::string("E").append(std::to_string(i)), "bench");
      ids.push_back(e.id);
      (void)g.add_entity(std::move(e));
    }
    for (std::int64_t i = 0; i < flows; ++i) {
      const auto from = static_cast<std::size_t>(i % entities);
      // Since i < 4n, i / n runs 0 to 3, so each entity's four flows go to the next one to four
      // entities: with n = 4096 and i = 4097, the flow runs from entity 1 to entity 3.
      const auto to = static_cast<std::size_t>((i % entities + 1 + i / entities) % entities);
      (void)g.add_flow(tev::model::Flow(widget.id, ids[from], ids[to],
                                        tev::support::Decimal::from_int(i + 1)));
    }
  }
  // The reference stays valid after later sizes are added, because std::map never moves its nodes
  // on insertion.
  return it->second;
}

// flows_from and flows_to of every entity: each flow is returned twice in all.
void BM_FlowsOfEveryEntity(benchmark::State& state) {
  const Graph& graph = flow_web(state.range(0));
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const auto& [id, entity] : graph.entities()) {
      // Each flow is counted once as outgoing from its source and once as incoming to its target.
      seen += graph.flows_from(id).size() + graph.flows_to(id).size();
    }
    // Any other total than twice the flow count marks the run as failed.
    if (seen != 2 * static_cast<std::size_t>(state.range(0))) state.SkipWithError("flows lost");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlowsOfEveryEntity)
    ->ArgName("flows")
    ->Arg(16'384)
    ->Arg(65'536)
    ->Unit(benchmark::kMillisecond);

// Adding range(0) flows between 10,000 entities, each flow built beforehand.
void BM_AddFlows(benchmark::State& state) {
  // Borrows the 40,000-flow web only for its 10,000 entities and its single resource.
  const Graph& model = flow_web(40'000);
  std::vector<ConceptId> ids;
  for (const auto& [id, entity] : model.entities()) ids.push_back(id);
  // Index 0 is the Widget, the only resource that graph holds.
  const ConceptId resource = model.all_resources()[0]->id;
  std::vector<tev::model::Flow> flows;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    // Endpoints i × 7919 and i × 104729 mod 10,000 spread the flows over the entities: for i = 1,
    // from ids[7919] to ids[4729].
    flows.emplace_back(resource, ids[static_cast<std::size_t>(i * 7919) % ids.size()],
                       ids[static_cast<std::size_t>(i * 104729) % ids.size()],
                       tev::support::Decimal::from_int(i + 1));
  }
  for (auto _ : state) {
    // The graph, its resource and entities, and the copy of the flows are all set up with timing
    // paused, so only add_flow is timed.
    state.PauseTiming();
    Graph graph;
    (void)graph.add_resource(*model.get_resource(resource));
    for (const auto& [id, entity] : model.entities()) (void)graph.add_entity(entity);
    std::vector<tev::model::Flow> batch = flows;
    state.ResumeTiming();
    for (tev::model::Flow& f : batch) benchmark::DoNotOptimize(graph.add_flow(std::move(f)));
    state.PauseTiming();
    { Graph discard = std::move(graph); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddFlows)
    ->ArgName("flows")
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
