/*
 * Turns a collection expression into its items: a literal array's elements are copied, while a
 * variable names an item schema whose count and per-index accessor drive one build_item call per
 * graph element, in index order.
 */
#include "policy/collections.h"

#include "policy/item_schema.h"

namespace tev::policy {

std::expected<std::vector<json::Value>, EngineError> collection_items(const Expression& collection,
                                                                      const graph::Graph& graph) {
  // A literal that is not an array fails with the same error as any other node that is neither
  // literal nor variable.
  if (const auto* lit = collection.get_if<Expression::Literal>()) {
    if (const json::Array* array = lit->value.as_array()) return *array;
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  const auto* var = collection.get_if<Expression::Variable>();
  if (var == nullptr) {
    return std::unexpected(engine_error(EngineErrorKind::CollectionNotVariableOrArray));
  }
  const ItemSchema* schema = schema_of_collection(var->name);
  if (schema == nullptr) return std::unexpected(engine_error(EngineErrorKind::UnknownCollection, var->name));
  std::vector<json::Value> items;
  const std::size_t n = schema->count(graph);
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.push_back(build_item(*schema, schema->at(graph, i), graph));
  return items;
}

}  // namespace tev::policy
