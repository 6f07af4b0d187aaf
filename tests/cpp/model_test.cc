/*
 * Checks the plain model records. Named elements take their id from ConceptId::from_concept on
 * namespace and name. Flows and resource instances draw a fresh random id on each construction.
 * Attribute and field setters replace values in place and keep first-set order, and copies hold
 * data they do not share. The last test pins the two text forms of each TargetFormat.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/entity.h"
#include "model/flow.h"
#include "model/instance.h"
#include "model/relation.h"
#include "model/resource.h"
#include "model/resource_instance.h"
#include "model/role.h"
#include "model/target_format.h"
#include "units/dimension.h"

namespace {

using tev::ConceptId;
using tev::json::Value;
using namespace tev::model;

// Shared unit for the resources below. The check on r.unit compares two separately built values,
// so each call must give equal units.
tev::Unit kg() {
  return tev::Unit("kg", "kilogram", tev::units::Dimension::Kind::Mass,
                   tev::support::Decimal::from_int(1), "kg");
}

TEST(ModelElements, NamedElementsDeriveTheirIdFromNamespaceAndName) {
  const ConceptId warehouse = ConceptId::from_concept("default", "Warehouse");
  struct Case {
    const char* what;
    ConceptId id;
    ConceptId expected;
  } cases[] = {
      {"entity", Entity("Warehouse", "default").id, warehouse},
      {"role", Role("Warehouse", "default").id, warehouse},
      {"resource", Resource("Warehouse", kg(), "default").id, warehouse},
      {"relation", Relation("Warehouse", "default", {}, "p", {}).id, warehouse},
      {"other namespace", Entity("Warehouse", "logistics").id,
       ConceptId::from_concept("logistics", "Warehouse")},
      {"instance", Instance("alice", "Person", "hr").id,
       ConceptId::from_concept("hr", "Person:alice")},
  };
  // Each case carries its own label, so a failing check names the constructor that broke. An
  // instance's id joins entity type and name with a colon: Person and alice in namespace hr give
  // the concept Person:alice. A relation's id depends only on its name and namespace, not on its
  // other arguments.
  for (const auto& c : cases) EXPECT_EQ(c.id, c.expected) << c.what;
  EXPECT_NE(Entity("Warehouse", "logistics").id, warehouse);
  // Names are case-sensitive, so lower-case warehouse yields a different id.
  EXPECT_NE(Entity("warehouse", "default").id, warehouse);
}

TEST(ModelElements, ConstructorsSetTheirDefaults) {
  Entity e("Warehouse", "default");
  EXPECT_EQ(e.name, "Warehouse");
  EXPECT_EQ(e.namespace_, "default");
  EXPECT_FALSE(e.version || e.replaces);
  EXPECT_TRUE(e.changes.empty() && e.attributes.empty());

  Resource r("Gold", kg(), "");
  EXPECT_EQ(r.unit, kg());
  EXPECT_EQ(r.namespace_, "");  // the empty namespace is kept as given

  Instance i("alice", "Person", "hr");
  EXPECT_EQ(i.entity_type, "Person");
  EXPECT_TRUE(i.fields.empty());

  Relation rel("r", "ns", ConceptId::random(), "owns", ConceptId::random());
  EXPECT_FALSE(rel.via_flow_id);
}

TEST(ModelElements, FlowsAndResourceInstancesGetFreshRandomIds) {
  const ConceptId res = ConceptId::from_concept("default", "Cash");
  const ConceptId a = ConceptId::from_concept("default", "A");
  const ConceptId b = ConceptId::from_concept("default", "B");
  // Parsing 2.50 must succeed for the dereference. The decimal keeps its scale, so it prints back
  // as 2.50 rather than 2.5.
  auto q = *tev::support::Decimal::parse("2.50");
  Flow f1(res, a, b, q);
  Flow f2(res, a, b, q);
  EXPECT_NE(f1.id, f2.id);
  // A flow built without a namespace argument lands in default.
  EXPECT_EQ(f1.namespace_, "default");
  EXPECT_EQ(f1.quantity.to_string(), "2.50");
  // In the hyphenated 8-4-4-4-12 text, index 14 follows eight hex digits, a hyphen, four digits
  // and a hyphen, so it holds the version digit.
  EXPECT_EQ(f1.id.to_string()[14], '4');  // version 4
  Flow copy = f1;
  EXPECT_EQ(copy.id, f1.id);  // a copy keeps its id

  ResourceInstance h1(res, a, "ns");
  ResourceInstance h2(res, a, "ns");
  EXPECT_NE(h1.id, h2.id);
  EXPECT_EQ(h1.id.to_string()[14], '4');
  EXPECT_EQ(h1.namespace_, "ns");
}

TEST(ModelElements, AttributesInsertOrReplaceAndKeepFirstSetOrder) {
  Entity e("E", "default");
  e.set_attribute("b", Value(1));
  e.set_attribute("a", Value("x"));
  // Setting b again replaces its value but keeps b in its first position, ahead of a.
  e.set_attribute("b", Value(2));
  EXPECT_EQ(*e.get_attribute("b"), Value(2));
  EXPECT_EQ(e.get_attribute("missing"), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.attributes) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));

  Instance i("alice", "Person", "hr");
  i.set_field("age", Value(30));
  i.set_field("age", Value(31));
  EXPECT_EQ(*i.get_field("age"), Value(31));
  EXPECT_EQ(i.fields.size(), 1u);
}

TEST(ModelElements, CopiesShareNothing) {
  Entity original("E", "default");
  original.set_attribute("list", Value(tev::json::Array{Value(1)}));
  Entity copy = original;
  // Replacing the list in the copy must leave the original's one-element list intact, which shows
  // that attribute values are not shared.
  copy.set_attribute("list", Value(tev::json::Array{}));
  copy.set_attribute("new", Value(true));
  copy.changes.push_back("c");
  EXPECT_EQ(*original.get_attribute("list"), Value(tev::json::Array{Value(1)}));
  EXPECT_EQ(original.get_attribute("new"), nullptr);
  EXPECT_TRUE(original.changes.empty());
}

TEST(ModelElements, TargetFormatTexts) {
  struct Case {
    TargetFormat format;
    const char* text;
    const char* variant;
  } cases[] = {
      {TargetFormat::Calm, "CALM", "Calm"},
      {TargetFormat::Kg, "KG", "Kg"},
      {TargetFormat::Sbvr, "SBVR", "Sbvr"},
      {TargetFormat::Protobuf, "Protobuf", "Protobuf"},
  };
  for (const auto& c : cases) {
    // to_string gives the upper-case CALM, KG and SBVR, while variant_name gives the enum
    // spelling; Protobuf reads the same in both.
    EXPECT_EQ(to_string(c.format), c.text);
    EXPECT_EQ(variant_name(c.format), c.variant);
  }
}

}  // namespace
