#pragma once
// The collections a quantifier or aggregation ranges over: each graph element becomes a JSON
// object (an item, as item_schema.h describes it), built afresh, in the graph's insertion order.

#include <expected>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"

namespace tev::policy {

// The items of a collection expression: a Variable naming "flows", "entities", "resources",
// "instances" (resource instances) or "relations", or a Literal array (its elements). Only the
// outermost node is looked at.
std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph);

}  // namespace tev::policy
