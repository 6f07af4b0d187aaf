// Grammar throughput: a generated model (entities, resources, flows, relations, instances,
// policies with nested expressions, metrics, mappings, comments) parsed from `program` with
// the full tree built. Sizes 2.5, 5, 10 and 20 MB show whether time grows linearly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <chrono>
#include <cstddef>
#include <string>

#include "parser/grammar.h"
#include "parser/parse_source.h"

namespace {

// Blocks are appended until the text reaches target_bytes, so the last one may run past it; every
// block has line comments, and most end in trailing comments.
std::string generate_model(std::size_t target_bytes) {
  std::string out =
      "@namespace \"bench.model\"\n@version \"1.0.0\"\n@owner \"bench\"\n"
      "import { Money, Unit as U } from \"std/units\"\n\n";
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "// Block " + n + ": a customer, its cash and the rules about it.\n";
    // The entity version v1.2.n grows with the block number.
    out += "entity \"Customer" + n + "\" v1.2." + n + " @changes [\"split address\", \"rename\"] in sales\n";
    out += "resource \"Cash" + n + "\" USD in finance\n";
    out += "flow \"Cash" + n + "\" @channel \"bank\" @priority 3 from \"Customer" + n +
           "\" to \"Supplier\" quantity 250.50 // settles monthly\n";
    out += "relation \"Buys" + n + "\" subject: \"Buyer\" predicate: \"buys\" object: \"Seller\" "
           "via: flow \"Cash" + n + "\"\n";
    out += "instance acme" + n + " of \"Customer" + n + "\" {\n    name: \"Acme Ltd " + n +
           "\",\n    credit_limit: 5000 \"USD\",\n    active: true,\n}\n";
    out += "policy limit_" + n + " per Constraint Obligation priority " + n +
           "\n    @rationale \"Flows stay within limits\"\n    @tags [\"finance\", \"risk\"]\n"
           "    v1.0.0\n    as: forall f in flows: ((f.quantity > 0 and f.quantity <= 10000) "
           "or not (f.resource = \"Cash" + n + "\" and (f.quantity * 2 - 1) / 3 >= -5))\n";
    // A second policy per block: a sum over a seven-day window with a where filter and an "as"
    // unit, compared against a quantity with its own unit.
    out += "policy totals_" + n + " as: sum(f in flows over last 7 \"days\" where "
           "f.to = \"Supplier\": f.quantity as \"EUR\") < 100000 \"USD\" // weekly cap\n";
    out += "metric \"Flow count " + n + "\" as: count(flows) @threshold 1000 @severity \"warning\"\n";
    // A mapping every eighth block.
    if (i % 8 == 0) {
      out += "Mapping \"export" + n + "\" for calm {\n    Entity \"Customer" + n +
             "\" -> Node { node_type: \"actor\", opts: { \"api\": true, \"v\": 2 } }\n}\n";
    }
    out += "\n";
  }
  return out;
}

void BM_ParseProgram(benchmark::State& state) {
  // Shifting left by 19 multiplies by 524,288: Arg(5) asks for 2,621,440 bytes.
  const std::string text = generate_model(static_cast<std::size_t>(state.range(0)) << 19);
  std::size_t nodes = 0;
  for (auto _ : state) {
    // Runs only the grammar from the program rule over the whole text, building the full tree.
    auto tree = tev::parser::DslParser::parse(tev::parser::Rule::program, text);
    if (!tree) {
      state.SkipWithError("parse failed");
      return;
    }
    // The node count of the last iteration is the one reported.
    nodes = tree->node_count();
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
}
// Argument: size in units of 512 KiB (5 -> 2.5 MiB ... 40 -> 20 MiB).
BENCHMARK(BM_ParseProgram)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// Linearity: each iteration parses a 5 MiB and a 10 MiB model; "ratio" is the best time of
// the larger over the best time of the smaller (2.0 means linear).
void BM_ParseDoubling(benchmark::State& state) {
  // Shifts of 20 give 5,242,880 and 10,485,760 bytes; each text overshoots by at most one block,
  // so the larger is about twice the smaller.
  const std::string small = generate_model(std::size_t{5} << 20);
  const std::string large = generate_model(std::size_t{10} << 20);
  // Starting this high, the first timing always replaces it.
  double best_small = 1e30;
  double best_large = 1e30;
  for (auto _ : state) {
    // Each iteration parses both sizes; the address of the text decides which best time is
    // updated.
    for (const std::string* text : {&small, &large}) {
      const auto t0 = std::chrono::steady_clock::now();
      auto tree = tev::parser::DslParser::parse(tev::parser::Rule::program, *text);
      // Only the parse is inside the timed span; the failure check comes after it.
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      if (!tree) {
        state.SkipWithError("parse failed");
        return;
      }
      double& best = text == &small ? best_small : best_large;
      best = std::min(best, dt.count());
    }
  }
  // Best times of 0.5 s and 1.0 s give a ratio of 2.0; the throughput figure uses the larger
  // model's best time.
  state.counters["ratio"] = best_large / best_small;
  state.counters["MB/s_10MiB"] = static_cast<double>(large.size()) / 1e6 / best_large;
}
BENCHMARK(BM_ParseDoubling)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- source -> Ast -> AST JSON --------------------------------------------------------------

namespace {

void BM_SourceToAst(benchmark::State& state) {
  const std::string text = generate_model(static_cast<std::size_t>(state.range(0)) << 19);
  std::size_t declarations = 0;
  for (auto _ : state) {
    // parse_source runs the grammar and builds the Ast in one call.
    auto ast = tev::parser::parse_source(text);
    if (!ast) {
      state.SkipWithError(ast.error().message().c_str());
      return;
    }
    // The declaration count of the last iteration is the one reported.
    declarations = ast->declarations.size();
    benchmark::DoNotOptimize(declarations);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["decls"] = static_cast<double>(declarations);
}
BENCHMARK(BM_SourceToAst)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SourceToAstJson(benchmark::State& state) {
  const std::string text = generate_model(static_cast<std::size_t>(state.range(0)) << 19);
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    auto ast = tev::parser::parse_source(text);
    if (!ast) {
      state.SkipWithError(ast.error().message().c_str());
      return;
    }
    // The JSON text is built in full; its size is reported as json_MB.
    std::string json = tev::parser::ast_to_json(*ast).value();
    json_bytes = json.size();
    // Passing the data pointer keeps the write from being dropped.
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["json_MB"] = static_cast<double>(json_bytes) / 1e6;
}
BENCHMARK(BM_SourceToAstJson)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// The share of each stage of source -> AST JSON: the grammar alone, building the Ast from the
// tree (parse_source minus the grammar), and writing the JSON text.
void BM_SourceToAstJsonStages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = generate_model(static_cast<std::size_t>(state.range(0)) << 19);
  double grammar = 0, entry = 0, write = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto tree = tev::parser::DslParser::parse(tev::parser::Rule::program, text);
    auto t1 = Clock::now();
    // parse_source runs its own grammar pass, so t2 - t1 includes a second grammar parse besides
    // building the Ast.
    auto ast = tev::parser::parse_source(text);
    auto t2 = Clock::now();
    if (!tree || !ast) {
      state.SkipWithError("parse failed");
      return;
    }
    std::string json = tev::parser::ast_to_json(*ast).value();
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(json.data());
    grammar += std::chrono::duration<double>(t1 - t0).count();
    entry += std::chrono::duration<double>(t2 - t1).count();
    write += std::chrono::duration<double>(t3 - t2).count();
  }
  const double total = entry + write;  // one source -> AST JSON run
  // With grammar 2 s, entry 3 s and write 1 s, total is 4 s and the shares are 50, 25 and 25,
  // always summing to 100.
  state.counters["grammar_pct"] = 100.0 * grammar / total;
  // The build share assumes the grammar pass inside parse_source takes as long as the standalone
  // one timed just before it.
  state.counters["build_pct"] = 100.0 * (entry - grammar) / total;
  state.counters["write_pct"] = 100.0 * write / total;
}
BENCHMARK(BM_SourceToAstJsonStages)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// A chain of 40,000 conjunctions (240 KB of source) asks for some 12.8 GB of indented text:
// parsing it and refusing the text, which is counted, never made.
void BM_AstJsonRefusesLongChain(benchmark::State& state) {
  std::string text = "policy p as: a";
  // The text is "policy p as: a" (14 bytes) plus 39,999 copies of " and a" (6 bytes each): 240,008
  // bytes.
  for (int i = 1; i < 40'000; ++i) text += " and a";
  std::uint64_t refused = 0;
  for (auto _ : state) {
    auto ast = tev::parser::parse_source(text);
    if (!ast) {
      state.SkipWithError(ast.error().message().c_str());
      return;
    }
    auto json = tev::parser::ast_to_json(*ast);
    // A written result means the refusal did not happen, so the benchmark is skipped with an
    // error.
    if (json) {
      state.SkipWithError("the text was written");
      return;
    }
    // The error carries the size in bytes the text would have needed; the last iteration's value
    // is reported.
    refused = json.error().size;
  }
  state.counters["refused_GB"] = static_cast<double>(refused) / 1e9;
}
BENCHMARK(BM_AstJsonRefusesLongChain)->Unit(benchmark::kMillisecond);

}  // namespace
