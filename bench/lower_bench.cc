// Source -> Graph: a generated model that lowers cleanly (every flow, relation and instance
// names declared elements; entities, resources and roles spread over several namespaces so that
// references resolve both exactly and by name alone), parsed and lowered whole. The lowering's
// share is measured on its own from a prepared Ast.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "parser/lowering.h"
#include "reference/ast_to_graph.h"
#include "parser/parse_source.h"

namespace {

// Blocks are appended until the text reaches target_bytes, so the last block may run past it. The
// header declares the bench_crate unit, the Supplier entity and the Buyer and Seller roles that
// every block refers to.
std::string lowerable_model(std::size_t target_bytes) {
  std::string out = "@namespace \"sales\"\n@version \"1.0.0\"\n@profile \"default\"\n\n";
  out += "unit \"bench_crate\" of \"Count\" factor 12 base \"units\"\n";
  out += "pattern \"Sku\" matches \"^[A-Z]{3}-[0-9]{4}$\"\n";
  out += "entity \"Supplier\"\nrole \"Buyer\"\nrole \"Seller\" in commerce\n\n";
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // Blocks cycle through no namespace, "in finance" and "in ops": blocks 0, 3 and 6 get none,
    // block 1 finance, block 2 ops.
    const std::string space = i % 3 == 0 ? "" : (i % 3 == 1 ? " in finance" : " in ops");
    out += "// Block " + n + "\n";
    out += "entity \"Customer" + n + "\" v1.2." + n + " @replaces \"Client" + n +
           "\" @changes [\"split address\", \"rename\"]" + space + "\n";
    out += "resource \"Cash" + n + "\" USD" + space + "\n";
    // Crates always uses the header's bench_crate unit and no namespace.
    out += "resource \"Crates" + n + "\" bench_crate\n";
    out += "flow \"Cash" + n + "\" @channel \"bank\" from \"Customer" + n +
           "\" to \"Supplier\" quantity 250.50\n";
    out += "flow \"Crates" + n + "\" from \"Supplier\" to \"Customer" + n + "\" quantity 12\n";
    out += "role \"Agent" + n + "\"\n";
    out += "relation \"Buys" + n + "\" subject: \"Buyer\" predicate: \"buys\" object: \"Agent" + n +
           "\" via: flow \"Cash" + n + "\"\n";
    // An instance every third block: i = 0, 3, 6 and so on.
    if (i % 3 == 0) {
      out += "instance acme" + n + " of \"Customer" + n + "\" {\n    name: \"Acme Ltd " + n +
             "\",\n    credit_limit: 5000 \"USD\",\n    active: true,\n}\n";
    }
    out += "policy limit_" + n + " per Constraint Obligation priority " + n +
           "\n    @rationale \"Flows stay within limits\"\n    @tags [\"finance\", \"risk\"]\n"
           "    v1.0.0\n    as: forall f in flows: ((f.quantity > 0 and f.quantity <= 10000) "
           "or not (f.resource = \"Cash" + n + "\" and (f.quantity * 2 - 1) / 3 >= -5))\n";
    out += "metric \"Flow count " + n + "\" as: count(flows) @threshold 1000 @severity \"warning\"\n";
    // A mapping and a ConceptChange every eighth block.
    if (i % 8 == 0) {
      out += "Mapping \"export" + n + "\" for calm {\n    Entity \"Customer" + n +
             "\" -> Node { node_type: \"actor\", opts: { \"api\": true, \"v\": 2 } }\n}\n";
      out += "ConceptChange \"Change" + n +
             "\" @from_version v1.0.0 @to_version v2.0.0 @migration_policy automatic @breaking_change false\n";
    }
    out += "\n";
  }
  return out;
}

// Argument: size in units of 512 KiB (20 -> 10 MiB).
void BM_SourceToGraph(benchmark::State& state) {
  // Shifting left by 19 multiplies by 524,288: Arg(20) asks for 10,485,760 bytes.
  const std::string text = lowerable_model(static_cast<std::size_t>(state.range(0)) << 19);
  std::size_t flows = 0;
  for (auto _ : state) {
    auto ast = tev::parser::parse_source(text);
    // A parse or lowering failure skips the benchmark with that stage's message and ends it.
    if (!ast) {
      state.SkipWithError(ast.error().message().c_str());
      return;
    }
    auto graph = tev::parser::ast_to_graph(std::move(*ast));
    if (!graph) {
      state.SkipWithError(graph.error().message().c_str());
      return;
    }
    // The flow count of the last iteration is the one reported.
    flows = graph->flow_count();
    benchmark::DoNotOptimize(flows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Decimal megabytes: bytes divided by 1,000,000.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["flows"] = static_cast<double>(flows);
}
BENCHMARK(BM_SourceToGraph)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// The stages of source -> Graph, timed apart: parse_source, then ast_to_graph. Dropping the
// graph is left out of both.
void BM_SourceToGraphStages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = lowerable_model(static_cast<std::size_t>(state.range(0)) << 19);
  double parse = 0;
  double lower = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ast = tev::parser::parse_source(text);
    const auto t1 = Clock::now();
    // The failure check sits between the two timed spans, so it is counted in neither.
    if (!ast) {
      state.SkipWithError("parse failed");
      return;
    }
    const auto t2 = Clock::now();
    auto graph = tev::parser::ast_to_graph(std::move(*ast));
    const auto t3 = Clock::now();
    if (!graph) {
      state.SkipWithError(graph.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(graph->entity_count());
    // Seconds are summed over all iterations, and the rates below divide by those sums.
    parse += std::chrono::duration<double>(t1 - t0).count();
    lower += std::chrono::duration<double>(t3 - t2).count();
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = mb;
  // Rates are total megabytes over total seconds: 10.5 MB, five iterations and 5 s of parsing give
  // 10.5 MB/s.
  state.counters["parse_MB/s"] = mb * n / parse;
  state.counters["lower_MB/s"] = mb * n / lower;
  // Lowering's share of parse plus lower: 1 s of lowering against 4 s of parsing gives 20.
  state.counters["lower_pct"] = 100.0 * lower / (parse + lower);
}
// Fixed at five iterations of the 10 MiB model.
BENCHMARK(BM_SourceToGraphStages)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
