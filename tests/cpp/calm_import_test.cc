// CALM import reads the text straight into the document's records; the plain road reads a
// generic JSON value first. The two must agree on every document, results and errors alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "calm/export/export.h"
#include "calm/import/import.h"
#include "json/reader.h"
#include "json/writer.h"
#include "parser/lowering.h"
#include "reference/ast_to_graph.h"
#include "parser/parse_source.h"

namespace tev::calm {
namespace {

// The exported text with random (version 4) ids blanked, or the error's kind and text.
std::string outcome(const std::expected<graph::Graph, ImportError>& result) {
  if (!result) {
    return "error " + std::to_string(static_cast<int>(result.error().kind)) + ": " +
           result.error().message();
  }
  static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto exported = export_to_calm(*result);
  if (!exported) return "export error: " + exported.error().message();
  return std::regex_replace(json::to_string(*exported), v4, "v4");
}

class CalmImport : public ::testing::Test {
 protected:
  // The export timestamp must not move between the two roads' results.
  void SetUp() override {
    if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) old_ = old;
    ::setenv("SOURCE_DATE_EPOCH", "0", 1);
  }
  void TearDown() override {
    if (old_) {
      ::setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
    } else {
      ::unsetenv("SOURCE_DATE_EPOCH");
    }
  }
  std::optional<std::string> old_;
};

const std::string kMeta = R"("metadata":{"tev:exported":true,"tev:version":"0.11.0"})";

std::string document(const std::string& nodes, const std::string& relationships = "") {
  return "{" + kMeta + R"(,"nodes":[)" + nodes + R"(],"relationships":[)" + relationships + "]}";
}

std::string actor(const std::string& id, const std::string& name, const std::string& extra = "") {
  return R"({"unique-id":")" + id + R"(","node-type":"actor","name":")" + name + "\"" + extra + "}";
}

const std::string kResource =
    R"({"unique-id":"r","node-type":"resource","name":"Cash","metadata":{"tev:unit":"kg"}})";
const std::string kFlow =
    R"({"unique-id":"f","relationship-type":{"flow":{"quantity":"2.50","resource":"r"}},)"
    R"("parties":{"source":"a","destination":"b"}})";

TEST_F(CalmImport, StraightReadingAgreesWithThePlainRoad) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string text;
    std::string expected_part;  // a piece of the outcome that shows the rule
  };
  const std::vector<Case> cases = {
      {document(actor("a", "A") + "," + actor("b", "B") + "," + kResource +
                    R"(,{"unique-id":"i","node-type":"instance","name":"I","metadata":)"
                    R"({"tev:entity_id":"a","tev:resource_id":"r"}})"
                    R"(,{"unique-id":"p","node-type":"constraint","name":"p","metadata":)"
                    R"({"tev:primitive":"Policy","tev:expression":"x > 1","tev:priority":3}})",
                kFlow),
       R"("quantity":"2.50")"},
      // A repeated key keeps its last value, in records and in free-form metadata alike.
      {document(actor("a", "A", R"(,"name":"Z")")), R"("name":"Z")"},
      {document(actor("a", "A", R"(,"metadata":{"tev:attributes":{"k":1,"k":2}})")), R"("k":2)"},
      {"{" + kMeta + R"(,"nodes":[],"nodes":[)" + actor("a", "A") + R"(],"relationships":[]})",
       R"("name":"A")"},
      // A key the records do not declare is still held to the depth limit.
      {"{" + kMeta + R"(,"extra":)" + deep + R"(,"nodes":[],"relationships":[]})",
       "recursion limit exceeded"},
      {"{" + kMeta + R"(,"extra":[[1]],"nodes":[],"relationships":[]})", R"("nodes":[])"},
      // Failures of shape carry no position; a later syntax error decides over them.
      {document(R"({"unique-id":"a","node-type":"actor","name":5})"),
       "Failed to parse CALM model: invalid type: integer `5`, expected a string"},
      {document(R"({"unique-id":"a","node-type":"actor","name":5})") + " x", "trailing characters"},
      {R"({"nodes":[],"relationships":[]})", "missing field `metadata`"},
      {document(actor("a", "A"), kFlow), "Unknown destination ID: b"},
      {R"(["3.0",{"tev:exported":false,"tev:version":"v"},[],[]])", R"("nodes":[])"},
      {document(R"({"unique-id":"p","node-type":"constraint","name":"p","metadata":)"
                R"({"tev:primitive":"Policy","tev:expression":"x > 1","tev:priority":30000000000}})"),
       "error"},
      {"{", "EOF while parsing"},
      // Metadata: the last of a repeated entry counts; entries import does not read are
      // checked and skipped; what one node's metadata held does not carry to the next.
      {document(R"({"unique-id":"p","node-type":"constraint","name":"p","metadata":)"
                R"({"tev:primitive":"Policy","tev:expression":"x > 1","tev:primitive":"Pattern",)"
                R"("tev:regex":"a+"}})"),
       R"("tev:regex":"a+")"},
      {document(R"({"unique-id":"r","node-type":"resource","name":"R","metadata":)"
                R"({"tev:unit":"kg","other":[{"a":[1,"é"]}],"tev:attributes":{"k":[1]}}},)"
                R"({"unique-id":"s","node-type":"resource","name":"S"},)"
                R"({"unique-id":"t","node-type":"resource","name":"T","metadata":{"tev:unit":7}})"),
       R"("name":"T")"},
      {document(actor("a", "A", R"(,"metadata":[])")), "expected a map"},
      {document(actor("a", "A", R"(,"metadata":null)")), "expected a map"},
      {document(actor("a", "A", R"(,"metadata":{"x":[1,}})")), "expected value"},
      // Relationships: listed before the nodes, in their text form, as associations, with
      // owner and owned, as arrays, and with a repeated party.
      {"{" + kMeta + R"(,"relationships":[)" + kFlow + R"(],"nodes":[)" + actor("a", "A") + "," +
           actor("b", "B") + "," + kResource + "]}",
       R"("quantity":"2.50")"},
      {document(actor("a", "A") + "," + actor("b", "B"),
                R"({"unique-id":"s","relationship-type":"association",)"
                R"("parties":{"source":"a","destination":"b","source":"b"}},)"
                R"({"unique-id":"o","relationship-type":"other","parties":{"owner":"a","owned":"b"}})"),
       R"("associations")"},
      {document(actor("a", "A") + "," + actor("b", "B"),
                R"({"unique-id":"o","relationship-type":"ownership","parties":{"owner":"a","owned":"b"}})"),
       "Ownership relationships"},
      {document(actor("a", "A") + "," + actor("b", "B") + "," + kResource,
                R"({"unique-id":"f","relationship-type":[["2.50","r"]],"parties":{"source":"a","destination":"b"}})"),
       R"("quantity":"2.50")"},
      {document(actor("a", "A") + "," + actor("b", "B") + "," + kResource,
                R"({"unique-id":"f","relationship-type":{"flow":{"quantity":"1","resource":"r"},)"
                R"("flow":{"quantity":"2","resource":"r"}},"parties":{"source":"a","destination":"b"}})"),
       R"("quantity":"2")"},
      {document(actor("a", "A"), R"({"unique-id":"f","relationship-type":5,"parties":{"source":"a","destination":"a"}})"),
       "untagged enum RelationshipType"},
  };
  for (const Case& c : cases) {
    const std::string straight = outcome(import_calm(c.text));
    EXPECT_EQ(straight, outcome(import_calm_plain(c.text))) << c.text;
    // The same document as pretty text, where it reads at all.
    if (auto value = json::parse(c.text)) {
      const std::string pretty = json::to_string_pretty(*value);
      EXPECT_EQ(outcome(import_calm(pretty)), outcome(import_calm_plain(pretty))) << pretty;
    }
    EXPECT_NE(straight.find(c.expected_part), std::string::npos) << straight << "\n" << c.text;
    if (straight.starts_with("error") && straight.find("Failed to parse CALM model") != std::string::npos) {
      EXPECT_EQ(straight.find(" line "), std::string::npos) << straight;
    }
  }
}

// The text written straight from the records is the generic value's pretty text.
TEST_F(CalmImport, ExportTextIsThePrettyTextOfTheDocumentValue) {
  const char* source = R"(@namespace "shop"
entity "Plant" v1.0.0
entity "Depot" in logistics
resource "Cash" USD
resource "Crates"
flow "Cash" from "Plant" to "Depot" quantity 2.50
flow "Crates" from "Depot" to "Plant"
policy p per Constraint Obligation priority 2 as: forall f in flows: (f.quantity > 1)
metric "m" as: count(flows) @threshold 5
pattern "Sku" matches "^[A-Z]+$"
Mapping "calm" for calm { Entity "Plant" -> Node { node_type: "location" } }
)";
  auto ast = parser::parse_source(source);
  ASSERT_TRUE(ast.has_value()) << ast.error().message();
  auto parsed = parser::ast_to_graph(std::move(*ast));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  graph::Graph with_attributes = *parsed;
  const auto plant = *with_attributes.find_entity_by_name("Plant");
  const auto depot = *with_attributes.find_entity_by_name("Depot");
  ASSERT_TRUE(with_attributes.add_association(plant, depot, "association"));
  auto imported = import_calm(document(actor("a", "A", R"(,"namespace":"x","metadata":{"tev:attributes":)"
                                                      R"({"z":[1,{"b":null,"a":"\u0001"}],"e":{}}})")));
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  graph::Graph empty;
  for (const graph::Graph* g : {&*parsed, &with_attributes, &*imported, &empty}) {
    EXPECT_EQ(export_calm_text(*g).value(), json::to_string_pretty(export_to_calm(*g).value()));
  }
}

}  // namespace
}  // namespace tev::calm
