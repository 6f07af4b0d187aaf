/*
 * Measures the JSON library on one document of 2,000 records in four ways: parsing into generic
 * values, reading into typed Item records, and writing each form back out. The Codec
 * specialization below maps each Item field to its JSON member, and from_text and to_text use that
 * table in both directions. The document is built once and shared, and both write benchmarks first
 * read it, untimed, into the form they write.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"

namespace {

// One record of the document: note may be absent, and extra holds any JSON value, here the nested
// object.
struct Item {
  std::string id;
  std::uint32_t count = 0;
  double ratio = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  tev::json::Value extra;
};

}  // namespace

template <>
struct tev::json::Codec<Item> : tev::json::Record<Item> {
  static constexpr std::string_view name = "Item";
  // Each entry pairs a JSON member name with the Item field it fills and is written from.
  static constexpr auto members =
      std::tuple{member("id", &Item::id),     member("count", &Item::count),
                 member("ratio", &Item::ratio), member("note", &Item::note),
                 member("tags", &Item::tags),  member("extra", &Item::extra)};
};

namespace {

// About 200 KB: records with short texts, integers, doubles, escapes and a nested object.
const std::string& document() {
  static const std::string text = [] {
    std::string s = "[";
    for (int i = 0; i < 2000; ++i) {
      if (i) s += ',';
      s += "{\"id\":\"item-" + std::to_string(i) + "\",\"count\":" + std::to_string(i * 7) +
           ",\"ratio\":" + std::to_string(i / 3.0) +
           ",\"note\":\"line\\nbreak \\u00e9\",\"tags\":[\"a\",\"bb\",\"ccc\"]," +
           "\"extra\":{\"k\":[1,2.5,null,true],\"z\":\"x\"}}";
    }
    s += "]";
    return s;
  }();
  return text;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = tev::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Credited with the input size once per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsonReadTyped(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = tev::json::from_text<std::vector<Item>>(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsonWriteCompact(benchmark::State& state) {
  auto v = tev::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = tev::json::to_string(*v);
    // Write rates count the bytes actually written, summed over all iterations.
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_JsonWriteTyped(benchmark::State& state) {
  // The typed records are read once, outside the loop, so only to_text is timed.
  auto items = tev::json::from_text<std::vector<Item>>(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = tev::json::to_text(*items);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_JsonParse);
BENCHMARK(BM_JsonReadTyped);
BENCHMARK(BM_JsonWriteCompact);
BENCHMARK(BM_JsonWriteTyped);
