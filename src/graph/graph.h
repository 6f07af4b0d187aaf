#pragma once

// Graph: the in-memory model store.
//
// Fourteen insertion-ordered maps keyed by ConceptId, and the evaluation-mode flag. Each map
// is keyed by the id carried inside its values (`entity_roles` by an entity id). Add
// operations take the element by value and run their checks in a fixed order; the first
// failing check decides the error, the element is dropped and the graph is unchanged.
// Nothing is ever removed or replaced, with one exception: `add_association` extends the
// owner entity's "associations" attribute.
//
// Costs: id lookups and membership tests are one hash probe, counts are constant; adds append
// in amortised constant time, the entity-instance checks included; the searches by name answer
// from an index of first occurrences, and find_pattern from one by name and one by namespace
// and name; listings build one vector of pointers and copy no element; flows_from and flows_to
// walk the entity's own flows, so they cost what they return.
// Pointers handed out stay valid until the next add to the same map.
//
// A Graph is a value: copying it copies every element; copies share nothing but the immutable
// compiled matchers of their patterns. It has no lock; one thread uses it at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "language/policy.h"
#include "model/concept_change.h"
#include "model/entity.h"
#include "model/flow.h"
#include "model/instance.h"
#include "model/mapping.h"
#include "model/metric.h"
#include "model/ordered_map.h"
#include "model/pattern.h"
#include "model/position_index.h"
#include "model/projection.h"
#include "model/relation.h"
#include "model/resource.h"
#include "model/resource_instance.h"
#include "model/role.h"

namespace tev::graph {

struct GraphError {
  enum class Kind {
    DuplicateId,                // "{element} with ID {id} already exists"
    SourceEntityNotFound,       // "Source entity not found"
    TargetEntityNotFound,       // "Target entity not found"
    DestinationEntityNotFound,  // "Destination entity not found"
    EntityNotFound,             // "Entity not found"
    ResourceNotFound,           // "Resource not found"
    DuplicateEntityInstance,    // "Entity instance '{name}' already exists"
    EntityTypeNotFound,         // "Entity '{name}' not found in namespace '{namespace_}'"
  };
  Kind kind;
  std::string_view element;  // DuplicateId: "Entity", "Role", ..., "ConceptChange"
  ConceptId id;              // DuplicateId: the refused id
  std::string name;          // instance name, or the missing entity type
  std::string namespace_;    // EntityTypeNotFound: the instance's namespace

  // The fixed text of the error; ids are written in their hyphenated lower-case form.
  std::string message() const;
};

using AddResult = std::expected<void, GraphError>;

class Graph {
 public:
  template <class V>
  using Map = model::OrderedMap<ConceptId, V>;

  // A new graph: every map empty, three-valued logic on.
  Graph() = default;

  // ---- adding ----------------------------------------------------------------------------
  // Each check list, in order: id present -> DuplicateId, then the listed reference checks.
  AddResult add_entity(model::Entity entity);
  AddResult add_role(model::Role role);
  AddResult add_resource(model::Resource resource);
  // Then: from_id not an entity -> SourceEntityNotFound; to_id not an entity ->
  // TargetEntityNotFound; resource_id not a resource -> ResourceNotFound.
  AddResult add_flow(model::Flow flow);
  // The role ids and the via-flow id are not verified.
  AddResult add_relation(model::Relation relation);
  // Resource instances. Then: entity_id not an entity -> EntityNotFound; resource_id not a
  // resource -> ResourceNotFound.
  AddResult add_instance(model::ResourceInstance instance);
  // Entity instances. Id present, or any stored instance (any namespace or entity type) with
  // the same name -> DuplicateEntityInstance; no entity named `entity_type` in the instance's
  // namespace -> EntityTypeNotFound.
  AddResult add_entity_instance(model::Instance instance);
  AddResult add_policy(policy::Policy policy);
  // Start loading the by-name index slots that adding an entity (role) of this name will
  // probe. A large model's index slots are mostly out of cache: a caller that knows the name
  // before the element is built lets those misses overlap the building.
  void prefetch_entity_name(std::string_view namespace_, std::string_view name) const noexcept;
  void prefetch_role_name(std::string_view name) const noexcept;
  AddResult add_pattern(model::Pattern pattern);
  AddResult add_concept_change(model::ConceptChange change);
  AddResult add_metric(model::Metric metric);
  AddResult add_mapping(model::Mapping mapping);
  AddResult add_projection(model::Projection projection);

  // Appends {"target": "<owned id>", "type": rel_type} to the owner entity's "associations"
  // attribute: a missing attribute, or one that is not an array, starts a new array. The same
  // pair may be associated more than once. owner not an entity -> SourceEntityNotFound; owned
  // not an entity -> DestinationEntityNotFound.
  AddResult add_association(const ConceptId& owner, const ConceptId& owned,
                            std::string_view rel_type);

  // Room for this many more elements of each kind, asked for by a bulk build that knows its
  // counts beforehand, so that the maps and their indexes do not move their contents as they
  // grow. Changes no content.
  struct Capacity {
    std::size_t entities = 0, roles = 0, resources = 0, flows = 0, relations = 0, instances = 0,
                entity_instances = 0, policies = 0, patterns = 0, concept_changes = 0,
                metrics = 0, mappings = 0, projections = 0;
  };
  void reserve(const Capacity& more);

  // ---- lookups by id (nullptr / false when absent) ----------------------------------------
  const model::Entity* get_entity(const ConceptId& id) const { return entities_.find(id); }
  const model::Resource* get_resource(const ConceptId& id) const { return resources_.find(id); }
  const model::Flow* get_flow(const ConceptId& id) const { return flows_.find(id); }
  const model::ResourceInstance* get_instance(const ConceptId& id) const {
    return instances_.find(id);
  }
  bool has_entity(const ConceptId& id) const { return entities_.contains(id); }
  bool has_resource(const ConceptId& id) const { return resources_.contains(id); }
  bool has_flow(const ConceptId& id) const { return flows_.contains(id); }
  bool has_instance(const ConceptId& id) const { return instances_.contains(id); }

  // ---- listings, in insertion order ------------------------------------------------------
  std::vector<const model::Entity*> all_entities() const;
  std::vector<const model::Role*> all_roles() const;
  std::vector<const model::Resource*> all_resources() const;
  std::vector<const model::Flow*> all_flows() const;
  std::vector<const model::Relation*> all_relations() const;
  std::vector<const model::ResourceInstance*> all_instances() const;  // resource instances

  // ---- counts ----------------------------------------------------------------------------
  std::size_t entity_count() const noexcept { return entities_.size(); }
  std::size_t role_count() const noexcept { return roles_.size(); }
  std::size_t resource_count() const noexcept { return resources_.size(); }
  std::size_t flow_count() const noexcept { return flows_.size(); }
  std::size_t relation_count() const noexcept { return relations_.size(); }
  std::size_t instance_count() const noexcept { return instances_.size(); }  // resource inst.
  std::size_t pattern_count() const noexcept { return patterns_.size(); }

  // ---- searches --------------------------------------------------------------------------
  // The id of the first element added, in any namespace, whose name equals `name` exactly.
  std::optional<ConceptId> find_entity_by_name(std::string_view name) const;
  std::optional<ConceptId> find_resource_by_name(std::string_view name) const;
  std::optional<ConceptId> find_role_by_name(std::string_view name) const;
  // The first pattern with this name and namespace; failing that, the first with this name.
  const model::Pattern* find_pattern(std::string_view name, std::string_view namespace_) const;
  // Flows whose from_id (to_id) equals the id, in insertion order; the id need not be an entity.
  std::vector<const model::Flow*> flows_from(const ConceptId& entity_id) const;
  std::vector<const model::Flow*> flows_to(const ConceptId& entity_id) const;
  // Names of the roles listed for the entity in `entity_roles`, skipping unknown role ids.
  std::vector<std::string> entity_role_names(const ConceptId& entity_id) const;

  // ---- evaluation mode -------------------------------------------------------------------
  bool use_three_valued_logic() const noexcept { return use_three_valued_logic_; }
  void set_evaluation_mode(bool use_three_valued_logic) noexcept {
    use_three_valued_logic_ = use_three_valued_logic;
  }

  // ---- the maps themselves, for readers that iterate them in insertion order -------------
  const Map<model::Entity>& entities() const noexcept { return entities_; }
  const Map<model::Role>& roles() const noexcept { return roles_; }
  const Map<model::Resource>& resources() const noexcept { return resources_; }
  const Map<model::Flow>& flows() const noexcept { return flows_; }
  const Map<model::Relation>& relations() const noexcept { return relations_; }
  const Map<model::ResourceInstance>& instances() const noexcept { return instances_; }
  const Map<model::Instance>& entity_instances() const noexcept { return entity_instances_; }
  const Map<policy::Policy>& policies() const noexcept { return policies_; }
  const Map<model::Pattern>& patterns() const noexcept { return patterns_; }
  const Map<model::ConceptChange>& concept_changes() const noexcept { return concept_changes_; }
  const Map<model::Metric>& metrics() const noexcept { return metrics_; }
  const Map<model::Mapping>& mappings() const noexcept { return mappings_; }
  const Map<model::Projection>& projections() const noexcept { return projections_; }
  const Map<std::vector<ConceptId>>& entity_roles() const noexcept { return entity_roles_; }

 private:
  Map<model::Entity> entities_;
  Map<model::Role> roles_;
  Map<model::Resource> resources_;
  Map<model::Flow> flows_;
  Map<model::Relation> relations_;
  Map<model::ResourceInstance> instances_;
  Map<model::Instance> entity_instances_;
  Map<policy::Policy> policies_;
  Map<model::Pattern> patterns_;
  Map<model::ConceptChange> concept_changes_;
  Map<model::Metric> metrics_;
  Map<model::Mapping> mappings_;
  Map<model::Projection> projections_;
  // Nothing adds to it; entity_role_names reads it.
  Map<std::vector<ConceptId>> entity_roles_;
  bool use_three_valued_logic_ = true;

  // Derived indexes over positions of the maps above. The maps only grow, so a position, once
  // recorded, keeps naming the same element, and the first element with a name stays first.
  model::PositionIndex entity_by_name_;            // first entity of each name
  model::PositionIndex resource_by_name_;          // first resource of each name
  model::PositionIndex role_by_name_;              // first role of each name
  model::PositionIndex entity_by_namespace_name_;  // entities by (namespace, name)
  model::PositionIndex entity_instance_by_name_;   // entity instances by name
  model::PositionIndex pattern_by_name_;            // first pattern of each name
  model::PositionIndex pattern_by_namespace_name_;  // patterns by (namespace, name)

  // The flows of each entity, kept as two chains through the flow positions (a flow joins the
  // chain of its source and that of its target), so that flows_from and flows_to visit only what
  // they return. A chain runs backwards from the entity's latest flow: adding a flow writes its
  // own links and its two entities' ends, never an older flow's links, which are mostly out of
  // cache in a large model. Every flow's ends are entities, so ends are held by entity
  // position; entities added after the last flow have none yet.
  static constexpr std::uint32_t kNoFlow = 0xFFFFFFFF;
  enum FlowEnd : std::size_t { kSource = 0, kTarget = 1 };
  using FlowLinks = std::array<std::uint32_t, 2>;  // a flow position by FlowEnd, or kNoFlow
  std::vector<FlowLinks> latest_flow_;    // by entity position
  std::vector<FlowLinks> previous_flow_;  // by flow position
  // Puts the flow just stored at the head of its source's and its target's chains.
  void chain_flow(std::size_t source_position, std::size_t target_position);
  // The flows of the entity's chain for that end, in insertion order.
  std::vector<const model::Flow*> chained_flows(const ConceptId& entity_id, FlowEnd end) const;
};

}  // namespace tev::graph
