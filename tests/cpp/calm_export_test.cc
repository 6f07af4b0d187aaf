/*
 * Tests the CALM export of a graph: the JSON document that export_to_calm builds, its timestamp,
 * how CALM mappings and projections reshape nodes and relationships, reading the document back
 * into a CalmModel, and the byte limit in export_calm_text. Most tests build a graph through the
 * World fixture or the nested-attribute helpers, export it, and compare JSON text or single fields
 * with expected strings. ScopedEnv pins or clears SOURCE_DATE_EPOCH for one scope, so any test
 * that compares whole document text or text sizes sets it first to get a fixed timestamp.
 */
#include "calm/export/export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calm/document.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "support/source_date.h"
#include "units/dimension.h"

namespace tev::calm {
namespace {

using graph::Graph;
using namespace tev::model;
using E = policy::Expression;

// Parses JSON text and records a failure that names the text if parsing fails. In that case it
// still returns a default json::Value, so the test goes on running instead of dereferencing an
// empty result.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

Unit kg() {
  return Unit("kg", "kilogram", units::Dimension::Kind::Mass, support::Decimal::from_int(1), "kg");
}

// Turns a JSON object text into Attributes. The tests use it to give fields to mapping rules and
// projection overrides.
Attributes fields(std::string_view object_text) {
  Attributes out;
  const json::Value object = J(object_text);
  for (const auto& [k, v] : object.get_object()) out.insert_or_assign(k, v);
  return out;
}

// Sets an environment variable for one scope and restores the earlier state.
class ScopedEnv {
 public:
  // Saves the current value before overwriting it, so the destructor can put it back. A variable
  // that was unset is kept as nullopt and is unset again on exit.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Runs when the scope ends, including after a failed ASSERT returns early, so later tests see
  // the environment as it was.
  ~ScopedEnv() { set(old_); }

 private:
  // A nullopt removes the variable; otherwise overwrite flag 1 replaces any value already there.
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Points at the caller's string, so that string must outlive this object; every caller passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Two entities A and B and one resource Cash in "default", one flow of 2.50 from A to B.
struct World {
  Graph g;
  Entity a{"A", "default"};
  Entity b{"B", "default"};
  Resource cash{"Cash", kg(), "default"};
  // The flow refers to cash.id, a.id and b.id, which are ready because members are initialised in
  // declaration order.
  Flow flow{cash.id, a.id, b.id, *support::Decimal::parse("2.50")};
  // Uses EXPECT rather than ASSERT because a constructor cannot return early.
  World() {
    EXPECT_TRUE(g.add_entity(a));
    EXPECT_TRUE(g.add_entity(b));
    EXPECT_TRUE(g.add_resource(cash));
    EXPECT_TRUE(g.add_flow(flow));
  }
  // Exports the whole graph again on every call, so node() and relationship() see anything a test
  // added to g after construction.
  json::Value exported() const { return export_to_calm(g).value(); }
  json::Value node(std::size_t i) const { return *exported().find("nodes")->at(i); }
  json::Value relationship(std::size_t i) const { return *exported().find("relationships")->at(i); }
};

// Checks parse_epoch_seconds. It takes an optional sign followed by digits only, with no spaces,
// fraction or exponent, and refuses values out of range. For example, "-1" is one second before
// the epoch and "+86400" is one day after it; 8210266876799 is the last accepted second, and one
// more is refused.
TEST(CalmTimestamp, EpochSecondsText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0", "1970-01-01T00:00:00+00:00"},
      {"-1", "1969-12-31T23:59:59+00:00"},
      {"+86400", "1970-01-02T00:00:00+00:00"},
      {"1700000000", "2023-11-14T22:13:20+00:00"},
      {"8210266876799", "+262142-12-31T23:59:59+00:00"},
      {"8210266876800", std::nullopt},
      {"-8334601228801", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 0", std::nullopt},
      {"0 ", std::nullopt},
      {"0.0", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto t = support::parse_epoch_seconds(text);
    // Asserts on presence first, so that a mismatch never dereferences the nullopt expected value.
    ASSERT_EQ(t.has_value(), expected.has_value()) << text;
    if (t) {
      EXPECT_EQ(t->to_rfc3339(), *expected) << text;
    }
  }
}

// The variable is read at export time, not cached: the same empty graph gets a different stamp
// after the variable changes.
TEST(CalmTimestamp, EnvironmentIsReadOnEveryExport) {
  Graph g;
  auto stamp = [&] { return export_to_calm(g)->find("metadata")->find("tev:timestamp")->get_string(); };
  {
    ScopedEnv env("SOURCE_DATE_EPOCH", "0");
    EXPECT_EQ(stamp(), "1970-01-01T00:00:00+00:00");
  }
  {
    ScopedEnv env("SOURCE_DATE_EPOCH", "86400");
    EXPECT_EQ(stamp(), "1970-01-02T00:00:00+00:00");
  }
  // When the variable is unset or cannot be parsed ("1e3"), the export uses the current time. The
  // stamp must then fall between the clock read just before the export and the clock read just
  // after it, in whole seconds.
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("1e3")}) {
    ScopedEnv env("SOURCE_DATE_EPOCH", unusable);
    const auto before = support::UtcTime::now();
    auto read = support::UtcTime::parse_rfc3339(stamp());
    ASSERT_TRUE(read.has_value());
    EXPECT_GE(read->seconds, before.seconds);
    EXPECT_LE(read->seconds, support::UtcTime::now().seconds);
  }
}

// With the epoch pinned to 0, an empty graph gives empty node and relationship arrays and CALM
// version "2.0". The pretty writer sorts keys alphabetically and indents by two spaces.
TEST(CalmExport, EmptyGraphDocumentText) {
  ScopedEnv env("SOURCE_DATE_EPOCH", "0");
  EXPECT_EQ(json::to_string_pretty(export_to_calm(Graph()).value()),
            "{\n"
            "  \"metadata\": {\n"
            "    \"tev:exported\": true,\n"
            "    \"tev:timestamp\": \"1970-01-01T00:00:00+00:00\",\n"
            "    \"tev:version\": \"0.11.0\"\n"
            "  },\n"
            "  \"nodes\": [],\n"
            "  \"relationships\": [],\n"
            "  \"version\": \"2.0\"\n"
            "}");
}

// Adds one node of each kind and expects them in this order: entities, resource, instance,
// pattern, metrics, policy. Entity maps to actor, Resource to resource, Instance to instance, and
// Pattern, Metric and Policy all map to constraint.
TEST(CalmExport, NodeOfEveryKind) {
  World w;
  ResourceInstance held(w.cash.id, w.a.id, "ops");
  held.set_attribute("bin", json::Value("7"));
  ASSERT_TRUE(w.g.add_instance(held));
  ASSERT_TRUE(w.g.add_pattern(*Pattern::create("Sku", "default", "^[A-Z]+$")));

  // A metric with only its expression set writes no metadata keys for its optional fields.
  Metric bare;
  bare.id = ConceptId::from_concept("default", "m0");
  bare.name = "m0";
  bare.namespace_ = "default";
  bare.expression = E::Variable{"x"};
  ASSERT_TRUE(w.g.add_metric(bare));
  Metric full;
  full.id = ConceptId::from_concept("kpi", "m1");
  full.name = "m1";
  full.namespace_ = "kpi";
  full.expression = E::Variable{"y"};
  // The refresh interval of 90 s plus 0.5 s is written as 90: the fraction is dropped.
  full.refresh_interval = Duration{90, 500000000};
  // The window of -2 s plus 0.5 s is -1.5 s, and it is written as -1, so the value rounds toward
  // zero.
  full.window = Duration{-2, 500000000};
  full.unit = "kg";
  // Decimals are written as strings that keep their scale, so "0.50" stays "0.50".
  full.threshold = *support::Decimal::parse("0.50");
  full.target = *support::Decimal::parse("10");
  full.severity = MetricSeverity::Critical;
  ASSERT_TRUE(w.g.add_metric(full));

  policy::Policy p("NoNegative", "rules",
                   E::binary(policy::BinaryOp::GreaterThanOrEqual, E::Variable{"q"},
                             E::Literal{json::Value(0)}));
  p.priority = -7;
  p.modality = policy::Modality::Prohibition;
  p.kind = policy::PolicyKind::Derivation;
  ASSERT_TRUE(w.g.add_policy(p));

  // Ids are derived from namespace and name, so the expected text builds them from ConceptId
  // rather than fixed strings.
  const auto id = [](const ConceptId& c) { return c.to_string(); };
  const auto nodes = *w.exported().find("nodes");
  // Only entities, resources and instances carry tev:attributes. An instance is named "Instance of
  // " plus its id and records its resource and entity ids. A policy's expression is written as
  // parenthesised DSL text.
  const std::vector<std::string> expected = {
      R"({"metadata":{"tev:attributes":{},"tev:primitive":"Entity"},"name":"A","namespace":"default","node-type":"actor","unique-id":")" +
          id(w.a.id) + "\"}",
      R"({"metadata":{"tev:attributes":{},"tev:primitive":"Entity"},"name":"B","namespace":"default","node-type":"actor","unique-id":")" +
          id(w.b.id) + "\"}",
      R"({"metadata":{"tev:attributes":{},"tev:primitive":"Resource","tev:unit":"kg"},"name":"Cash","namespace":"default","node-type":"resource","unique-id":")" +
          id(w.cash.id) + "\"}",
      R"({"metadata":{"tev:attributes":{"bin":"7"},"tev:entity_id":")" + id(w.a.id) +
          R"(","tev:primitive":"Instance","tev:resource_id":")" + id(w.cash.id) +
          R"("},"name":"Instance of )" + id(held.id) +
          R"(","namespace":"ops","node-type":"instance","unique-id":")" + id(held.id) + "\"}",
      R"({"metadata":{"tev:primitive":"Pattern","tev:regex":"^[A-Z]+$"},"name":"Sku","namespace":"default","node-type":"constraint","unique-id":")" +
          id(ConceptId::from_concept("default", "Sku")) + "\"}",
      R"({"metadata":{"tev:expression":"x","tev:metric_type":"Metric","tev:primitive":"Metric"},"name":"m0","namespace":"default","node-type":"constraint","unique-id":")" +
          id(bare.id) + "\"}",
      R"({"metadata":{"tev:expression":"y","tev:metric_type":"Metric","tev:primitive":"Metric","tev:refresh_interval":90,"tev:severity":"Critical","tev:target":"10","tev:threshold":"0.50","tev:unit":"kg","tev:window":-1},"name":"m1","namespace":"kpi","node-type":"constraint","unique-id":")" +
          id(full.id) + "\"}",
      R"x({"metadata":{"tev:expression":"(q >= 0)","tev:expression_type":"TEV","tev:kind":"Derivation","tev:modality":"Prohibition","tev:primitive":"Policy","tev:priority":-7},"name":"NoNegative","namespace":"rules","node-type":"constraint","unique-id":")x" +
          id(p.id) + "\"}",
  };
  // Asserts the count first, so the indexed loop cannot run past the array.
  ASSERT_EQ(nodes.get_array().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(json::to_string(*nodes.at(i)), expected[i]);
}

// A flow's quantity is written as a string that keeps its scale, and its parties run from source A
// to destination B.
TEST(CalmExport, FlowRelationship) {
  World w;
  // Same resource, same parties: the same unique-id, both written.
  ASSERT_TRUE(w.g.add_flow(Flow(w.cash.id, w.a.id, w.b.id, support::Decimal::from_int(1))));
  const auto rels = *w.exported().find("relationships");
  ASSERT_EQ(rels.get_array().size(), 2u);
  // The unique-id is "flow-" followed by 64 hex digits. It is pinned here, so any change to how it
  // is derived breaks this line.
  EXPECT_EQ(json::to_string(*rels.at(0)),
            R"({"parties":{"destination":")" + w.b.id.to_string() + R"(","source":")" +
                w.a.id.to_string() + R"("},"relationship-type":{"flow":{"quantity":"2.50","resource":")" +
                w.cash.id.to_string() +
                R"("}},"unique-id":"flow-a957f10c27666f2cf2e3387d965e983eb27b9252238e910d66392356be2d50fb"})");
  EXPECT_EQ(*rels.at(1)->find("unique-id"), *rels.at(0)->find("unique-id"));
  // Decimal::from_int(1) is written as "1", with no decimal places.
  EXPECT_EQ(json::to_string(*rels.at(1)->find("relationship-type")->find("flow")->find("quantity")), "\"1\"");
}

// Flows come first, then associations added through add_association, then those read from an
// entity's "associations" attribute. In C's list only the last element counts: one has no target,
// one has a non-string type, and one is not an object. Extra keys are ignored, which leaves three
// relationships in all.
TEST(CalmExport, AssociationsAfterFlowsAndMalformedElementsSkipped) {
  World w;
  ASSERT_TRUE(w.g.add_association(w.b.id, w.a.id, "uses"));
  Entity c("C", "default");
  c.set_attribute("associations",
                  J(R"([{"type":"owns"},{"type":1,"target":"x"},"y",{"type":"feeds","target":"t1","extra":0}])"));
  ASSERT_TRUE(w.g.add_entity(c));
  const auto rels = *w.exported().find("relationships");
  ASSERT_EQ(rels.get_array().size(), 3u);
  // A graph association's id is "assoc-", then the source id, "-" and the destination id. Its
  // relationship-type is the plain type string.
  EXPECT_EQ(json::to_string(*rels.at(1)),
            R"({"parties":{"destination":")" + w.a.id.to_string() + R"(","source":")" +
                w.b.id.to_string() + R"("},"relationship-type":"uses","unique-id":"assoc-)" +
                w.b.id.to_string() + "-" + w.a.id.to_string() + "\"}");
  // For associations taken from the attribute, the target text is used as it stands, not as a
  // concept id.
  EXPECT_EQ(rels.at(2)->find("unique-id")->get_string(), "assoc-" + c.id.to_string() + "-t1");
  EXPECT_EQ(*rels.at(2)->find("relationship-type"), json::Value("feeds"));
}

// The primitive type is matched without regard to case ("ENTITY" and "flow" both hit), while the
// name must match exactly ("order" misses). The first matching rule in list order wins.
TEST(CalmExport, FindMappingRule) {
  std::vector<MappingRule> rules = {{"flow", "Cash", "x", {}}, {"ENTITY", "Order", "first", {}},
                                    {"Entity", "Order", "second", {}}};
  ASSERT_NE(find_mapping_rule(rules, "Entity", "Order"), nullptr);
  EXPECT_EQ(find_mapping_rule(rules, "Entity", "Order")->target_type, "first");
  EXPECT_EQ(find_mapping_rule(rules, "Entity", "order"), nullptr);
  EXPECT_EQ(find_mapping_rule(rules, "Flow", "Cash")->target_type, "x");
  EXPECT_EQ(find_mapping_rule(rules, "Resource", "Cash"), nullptr);
}

// Builds a Mapping in namespace "default" whose id is derived from that namespace and the given
// name.
Mapping mapping(std::string name, TargetFormat format, std::vector<MappingRule> rules) {
  return Mapping{ConceptId::from_concept("default", name), name, "default", format, std::move(rules)};
}

// The node_type of a CALM rule for entity A is lowercased when it names one of the five node
// types. Any other string, a non-string or a missing key leaves A as actor, and B is never
// affected.
TEST(CalmExport, EntityNodeTypeFromMappingRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"node_type":"Location"})", "location"}, {R"({"node_type":"RESOURCE"})", "resource"},
      {R"({"node_type":"instance"})", "instance"}, {R"({"node_type":"constraint"})", "constraint"},
      {R"({"node_type":"process"})", "actor"},     {R"({"node_type":3})", "actor"},
      {R"({})", "actor"},
  };
  for (const auto& [rule_fields, node_type] : cases) {
    World w;
    ASSERT_TRUE(w.g.add_mapping(mapping("m", TargetFormat::Calm, {{"entity", "A", "t", fields(rule_fields)}})));
    EXPECT_EQ(w.node(0).find("node-type")->get_string(), node_type) << rule_fields;
    EXPECT_EQ(w.node(1).find("node-type")->get_string(), "actor");
  }
}

// Mappings and projections in other formats are ignored, and only the first CALM one of each kind
// applies ("second" would have made A an instance). The rule's metadata merges over the node
// metadata, replacing tev:primitive. Then the first override in p1 whose primitive matches
// (ignoring case) and whose name matches exactly ("a" does not) overrides k to "projected" and
// sets tev:attributes to null. The later override in p1 and all of p2 leave no trace.
TEST(CalmExport, OnlyTheFirstCalmMappingAndProjectionApply) {
  World w;
  ASSERT_TRUE(w.g.add_mapping(mapping("kg", TargetFormat::Kg, {{"Entity", "A", "t", fields(R"({"node_type":"resource"})")}})));
  ASSERT_TRUE(w.g.add_mapping(mapping(
      "first", TargetFormat::Calm,
      {{"Entity", "A", "t", fields(R"({"node_type":"location","metadata":{"tev:primitive":"Actor","k":1,"j":2}})")}})));
  ASSERT_TRUE(w.g.add_mapping(mapping("second", TargetFormat::Calm, {{"Entity", "A", "t", fields(R"({"node_type":"instance"})")}})));
  auto projection = [&](std::string name, TargetFormat format, std::vector<ProjectionOverride> overrides) {
    return Projection{ConceptId::from_concept("default", name), name, "default", format, std::move(overrides)};
  };
  ASSERT_TRUE(w.g.add_projection(projection("pkg", TargetFormat::Protobuf, {{"Entity", "A", fields(R"({"z":0})")}})));
  ASSERT_TRUE(w.g.add_projection(projection(
      "p1", TargetFormat::Calm,
      {{"Resource", "A", fields(R"({"r":0})")}, {"entity", "a", fields(R"({"lower":0})")},
       {"ENTITY", "A", fields(R"({"k":"projected","tev:attributes":null})")},
       {"Entity", "A", fields(R"({"later":0})")}})));
  ASSERT_TRUE(w.g.add_projection(projection("p2", TargetFormat::Calm, {{"Entity", "A", fields(R"({"p2":0})")}})));
  const auto a = w.node(0);
  EXPECT_EQ(a.find("node-type")->get_string(), "location");
  EXPECT_EQ(json::to_string(*a.find("metadata")),
            R"({"j":2,"k":"projected","tev:attributes":null,"tev:primitive":"Actor"})");
  EXPECT_EQ(json::to_string(*w.node(1).find("metadata")), R"({"tev:attributes":{},"tev:primitive":"Entity"})");
}

// A relationship_type of exactly "flow" keeps the flow object. Any other string, including "Flow",
// replaces the object with that string, and a non-string keeps the object. The rule's "FLOW"
// matches the primitive regardless of case, and "Cash" is the flow's resource name.
TEST(CalmExport, FlowRelationshipTypeFromMappingRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"relationship_type":"flow"})", "object"},
      {R"({"relationship_type":"Flow"})", "\"Flow\""},
      {R"({"relationship_type":"association"})", "\"association\""},
      {R"({"relationship_type":7})", "object"},
  };
  for (const auto& [rule_fields, expected] : cases) {
    World w;
    ASSERT_TRUE(w.g.add_mapping(mapping("m", TargetFormat::Calm, {{"FLOW", "Cash", "t", fields(rule_fields)}})));
    const auto type = *w.relationship(0).find("relationship-type");
    EXPECT_EQ(type.is_object() ? "object" : json::to_string(type), expected) << rule_fields;
  }
  World other_format;
  ASSERT_TRUE(other_format.g.add_mapping(
      mapping("m", TargetFormat::Sbvr, {{"Flow", "Cash", "t", fields(R"({"relationship_type":"x"})")}})));
  EXPECT_TRUE(other_format.relationship(0).find("relationship-type")->is_object());
}

// Reading the export into a CalmModel and writing it back must give the identical JSON. The flow
// relationship reads as the Flow variant, the association as its type string, and node 2 as the
// Cash resource.
TEST(CalmDocument, WrittenDocumentReadsBack) {
  World w;
  ASSERT_TRUE(w.g.add_association(w.a.id, w.b.id, "association"));
  const json::Value doc = w.exported();
  auto model = json::from_value<CalmModel>(doc);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(json::to_value(*model), doc);
  ASSERT_EQ(model->relationships.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RelationshipType::Flow>(model->relationships[0].relationship_type.form));
  EXPECT_EQ(std::get<std::string>(model->relationships[1].relationship_type.form), "association");
  EXPECT_EQ(model->nodes[2].node_type, CalmNodeType::Resource);
}

// The version defaults to "2.0" when it is missing, while metadata, nodes and relationships are
// required. A node-type must be lowercase, and a flow quantity must be a string, so the number 1
// is refused. Parties may be source/destination or owner/owned, but a lone source is refused. A
// four-element array in field order is also read as a model.
TEST(CalmDocument, ReaderRules) {
  auto read = [](std::string_view text) -> std::string {
    auto m = json::from_value<CalmModel>(J(text));
    return m ? "ok " + m->version : m.error().message();
  };
  const std::string meta = R"("metadata":{"tev:exported":true,"tev:version":"0.11.0"})";
  const std::string node = R"({"unique-id":"n","node-type":"actor","name":"A"})";
  auto rel = [](std::string type, std::string parties) {
    return R"({"unique-id":"r","relationship-type":)" + type + R"(,"parties":)" + parties + "}";
  };
  const std::string sd = R"({"source":"a","destination":"b"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" + meta + R"(,"nodes":[],"relationships":[]})", "ok 2.0"},
      {"{" + meta + R"(,"nodes":[],"relationships":[],"version":"1.1"})", "ok 1.1"},
      {R"({"nodes":[],"relationships":[]})", "missing field `metadata`"},
      {"{" + meta + R"(,"relationships":[]})", "missing field `nodes`"},
      {"{" + meta + R"(,"nodes":[]})", "missing field `relationships`"},
      {R"({"metadata":{"tev:exported":1,"tev:version":"x"},"nodes":[],"relationships":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {"{" + meta + R"(,"nodes":[{"unique-id":"n","node-type":"Actor","name":"A"}],"relationships":[]})",
       "unknown variant `Actor`, expected one of `actor`, `location`, `resource`, `instance`, `constraint`"},
      {"{" + meta + R"(,"nodes":[)" + node + R"(],"relationships":[]})", "ok 2.0"},
      {"{" + meta + R"(,"nodes":[],"relationships":[)" + rel(R"({"flow":{"quantity":1,"resource":"r"}})", sd) + "]}",
       "data did not match any variant of untagged enum RelationshipType"},
      {"{" + meta + R"(,"nodes":[],"relationships":[)" + rel(R"("uses")", R"({"owner":"a","owned":"b"})") + "]}",
       "ok 2.0"},
      {"{" + meta + R"(,"nodes":[],"relationships":[)" + rel(R"("uses")", R"({"source":"a"})") + "]}",
       "data did not match any variant of untagged enum Parties"},
      {"[\"3.0\"," + std::string(R"({"tev:exported":false,"tev:version":"v"})") + ",[],[]]", "ok 3.0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;

  // A node without metadata reads as an empty map, a missing namespace as nullopt, and a missing
  // timestamp as nullopt.
  auto m = json::from_value<CalmModel>(J("{" + meta + R"(,"nodes":[)" + node + R"(],"relationships":[]})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->nodes[0].metadata.empty());
  EXPECT_FALSE(m->nodes[0].namespace_.has_value());
  EXPECT_FALSE(m->metadata.timestamp.has_value());
}

}  // namespace
}  // namespace tev::calm

namespace tev::calm {
namespace {

// An attribute nested 100,000 arrays deep must export without failing. The compact text holds
// kDepth + 1 brackets in a row: one for each wrapper plus the innermost empty array.
TEST(CalmExport, DeeplyNestedAttributeValue) {
  constexpr int kDepth = 100000;
  json::Value deep = json::Array{};
  for (int i = 0; i < kDepth; ++i) {
    json::Array wrapper;  // not a braced list: that would copy the subtree every round
    wrapper.push_back(std::move(deep));
    deep = json::Value(std::move(wrapper));
  }
  graph::Graph g;
  model::Entity e("Deep", "default");
  e.set_attribute("nested", std::move(deep));
  ASSERT_TRUE(g.add_entity(std::move(e)));
  const std::string text = json::to_string(export_to_calm(g).value());
  EXPECT_NE(text.find(std::string(kDepth + 1, '[') + std::string(kDepth + 1, ']')), std::string::npos);
}

}  // namespace
}  // namespace tev::calm

namespace tev::calm {
namespace {

// Wraps the number 1 in `depth` arrays; a depth of 0 gives the bare number.
json::Value nested_list(int depth) {
  json::Value v(1);
  for (int i = 0; i < depth; ++i) {
    json::Array wrapper;
    wrapper.push_back(std::move(v));
    v = json::Value(std::move(wrapper));
  }
  return v;
}

Graph with_nested_attribute(int depth) {
  Graph g;
  Entity e("Deep", "default");
  e.set_attribute("nested", nested_list(depth));
  EXPECT_TRUE(g.add_entity(std::move(e)));
  return g;
}

// Every limit below the text's size refuses it with that size, for nodes of every kind,
// relationships, and values with escapes, text beyond ASCII, numbers and empty containers;
// a limit at the size writes the text, whatever its shape: a long attribute, one nested so
// deep that the text is mostly indentation (set aside and finished by a second run), both.
TEST(CalmExport, TextPastTheLimitIsRefusedWithItsExactSize) {
  // The test exports each graph several times and compares texts and sizes, so the timestamp must
  // not change between runs.
  ScopedEnv env("SOURCE_DATE_EPOCH", "0");
  World w;
  // The quote, the non-ASCII bytes and the backslash in the namespace all need escaping, which
  // makes the byte count differ from the raw lengths.
  Entity c("C \"quoted\" \xc3\xa9", "n\\s");
  c.set_attribute("mixed", J(R"({"s":"tab\t nl\n \u0001 \u2028 \ud83d\ude00","n":[0,-7,1.5,1e300,18446744073709551615],"e":[{},[]],"b":[true,false,null]})"));
  c.set_attribute("associations", J(R"([{"type":"uses","target":"t\"1"}])"));
  ASSERT_TRUE(w.g.add_entity(c));
  ASSERT_TRUE(w.g.add_pattern(*Pattern::create("Sku", "default", "^[A-Z]+\\d$")));
  policy::Policy p("P", "rules", E::binary(policy::BinaryOp::GreaterThan, E::Variable{"q"},
                                           E::Literal{json::Value("x\"y")}));
  ASSERT_TRUE(w.g.add_policy(p));
  ASSERT_TRUE(w.g.add_mapping(mapping(
      "m", TargetFormat::Calm,
      {{"Entity", "A", "t", fields(R"({"node_type":"location","metadata":{"k":[1,{"z":{}}]}})")}})));
  Graph long_attribute;
  Graph both = with_nested_attribute(1500);
  for (Graph* g : {&long_attribute, &both}) {
    Entity l("Long", "default");
    // 3 << 20 is 3,145,728 'x' bytes, and the trailing newline is escaped to two bytes in the JSON
    // text.
    l.set_attribute("text", json::Value(std::string(3 << 20, 'x') + "\n"));
    ASSERT_TRUE(g->add_entity(std::move(l)));
  }
  const Graph empty;
  const Graph nested = with_nested_attribute(300);
  const Graph deep = with_nested_attribute(1500);
  for (const Graph* g :
       std::initializer_list<const Graph*>{&empty, &w.g, &nested, &long_attribute, &deep, &both}) {
    // Without a limit, the text must equal the pretty text of export_to_calm byte for byte.
    const std::string text = export_calm_text(*g).value();
    EXPECT_EQ(text, json::to_string_pretty(export_to_calm(*g).value()));
    const std::uint64_t size = text.size();
    // The limit is inclusive: a limit equal to the size still writes the text.
    EXPECT_EQ(export_calm_text(*g, size).value(), text);
    // Both limits are refused, and each refusal reports the full text size, not the limit or how
    // far the writer got.
    for (const std::uint64_t limit : {std::uint64_t{0}, size - 1}) {
      auto refused = export_calm_text(*g, limit);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, ExportError::Kind::TooLarge);
      EXPECT_EQ(refused.error().too_large.size, size);
      EXPECT_EQ(refused.error().message(), "Failed to serialize CALM model: output of " +
                                               std::to_string(size) + " bytes exceeds the limit of " +
                                               std::to_string(limit) + " bytes");
    }
  }
}

// A list nested n deep makes text quadratic in n: the size in the refusal at 100,000 levels
// (some 20 GB) is the one the texts at one, two and three levels extrapolate to.
TEST(CalmExport, DeeplyNestedAttributeIsRefusedWithTheSizeOfItsText) {
  ScopedEnv env("SOURCE_DATE_EPOCH", "0");
  std::int64_t s[4];
  // s[0] is never set, so each index matches its nesting depth.
  for (int n = 1; n <= 3; ++n) s[n] = static_cast<std::int64_t>(export_calm_text(with_nested_attribute(n))->size());
  constexpr std::int64_t kDepth = 100'000;
  // Fits a quadratic f(n) = s1 + (n-1)·d1 + (n-1)(n-2)/2·d2, where d1 = s2 - s1 and d2 = s3 - 2·s2
  // + s1. The product 99,999 × 99,998 is even, so the division by 2 is exact, and the result fits
  // in int64.
  const std::int64_t expected =
      s[1] + (kDepth - 1) * (s[2] - s[1]) + (kDepth - 1) * (kDepth - 2) / 2 * (s[3] - 2 * s[2] + s[1]);
  // With no limit given, the limit is 1073741824 bytes, as the message below shows.
  auto refused = export_calm_text(with_nested_attribute(kDepth));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Failed to serialize CALM model: output of " +
                                           std::to_string(expected) +
                                           " bytes exceeds the limit of 1073741824 bytes");
}

}  // namespace
}  // namespace tev::calm
