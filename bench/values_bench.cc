#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "concept_id/concept_id.h"
#include "support/decimal.h"
#include "units/unit_registry.h"

namespace {

using tev::support::Decimal;

Decimal dec(const char* text) { return *Decimal::parse(text); }

// A mix of short quantities and long fractions, so no single branch dominates.
const std::vector<Decimal>& operands() {
  static const std::vector<Decimal> values = {
      dec("2500"), dec("0.001"), dec("453.59237"), dec("1.50"), dec("-17.25"),
      dec("0.3333333333333333333333333333"), dec("123456789.123456789"), dec("60"),
  };
  return values;
}

template <typename Op>
void run_binary(benchmark::State& state, Op op) {
  const auto& v = operands();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto r = op(v[i % v.size()], v[(i + 3) % v.size()]);
    benchmark::DoNotOptimize(r);
    ++i;
  }
}

void BM_DecimalAdd(benchmark::State& state) {
  run_binary(state, [](const Decimal& a, const Decimal& b) { return a.checked_add(b); });
}
void BM_DecimalMul(benchmark::State& state) {
  run_binary(state, [](const Decimal& a, const Decimal& b) { return a.checked_mul(b); });
}
void BM_DecimalDiv(benchmark::State& state) {
  run_binary(state, [](const Decimal& a, const Decimal& b) { return a.checked_div(b); });
}

void BM_DecimalParse(benchmark::State& state) {
  const std::vector<std::string> texts = {"2500", "0.001", "453.59237", "-17.25",
                                          "0.3333333333333333333333333333", "123456789.123456789"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = Decimal::parse(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(d);
  }
}

void BM_DecimalDisplay(benchmark::State& state) {
  const auto& v = operands();
  std::size_t i = 0;
  for (auto _ : state) {
    auto s = v[i++ % v.size()].to_string();
    benchmark::DoNotOptimize(s);
  }
}

void BM_DecimalFromDouble(benchmark::State& state) {
  const double values[] = {0.1, 60.0, 453.59237, 1234.5678, 2.5e-7};
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = Decimal::from_double(values[i++ % 5]);
    benchmark::DoNotOptimize(d);
  }
}

// Peers measured in the same run, so the decimal figures can be read as ratios: the same
// operations on doubles and the C library's text conversions.
void BM_PeerDoubleDiv(benchmark::State& state) {
  std::vector<double> v;
  for (const auto& d : operands()) v.push_back(d.to_double());
  std::size_t i = 0;
  for (auto _ : state) {
    double r = v[i % v.size()] / v[(i + 3) % v.size()];
    benchmark::DoNotOptimize(r);
    ++i;
  }
}

void BM_PeerStrtod(benchmark::State& state) {
  const std::vector<std::string> texts = {"2500", "0.001", "453.59237", "-17.25",
                                          "0.3333333333333333333333333333", "123456789.123456789"};
  std::size_t i = 0;
  for (auto _ : state) {
    double d = std::strtod(texts[i++ % texts.size()].c_str(), nullptr);
    benchmark::DoNotOptimize(d);
  }
}

void BM_PeerDoubleToString(benchmark::State& state) {
  std::vector<double> v;
  for (const auto& d : operands()) v.push_back(d.to_double());
  std::size_t i = 0;
  for (auto _ : state) {
    auto s = tev::support::double_plain_text(v[i++ % v.size()]);
    benchmark::DoNotOptimize(s);
  }
}

void BM_UnitConvert(benchmark::State& state) {
  const auto registry = tev::UnitRegistry::with_defaults();
  const std::pair<const char*, const char*> pairs[] = {{"g", "kg"}, {"lb", "g"}, {"min", "h"},
                                                       {"in", "cm"}, {"ns", "h"}};
  std::vector<std::pair<tev::Unit, tev::Unit>> units;
  for (const auto& [from, to] : pairs) units.emplace_back(*registry.get_unit(from), *registry.get_unit(to));
  const Decimal value = dec("2500.75");
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = units[i++ % units.size()];
    auto r = tev::UnitRegistry::convert(value, from, to);
    benchmark::DoNotOptimize(r);
  }
}

void BM_UnitLookupUnderReadLock(benchmark::State& state) {
  const char* symbols[] = {"kg", "g", "USD", "min", "items"};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto guard = tev::UnitRegistry::read();
    benchmark::DoNotOptimize(guard->find_unit(symbols[i++ % 5]));
  }
}

void BM_ConceptIdFromConcept(benchmark::State& state) {
  for (auto _ : state) {
    auto id = tev::ConceptId::from_concept("logistics", "Warehouse");
    benchmark::DoNotOptimize(id);
  }
}

void BM_ConceptIdParse(benchmark::State& state) {
  for (auto _ : state) {
    auto id = tev::ConceptId::parse("07342664-9f2f-5afc-8222-ce5de9c154bf");
    benchmark::DoNotOptimize(id);
  }
}

BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_DecimalParse);
BENCHMARK(BM_DecimalDisplay);
BENCHMARK(BM_DecimalFromDouble);
BENCHMARK(BM_PeerDoubleDiv);
BENCHMARK(BM_PeerStrtod);
BENCHMARK(BM_PeerDoubleToString);
BENCHMARK(BM_UnitConvert);
BENCHMARK(BM_UnitLookupUnderReadLock);
BENCHMARK(BM_ConceptIdFromConcept);
BENCHMARK(BM_ConceptIdParse);

}  // namespace
