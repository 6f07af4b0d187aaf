#include "policy/item_view.h"

#include <array>
#include <utility>
#include <vector>

#include "policy/collections.h"

namespace tev::policy {

namespace {

using Keys = std::vector<std::string_view>;
constexpr std::size_t kSources = 7;

// The fixed keys of each source's item, in the order the switches below number them.
const std::array<Keys, kSources>& fixed_keys() {
  static const std::array<Keys, kSources> keys = {
      Keys{},
      Keys{"id", "from_entity", "to_entity", "resource", "quantity"},
      Keys{"id", "name", "namespace", "roles"},
      Keys{"id", "name", "namespace", "unit"},
      Keys{"id", "entity", "resource"},
      Keys{"id", "name", "predicate", "subject_role", "object_role", "via"},
      Keys{},
  };
  return keys;
}

json::Value attribute(const model::Attributes& attributes, std::string_view key,
                      const json::Value** stored) {
  *stored = find_attribute(attributes, key);
  return json::Value();
}

json::Value role_name(const graph::Graph& graph, const ConceptId& id) {
  if (const model::Role* role = graph.roles().find(id)) return json::Value(role->name);
  return json::Value();
}

}  // namespace

ItemKey::ItemKey(std::string name) : name_(std::move(name)) {
  for (std::size_t s = 0; s < fixed_keys().size(); ++s) {
    fixed_[s] = -1;
    const Keys& keys = fixed_keys()[s];
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == name_) fixed_[s] = static_cast<std::int8_t>(i);
    }
  }
}

ItemSource source_of_collection(std::string_view name) {
  if (name == "flows") return ItemSource::Flow;
  if (name == "entities") return ItemSource::Entity;
  if (name == "resources") return ItemSource::Resource;
  if (name == "instances") return ItemSource::Instance;
  if (name == "relations") return ItemSource::Relation;
  return ItemSource::Value;
}

std::size_t graph_item_count(ItemSource source, const graph::Graph& graph) {
  switch (source) {
    case ItemSource::Flow:
      return graph.flow_count();
    case ItemSource::Entity:
      return graph.entity_count();
    case ItemSource::Resource:
      return graph.resource_count();
    case ItemSource::Instance:
      return graph.instance_count();
    case ItemSource::Relation:
      return graph.relation_count();
    case ItemSource::Value:
    case ItemSource::Group:
      break;
  }
  return 0;
}

ItemView graph_item_at(ItemSource source, const graph::Graph& graph, std::size_t position) {
  switch (source) {
    case ItemSource::Flow:
      return ItemView(source, &graph.flows().at_position(position).second);
    case ItemSource::Entity:
      return ItemView(source, &graph.entities().at_position(position).second);
    case ItemSource::Resource:
      return ItemView(source, &graph.resources().at_position(position).second);
    case ItemSource::Instance:
      return ItemView(source, &graph.instances().at_position(position).second);
    case ItemSource::Relation:
      return ItemView(source, &graph.relations().at_position(position).second);
    case ItemSource::Value:
    case ItemSource::Group:
      break;
  }
  return ItemView();
}

json::Value ItemView::member(const ItemKey& key, const graph::Graph& graph,
                             const json::Value** stored) const {
  *stored = nullptr;
  const int fixed = key.fixed(source_);
  switch (source_) {
    case ItemSource::Value: {
      const json::Value* v = static_cast<const json::Value*>(record_)->find(key.name());
      *stored = v;
      return json::Value();
    }
    case ItemSource::Flow: {
      const auto& f = *static_cast<const model::Flow*>(record_);
      switch (fixed) {
        case 0:
          return json::Value(f.id.to_string());
        case 1:
          return json::Value(f.from_id.to_string());
        case 2:
          return json::Value(f.to_id.to_string());
        case 3:
          return json::Value(f.resource_id.to_string());
        case 4:
          return json::Value(f.quantity.to_double());
        default:
          return attribute(f.attributes, key.name(), stored);
      }
    }
    case ItemSource::Entity: {
      const auto& e = *static_cast<const model::Entity*>(record_);
      switch (fixed) {
        case 0:
          return json::Value(e.id.to_string());
        case 1:
          return json::Value(e.name);
        case 2:
          return json::Value(e.namespace_);
        case 3: {
          // Present only when the entity has roles; otherwise an attribute may take the key.
          std::vector<std::string> roles = graph.entity_role_names(e.id);
          if (roles.empty()) return attribute(e.attributes, key.name(), stored);
          json::Array names;
          names.reserve(roles.size());
          for (std::string& r : roles) names.emplace_back(std::move(r));
          return json::Value(std::move(names));
        }
        default:
          return attribute(e.attributes, key.name(), stored);
      }
    }
    case ItemSource::Resource: {
      const auto& r = *static_cast<const model::Resource*>(record_);
      switch (fixed) {
        case 0:
          return json::Value(r.id.to_string());
        case 1:
          return json::Value(r.name);
        case 2:
          return json::Value(r.namespace_);
        case 3:
          return r.unit.to_json();
        default:
          return attribute(r.attributes, key.name(), stored);
      }
    }
    case ItemSource::Instance: {
      const auto& i = *static_cast<const model::ResourceInstance*>(record_);
      switch (fixed) {
        case 0:
          return json::Value(i.id.to_string());
        case 1:
          return json::Value(i.entity_id.to_string());
        case 2:
          return json::Value(i.resource_id.to_string());
        default:
          return attribute(i.attributes, key.name(), stored);
      }
    }
    case ItemSource::Relation: {
      const auto& r = *static_cast<const model::Relation*>(record_);
      switch (fixed) {
        case 0:
          return json::Value(r.id.to_string());
        case 1:
          return json::Value(r.name);
        case 2:
          return json::Value(r.predicate);
        case 3:
          return role_name(graph, r.subject_role_id);
        case 4:
          return role_name(graph, r.object_role_id);
        case 5:
          return r.via_flow_id ? json::Value(r.via_flow_id->to_string()) : json::Value();
        default:
          return json::Value();  // relations carry no attributes
      }
    }
    case ItemSource::Group:
      return json::Value();  // an array has no members
  }
  return json::Value();
}

namespace {

std::string_view id_text(const ConceptId& id, char* buffer) {
  id.uuid().write_hyphenated(buffer);
  return {buffer, 36};
}

// Entities, resources and relations number their id, their name and one more text 0, 1, 2.
bool id_name_third(int fixed, const ConceptId& id, std::string_view name, std::string_view third,
                   std::string_view* out, char* id_buffer) {
  if (fixed == 0) *out = id_text(id, id_buffer);
  if (fixed == 1) *out = name;
  if (fixed == 2) *out = third;
  return fixed <= 2;
}

}  // namespace

bool ItemView::stored_text(const ItemKey& key, std::string_view* out, char* id_buffer) const {
  const int fixed = key.fixed(source_);
  switch (source_) {
    case ItemSource::Flow: {
      const auto& f = *static_cast<const model::Flow*>(record_);
      const ConceptId* ids[] = {&f.id, &f.from_id, &f.to_id, &f.resource_id};
      if (fixed > 3) return false;
      *out = id_text(*ids[fixed], id_buffer);
      return true;
    }
    case ItemSource::Entity: {
      const auto& e = *static_cast<const model::Entity*>(record_);
      return id_name_third(fixed, e.id, e.name, e.namespace_, out, id_buffer);
    }
    case ItemSource::Resource: {
      const auto& r = *static_cast<const model::Resource*>(record_);
      return id_name_third(fixed, r.id, r.name, r.namespace_, out, id_buffer);
    }
    case ItemSource::Instance: {
      const auto& i = *static_cast<const model::ResourceInstance*>(record_);
      const ConceptId* ids[] = {&i.id, &i.entity_id, &i.resource_id};
      *out = id_text(*ids[fixed], id_buffer);
      return true;
    }
    case ItemSource::Relation: {
      const auto& r = *static_cast<const model::Relation*>(record_);
      return id_name_third(fixed, r.id, r.name, r.predicate, out, id_buffer);
    }
    case ItemSource::Value:
    case ItemSource::Group:
      break;
  }
  return false;
}

double ItemView::flow_quantity() const {
  return static_cast<const model::Flow*>(record_)->quantity.to_double();
}

json::Value ItemView::whole(const graph::Graph& graph, const json::Value** stored) const {
  *stored = nullptr;
  switch (source_) {
    case ItemSource::Value:
      *stored = static_cast<const json::Value*>(record_);
      return json::Value();
    case ItemSource::Flow:
      return flow_to_item(*static_cast<const model::Flow*>(record_));
    case ItemSource::Entity:
      return entity_to_item(*static_cast<const model::Entity*>(record_), graph);
    case ItemSource::Resource:
      return resource_to_item(*static_cast<const model::Resource*>(record_));
    case ItemSource::Instance:
      return instance_to_item(*static_cast<const model::ResourceInstance*>(record_));
    case ItemSource::Relation:
      return relation_to_item(*static_cast<const model::Relation*>(record_), graph);
    case ItemSource::Group: {
      json::Array array;
      for (const ItemView& member : group()->members()) {
        const json::Value* kept = nullptr;
        json::Value built = member.whole(graph, &kept);
        array.push_back(kept != nullptr ? *kept : std::move(built));
      }
      return json::Value(std::move(array));
    }
  }
  return json::Value();
}

}  // namespace tev::policy
