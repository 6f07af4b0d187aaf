// Lowering into a Graph: what Python cannot see (instance fields, entity versions, policies,
// metrics, mappings, projections, concept changes, options, the registry lock). The Python
// surface (counts, names, ids, flows, every error text) is tested in tests/python/test_parse.py.
#include "parser/lowering.h"
#include "parser/name_index.h"
#include "reference/ast_to_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "json/reader.h"
#include "parser/parse_source.h"
#include "units/unit_registry.h"

namespace tev::parser {
namespace {

using support::Decimal;

// Dereferences the result unchecked, so only valid decimal text may be passed.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Whether two graphs hold the same elements in the same order; flows may differ in their
// random ids only.
testing::AssertionResult same_graph(const graph::Graph& a, const graph::Graph& b) {
  // Compares two ordered collections by size, then entry by entry in position order, using the
  // equality passed in.
  auto same = [](const auto& x, const auto& y, auto&& equal) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!equal(x.at_position(i), y.at_position(i))) return false;
    }
    return true;
  };
  auto plain = [](const auto& p, const auto& q) { return p == q; };
  auto flow = [](const auto& p, const auto& q) {
    // Copies the second flow and gives it the first flow's id, so the flows may differ in id only.
    model::Flow f = q.second;
    f.id = p.second.id;
    return p.second == f;
  };
  // Policies and metrics compare their key and the listed fields only; any member not listed may
  // differ between the roads.
  auto policy = [](const auto& p, const auto& q) {
    const policy::Policy &x = p.second, &y = q.second;
    return p.first == q.first && x.id == y.id && x.name == y.name && x.namespace_ == y.namespace_ &&
           x.version == y.version && x.expression == y.expression && x.modality == y.modality &&
           x.kind == y.kind && x.priority == y.priority && x.rationale == y.rationale && x.tags == y.tags;
  };
  auto metric = [](const auto& p, const auto& q) {
    const model::Metric &x = p.second, &y = q.second;
    return p.first == q.first && x.id == y.id && x.name == y.name && x.namespace_ == y.namespace_ &&
           x.expression == y.expression && x.refresh_interval == y.refresh_interval &&
           x.unit == y.unit && x.threshold == y.threshold && x.severity == y.severity &&
           x.target == y.target && x.window == y.window;
  };
  // The kinds are tried in a fixed order, and only the first differing kind is named.
  const char* differs = nullptr;
  if (!same(a.entities(), b.entities(), plain)) differs = "entities";
  else if (!same(a.roles(), b.roles(), plain)) differs = "roles";
  else if (!same(a.resources(), b.resources(), plain)) differs = "resources";
  else if (!same(a.flows(), b.flows(), flow)) differs = "flows";
  else if (!same(a.relations(), b.relations(), plain)) differs = "relations";
  else if (!same(a.entity_instances(), b.entity_instances(), plain)) differs = "instances";
  else if (!same(a.policies(), b.policies(), policy)) differs = "policies";
  else if (!same(a.patterns(), b.patterns(), plain)) differs = "patterns";
  else if (!same(a.concept_changes(), b.concept_changes(), plain)) differs = "concept changes";
  else if (!same(a.metrics(), b.metrics(), metric)) differs = "metrics";
  else if (!same(a.mappings(), b.mappings(), plain)) differs = "mappings";
  else if (!same(a.projections(), b.projections(), plain)) differs = "projections";
  if (differs) return testing::AssertionFailure() << "the graphs differ in their " << differs;
  return testing::AssertionSuccess();
}

// Lowers through the whole-tree road and the streamed one, which must agree, results and
// errors alike; the streamed road's result is returned.
std::expected<graph::Graph, ParseError> lower(std::string_view source, const LoweringOptions& options = {}) {
  // The streamed road runs on the source; parse_source then builds the tree for the whole-tree
  // road.
  auto streamed = parse_to_graph(source, options);
  auto ast = parse_source(source);
  // When the tree cannot be built, the streamed road must fail too, with the same message. The
  // streamed result is returned either way.
  if (!ast) {
    if (streamed) {
      ADD_FAILURE() << "only the streamed road parses: " << source;
    } else {
      EXPECT_EQ(streamed.error().message(), ast.error().message()) << source;
    }
    return streamed;
  }
  auto whole = ast_to_graph(std::move(*ast), options);
  // If exactly one road succeeds, the message shows the error of the road that failed.
  if (whole.has_value() != streamed.has_value()) {
    ADD_FAILURE() << "one road fails: " << (whole ? streamed.error().message() : whole.error().message())
                  << "\n" << source;
  } else if (!whole) {
    EXPECT_EQ(streamed.error().message(), whole.error().message()) << source;
  } else {
    // When both succeed, the graphs must match kind by kind as same_graph compares them.
    EXPECT_TRUE(same_graph(*whole, *streamed)) << source;
  }
  return streamed;
}

// On failure this records a test failure and returns an empty Graph, so the test goes on and its
// later assertions see empty collections.
graph::Graph lowered(std::string_view source, const LoweringOptions& options = {}) {
  auto g = lower(source, options);
  if (!g) {
    ADD_FAILURE() << source << "\n" << g.error().message();
    return {};
  }
  return std::move(*g);
}

// Sets three members; every other member keeps its default.
LoweringOptions options_with(std::optional<std::string> default_namespace, std::optional<std::string> profile,
                             bool allow_unknown_profile = false) {
  LoweringOptions options;
  options.default_namespace = std::move(default_namespace);
  options.profile = std::move(profile);
  options.allow_unknown_profile = allow_unknown_profile;
  return options;
}

// Success yields the literal "(lowered)", so one string comparison covers both outcomes.
std::string error_of(std::string_view source, const LoweringOptions& options = {}) {
  auto g = lower(source, options);
  if (g) return "(lowered)";
  return g.error().message();
}

// Dereferences the parse unchecked; only valid JSON may be passed.
json::Value json_of(std::string_view text) { return *json::parse(text); }

// Failures in several passes and places at once: the streamed road lowers some kinds early
// and others at the end, yet must report what the whole-tree road reports (`lower` compares).
TEST(Lowering, BothRoadsReportTheSameFirstFailure) {
  // The test asserts nothing itself: lower compares the two roads on each source and records any
  // disagreement. The empty source is included.
  const char* const sources[] = {
      // syntax after a building failure, and a building failure after lowering ones
      "policy p as: 99999999999999999999999999999999999\nentity \"A\"\nentity",
      "policy p as: a\npolicy p as: b\nmetric \"m\" as: 1 @refresh_interval 5 \"parsecs\"",
      "entity \"A\"\nentity \"A\"\nexport policy q as: 99999999999999999999999999999999999\n"
      "policy q as: 1 +",
      // the profile before every pass; units before the others
      "@profile \"nope\"\npolicy p as: a\npolicy p as: a\nentity \"A\"\nentity \"A\"",
      "policy p as: a\npolicy p as: a\nunit \"kg\" of \"Mass\" factor 2 base \"kg\"",
      // passes in their order, whatever the source order
      "Projection \"x\" for calm {}\nProjection \"x\" for calm {}\npattern \"P\" matches \"(\"",
      "ConceptChange \"C\" @from_version v1.0.0 @to_version v2.0.0 @migration_policy automatic\n"
      "ConceptChange \"C\" @from_version v1.0.0 @to_version v2.0.0 @migration_policy automatic\n"
      "pattern \"P\" matches \"a\"\npattern \"P\" matches \"b\"",
      "metric \"m\" as: 1\nmetric \"m\" as: 2\npolicy p as: a\nflow \"R\" from \"A\" to \"B\"",
      "@version \"2.0\"\nmetric \"m\" as: 1\nmetric \"m\" as: 2\npolicy p as: a",
      "instance o of \"Nope\"\nrole \"S\"\nrelation \"r\" subject: \"S\" predicate: \"p\" object: \"T\"",
      "Mapping \"m\" for calm {}\nMapping \"m\" for calm {}\ninstance o of \"E\" { x: a + b }",
      // within the shared pass of entities, resources and roles: the first in source order
      "resource \"R\"\nresource \"R\"\nentity \"E\"\nentity \"E\"",
      "entity \"E\"\nentity \"E\"\nresource \"R\"\nresource \"R\"",
      "role \"S\"\nresource \"R\"\nrole \"S\"\nresource \"R\"",
      "resource \"R\" in a\nentity \"E\" v4294967296.0.0\nresource \"R\" in a",
      // instances: one that cannot be added before one whose fields do not convert, and back
      "entity \"E\"\ninstance o of \"F\"\ninstance p of \"E\" { x: a + b }",
      "entity \"E\"\ninstance p of \"E\" { x: a + b }\ninstance o of \"F\"",
      "entity \"E\"\ninstance o of \"E\"\ninstance o of \"E\" { x: 1 }",
      // names declared after their use; exports of every depth
      "flow \"R\" from \"A\" to \"B\" quantity 2\nexport entity \"A\"\nentity \"B\"\n"
      "export resource \"R\" kg\nrelation \"r\" subject: \"S\" predicate: \"p\" object: \"S\" "
      "via: flow \"R\"\nrole \"S\"\ninstance o of \"A\" { n: 1 }",
      // empty names, the first of them before any other name is kept
      "entity \"\"\nrole \"\"\nflow \"\" from \"\" to \"\"\nresource \"\"",
      "",
  };
  for (const char* source : sources) lower(source);
}

TEST(Lowering, InstanceFieldsBecomeJsonValues) {
  auto g = lowered(
      "entity \"Order\"\n"
      "instance o1 of \"Order\" { total: 5 \"USD\", precise: 1.50 \"kg\", n: 3, x: 2.50, s: \"text\",\n"
      "  flag: true, at: \"2024-01-02T03:04:05Z\", ref: customer }");
  // The keys vector below shows that fields keep their source order.
  ASSERT_EQ(g.entity_instances().size(), 1u);
  const model::Instance& i = g.entity_instances().begin()->second;
  EXPECT_EQ(i.name, "o1");
  EXPECT_EQ(i.entity_type, "Order");
  EXPECT_EQ(i.namespace_, "default");
  EXPECT_EQ(i.id, model::Instance("o1", "Order", "default").id);
  std::vector<std::string> keys;
  for (const auto& [k, v] : i.fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "precise", "n", "x", "s", "flag", "at", "ref"}));
  // A quantity becomes an object with a unit and a string value holding the number as written, so
  // 1.50 keeps its trailing zero.
  EXPECT_EQ(*i.get_field("total"), json_of(R"({"unit":"USD","value":"5"})"));
  EXPECT_EQ(*i.get_field("precise"), json_of(R"({"unit":"kg","value":"1.50"})"));  // scale kept
  EXPECT_EQ(*i.get_field("n"), json::Value(3.0));  // the builder reads numbers as doubles
  EXPECT_EQ(*i.get_field("s"), json::Value("text"));
  EXPECT_EQ(*i.get_field("flag"), json::Value(true));
  EXPECT_EQ(*i.get_field("at"), json::Value("2024-01-02T03:04:05Z"));
  EXPECT_EQ(*i.get_field("ref"), json::Value("customer"));
  // Numbers are the builder's literals, carried unchanged.
  auto source_literal = parse_source("instance o1 of \"Order\" { x: 2.50 }");
  ASSERT_TRUE(source_literal);
  const auto& fields = std::get<AstNode::Instance>(source_literal->declarations[0].node.value).fields;
  EXPECT_EQ(*i.get_field("x"), std::get<policy::Expression::Literal>(fields.find("x")->node).value);
}

TEST(Lowering, NegatedNumbersAndQuantitiesAreInstanceValues) {
  auto g = lowered(
      "entity \"Account\"\n"
      "instance a of \"Account\" { balance: -5, debt: -2.5 \"USD\", zero: -0, none: -0.00 \"USD\",\n"
      "  small: -0.25 }");
  ASSERT_EQ(g.entity_instances().size(), 1u);
  const model::Instance& i = g.entity_instances().begin()->second;
  // A negated number becomes a negative double. A negated quantity keeps the minus sign in its
  // value text, as in -2.5.
  EXPECT_EQ(*i.get_field("balance"), json::Value(-5.0));
  EXPECT_EQ(*i.get_field("debt"), json_of(R"({"unit":"USD","value":"-2.5"})"));
  EXPECT_EQ(*i.get_field("small"), json::Value(-0.25));
  // A negated zero is stored as zero, not as a signed zero.
  ASSERT_TRUE(i.get_field("zero")->is_double());
  EXPECT_FALSE(std::signbit(*i.get_field("zero")->as_f64()));
  // A negated zero quantity loses its sign but keeps its scale: -0.00 gives "0.00".
  EXPECT_EQ(*i.get_field("none"), json_of(R"({"unit":"USD","value":"0.00"})"));
}

// Each expression follows the valid field ok: 1, so the error comes from bad, and the message
// names the node kind. Minus is refused here over an identifier, a string, a boolean or another
// minus.
TEST(Lowering, UnsupportedInstanceFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"interval(\"a\", \"b\")", "interval_literal"},
      {"group_by(x in flows: x.a) { true }", "group_by"},
      {"a = 1", "binary"},
      {"-x", "unary"},
      {"- -5", "unary"},
      {"-\"5\"", "unary"},
      {"-true", "unary"},
      {"not 1", "unary"},
      {"x as \"Money\"", "cast"},
      {"exists f in flows: (true)", "quantifier"},
      {"a.b", "member_access"},
      {"sum(flows.quantity)", "aggregation"},
      {"sum(f in flows: f.quantity)", "aggregation_comprehension"},
  };
  for (const auto& [expression, kind] : cases) {
    const std::string source =
        std::string("entity \"E\"\ninstance i of \"E\" { ok: 1, bad: ") + expression + " }";
    EXPECT_EQ(error_of(source), std::string("Unsupported expression '") + kind + "'") << expression;
  }
}

TEST(Lowering, EntityVersionReplacesAndChanges) {
  // v01.2.3 is accepted and reads as 1.2.3. @replaces joins the name and version into one string,
  // and an entity without annotations has no version or replacement.
  auto g = lowered(
      "entity \"A\" v01.2.3 @replaces \"Old\" v1.0.0 @changes [\"split\", \"rename\"]\n"
      "entity \"B\"\n"
      "entity \"C\" @changes [\"one\"] @changes [\"two\"]");
  auto all = g.all_entities();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->version, (SemanticVersion{1, 2, 3}));
  EXPECT_EQ(all[0]->replaces, "Old v1.0.0");
  EXPECT_EQ(all[0]->changes, (std::vector<std::string>{"split", "rename"}));
  EXPECT_TRUE(all[0]->attributes.empty());
  EXPECT_FALSE(all[1]->version);
  EXPECT_FALSE(all[1]->replaces);
  EXPECT_TRUE(all[1]->changes.empty());
  EXPECT_EQ(all[2]->changes, (std::vector<std::string>{"two"}));  // the later annotation wins
}

TEST(Lowering, ResourceUnitsAreCopiedFromTheRegistry) {
  // lb is taken from the registry. A resource without a unit gets "units" of Count, and an unknown
  // name gets a Count unit with factor 1, using itself as name and base.
  auto g = lowered("resource \"Steel\" lb\nresource \"Misc\"\nresource \"Odd\" lowering_test_odd");
  auto all = g.all_resources();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->unit, Unit("lb", "pound", Dimension::Kind::Mass, dec("0.45359237"), "kg"));
  EXPECT_EQ(all[1]->unit, Unit("units", "units", Dimension::Kind::Count, dec("1"), "units"));
  EXPECT_EQ(all[2]->unit, Unit("lowering_test_odd", "lowering_test_odd", Dimension::Kind::Count, dec("1"),
                               "lowering_test_odd"));
  EXPECT_TRUE(all[0]->attributes.empty());
  // The unknown unit is not added to the registry.
  EXPECT_FALSE(UnitRegistry::read()->find_unit("lowering_test_odd"));
}

TEST(Lowering, DeclaredUnitsAndDimensions) {
  // Dimension names match case-insensitively and are stored in lower case, so both unit lines name
  // the custom dimension lowering_energy.
  auto g = lowered(
      "dimension \"Lowering_Energy\"\n"
      "unit \"lowering_kwh\" of \"LOWERING_energy\" factor 1000.0 base \"Wh\"\n"
      "unit \"lowering_kwh\" of \"lowering_energy\" factor 1000 base \"Wh\"\n"
      "resource \"Power\" lowering_kwh");
  const Unit expected("lowering_kwh", "lowering_kwh", Dimension::custom("lowering_energy"), dec("1000.0"), "Wh");
  EXPECT_EQ(g.all_resources()[0]->unit, expected);
  // The repeated unit declaration does not replace the first, whose factor keeps the text 1000.0.
  EXPECT_EQ(g.all_resources()[0]->unit.base_factor.to_string(), "1000.0");  // the first declaration's text
  {
    const auto guard = UnitRegistry::read();
    EXPECT_EQ(*guard->get_unit("lowering_kwh"), expected);
    const std::string* base = guard->dimension_base_unit(Dimension::custom("lowering_energy"));
    ASSERT_NE(base, nullptr);
    // A declared dimension without a unit of its own has an empty base unit.
    EXPECT_EQ(*base, "");
  }
  // A declared dimension that exists already keeps its base unit.
  lowered("dimension \"mass\"");
  EXPECT_EQ(*UnitRegistry::read()->dimension_base_unit(Dimension::Kind::Mass), "kg");
}

TEST(Lowering, PoliciesTakeMetadataAndVersions) {
  // The namespace header sets the policy ids. The version header 3.1.4 applies to policies without
  // their own version, and per Derivation Prohibition sets kind and modality. The priority may be
  // negative.
  auto g = lowered(
      "@namespace \"gov\"\n@version \"3.1.4\"\n"
      "policy plain as: true\n"
      "policy full per Derivation Prohibition priority -7\n"
      "  @rationale \"why\" @tags [\"a\", \"b\"] v2.0.0 as: forall f in flows: (f.quantity > 0)\n");
  ASSERT_EQ(g.policies().size(), 2u);
  const policy::Policy& plain = g.policies().at_position(0).second;
  EXPECT_EQ(plain.id, ConceptId::from_concept("gov", "plain"));
  EXPECT_EQ(plain.namespace_, "gov");
  EXPECT_EQ(plain.version, (SemanticVersion{3, 1, 4}));  // the header's
  EXPECT_EQ(plain.kind, policy::PolicyKind::Constraint);
  EXPECT_EQ(plain.modality, policy::Modality::Obligation);
  // Without metadata a policy is a Constraint Obligation with priority 0, no rationale and no
  // tags.
  EXPECT_EQ(plain.priority, 0);
  EXPECT_FALSE(plain.rationale);
  EXPECT_TRUE(plain.tags.empty());
  EXPECT_TRUE(plain.expression.is_true_literal());
  const policy::Policy& full = g.policies().at_position(1).second;
  EXPECT_EQ(full.version, (SemanticVersion{2, 0, 0}));
  EXPECT_EQ(full.kind, policy::PolicyKind::Derivation);
  EXPECT_EQ(full.modality, policy::Modality::Prohibition);
  EXPECT_EQ(full.priority, -7);
  EXPECT_EQ(full.rationale, "why");
  EXPECT_EQ(full.tags, (std::vector<std::string>{"a", "b"}));
  // The printed expression shows the integer literal 0 as 0.0.
  EXPECT_EQ(full.expression.to_string(), "ForAll(f in flows: (f.quantity > 0.0))");

  // Without any version the default stays.
  auto bare = lowered("policy p as: true");
  EXPECT_EQ(bare.policies().at_position(0).second.version, (SemanticVersion{1, 0, 0}));
}

TEST(Lowering, MetricsMappingsProjectionsAndConceptChanges) {
  // Each annotation fills one optional member. The second metric has none.
  auto g = lowered(
      "@namespace \"ops\"\n"
      "metric \"Flow count\" as: count(flows) @refresh_interval 60 \"seconds\" @unit \"flows\"\n"
      "  @threshold 1000.5 @severity \"warning\" @target 500 @window 2 \"hours\"\n"
      "metric \"bare\" as: count(entities)\n"
      "Mapping \"crm\" for calm { Entity \"Customer\" -> Node { node_type: \"actor\", internal: false }\n"
      "  Resource \"Cash\" -> Asset { kind: \"currency\" } }\n"
      "Projection \"proto\" for protobuf { Entity \"Customer\" { message_name: \"Rec\", fields: { \"a\" -> \"b\" } } }\n"
      "ConceptChange \"Rename\" @from_version v1.0.0 @to_version v2.0.0 @migration_policy automatic "
      "@breaking_change true\n");
  ASSERT_EQ(g.metrics().size(), 2u);
  const model::Metric& m = g.metrics().at_position(0).second;
  EXPECT_EQ(m.id, ConceptId::from_concept("ops", "Flow count"));
  EXPECT_EQ(m.name, "Flow count");
  EXPECT_EQ(m.namespace_, "ops");
  EXPECT_EQ(m.expression.to_string(), "COUNT(flows)");
  // 60 "seconds" gives 60 in the first member, and 2 "hours" gives 7200.
  EXPECT_EQ(m.refresh_interval, (model::Duration{60, 0}));
  EXPECT_EQ(m.window, (model::Duration{7200, 0}));
  EXPECT_EQ(m.unit, "flows");
  EXPECT_EQ(m.threshold->to_string(), "1000.5");
  EXPECT_EQ(m.target->to_string(), "500");
  EXPECT_EQ(m.severity, model::MetricSeverity::Warning);
  const model::Metric& bare = g.metrics().at_position(1).second;
  // Without annotations every optional metric member stays empty.
  EXPECT_FALSE(bare.refresh_interval || bare.window || bare.unit || bare.threshold || bare.target ||
               bare.severity);

  ASSERT_EQ(g.mappings().size(), 1u);
  const model::Mapping& map = g.mappings().at_position(0).second;
  EXPECT_EQ(map.id, ConceptId::from_concept("ops", "crm"));
  EXPECT_EQ(map.namespace_, "ops");
  // for calm selects TargetFormat::Calm. Rules keep their source order, and their field values
  // become JSON.
  EXPECT_EQ(map.target_format, model::TargetFormat::Calm);
  ASSERT_EQ(map.rules.size(), 2u);
  EXPECT_EQ(map.rules[0].primitive_type, "Entity");
  EXPECT_EQ(map.rules[0].primitive_name, "Customer");
  EXPECT_EQ(map.rules[0].target_type, "Node");
  EXPECT_EQ(*map.rules[0].fields.find("node_type"), json::Value("actor"));
  EXPECT_EQ(*map.rules[0].fields.find("internal"), json::Value(false));
  EXPECT_EQ(map.rules[1].target_type, "Asset");

  ASSERT_EQ(g.projections().size(), 1u);
  const model::Projection& p = g.projections().at_position(0).second;
  EXPECT_EQ(p.id, ConceptId::from_concept("ops", "proto"));
  EXPECT_EQ(p.target_format, model::TargetFormat::Protobuf);
  ASSERT_EQ(p.overrides.size(), 1u);
  EXPECT_EQ(p.overrides[0].primitive_name, "Customer");
  EXPECT_EQ(*p.overrides[0].fields.find("message_name"), json::Value("Rec"));
  // A nested map such as { "a" -> "b" } becomes a JSON object.
  EXPECT_EQ(*p.overrides[0].fields.find("fields"), json_of(R"({"a":"b"})"));

  ASSERT_EQ(g.concept_changes().size(), 1u);
  const model::ConceptChange& c = g.concept_changes().at_position(0).second;
  EXPECT_EQ(c.id, ConceptId::from_concept("default", "Rename"));  // whatever the file namespace
  EXPECT_EQ(c.from_version, "1.0.0");
  EXPECT_EQ(c.to_version, "2.0.0");
  EXPECT_EQ(c.migration_policy, "automatic");
  EXPECT_TRUE(c.breaking_change);
}

TEST(Lowering, PatternsLiveInTheFileNamespace) {
  // The pattern is found under its name and the header's namespace, and its id uses that
  // namespace.
  auto g = lowered("@namespace \"cat\"\npattern \"Sku\" matches \"^[A-Z]{3}$\"");
  const model::Pattern* p = g.find_pattern("Sku", "cat");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id(), ConceptId::from_concept("cat", "Sku"));
  EXPECT_EQ(p->regex(), "^[A-Z]{3}$");
  EXPECT_TRUE(*p->is_match("ABC"));
}

TEST(Lowering, Options) {
  // The default_namespace option applies to entities and flows when there is no namespace header.
  const LoweringOptions in_space = options_with("opt", std::nullopt);
  auto g = lowered("entity \"A\"\nresource \"R\"\nflow \"R\" from \"A\" to \"A\"", in_space);
  EXPECT_EQ(g.all_entities()[0]->namespace_, "opt");
  EXPECT_EQ(g.all_flows()[0]->namespace_, "opt");
  // The header wins over the option.
  g = lowered("@namespace \"head\"\nentity \"A\"", in_space);
  EXPECT_EQ(g.all_entities()[0]->namespace_, "head");

  // The expected text lists the available profiles. A header profile replaces the option: an
  // unknown header fails even with the option cloud, and a known header passes with the option
  // nope. allow_unknown_profile lets an unknown header lower.
  const std::string unknown = "Validation error: Unknown profile: 'nope'. Available profiles: default, cloud, data";
  EXPECT_EQ(error_of("entity \"A\"", options_with(std::nullopt, "nope")), unknown);
  EXPECT_EQ(error_of("@profile \"nope\"", options_with(std::nullopt, "cloud")), unknown);  // the header wins
  EXPECT_EQ(error_of("@profile \"cloud\"", options_with(std::nullopt, "nope")), "(lowered)");
  EXPECT_EQ(error_of("@profile \"nope\"\nentity \"A\"", options_with(std::nullopt, std::nullopt, true)), "(lowered)");
  EXPECT_EQ(error_of("entity \"A\"", options_with(std::nullopt, "data")), "(lowered)");
}

TEST(Lowering, ExportedDeclarationsOfEveryKindLowerLikePlainOnes) {
  // Each pass (and the unit pass with its own walk) must look through the export.
  const std::string lines[] = {
      "dimension \"Lowering_Export_Dim\"",
      "unit \"lowering_export_u\" of \"Lowering_Export_Dim\" factor 4 base \"b\"",
      "pattern \"P\" matches \"a+\"",
      "ConceptChange \"C\" @from_version v1.0.0 @to_version v2.0.0 @migration_policy m",
      "entity \"E\"",
      "resource \"R\" lowering_export_u",
      "role \"S\"",
      "flow \"R\" from \"E\" to \"E\" quantity 3",
      "relation \"r\" subject: \"S\" predicate: \"p\" object: \"S\" via: flow \"R\"",
      "instance i of \"E\" { x: 1 }",
      "policy p as: true",
      "metric \"m\" as: count(flows)",
      "Mapping \"m\" for calm {}",
      "Projection \"pr\" for kg {}",
  };
  std::string plain, exported;
  for (const auto& line : lines) {
    plain += line + "\n";
    exported += "export " + line + "\n";
  }
  auto shape = [](const graph::Graph& g) {
    return std::vector<std::size_t>{g.entities().size(),       g.roles().size(),     g.resources().size(),
                                    g.flows().size(),          g.relations().size(), g.entity_instances().size(),
                                    g.policies().size(),       g.patterns().size(),  g.concept_changes().size(),
                                    g.metrics().size(),        g.mappings().size(),  g.projections().size()};
  };
  auto b = lowered(exported);  // first, so that its unit pass is the one that registers
  auto a = lowered(plain);
  // Both texts must lower to exactly one element of each kind.
  EXPECT_EQ(shape(a), std::vector<std::size_t>(12, 1));
  EXPECT_EQ(shape(b), shape(a));
  EXPECT_EQ(b.all_resources()[0]->unit,
            Unit("lowering_export_u", "lowering_export_u", Dimension::custom("lowering_export_dim"), dec("4"), "b"));
  // The relation's flow "R" resolves to the id of the resource named R.
  EXPECT_EQ(b.all_relations()[0]->via_flow_id, b.all_resources()[0]->id);
  EXPECT_EQ(b.all_flows()[0]->quantity, dec("3"));
}

TEST(Lowering, ResolveReference) {
  // The index keys on the pair of namespace and name. A repeated insert returns false and keeps
  // the first id.
  NameIndex index;
  const ConceptId a = ConceptId::from_concept("a", "X");
  const ConceptId b = ConceptId::from_concept("b", "X");
  const ConceptId only = ConceptId::from_concept("z", "Only");
  EXPECT_TRUE(index.insert("a", "X", a));
  EXPECT_TRUE(index.insert("b", "X", b));
  EXPECT_TRUE(index.insert("z", "Only", only));
  EXPECT_FALSE(index.insert("a", "X", only));  // present: unchanged
  EXPECT_EQ(*index.find("a", "X"), a);

  // The result nests an optional in an expected: the outer holds an ambiguity error, and the inner
  // is empty when the name is absent. A name present in one namespace only resolves from any
  // namespace, and the requested namespace decides among several.
  EXPECT_EQ(**resolve_reference(index, "X", "b"), b);
  EXPECT_EQ(**resolve_reference(index, "Only", "elsewhere"), only);
  EXPECT_FALSE(*resolve_reference(index, "only", "z"));  // case-sensitive
  EXPECT_FALSE(*resolve_reference(index, "Missing", "a"));
  // X is in a and b but not in c, so the error lists both namespaces.
  auto ambiguous = resolve_reference(index, "X", "c");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message(), "Validation error: Ambiguous reference 'X' found in namespaces: a, b");
  // Pairs that differ only where a naive joined key would collide stay apart.
  NameIndex tricky;
  EXPECT_TRUE(tricky.insert("a:", "b", a));
  EXPECT_TRUE(tricky.insert("a", ":b", b));
  EXPECT_EQ(*tricky.find("a:", "b"), a);
  EXPECT_EQ(*tricky.find("a", ":b"), b);

  // The undefined-name errors report the position 0:0.
  EXPECT_EQ(undefined_entity_error("W").message(), "Undefined entity: W at 0:0");
  EXPECT_EQ(undefined_resource_error("Cash").message(), "Undefined resource: Cash at 0:0");
}

TEST(Lowering, ManyNamespacesOfOneName) {
  // Each lookup stays constant time; this would take minutes with a scan per reference.
  std::string source = "resource \"R\"\nentity \"Hub\"\n";
  // 20000 entities share the name E in distinct namespaces, and 20000 flows with one name all
  // reference Hub. Every flow is added despite the repeated name.
  for (int i = 0; i < 20000; ++i) source += "entity \"E\" in n" + std::to_string(i) + "\n";
  for (int i = 0; i < 20000; ++i) source += "flow \"R\" from \"Hub\" to \"Hub\"\n";
  auto g = lowered(source);
  EXPECT_EQ(g.entity_count(), 20001u);
  EXPECT_EQ(g.flow_count(), 20000u);
}

TEST(LoweringDeathTest, PoisonedRegistryFailsTheUnitPassOnly) {
  // The threadsafe style runs the death test in a fresh process, so the poisoned registry never
  // reaches the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          // The guard is released while the exception unwinds; the expected message below shows
          // that the lock then counts as poisoned.
          auto guard = UnitRegistry::write();
          throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {
        }
        // The unit pass refuses a poisoned lock; a file without unit declarations never takes
        // it, and the resource pass reads regardless.
        const bool refused = error_of("dimension \"D\"") ==
                             "Grammar error: Failed to lock unit registry: poisoned lock: another task failed inside";
        auto g = lower("resource \"S\" kg");
        const bool read = g && g->all_resources()[0]->unit.name == "kilogram";
        std::exit(refused && read ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tev::parser
