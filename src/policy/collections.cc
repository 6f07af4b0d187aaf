#include "policy/collections.h"

#include <string>
#include <utility>

namespace tev::policy {

namespace {

// The item: its fixed keys, then the element's attributes under the keys still free.
json::Value with_attributes(json::Object object, const model::Attributes& attributes) {
  for (const auto& [key, value] : attributes) object.emplace(key, value);  // keeps fixed keys
  return json::Value(std::move(object));
}

}  // namespace

json::Value flow_to_item(const model::Flow& flow) {
  json::Object o;
  o.emplace("id", flow.id.to_string());
  o.emplace("from_entity", flow.from_id.to_string());
  o.emplace("to_entity", flow.to_id.to_string());
  o.emplace("resource", flow.resource_id.to_string());
  o.emplace("quantity", json::Value(flow.quantity.to_double()));
  return with_attributes(std::move(o), flow.attributes);
}

json::Value entity_to_item(const model::Entity& entity, const graph::Graph& graph) {
  json::Object o;
  o.emplace("id", entity.id.to_string());
  o.emplace("name", entity.name);
  o.emplace("namespace", entity.namespace_);
  std::vector<std::string> roles = graph.entity_role_names(entity.id);
  if (!roles.empty()) {
    json::Array names;
    names.reserve(roles.size());
    for (std::string& r : roles) names.emplace_back(std::move(r));
    o.emplace("roles", json::Value(std::move(names)));
  }
  return with_attributes(std::move(o), entity.attributes);
}

json::Value resource_to_item(const model::Resource& resource) {
  json::Object o;
  o.emplace("id", resource.id.to_string());
  o.emplace("name", resource.name);
  o.emplace("namespace", resource.namespace_);
  o.emplace("unit", resource.unit.to_json());
  return with_attributes(std::move(o), resource.attributes);
}

json::Value instance_to_item(const model::ResourceInstance& instance) {
  json::Object o;
  o.emplace("id", instance.id.to_string());
  o.emplace("entity", instance.entity_id.to_string());
  o.emplace("resource", instance.resource_id.to_string());
  return with_attributes(std::move(o), instance.attributes);
}

json::Value relation_to_item(const model::Relation& relation, const graph::Graph& graph) {
  json::Object o;
  o.emplace("id", relation.id.to_string());
  o.emplace("name", relation.name);
  o.emplace("predicate", relation.predicate);
  if (const model::Role* role = graph.roles().find(relation.subject_role_id)) {
    o.emplace("subject_role", role->name);
  }
  if (const model::Role* role = graph.roles().find(relation.object_role_id)) {
    o.emplace("object_role", role->name);
  }
  if (relation.via_flow_id) o.emplace("via", relation.via_flow_id->to_string());
  return json::Value(std::move(o));
}

std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph) {
  std::vector<json::Value> items;
  if (const auto* lit = collection.get_if<Expression::Literal>()) {
    if (const json::Array* array = lit->value.as_array()) return *array;
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  const auto* var = collection.get_if<Expression::Variable>();
  if (var == nullptr) {
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  const std::string& name = var->name;
  if (name == "flows") {
    items.reserve(graph.flow_count());
    for (const auto& [id, flow] : graph.flows()) items.push_back(flow_to_item(flow));
  } else if (name == "entities") {
    items.reserve(graph.entity_count());
    for (const auto& [id, entity] : graph.entities()) {
      items.push_back(entity_to_item(entity, graph));
    }
  } else if (name == "resources") {
    items.reserve(graph.resource_count());
    for (const auto& [id, resource] : graph.resources()) {
      items.push_back(resource_to_item(resource));
    }
  } else if (name == "instances") {
    items.reserve(graph.instance_count());
    for (const auto& [id, instance] : graph.instances()) {
      items.push_back(instance_to_item(instance));
    }
  } else if (name == "relations") {
    items.reserve(graph.relation_count());
    for (const auto& [id, relation] : graph.relations()) {
      items.push_back(relation_to_item(relation, graph));
    }
  } else {
    return std::unexpected(engine_error(EngineErrorKind::UnknownCollection, name));
  }
  return items;
}

}  // namespace tev::policy
