// CALM import, export and import again: what imports once must import from its own export,
// with the same policy expression texts.
#include <algorithm>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "calm/export/import.h"
#include "fuzz_support.h"
#include "graph/graph.h"
#include "json/writer.h"

using namespace tev;

namespace {

std::vector<std::string> expression_texts(const graph::Graph& graph) {
  std::vector<std::string> texts;
  for (const auto& [id, policy] : graph.policies())
    texts.push_back(calm::expression_to_dsl(policy.expression));
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += t + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = calm::import_calm(fuzz::as_text(data, size));
  if (!first) return 0;
  const std::string exported = json::to_string_pretty(calm::export_to_calm(*first));
  auto second = calm::import_calm(exported);
  if (!second) fuzz::fail("an export imports again", second.error().message() + "\n" + exported);
  const auto before = expression_texts(*first);
  const auto after = expression_texts(*second);
  if (before != after)
    fuzz::fail("a round trip keeps the expression texts", joined(before) + "--\n" + joined(after));
  return 0;
}
