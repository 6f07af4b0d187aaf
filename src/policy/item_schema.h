#pragma once
// What a graph element looks like to a policy: the one description of each graph collection
// ("flows", "entities", ...) that the item builders, the item views and member-name matching
// all read. An item is a JSON object of the collection's fixed keys, in the order given here,
// then the element's attributes under the keys still free.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"

namespace tev::policy {

// Which record a view reads: a JSON value (an element of an array literal), a graph element, or a
// group of items (what a group-by's condition sees: a JSON array of the members).
enum class ItemSource : std::uint8_t { Value, Flow, Entity, Resource, Instance, Relation, Group };
inline constexpr std::size_t kItemSources = 7;

// One fixed key of an item and how it is read from the record (a pointer to the collection's
// element type).
struct FixedKey {
  std::string_view name;
  // The member as the item shows it; nothing when the item leaves the key out (an entity
  // without roles, a relation whose role the graph does not know), so an attribute may take it.
  std::optional<json::Value> (*value)(const void* record, const graph::Graph& graph);
  // For a member the record stores as text (a name, an id): the text, with an id written into
  // `id_buffer` (36 characters), which the text then points into. Null for any other member.
  std::string_view (*text)(const void* record, char* id_buffer) = nullptr;
  // For a member the record stores as a number the item shows as a JSON float. Null otherwise.
  double (*number)(const void* record) = nullptr;
};

struct ItemSchema {
  ItemSource source;
  std::string_view collection;
  std::span<const FixedKey> keys;
  std::size_t (*count)(const graph::Graph& graph);
  // The record at `position` in the graph's order (which has more items than that).
  const void* (*at)(const graph::Graph& graph, std::size_t position);
  // The record's attributes; null for a record that carries none (a relation).
  const model::Attributes* (*attributes)(const void* record);
};

namespace detail {
extern const std::array<const ItemSchema*, kItemSources> schema_by_source;
}
// The schema of a graph source; null for Value and Group. Inline: views ask it per item.
inline const ItemSchema* schema_of(ItemSource source) {
  return detail::schema_by_source[static_cast<std::size_t>(source)];
}
// The schema of a graph collection name; null for any other name.
const ItemSchema* schema_of_collection(std::string_view name);

// The item of one record, built afresh.
json::Value build_item(const ItemSchema& schema, const void* record, const graph::Graph& graph);

}  // namespace tev::policy
