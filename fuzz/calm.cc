// CALM import, export and import again: what imports once must import from its own export,
// with the same policy expression texts.
//
// An entity's "associations" attribute is free-form data that export turns into one
// relationship per element with a text type and target, whatever they name. A model whose
// attribute holds anything but associations between its own entities therefore exports
// relationships that no import accepts; such models are read and written, not held to the
// round trip.
#include <algorithm>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "calm/export/import.h"
#include "fuzz_support.h"
#include "concept_id/concept_id.h"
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

// Every element export turns into a relationship is an association between entities of the graph.
bool associations_stay_inside(const graph::Graph& graph) {
  for (const auto& [id, entity] : graph.entities()) {
    const json::Value* list = entity.get_attribute("associations");
    const json::Array* elements = list == nullptr ? nullptr : list->as_array();
    if (elements == nullptr) continue;
    for (const json::Value& element : *elements) {
      const json::Value* type = element.find("type");
      const json::Value* target = element.find("target");
      if (type == nullptr || target == nullptr || !type->is_string() || !target->is_string())
        continue;
      if (type->get_string() != "association") return false;
      auto target_id = ConceptId::parse(target->get_string());
      if (!target_id || !graph.has_entity(*target_id)) return false;
    }
  }
  return true;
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
  if (!associations_stay_inside(*first)) return 0;
  auto second = calm::import_calm(exported);
  if (!second) fuzz::fail("an export imports again", second.error().message() + "\n" + exported);
  const auto before = expression_texts(*first);
  const auto after = expression_texts(*second);
  if (before != after)
    fuzz::fail("a round trip keeps the expression texts", joined(before) + "--\n" + joined(after));
  return 0;
}
