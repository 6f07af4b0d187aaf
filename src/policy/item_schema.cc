/*
 * Describes each graph collection as a compile-time table. The table gives the collection's fixed
 * keys, each with function pointers that read one member from a type-erased record pointer, and
 * ways to count records, reach one by position and get its attributes. schema_by_source indexes
 * those tables by ItemSource, so a lookup by source is one array read, while schema_of_collection
 * scans them by collection name. build_item turns a record into its item: the fixed keys in table
 * order, leaving out those whose reader gives nothing, then the record's attributes under the
 * names still free.
 */
#include "policy/item_schema.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tev::policy {

namespace {

// The record must really be an R; each schema's readers are instantiated for the record type of
// its own collection, so pairing a record with the wrong schema misreads memory.
template <class R>
const R& as(const void* record) {
  return *static_cast<const R*>(record);
}

// The buffer must hold at least 36 characters, and the returned view points into it, so it is only
// usable while the buffer lives.
std::string_view id_text(const ConceptId& id, char* buffer) {
  id.uuid().write_hyphenated(buffer);
  return {buffer, 36};
}

// A key read from one member of the record: an id, a text, or anything with to_json.
template <class R, auto Member>
std::optional<json::Value> id_value(const void* record, const graph::Graph&) {
  return json::Value((as<R>(record).*Member).to_string());
}
template <class R, auto Member>
std::string_view id_member_text(const void* record, char* id_buffer) {
  return id_text(as<R>(record).*Member, id_buffer);
}
template <class R, auto Member>
std::optional<json::Value> text_value(const void* record, const graph::Graph&) {
  return json::Value(as<R>(record).*Member);
}
template <class R, auto Member>
std::string_view text_member_text(const void* record, char*) {
  return as<R>(record).*Member;
}

// An id key pairs the JSON reader with a text reader, so a view can compare an id without building
// a JSON value; its number reader stays null.
template <class R, auto Member>
constexpr FixedKey id_key(std::string_view name) {
  return {name, &id_value<R, Member>, &id_member_text<R, Member>};
}
template <class R, auto Member>
constexpr FixedKey text_key(std::string_view name) {
  return {name, &text_value<R, Member>, &text_member_text<R, Member>};
}

template <class R>
const model::Attributes* attributes_of(const void* record) {
  return &as<R>(record).attributes;
}

std::optional<json::Value> role_name(const graph::Graph& graph, const ConceptId& id) {
  if (const model::Role* role = graph.roles().find(id)) return json::Value(role->name);
  return std::nullopt;
}

using model::Entity;
using model::Flow;
using model::Relation;
using model::Resource;
using model::ResourceInstance;

// The quantity key has no text reader but a number reader, and both that and its JSON reader
// return to_double, so a number read equals the item's value.
constexpr std::array kFlowKeys{
    id_key<Flow, &Flow::id>("id"),
    id_key<Flow, &Flow::from_id>("from_entity"),
    id_key<Flow, &Flow::to_id>("to_entity"),
    id_key<Flow, &Flow::resource_id>("resource"),
    FixedKey{"quantity",
             [](const void* r, const graph::Graph&) -> std::optional<json::Value> {
               return json::Value(as<Flow>(r).quantity.to_double());
             },
             nullptr, [](const void* r) { return as<Flow>(r).quantity.to_double(); }},
};

constexpr std::array kEntityKeys{
    id_key<Entity, &Entity::id>("id"),
    text_key<Entity, &Entity::name>("name"),
    text_key<Entity, &Entity::namespace_>("namespace"),
    FixedKey{"roles", [](const void* r, const graph::Graph& graph) -> std::optional<json::Value> {
               std::vector<std::string> roles = graph.entity_role_names(as<Entity>(r).id);
               // An entity without roles leaves the key out, so an attribute named "roles" may
               // take its place in the item.
               if (roles.empty()) return std::nullopt;
               json::Array names;
               names.reserve(roles.size());
               for (std::string& role : roles) names.emplace_back(std::move(role));
               return json::Value(std::move(names));
             }},
};

constexpr std::array kResourceKeys{
    id_key<Resource, &Resource::id>("id"),
    text_key<Resource, &Resource::name>("name"),
    text_key<Resource, &Resource::namespace_>("namespace"),
    FixedKey{"unit", [](const void* r, const graph::Graph&) -> std::optional<json::Value> {
               return as<Resource>(r).unit.to_json();
             }},
};

constexpr std::array kInstanceKeys{
    id_key<ResourceInstance, &ResourceInstance::id>("id"),
    id_key<ResourceInstance, &ResourceInstance::entity_id>("entity"),
    id_key<ResourceInstance, &ResourceInstance::resource_id>("resource"),
};

constexpr std::array kRelationKeys{
    id_key<Relation, &Relation::id>("id"),
    text_key<Relation, &Relation::name>("name"),
    text_key<Relation, &Relation::predicate>("predicate"),
    FixedKey{"subject_role", [](const void* r, const graph::Graph& graph) {
               // role_name gives nothing when the graph's roles do not hold the id, so the key is
               // then omitted.
               return role_name(graph, as<Relation>(r).subject_role_id);
             }},
    FixedKey{"object_role", [](const void* r, const graph::Graph& graph) {
               return role_name(graph, as<Relation>(r).object_role_id);
             }},
    FixedKey{"via", [](const void* r, const graph::Graph&) -> std::optional<json::Value> {
               const auto& via = as<Relation>(r).via_flow_id;
               // A relation without a via flow omits the key instead of showing null.
               if (!via) return std::nullopt;
               return json::Value(via->to_string());
             }},
};

// A collection of the graph: its size and its record at a position, read from the graph's map.
template <auto Map>
std::size_t count_of(const graph::Graph& graph) {
  // Map is a member function of Graph returning a collection; the same parameter serves count_of
  // and record_at, so both read one collection.
  return (graph.*Map)().size();
}
template <auto Map>
const void* record_at(const graph::Graph& graph, std::size_t position) {
  // The position must be below count_of for the same collection; the pointer is to the stored
  // record, not a copy.
  return &(graph.*Map)().at_position(position).second;
}

using graph::Graph;

// Each of the five graph sources gets one schema; Value and Group get none. Relations have no
// attributes, so their reader returns null and build_item adds only fixed keys.
constexpr std::array<ItemSchema, 5> kSchemas{{
    {ItemSource::Flow, "flows", kFlowKeys, &count_of<&Graph::flows>, &record_at<&Graph::flows>,
     &attributes_of<Flow>},
    {ItemSource::Entity, "entities", kEntityKeys, &count_of<&Graph::entities>,
     &record_at<&Graph::entities>, &attributes_of<Entity>},
    {ItemSource::Resource, "resources", kResourceKeys, &count_of<&Graph::resources>,
     &record_at<&Graph::resources>, &attributes_of<Resource>},
    {ItemSource::Instance, "instances", kInstanceKeys, &count_of<&Graph::instances>,
     &record_at<&Graph::instances>, &attributes_of<ResourceInstance>},
    {ItemSource::Relation, "relations", kRelationKeys, &count_of<&Graph::relations>,
     &record_at<&Graph::relations>, [](const void*) -> const model::Attributes* { return nullptr; }},
}};

}  // namespace

// Slots not filled by kSchemas, Value and Group, stay null from the value-initialized table;
// Flow's slot is the address of the first schema.
constexpr std::array<const ItemSchema*, kItemSources> detail::schema_by_source = [] {
  std::array<const ItemSchema*, kItemSources> table{};
  for (const ItemSchema& schema : kSchemas) table[static_cast<std::size_t>(schema.source)] = &schema;
  return table;
}();

// A linear scan over the five schemas, comparing exact names; any other name gives null.
const ItemSchema* schema_of_collection(std::string_view name) {
  for (const ItemSchema& schema : kSchemas)
    if (schema.collection == name) return &schema;
  return nullptr;
}

json::Value build_item(const ItemSchema& schema, const void* record, const graph::Graph& graph) {
  json::Object o;
  for (const FixedKey& key : schema.keys)
    if (std::optional<json::Value> v = key.value(record, graph)) o.emplace(key.name, *std::move(v));
  // Attributes under the keys still free: emplace keeps a fixed key.
  if (const model::Attributes* attributes = schema.attributes(record))
    for (const auto& [key, value] : *attributes) o.emplace(key, value);
  // An item with no fixed keys present and no attributes is an empty object.
  return json::Value(std::move(o));
}

}  // namespace tev::policy
