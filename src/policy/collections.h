#pragma once
// The collections a quantifier or aggregation ranges over: each graph element becomes a JSON
// object (an item), built afresh, in the graph's insertion order.

#include <expected>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "policy/engine_error.h"
#include "policy/expression.h"

namespace tev::policy {

// The items of a collection expression: a Variable naming "flows", "entities", "resources",
// "instances" (resource instances) or "relations", or a Literal array (its elements). Only the
// outermost node is looked at.
std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph);

// Items of single elements. Fixed keys first; an attribute whose key is taken is left out.
// {"id", "from_entity", "to_entity", "resource", "quantity" (a JSON float), attributes...}
json::Value flow_to_item(const model::Flow& flow);
// {"id", "name", "namespace", "roles" (only when the entity has any), attributes...}
json::Value entity_to_item(const model::Entity& entity, const graph::Graph& graph);
// {"id", "name", "namespace", "unit" (Unit::to_json), attributes...}
json::Value resource_to_item(const model::Resource& resource);
// {"id", "entity", "resource", attributes...}
json::Value instance_to_item(const model::ResourceInstance& instance);
// {"id", "name", "predicate", "subject_role"/"object_role" (role names, when the graph knows
// the role), "via" (when the relation names a flow)}; relations carry no attributes.
json::Value relation_to_item(const model::Relation& relation, const graph::Graph& graph);

}  // namespace tev::policy
