/*
 * Stores model elements in one map per kind, keyed by ConceptId, with position indexes that find
 * elements by name or by namespace and name. Each add_ method refuses a present id with
 * DuplicateId, and flows, resource instances, entity instances and associations first check that
 * the elements they refer to exist; a refusal returns an unexpected GraphError before anything is
 * stored. Indexes hold positions, taken as size() - 1 right after an insert. Flows are also
 * chained per entity: latest_flow_ holds each entity's newest flow at either end and
 * previous_flow_ links every flow to the earlier one at the same end, which flows_from and
 * flows_to walk.
 */
#include "graph/graph.h"

#include <algorithm>
#include <utility>

namespace tev::graph {

namespace {

using Kind = GraphError::Kind;

std::unexpected<GraphError> duplicate(std::string_view element, const ConceptId& id) {
  return std::unexpected(GraphError{Kind::DuplicateId, element, id, {}, {}});
}

std::unexpected<GraphError> failure(Kind kind) {
  return std::unexpected(GraphError{kind, {}, ConceptId{}, {}, {}});
}

// Every name index is keyed by this seeded hash, so inserts and lookups must both go through it or
// through namespaced_hash.
std::size_t name_hash(std::string_view name) { return model::SeededStringHash{}(name); }

std::size_t namespaced_hash(std::string_view namespace_, std::string_view name) {
  // Multiplying the namespace hash before the xor keeps the two parts from combining
  // symmetrically; a collision costs only an extra predicate check at lookup.
  return name_hash(namespace_) * 0x100000001B3ULL ^ name_hash(name);
}

// The position of the first element of `map` named `name`, through a by-name index.
template <class V>
std::optional<std::size_t> by_name(const model::PositionIndex& index, const Graph::Map<V>& map,
                                   std::string_view name) {
  // Equal hashes from different names are told apart by the predicate, which compares the stored
  // name, so the result is always a real name match.
  return index.find(name_hash(name),
                    [&](std::size_t pos) { return map.at_position(pos).second.name == name; });
}

// Records the element just appended to `map` in a by-name index unless its name is there.
template <class V>
void index_name(model::PositionIndex& index, const Graph::Map<V>& map) {
  // Relies on the insert that came just before having appended the element, so it sits at the last
  // position.
  const std::size_t pos = map.size() - 1;
  const std::string& name = map.at_position(pos).second.name;
  // Only the first element with a given name is indexed, so by-name lookups return the earliest
  // added one.
  if (!by_name(index, map, name)) index.insert(name_hash(name), pos);
}

// Patterns expose name() as a method rather than a field, so they need their own lookup instead of
// by_name.
std::optional<std::size_t> first_pattern_named(const model::PositionIndex& index,
                                               const Graph::Map<model::Pattern>& patterns,
                                               std::string_view name) {
  return index.find(name_hash(name), [&](std::size_t pos) {
    return patterns.at_position(pos).second.name() == name;
  });
}

template <class V>
std::optional<ConceptId> first_named(const model::PositionIndex& index, const Graph::Map<V>& map,
                                     std::string_view name) {
  auto pos = by_name(index, map, name);
  if (!pos) return std::nullopt;
  return map.at_position(*pos).first;
}

// Adds under the value's own id, refusing a present id with DuplicateId.
template <class V>
AddResult add_unique(Graph::Map<V>& map, V value, std::string_view element) {
  // The id is copied before the value is moved into the map, because the error still needs it.
  ConceptId id = value.id;
  if (!map.insert(id, std::move(value))) return duplicate(element, id);
  return {};
}

template <class V>
std::vector<const V*> list(const Graph::Map<V>& map) {
  std::vector<const V*> out;
  out.reserve(map.size());
  for (const auto& [id, value] : map) out.push_back(&value);
  return out;
}

}  // namespace

// Only EntityTypeNotFound reads namespace_, and only the two instance errors read name.
std::string GraphError::message() const {
  switch (kind) {
    case Kind::DuplicateId:
      return std::string(element) + " with ID " + id.to_string() + " already exists";
    case Kind::SourceEntityNotFound:
      return "Source entity not found";
    case Kind::TargetEntityNotFound:
      return "Target entity not found";
    case Kind::DestinationEntityNotFound:
      return "Destination entity not found";
    case Kind::EntityNotFound:
      return "Entity not found";
    case Kind::ResourceNotFound:
      return "Resource not found";
    case Kind::DuplicateEntityInstance:
      return "Entity instance '" + name + "' already exists";
    case Kind::EntityTypeNotFound:
      return "Entity '" + name + "' not found in namespace '" + namespace_ + "'";
  }
  return {};
}

void Graph::reserve(const Capacity& more) {
  // Reserves room for n more elements in the map and in each index passed after it.
  auto grow = [](auto& map, std::size_t n, auto&... indexes) {
    map.reserve(map.size() + n);
    (indexes.reserve(indexes.size() + n), ...);
  };
  grow(entities_, more.entities, entity_by_name_, entity_by_namespace_name_);
  grow(roles_, more.roles, role_by_name_);
  grow(resources_, more.resources, resource_by_name_);
  grow(flows_, more.flows);
  // previous_flow_ holds one entry per flow, so it grows with the flow count.
  previous_flow_.reserve(previous_flow_.size() + more.flows);
  // latest_flow_ holds one entry per entity position, so it is sized to the total entity count
  // rather than grown by the flow count.
  latest_flow_.reserve(entities_.size() + more.entities);
  grow(relations_, more.relations);
  grow(instances_, more.instances);
  grow(entity_instances_, more.entity_instances, entity_instance_by_name_);
  grow(policies_, more.policies);
  grow(patterns_, more.patterns, pattern_by_name_, pattern_by_namespace_name_);
  grow(concept_changes_, more.concept_changes);
  grow(metrics_, more.metrics);
  grow(mappings_, more.mappings);
  grow(projections_, more.projections);
}

AddResult Graph::add_entity(model::Entity entity) {
  entities_.prefetch(entity.id);
  entity_by_name_.prefetch(name_hash(entity.name));
  entity_by_namespace_name_.prefetch(namespaced_hash(entity.namespace_, entity.name));
  ConceptId id = entity.id;
  if (!entities_.insert(id, std::move(entity))) return duplicate("Entity", id);
  index_name(entity_by_name_, entities_);
  const std::size_t pos = entities_.size() - 1;
  const model::Entity& stored = entities_.at_position(pos).second;
  // Unlike the by-name index, the namespace index records every entity, and instance type lookups
  // depend on that.
  entity_by_namespace_name_.insert(namespaced_hash(stored.namespace_, stored.name), pos);
  return {};
}

void Graph::prefetch_entity_name(std::string_view namespace_, std::string_view name) const noexcept {
  entity_by_name_.prefetch(name_hash(name));
  entity_by_namespace_name_.prefetch(namespaced_hash(namespace_, name));
}

void Graph::prefetch_role_name(std::string_view name) const noexcept {
  role_by_name_.prefetch(name_hash(name));
}

AddResult Graph::add_role(model::Role role) {
  roles_.prefetch(role.id);
  role_by_name_.prefetch(name_hash(role.name));
  ConceptId id = role.id;
  if (!roles_.insert(id, std::move(role))) return duplicate("Role", id);
  index_name(role_by_name_, roles_);
  return {};
}

AddResult Graph::add_resource(model::Resource resource) {
  resources_.prefetch(resource.id);
  resource_by_name_.prefetch(name_hash(resource.name));
  ConceptId id = resource.id;
  if (!resources_.insert(id, std::move(resource))) return duplicate("Resource", id);
  index_name(resource_by_name_, resources_);
  return {};
}

AddResult Graph::add_flow(model::Flow flow) {
  flows_.prefetch(flow.id);
  entities_.prefetch(flow.from_id);
  entities_.prefetch(flow.to_id);
  resources_.prefetch(flow.resource_id);
  // All checks run before the insert, so a failed add leaves the graph unchanged; the first
  // failing check wins, so a flow with an unknown source and an unknown resource reports
  // SourceEntityNotFound.
  if (flows_.contains(flow.id)) return duplicate("Flow", flow.id);
  const auto from = entities_.position_of(flow.from_id);
  if (!from) return failure(Kind::SourceEntityNotFound);
  const auto to = entities_.position_of(flow.to_id);
  if (!to) return failure(Kind::TargetEntityNotFound);
  if (!resources_.contains(flow.resource_id)) return failure(Kind::ResourceNotFound);
  ConceptId id = flow.id;
  flows_.insert(id, std::move(flow));
  // Must run after the insert, because chain_flow takes the new flow's position as flows_.size() -
  // 1.
  chain_flow(*from, *to);
  return {};
}

void Graph::chain_flow(std::size_t source_position, std::size_t target_position) {
  const auto flow = static_cast<std::uint32_t>(flows_.size() - 1);
  // Entities added since the last flow have no slot yet; the new slots start empty at both ends.
  if (latest_flow_.size() < entities_.size()) {
    latest_flow_.resize(entities_.size(), FlowLinks{kNoFlow, kNoFlow});
  }
  FlowLinks& source = latest_flow_[source_position];
  FlowLinks& target = latest_flow_[target_position];
  // The entry pushed here sits at the new flow's own position and keeps the former heads. Example:
  // flows 0 and 2 leave entity A, so latest_flow_[A][kSource] becomes 2,
  // previous_flow_[2][kSource] is 0 and previous_flow_[0][kSource] is kNoFlow. When source and
  // target are the same entity, both references name one slot and each end is updated on its own.
  previous_flow_.push_back({source[kSource], target[kTarget]});
  source[kSource] = flow;
  target[kTarget] = flow;
}

AddResult Graph::add_relation(model::Relation relation) {
  return add_unique(relations_, std::move(relation), "Relation");
}

AddResult Graph::add_instance(model::ResourceInstance instance) {
  if (instances_.contains(instance.id)) return duplicate("Instance", instance.id);
  if (!entities_.contains(instance.entity_id)) return failure(Kind::EntityNotFound);
  if (!resources_.contains(instance.resource_id)) return failure(Kind::ResourceNotFound);
  ConceptId id = instance.id;
  instances_.insert(id, std::move(instance));
  return {};
}

AddResult Graph::add_entity_instance(model::Instance instance) {
  entity_instances_.prefetch(instance.id);
  entity_instance_by_name_.prefetch(name_hash(instance.name));
  entity_by_namespace_name_.prefetch(namespaced_hash(instance.namespace_, instance.entity_type));
  // A repeated id and a repeated name give the same error, which carries the name.
  if (entity_instances_.contains(instance.id) ||
      by_name(entity_instance_by_name_, entity_instances_, instance.name)) {
    return std::unexpected(
        GraphError{Kind::DuplicateEntityInstance, {}, ConceptId{}, instance.name, {}});
  }
  // The type must be an entity with exactly this name in exactly this namespace; the predicate
  // checks both because the combined hash may collide.
  const bool type_found =
      entity_by_namespace_name_
          .find(namespaced_hash(instance.namespace_, instance.entity_type),
                [&](std::size_t pos) {
                  const model::Entity& e = entities_.at_position(pos).second;
                  return e.name == instance.entity_type && e.namespace_ == instance.namespace_;
                })
          .has_value();
  if (!type_found) {
    return std::unexpected(GraphError{Kind::EntityTypeNotFound, {}, ConceptId{},
                                      instance.entity_type, instance.namespace_});
  }
  ConceptId id = instance.id;
  entity_instances_.insert(id, std::move(instance));
  // Every entity instance is indexed here, since a repeated name was refused above.
  entity_instance_by_name_.insert(
      name_hash(entity_instances_.at_position(entity_instances_.size() - 1).second.name),
      entity_instances_.size() - 1);
  return {};
}

AddResult Graph::add_policy(policy::Policy policy) {
  return add_unique(policies_, std::move(policy), "Policy");
}

AddResult Graph::add_pattern(model::Pattern pattern) {
  // The id is derived from namespace and name, so the id check also refuses a second pattern
  // with the same name in the same namespace.
  ConceptId id = pattern.id();
  if (!patterns_.insert(id, std::move(pattern))) return duplicate("Pattern", id);
  const std::size_t pos = patterns_.size() - 1;
  const model::Pattern& stored = patterns_.at_position(pos).second;
  // Only the first pattern with a name enters the by-name index, while every pattern enters the
  // namespace index.
  if (!first_pattern_named(pattern_by_name_, patterns_, stored.name())) {
    pattern_by_name_.insert(name_hash(stored.name()), pos);
  }
  pattern_by_namespace_name_.insert(namespaced_hash(stored.namespace_(), stored.name()), pos);
  return {};
}

AddResult Graph::add_concept_change(model::ConceptChange change) {
  return add_unique(concept_changes_, std::move(change), "ConceptChange");
}

AddResult Graph::add_metric(model::Metric metric) {
  return add_unique(metrics_, std::move(metric), "Metric");
}

AddResult Graph::add_mapping(model::Mapping mapping) {
  return add_unique(mappings_, std::move(mapping), "Mapping");
}

AddResult Graph::add_projection(model::Projection projection) {
  return add_unique(projections_, std::move(projection), "Projection");
}

AddResult Graph::add_association(const ConceptId& owner, const ConceptId& owned,
                                 std::string_view rel_type) {
  model::Entity* entity = entities_.find_mut(owner);
  // Both ends must exist before the owner's attributes are touched, so a failure changes nothing.
  if (entity == nullptr) return failure(Kind::SourceEntityNotFound);
  if (!entities_.contains(owned)) return failure(Kind::DestinationEntityNotFound);

  json::Object link;
  link.emplace("target", json::Value(owned.to_string()));
  link.emplace("type", json::Value(std::string(rel_type)));

  json::Value* list = entity->attributes.find_mut("associations");
  // An absent associations attribute is created as an empty array; a present value that is not an
  // array is replaced and its old content is lost.
  if (list == nullptr) {
    entity->attributes.insert("associations", json::Value(json::Array{}));
    list = entity->attributes.find_mut("associations");
  } else if (!list->is_array()) {
    *list = json::Value(json::Array{});
  }
  // Each call appends a new link, so adding the same pair twice stores it twice.
  list->as_array()->emplace_back(std::move(link));
  return {};
}

// The order follows iteration of the map, and the pointers point into it.
std::vector<const model::Entity*> Graph::all_entities() const { return list(entities_); }
std::vector<const model::Role*> Graph::all_roles() const { return list(roles_); }
std::vector<const model::Resource*> Graph::all_resources() const { return list(resources_); }
std::vector<const model::Flow*> Graph::all_flows() const { return list(flows_); }
std::vector<const model::Relation*> Graph::all_relations() const { return list(relations_); }
std::vector<const model::ResourceInstance*> Graph::all_instances() const {
  return list(instances_);
}

// Returns the id of the first entity added with this name, in any namespace.
std::optional<ConceptId> Graph::find_entity_by_name(std::string_view name) const {
  return first_named(entity_by_name_, entities_, name);
}

std::optional<ConceptId> Graph::find_resource_by_name(std::string_view name) const {
  return first_named(resource_by_name_, resources_, name);
}

std::optional<ConceptId> Graph::find_role_by_name(std::string_view name) const {
  return first_named(role_by_name_, roles_, name);
}

const model::Pattern* Graph::find_pattern(std::string_view name,
                                          std::string_view namespace_) const {
  // The id is derived from namespace and name, so at most one pattern has both.
  auto pos = pattern_by_namespace_name_.find(
      namespaced_hash(namespace_, name), [&](std::size_t p) {
        const model::Pattern& pattern = patterns_.at_position(p).second;
        return pattern.name() == name && pattern.namespace_() == namespace_;
      });
  // When no pattern matches both namespace and name, falls back to the first pattern with that
  // name in any namespace.
  if (!pos) pos = first_pattern_named(pattern_by_name_, patterns_, name);
  return pos ? &patterns_.at_position(*pos).second : nullptr;
}

std::vector<const model::Flow*> Graph::chained_flows(const ConceptId& entity_id,
                                                     FlowEnd end) const {
  std::vector<const model::Flow*> out;
  const auto position = entities_.position_of(entity_id);
  // An entity added after the last flow has no slot in latest_flow_ and therefore no flows.
  if (!position || *position >= latest_flow_.size()) return out;
  // Walks from the newest flow back to the oldest; the reverse below returns them in the order
  // they were added.
  for (std::uint32_t f = latest_flow_[*position][end]; f != kNoFlow; f = previous_flow_[f][end]) {
    out.push_back(&flows_.at_position(f).second);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<const model::Flow*> Graph::flows_from(const ConceptId& entity_id) const {
  return chained_flows(entity_id, kSource);
}

std::vector<const model::Flow*> Graph::flows_to(const ConceptId& entity_id) const {
  return chained_flows(entity_id, kTarget);
}

std::vector<std::string> Graph::entity_role_names(const ConceptId& entity_id) const {
  std::vector<std::string> names;
  // An entity with no role list gives an empty result, and role ids missing from roles_ are
  // skipped.
  const std::vector<ConceptId>* role_ids = entity_roles_.find(entity_id);
  if (role_ids == nullptr) return names;
  for (const ConceptId& role_id : *role_ids) {
    if (const model::Role* role = roles_.find(role_id)) names.push_back(role->name);
  }
  return names;
}

}  // namespace tev::graph
