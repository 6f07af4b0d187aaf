// CALM import, export and import again: what imports once must export (its policies are what
// the expression rule read, so their texts read back as they are) and import from its own
// export, with the same policy expression texts. An input that is an expression in policy JSON
// instead is held to the export's read-back check: a tree that skips the parse must read back
// as itself (or be refused), as the parse would find. Reading straight from the text and reading a parsed
// document first must agree on every input, results and errors alike.
//
// An entity's "associations" attribute is free-form data that export turns into one
// relationship per element with a text type and target, whatever they name. A model whose
// attribute holds anything but associations between its own entities therefore exports
// relationships that no import accepts; such models are read and written, not held to the
// round trip.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "calm/export/read_back.h"
#include "calm/import/import.h"
#include "concept_id/concept_id.h"
#include "fuzz_support.h"
#include "graph/graph.h"
#include "json/writer.h"
#include "language/expression.h"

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
      // An export writes the target as it is written, and import finds a node by its exact
      // text: a target that names an entity only when read as an id (upper-case hex) leaves.
      auto target_id = ConceptId::parse(target->get_string());
      if (!target_id || !graph.has_entity(*target_id) ||
          target_id->to_string() != target->get_string())
        return false;
    }
  }
  return true;
}

// The export with random (version 4) ids blanked, or the error's kind and text.
std::string outcome(const std::expected<graph::Graph, calm::ImportError>& result) {
  if (!result) {
    return "error " + std::to_string(static_cast<int>(result.error().kind)) + ": " +
           result.error().message();
  }
  auto exported = calm::export_to_calm(*result);
  if (!exported) return "export error: " + exported.error().message();
  std::string text = json::to_string(*exported);
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t i = 0; i + 36 <= text.size(); ++i) {
    bool v4 = text[i + 14] == '4';
    for (std::size_t k = 0; k < 36 && v4; ++k) {
      const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      v4 = dash ? text[i + k] == '-' : hex(text[i + k]);
    }
    if (v4) text.replace(i, 36, "v4");
  }
  return text;
}

void check_read_back(const policy::Expression& expression) {
  const std::string text = calm::expression_to_dsl(expression);
  auto read = calm::parse_standalone_expression(text);
  if (read && !calm::same_after_read_back(*read, *read)) fuzz::fail("a read tree is the same as itself", text);
  const bool as_written = !read || calm::same_after_read_back(expression, *read);
  if (calm::plainly_reads_back(expression) && !as_written) fuzz::fail("a tree that skips the parse reads back", text);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += t + "\n";
  return out;
}

}  // namespace

// The export's timestamp must not move between the two roads' results.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("SOURCE_DATE_EPOCH", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto expression = policy::Expression::from_json(text)) {
    check_read_back(*expression);
    return 0;
  }
  auto first = calm::import_calm(text);
  const std::string straight = outcome(first);
  const std::string plain = outcome(calm::import_calm_plain(text));
  if (straight != plain) fuzz::fail("straight and plain reading agree", straight + "\n--\n" + plain);
  if (!first) return 0;
  auto document = calm::export_to_calm(*first);
  if (!document) fuzz::fail("an imported model exports", document.error().message());
  const std::string exported = json::to_string_pretty(*document);
  auto refused = calm::export_calm_text(*first, 0);
  if (refused || refused.error().too_large.size != exported.size())
    fuzz::fail("a refused export names the size of its text", exported);
  if (!associations_stay_inside(*first)) return 0;
  auto second = calm::import_calm(exported);
  if (!second) fuzz::fail("an export imports again", second.error().message() + "\n" + exported);
  const auto before = expression_texts(*first);
  const auto after = expression_texts(*second);
  if (before != after)
    fuzz::fail("a round trip keeps the expression texts", joined(before) + "--\n" + joined(after));
  return 0;
}
