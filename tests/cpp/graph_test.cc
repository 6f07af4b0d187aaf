/*
 * Tests the concept graph: adding each element kind, the checks an add runs and the order of their
 * messages, lookups by id and name, and copies. World builds a graph holding entities A and B and
 * a resource Cash, the starting point of most tests. error_of turns an add result into its message
 * or <ok>, so refusals and successes compare in one column. Several tests add thousands of
 * elements and compare the name, pattern and flow indexes with plain scans of the listings,
 * including after copies, moves and assignments.
 */
#include "graph/graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/writer.h"
#include "units/dimension.h"

namespace {

using tev::ConceptId;
using tev::graph::AddResult;
using tev::graph::Graph;
using tev::graph::GraphError;
using namespace tev::model;

// A unit with factor 1 in the mass dimension, used for every resource in these tests.
tev::Unit kg() {
  return tev::Unit("kg", "kilogram", tev::units::Dimension::Kind::Mass,
                   tev::support::Decimal::from_int(1), "kg");
}

// Returns "<ok>" for success, so a table row can expect success with the same string comparison
// used for errors.
std::string error_of(const AddResult& r) { return r ? std::string("<ok>") : r.error().message(); }

// Dereferences the creation result, so the regex must be one Pattern::create accepts. It defaults
// to "x" because most tests care only about name and namespace.
Pattern pattern(const std::string& name, const std::string& ns, const std::string& regex = "x") {
  return *Pattern::create(name, ns, regex);
}

// A small world: two entities, one resource.
struct World {
  Graph g;
  Entity a{"A", "default"};
  Entity b{"B", "default"};
  Resource r{"Cash", kg(), "default"};
  World() {
    EXPECT_TRUE(g.add_entity(a));
    EXPECT_TRUE(g.add_entity(b));
    EXPECT_TRUE(g.add_resource(r));
  }
};

// Collects each item's name in the order the listing returns them.
template <class T>
std::vector<std::string> names(const std::vector<const T*>& items) {
  std::vector<std::string> out;
  for (const T* item : items) out.push_back(item->name);
  return out;
}

// The sum of all counts is checked against zero. Three-valued logic is on by default, and
// set_evaluation_mode(false) turns it off.
TEST(Graph, NewGraphIsEmpty) {
  Graph g;
  EXPECT_EQ(g.entity_count() + g.role_count() + g.resource_count() + g.flow_count() +
                g.relation_count() + g.instance_count() + g.pattern_count(),
            0u);
  EXPECT_TRUE(g.all_entities().empty());
  EXPECT_TRUE(g.all_roles().empty());
  EXPECT_TRUE(g.all_resources().empty());
  EXPECT_TRUE(g.all_flows().empty());
  EXPECT_TRUE(g.all_relations().empty());
  EXPECT_TRUE(g.all_instances().empty());
  EXPECT_TRUE(g.policies().empty() && g.metrics().empty() && g.mappings().empty() &&
              g.projections().empty() && g.concept_changes().empty() &&
              g.entity_instances().empty() && g.entity_roles().empty());
  EXPECT_TRUE(g.use_three_valued_logic());
  g.set_evaluation_mode(false);
  EXPECT_FALSE(g.use_three_valued_logic());
}

// Every add refuses an id that is already present, with the kind's own word, and keeps the
// first element.
TEST(Graph, DuplicateIdsAreRefused) {
  World w;
  Flow flow(w.r.id, w.a.id, w.b.id, tev::support::Decimal::from_int(3));
  ResourceInstance holding(w.r.id, w.a.id, "default");
  Metric metric;
  metric.id = ConceptId::from_concept("default", "m");
  metric.name = "m";
  Mapping mapping;
  mapping.id = ConceptId::from_concept("default", "map");
  Projection projection;
  projection.id = ConceptId::from_concept("default", "proj");
  ConceptChange change;
  change.id = ConceptId::from_concept("default", "cc");
  tev::policy::Policy policy("p", "default", tev::policy::Expression{});

  struct Case {
    const char* word;
    ConceptId id;
    std::function<AddResult()> add;
    std::function<std::size_t()> count;
  } cases[] = {
      {"Entity", w.a.id, [&] { return w.g.add_entity(Entity("A", "default")); },
       [&] { return w.g.entity_count(); }},
      {"Role", Role("R", "x").id, [&] { return w.g.add_role(Role("R", "x")); },
       [&] { return w.g.role_count(); }},
      {"Resource", w.r.id, [&] { return w.g.add_resource(Resource("Cash", kg(), "default")); },
       [&] { return w.g.resource_count(); }},
      {"Flow", flow.id, [&] { return w.g.add_flow(flow); }, [&] { return w.g.flow_count(); }},
      {"Relation", Relation("rel", "default", {}, "p", {}).id,
       [&] { return w.g.add_relation(Relation("rel", "default", {}, "p", {})); },
       [&] { return w.g.relation_count(); }},
      {"Instance", holding.id, [&] { return w.g.add_instance(holding); },
       [&] { return w.g.instance_count(); }},
      {"Policy", policy.id, [&] { return w.g.add_policy(policy); },
       [&] { return w.g.policies().size(); }},
      {"Pattern", pattern("P", "default").id(),
       [&] { return w.g.add_pattern(pattern("P", "default")); },
       [&] { return w.g.pattern_count(); }},
      {"ConceptChange", change.id, [&] { return w.g.add_concept_change(change); },
       [&] { return w.g.concept_changes().size(); }},
      {"Metric", metric.id, [&] { return w.g.add_metric(metric); },
       [&] { return w.g.metrics().size(); }},
      {"Mapping", mapping.id, [&] { return w.g.add_mapping(mapping); },
       [&] { return w.g.mappings().size(); }},
      {"Projection", projection.id, [&] { return w.g.add_projection(projection); },
       [&] { return w.g.projections().size(); }},
  };
  // Entity and Resource already hold elements from World, so they go straight to the duplicate
  // add. The other kinds are added once first. The count after the refusal must equal the count
  // before, so the refused element was not stored.
  for (auto& c : cases) {
    std::size_t before = c.count();
    if (before == 0) {
      ASSERT_TRUE(c.add()) << c.word;
      ++before;
    }
    AddResult again = c.add();
    ASSERT_FALSE(again) << c.word;
    EXPECT_EQ(again.error().kind, GraphError::Kind::DuplicateId);
    EXPECT_EQ(again.error().message(),
              std::string(c.word) + " with ID " + c.id.to_string() + " already exists");
    EXPECT_EQ(c.count(), before) << c.word;
  }
}

// Flow checks run source entity, then target entity, then resource, so a case with all three
// missing reports the source. A flow from an entity to itself is accepted.
TEST(Graph, FlowChecksRunInOrder) {
  World w;
  const ConceptId missing = ConceptId::from_concept("default", "Nobody");
  struct Case {
    ConceptId resource, from, to;
    const char* message;
  } cases[] = {
      {missing, missing, missing, "Source entity not found"},
      {missing, w.a.id, missing, "Target entity not found"},
      {missing, w.a.id, w.b.id, "Resource not found"},
      {w.r.id, missing, w.b.id, "Source entity not found"},
      {w.r.id, w.a.id, w.a.id, "<ok>"},  // a flow may run from an entity to itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(w.g.add_flow(Flow(c.resource, c.from, c.to, {}))), c.message);
  }
  EXPECT_EQ(w.g.flow_count(), 1u);
  // The id check comes first, even when the references are also wrong.
  Flow stored = *w.g.all_flows()[0];
  // Changing from_id leaves the stored id in place, so the add is refused as a duplicate before
  // the missing source is noticed.
  stored.from_id = missing;
  EXPECT_EQ(error_of(w.g.add_flow(stored)),
            "Flow with ID " + stored.id.to_string() + " already exists");
}

// An instance's entity is checked before its resource.
TEST(Graph, ResourceInstanceChecksRunInOrder) {
  World w;
  const ConceptId missing = ConceptId::from_concept("default", "Nothing");
  struct Case {
    ConceptId resource, entity;
    const char* message;
  } cases[] = {
      {missing, missing, "Entity not found"},
      {missing, w.a.id, "Resource not found"},
      {w.r.id, missing, "Entity not found"},
      {w.r.id, w.a.id, "<ok>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(w.g.add_instance(ResourceInstance(c.resource, c.entity, "ns"))),
              c.message);
  }
  EXPECT_EQ(w.g.instance_count(), 1u);
}

TEST(Graph, EntityInstanceChecks) {
  Graph g;
  ASSERT_TRUE(g.add_entity(Entity("Person", "hr")));
  ASSERT_TRUE(g.add_entity(Entity("Robot", "lab")));
  ASSERT_TRUE(g.add_entity_instance(Instance("alice", "Person", "hr")));

  // The entity type is matched case-sensitively, so "person" does not find "Person".
  struct Case {
    Instance instance;
    const char* message;
  } cases[] = {
      {Instance("alice", "Person", "hr"), "Entity instance 'alice' already exists"},
      // The name is unique across namespaces and entity types.
      {Instance("alice", "Robot", "lab"), "Entity instance 'alice' already exists"},
      // The entity type must live in the instance's own namespace.
      {Instance("bob", "Person", "lab"), "Entity 'Person' not found in namespace 'lab'"},
      {Instance("bob", "person", "hr"), "Entity 'person' not found in namespace 'hr'"},
      {Instance("bob", "Person", "hr"), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(g.add_entity_instance(c.instance)), c.message);
  EXPECT_EQ(g.entity_instances().size(), 2u);
  // Entity instances are a map of their own: not resource instances.
  EXPECT_EQ(g.instance_count(), 0u);
  EXPECT_TRUE(g.all_instances().empty());
  // An instance's id is that of an entity named "{type}:{name}"; the two never clash.
  EXPECT_TRUE(g.add_entity(Entity("Person:alice", "hr")));
}

// Namespace and name act as a pair, so namespace "a:" with name "b" is not found as namespace "a"
// with name ":b", even though both join to the same text.
TEST(Graph, NamespaceAndNameKeysDoNotRunTogether) {
  Graph g;
  ASSERT_TRUE(g.add_entity(Entity("b", "a:")));
  EXPECT_EQ(error_of(g.add_entity_instance(Instance("i", ":b", "a"))),
            "Entity ':b' not found in namespace 'a'");
  EXPECT_EQ(error_of(g.add_entity_instance(Instance("i", "b", "a:"))), "<ok>");
}

// The ids passed here are random and name nothing in the graph, yet the relation is accepted and
// stored equal to the original.
TEST(Graph, RelationsDoNotVerifyTheirReferences) {
  Graph g;
  Relation r("owns", "default", ConceptId::random(), "owns", ConceptId::random(),
             ConceptId::random());
  EXPECT_TRUE(g.add_relation(r));
  EXPECT_EQ(*g.all_relations()[0], r);
}

// Every listing follows insertion order rather than sorting by name. patterns() yields pairs whose
// key matches the pattern's own id.
TEST(Graph, ListingsKeepInsertionOrder) {
  Graph g;
  for (const char* n : {"zeta", "alpha", "mu"}) {
    ASSERT_TRUE(g.add_entity(Entity(n, "default")));
    ASSERT_TRUE(g.add_role(Role(n, "default")));
    ASSERT_TRUE(g.add_resource(Resource(n, kg(), "default")));
    ASSERT_TRUE(g.add_pattern(pattern(n, "default")));
  }
  const std::vector<std::string> order{"zeta", "alpha", "mu"};
  EXPECT_EQ(names(g.all_entities()), order);
  EXPECT_EQ(names(g.all_roles()), order);
  EXPECT_EQ(names(g.all_resources()), order);
  std::vector<std::string> pattern_names;
  for (const auto& [id, p] : g.patterns()) {
    EXPECT_EQ(id, p.id());
    pattern_names.push_back(p.name());
  }
  EXPECT_EQ(pattern_names, order);
  EXPECT_EQ(g.pattern_count(), 3u);
}

TEST(Graph, LookupsById) {
  World w;
  ResourceInstance holding(w.r.id, w.a.id, "default");
  Flow flow(w.r.id, w.a.id, w.b.id, tev::support::Decimal::from_int(1));
  ASSERT_TRUE(w.g.add_instance(holding));
  ASSERT_TRUE(w.g.add_flow(flow));

  ASSERT_NE(w.g.get_entity(w.a.id), nullptr);
  EXPECT_EQ(*w.g.get_entity(w.a.id), w.a);
  EXPECT_EQ(*w.g.get_resource(w.r.id), w.r);
  EXPECT_EQ(*w.g.get_flow(flow.id), flow);
  EXPECT_EQ(*w.g.get_instance(holding.id), holding);
  EXPECT_TRUE(w.g.has_entity(w.b.id) && w.g.has_resource(w.r.id) && w.g.has_flow(flow.id) &&
              w.g.has_instance(holding.id));

  // Each lookup answers only for its own map.
  EXPECT_EQ(w.g.get_entity(w.r.id), nullptr);
  EXPECT_EQ(w.g.get_resource(w.a.id), nullptr);
  EXPECT_EQ(w.g.get_flow(holding.id), nullptr);
  EXPECT_EQ(w.g.get_instance(flow.id), nullptr);
  EXPECT_FALSE(w.g.has_entity(flow.id) || w.g.has_resource(w.b.id) ||
               w.g.has_flow(w.a.id) || w.g.has_instance(w.a.id));
}

// Lookups by name return the first added element, whatever its namespace: Buyer in "b" is found
// before Buyer in "a".
TEST(Graph, FindByNameReturnsTheFirstAddedInAnyNamespace) {
  Graph g;
  Entity first("Order", "sales");
  Entity second("Order", "billing");
  ASSERT_TRUE(g.add_entity(first));
  ASSERT_TRUE(g.add_entity(second));
  ASSERT_TRUE(g.add_resource(Resource("Order", kg(), "billing")));
  ASSERT_TRUE(g.add_role(Role("Buyer", "b")));
  ASSERT_TRUE(g.add_role(Role("Buyer", "a")));

  EXPECT_EQ(g.find_entity_by_name("Order"), first.id);
  EXPECT_EQ(g.find_resource_by_name("Order"), ConceptId::from_concept("billing", "Order"));
  EXPECT_EQ(g.find_role_by_name("Buyer"), ConceptId::from_concept("b", "Buyer"));
  EXPECT_EQ(g.find_entity_by_name("order"), std::nullopt);  // case-sensitive
  EXPECT_EQ(g.find_entity_by_name("Buyer"), std::nullopt);  // each kind searches its own map
  EXPECT_EQ(g.find_role_by_name("Order"), std::nullopt);
}

// The prefix followed by i in decimal, for example N7.
std::string numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

// The name indexes must agree with a plain first-match scan, also across index growth.
TEST(Graph, NameSearchesAgreeWithAScanAtScale) {
  // 7919 is coprime with 1000, so i from 0 to 999 covers all 1000 names. i + 1000 and i + 2000
  // repeat both the name and the namespace, since 1000 is a multiple of 5. As a result, each
  // name's first add succeeds and its two repeats are refused. Names up to N1099 include 100 that
  // were never added. Roles share names and namespaces with entities, so only their presence is
  // compared.
  Graph g;
  std::vector<std::string> entity_names;  // insertion order
  for (int i = 0; i < 3000; ++i) {
    const std::string name = numbered("N", (i * 7919) % 1000);
    const std::string ns = numbered("ns", i % 5);
    if (g.add_entity(Entity(name, ns))) entity_names.push_back(name);
    (void)g.add_role(Role(name, ns));
  }
  for (int k = 0; k < 1100; ++k) {
    const std::string name = numbered("N", k);
    std::optional<ConceptId> expected;
    for (const Entity* e : g.all_entities()) {
      if (e->name == name) {
        expected = e->id;
        break;
      }
    }
    EXPECT_EQ(g.find_entity_by_name(name), expected) << name;
    EXPECT_EQ(g.find_role_by_name(name).has_value(), expected.has_value()) << name;
  }
  // Entity instances: each (namespace, type) pair that exists is found, others are not.
  int added = 0;
  std::string an_added_name;
  // Namespaces ns5 and ns6 hold no entities, and other pairs exist only where that name landed in
  // that namespace. The expected outcome is therefore read from get_entity.
  for (int i = 0; i < 1000; ++i) {
    const std::string type = numbered("N", i);
    const std::string ns = numbered("ns", i % 7);
    const bool exists = g.get_entity(ConceptId::from_concept(ns, type)) != nullptr;
    const auto r = g.add_entity_instance(Instance(numbered("i", i), type, ns));
    EXPECT_EQ(r.has_value(), exists) << type << " in " << ns;
    added += exists;
    if (exists) an_added_name = numbered("i", i);
  }
  EXPECT_EQ(g.entity_instances().size(), static_cast<std::size_t>(added));
  ASSERT_GT(added, 0);
  // A used instance name is refused even with a different type and namespace.
  EXPECT_EQ(error_of(g.add_entity_instance(Instance(an_added_name, "N0", "ns0"))),
            "Entity instance '" + an_added_name + "' already exists");
}

// A pattern in the asked namespace wins. Otherwise the first one added with that name is returned,
// so P in z finds the one in a. Names match case-sensitively.
TEST(Graph, FindPatternPrefersTheNamespaceThenFallsBackToTheName) {
  Graph g;
  ASSERT_TRUE(g.add_pattern(pattern("P", "a", "a")));
  ASSERT_TRUE(g.add_pattern(pattern("P", "b", "b")));
  ASSERT_TRUE(g.add_pattern(pattern("P", "c", "c")));
  ASSERT_TRUE(g.add_pattern(pattern("Q", "b", "q")));

  struct Case {
    const char* name;
    const char* ns;
    const char* regex;  // of the pattern found; nullptr for none
  } cases[] = {
      {"P", "b", "b"}, {"P", "c", "c"}, {"P", "z", "a"}, {"Q", "a", "q"},
      {"R", "b", nullptr}, {"p", "a", nullptr},
  };
  for (const auto& c : cases) {
    const Pattern* found = g.find_pattern(c.name, c.ns);
    if (c.regex == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name << " in " << c.ns;
    } else {
      ASSERT_NE(found, nullptr) << c.name << " in " << c.ns;
      EXPECT_EQ(found->regex(), c.regex);
    }
  }
}

// The pattern indexes against the first-match rule applied by a scan, across index growth,
// with many patterns of one name in several namespaces and names that differ only in case.
TEST(Graph, FindPatternAgreesWithAScanAtScale) {
  Graph g;
  for (int i = 0; i < 2000; ++i) {
    // Every third pattern uses a lowercase p. The add result is ignored because repeated name and
    // namespace pairs may be refused.
    const std::string name = numbered(i % 3 ? "P" : "p", (i * 7919) % 300);
    (void)g.add_pattern(pattern(name, numbered("ns", (i * 31) % 9), numbered("r", i)));
  }
  // The reference rule: return the first pattern with the name in the asked namespace, or else the
  // first with the name at all.
  auto scanned = [&](const std::string& name, const std::string& ns) {
    const Pattern* first = nullptr;
    for (const auto& [id, p] : g.patterns()) {
      if (p.name() != name) continue;
      if (p.namespace_() == ns) return &p;
      if (first == nullptr) first = &p;
    }
    return first;
  };
  // Queries on the copy must give the same answers from the copy's own indexes. They are compared
  // by regex, since the copy's pointers differ from the original's.
  const Graph copy = g;
  for (const char* prefix : {"P", "p", "Q"}) {
    // Numbers up to 309 and the prefix Q also cover names that no pattern has.
    for (int k = 0; k < 310; ++k) {
      for (int n = 0; n < 10; ++n) {
        const std::string name = numbered(prefix, k);
        const std::string ns = numbered("ns", n);
        const Pattern* expected = scanned(name, ns);
        EXPECT_EQ(g.find_pattern(name, ns), expected) << name << " in " << ns;
        const Pattern* in_copy = copy.find_pattern(name, ns);
        EXPECT_EQ(in_copy == nullptr ? "" : in_copy->regex(),
                  expected == nullptr ? "" : expected->regex());
      }
    }
  }
}

// flows_from and flows_to list flows in the order they were added. An id that names no entity
// gives an empty list.
TEST(Graph, FlowsFromAndTo) {
  World w;
  Entity c("C", "default");
  ASSERT_TRUE(w.g.add_entity(c));
  Flow ab(w.r.id, w.a.id, w.b.id, tev::support::Decimal::from_int(1));
  Flow cb(w.r.id, c.id, w.b.id, tev::support::Decimal::from_int(2));
  Flow ac(w.r.id, w.a.id, c.id, tev::support::Decimal::from_int(3));
  for (const Flow* f : {&ab, &cb, &ac}) ASSERT_TRUE(w.g.add_flow(*f));

  auto ids = [](const std::vector<const Flow*>& flows) {
    std::vector<ConceptId> out;
    for (const Flow* f : flows) out.push_back(f->id);
    return out;
  };
  EXPECT_EQ(ids(w.g.flows_from(w.a.id)), (std::vector<ConceptId>{ab.id, ac.id}));
  EXPECT_EQ(ids(w.g.flows_to(w.b.id)), (std::vector<ConceptId>{ab.id, cb.id}));
  EXPECT_TRUE(w.g.flows_to(w.a.id).empty());
  EXPECT_TRUE(w.g.flows_from(w.r.id).empty());  // an id that names no entity
  EXPECT_EQ(ids(w.g.all_flows()), (std::vector<ConceptId>{ab.id, cb.id, ac.id}));
}

// The per-entity flow lists against a scan of all flows, through every way a graph changes:
// entities added before and after flows (the first eight are scanned, the rest indexed),
// self-loops, refused adds between good ones, and copies and moves that then grow apart.
TEST(Graph, FlowsOfEachEntityAgreeWithAScanOfAllFlows) {
  // Compares every entity id, one random id and each resource id against a scan of all flows.
  auto check = [](const Graph& g, const std::string& where) {
    std::vector<ConceptId> ids;
    for (const Entity* e : g.all_entities()) ids.push_back(e->id);
    ids.push_back(ConceptId::random());
    for (const Resource* r : g.all_resources()) ids.push_back(r->id);
    for (const ConceptId& id : ids) {
      std::vector<const Flow*> from, to;
      for (const Flow* f : g.all_flows()) {
        if (f->from_id == id) from.push_back(f);
        if (f->to_id == id) to.push_back(f);
      }
      ASSERT_EQ(g.flows_from(id), from) << where;
      ASSERT_EQ(g.flows_to(id), to) << where;
    }
  };
  std::mt19937 rng(11);
  World w;
  std::vector<ConceptId> entities{w.a.id, w.b.id};
  // Names come from the current entity count, so new names do not clash. The different prefixes
  // keep the copy's entities apart from the original's.
  auto add_entities = [&](Graph& g, int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) {
      Entity e(numbered(prefix.c_str(), static_cast<int>(g.entity_count())), "default");
      ASSERT_TRUE(g.add_entity(e));
      entities.push_back(e.id);
    }
  };
  auto add_flows = [&](Graph& g, int n) {
    for (int i = 0; i < n; ++i) {
      const ConceptId& from = entities[rng() % entities.size()];
      // When rng() % 8 is zero the flow loops back to its source, about one flow in eight.
      const ConceptId& to = rng() % 8 ? entities[rng() % entities.size()] : from;
      Flow f(w.r.id, from, to, tev::support::Decimal::from_int(i));
      const bool known = g.has_entity(from) && g.has_entity(to);
      EXPECT_EQ(g.add_flow(f).has_value(), known);
      if (known) {
        // After each good add, a repeat of the same flow and a flow to a random id are refused,
        // putting refused adds between good ones.
        EXPECT_FALSE(g.add_flow(f));  // the same id again
        EXPECT_FALSE(g.add_flow(Flow(w.r.id, from, ConceptId::random(), {})));
      }
    }
  };
  add_flows(w.g, 5);
  check(w.g, "two entities");
  add_entities(w.g, 4, "E");
  add_flows(w.g, 40);
  check(w.g, "six entities");
  add_entities(w.g, 30, "E");
  add_flows(w.g, 300);
  check(w.g, "indexed entities");

  Graph copy = w.g;
  // The entity list is saved before the copy grows and restored afterwards, so the original gets
  // no flows to entities that exist only in the copy.
  const std::vector<ConceptId> shared = entities;
  add_entities(copy, 10, "C");
  add_flows(copy, 200);
  check(copy, "grown copy");
  check(w.g, "original beside its copy");
  entities = shared;
  add_flows(w.g, 100);
  check(w.g, "original grown apart");

  // The moved-to graph must answer like the copy did. The assigned graph then grows while the
  // graph it was assigned from must stay as it was.
  Graph moved = std::move(copy);
  check(moved, "moved");
  Graph assigned;
  assigned = moved;
  add_flows(assigned, 50);
  check(assigned, "assigned");
  check(moved, "source of the assignment");
}

// Adding a role does not change the result: the names are empty for a known entity and for an
// unknown id.
TEST(Graph, EntityRoleNamesAreEmpty) {
  World w;
  ASSERT_TRUE(w.g.add_role(Role("Buyer", "default")));
  EXPECT_TRUE(w.g.entity_role_names(w.a.id).empty());
  EXPECT_TRUE(w.g.entity_role_names(ConceptId::random()).empty());
}

std::string associations_of(const Graph& g, const ConceptId& id) {
  const tev::json::Value* v = g.get_entity(id)->get_attribute("associations");
  return v == nullptr ? "<none>" : tev::json::to_string(*v);
}

// The source entity is checked before the destination. A resource id does not count as an entity.
// The owner's attributes are left untouched by every refusal.
TEST(Graph, AddAssociationChecksBothEntitiesFirst) {
  World w;
  const ConceptId missing = ConceptId::random();
  struct Case {
    ConceptId owner, owned;
    const char* message;
  } cases[] = {
      {missing, w.b.id, "Source entity not found"},
      {missing, missing, "Source entity not found"},
      {w.a.id, missing, "Destination entity not found"},
      {w.a.id, w.r.id, "Destination entity not found"},  // a resource is no entity
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(w.g.add_association(c.owner, c.owned, "owns")), c.message);
  }
  EXPECT_EQ(associations_of(w.g, w.a.id), "<none>");
}

// Each link is an object with target and type. Two identical associations are both appended. An
// existing text or object attribute is replaced by a new list, while an existing list keeps its
// items in front.
TEST(Graph, AddAssociationAppendsToTheOwnersList) {
  const std::string b_text = ConceptId::from_concept("default", "B").to_string();
  const std::string link = R"({"target":")" + b_text + R"(","type":"owns"})";
  struct Case {
    const char* name;
    std::optional<tev::json::Value> before;
    std::string after_two;  // after two identical associations
  } cases[] = {
      {"absent", std::nullopt, "[" + link + "," + link + "]"},
      {"text", tev::json::Value("x"), "[" + link + "," + link + "]"},
      {"object", tev::json::Value(tev::json::Object{}), "[" + link + "," + link + "]"},
      {"list", tev::json::Value(tev::json::Array{1}), "[1," + link + "," + link + "]"},
  };
  for (const auto& c : cases) {
    World w;
    Entity owner("Owner", "default");
    if (c.before) owner.set_attribute("associations", *c.before);
    owner.set_attribute("other", tev::json::Value(true));
    ASSERT_TRUE(w.g.add_entity(owner));
    ASSERT_TRUE(w.g.add_association(owner.id, w.b.id, "owns")) << c.name;
    ASSERT_TRUE(w.g.add_association(owner.id, w.b.id, "owns")) << c.name;
    EXPECT_EQ(associations_of(w.g, owner.id), c.after_two) << c.name;
    EXPECT_EQ(*w.g.get_entity(owner.id)->get_attribute("other"), tev::json::Value(true));
    EXPECT_EQ(associations_of(w.g, w.b.id), "<none>");  // only the owner changes
    EXPECT_EQ(w.g.entity_count(), 3u);
  }
}

// Refused adds leave entities, flows, instances and attributes as they were.
TEST(Graph, FailedAddsLeaveTheGraphUnchanged) {
  World w;
  Graph before = w.g;
  EXPECT_FALSE(w.g.add_entity(Entity("A", "default")));
  EXPECT_FALSE(w.g.add_flow(Flow(w.r.id, ConceptId::random(), w.b.id, {})));
  EXPECT_FALSE(w.g.add_entity_instance(Instance("i", "Missing", "default")));
  EXPECT_FALSE(w.g.add_association(w.a.id, ConceptId::random(), "x"));
  EXPECT_EQ(names(w.g.all_entities()), names(before.all_entities()));
  EXPECT_EQ(*w.g.get_entity(w.a.id), *before.get_entity(w.a.id));
  EXPECT_EQ(w.g.flow_count(), 0u);
  EXPECT_TRUE(w.g.entity_instances().empty());
  // The refused instance name was not remembered.
  ASSERT_TRUE(w.g.add_entity(Entity("Missing", "default")));
  EXPECT_TRUE(w.g.add_entity_instance(Instance("i", "Missing", "default")));
}

TEST(Graph, CopiesAreDeepInBothDirections) {
  World w;
  Entity kept("Kept", "default");
  ASSERT_TRUE(w.g.add_entity(kept));
  // The store holds its own copy: changing the caller's value later does not reach it.
  kept.set_attribute("late", tev::json::Value(1));
  EXPECT_EQ(w.g.get_entity(kept.id)->get_attribute("late"), nullptr);

  // The copy is changed in four ways: an association, an entity, an instance and the evaluation
  // mode. None of these may show in the original.
  Graph copy = w.g;
  ASSERT_TRUE(copy.add_association(w.a.id, w.b.id, "owns"));
  ASSERT_TRUE(copy.add_entity(Entity("OnlyInCopy", "default")));
  ASSERT_TRUE(copy.add_entity_instance(Instance("i", "A", "default")));
  copy.set_evaluation_mode(false);

  EXPECT_EQ(associations_of(w.g, w.a.id), "<none>");
  EXPECT_EQ(w.g.entity_count(), 3u);
  EXPECT_FALSE(w.g.find_entity_by_name("OnlyInCopy"));
  EXPECT_TRUE(w.g.use_three_valued_logic());
  // The original's indexes are its own: the instance name is still free there.
  ASSERT_TRUE(w.g.add_entity_instance(Instance("i", "A", "default")));

  // Assignment carries over the copy's state, including its name index, associations and
  // evaluation mode.
  Graph assigned;
  assigned = copy;
  EXPECT_EQ(assigned.entity_count(), 4u);
  EXPECT_EQ(assigned.find_entity_by_name("OnlyInCopy"),
            ConceptId::from_concept("default", "OnlyInCopy"));
  EXPECT_NE(associations_of(assigned, w.a.id), "<none>");
  EXPECT_FALSE(assigned.use_three_valued_logic());
}

}  // namespace
