#pragma once
// Items of a collection read where they are stored. A quantifier over the graph's flows does not
// need each flow as a JSON object: a body that reads `f.quantity` needs one number. A view answers
// member reads from the stored record and builds the item's JSON object only when an expression
// needs the whole item. Every answer equals what the item's JSON object (item_schema.h) holds under
// the same key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "policy/item_schema.h"
#include "support/same_text.h"

namespace tev::policy {

// A member name resolved once against the fixed keys of every graph record, so reading it per item
// costs no text comparison.
class ItemKey {
 public:
  explicit ItemKey(std::string name);
  const std::string& name() const { return name_; }
  // The fixed key of the source's items this name reads, or null: an attribute.
  const FixedKey* fixed_key(ItemSource source) const {
    return fixed_[static_cast<std::size_t>(source)];
  }

 private:
  std::string name_;
  std::array<const FixedKey*, kItemSources> fixed_{};
};

class ItemView;

// The members of one group of a group-by. A condition that only counts its group never needs them
// listed, so a grouping may list them on first need.
class ItemGroup {
 public:
  virtual std::size_t size() const = 0;
  virtual std::span<const ItemView> members() const = 0;

 protected:
  ~ItemGroup() = default;
};

class ItemView {
 public:
  ItemView() = default;
  ItemView(ItemSource source, const void* record) : source_(source), record_(record) {}
  // A group, which must outlive this view.
  explicit ItemView(const ItemGroup* group) : source_(ItemSource::Group), record_(group) {}

  ItemSource source() const { return source_; }
  // The group of a group view; nullptr for any other view.
  const ItemGroup* group() const {
    return source_ == ItemSource::Group ? static_cast<const ItemGroup*>(record_) : nullptr;
  }

  // The member under `key`, null when the item has none. When the member is stored as is (an
  // attribute, a member of a JSON item) `*stored` points to it and the return value is null;
  // otherwise the member is built and returned.
  json::Value member(const ItemKey& key, const graph::Graph& graph,
                     const json::Value** stored) const;
  // The member under `key` where it is stored, or built into `scratch`; null when the item has no
  // such key at all (a key that holds null gives that null). Tells a missing key from a null one,
  // which member() does not.
  const json::Value* find(const ItemKey& key, const graph::Graph& graph,
                          std::optional<json::Value>& scratch) const;
  // The member under `key` when the item holds it as JSON as it is (an attribute, a member of a JSON
  // item): true, with `*found` pointing to it, or null when the item has no such member. False when
  // the item builds the member from the record's fields; member() builds it.
  bool stored_member(const ItemKey& key, const json::Value** found) const;
  // The member under `key` when the record stores it as a number the item shows as a JSON float (a
  // flow's quantity): the double, read without building a value.
  bool number_member(const ItemKey& key, double* out) const {
    const FixedKey* fixed = key.fixed_key(source_);
    if (fixed == nullptr || fixed->number == nullptr) return false;
    *out = fixed->number(record_);
    return true;
  }
  // The member under `key` when the record stores it as text the item shows as a JSON string (a
  // name, an id): the text, read without building a value. An id is written into `id_buffer`
  // (36 characters), which the text then points into.
  bool text_member(const ItemKey& key, std::string_view* out, char* id_buffer) const {
    // An attribute or a JSON item's member is never text read from a record's field.
    const FixedKey* fixed = key.fixed_key(source_);
    if (fixed == nullptr || fixed->text == nullptr) return false;
    *out = fixed->text(record_, id_buffer);
    return true;
  }
  // The whole item as JSON, exactly as the collection's item builder writes it; `*stored` as for
  // member().
  json::Value whole(const graph::Graph& graph, const json::Value** stored) const;

 private:
  ItemSource source_ = ItemSource::Value;
  const void* record_ = nullptr;
};

// The source of a graph collection name ("flows", "entities", ...), or Value for any other name.
inline ItemSource source_of_collection(std::string_view name) {
  const ItemSchema* schema = schema_of_collection(name);
  return schema != nullptr ? schema->source : ItemSource::Value;
}

// How many items the graph collection `source` has.
inline std::size_t graph_item_count(ItemSource source, const graph::Graph& graph) {
  const ItemSchema* schema = schema_of(source);
  return schema != nullptr ? schema->count(graph) : 0;
}

// The item at `position` of the graph collection `source`, which has more items than that.
inline ItemView graph_item_at(ItemSource source, const graph::Graph& graph, std::size_t position) {
  const ItemSchema* schema = schema_of(source);
  return schema != nullptr ? ItemView(source, schema->at(graph, position)) : ItemView();
}

// Asks for the cache lines of `size` bytes at `p`, which may straddle two lines.
inline void prefetch_span(const void* p, std::size_t size) {
  __builtin_prefetch(p);
  __builtin_prefetch(static_cast<const char*>(p) + size - 1);
}

// An attribute of a record, or null (an item shows a fixed member over an attribute of the same
// name, so fixed names never come here). Records hold a handful of attributes: a scan of the entries
// touches less memory than hashing the key and probing the index, and member names are short
// enough that comparing them in place, a word at a time, beats a call to compare memory.
inline const json::Value* find_attribute(const model::Attributes& attributes,
                                         std::string_view key) {
  if (attributes.size() > 8) return attributes.find(key);
  for (const auto& [name, value] : attributes) {
    if (support::same_text(name, key)) return &value;
  }
  return nullptr;
}

// Inline: quantifier bodies read an attribute per item.
[[gnu::always_inline]] inline bool ItemView::stored_member(const ItemKey& key, const json::Value** found) const {
  *found = nullptr;
  if (source_ == ItemSource::Value) {
    *found = static_cast<const json::Value*>(record_)->find(key.name());
    return true;
  }
  if (key.fixed_key(source_) != nullptr) return false;
  const ItemSchema* schema = schema_of(source_);
  // A group has no members, and a record without attributes answers null to any other name.
  if (schema == nullptr) return true;
  if (const model::Attributes* attributes = schema->attributes(record_))
    *found = find_attribute(*attributes, key.name());
  return true;
}

namespace detail {

// Calls `visit(record)` for each record of the graph collection `source` in the graph's order;
// stops early when `visit` returns false.
template <class Visit>
bool for_each_record(ItemSource source, const graph::Graph& graph, Visit&& visit) {
  auto each = [&](const auto& map) {
    // Records are a few cache lines each, their attributes elsewhere on the heap: asking for a
    // record some places ahead, and for its attributes once the record is near, hides the wait.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = map.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n) {
        const auto& far = map.at_position(i + 2 * kAhead).second;
        __builtin_prefetch(&far);
        if constexpr (requires { far.attributes; }) prefetch_span(&far.attributes, 16);
      }
      if constexpr (requires { map.at_position(0).second.attributes; }) {
        if (i + kAhead < n) {
          const auto& attributes = map.at_position(i + kAhead).second.attributes;
          if (attributes.size() != 0) prefetch_span(&*attributes.begin(), sizeof *attributes.begin());
        }
      }
      if (!visit(map.at_position(i).second)) return false;
    }
    return true;
  };
  switch (source) {
    case ItemSource::Flow:
      return each(graph.flows());
    case ItemSource::Entity:
      return each(graph.entities());
    case ItemSource::Resource:
      return each(graph.resources());
    case ItemSource::Instance:
      return each(graph.instances());
    case ItemSource::Relation:
      return each(graph.relations());
    case ItemSource::Value:
    case ItemSource::Group:
      break;
  }
  return true;
}

}  // namespace detail

// Calls `visit(view)` for each item of the graph collection `source` in insertion order (the
// order the graph keeps them in); stops early when `visit` returns false.
template <class Visit>
bool for_each_graph_item(ItemSource source, const graph::Graph& graph, Visit&& visit) {
  return detail::for_each_record(source, graph, [&](const auto& record) {
    return visit(ItemView(source, &record));
  });
}

// The same, with the item's attribute under `key` (which names no fixed member of the source):
// `visit(view, attribute)`, the attribute null when the item has none.
template <class Visit>
bool for_each_graph_attribute(ItemSource source, const graph::Graph& graph, std::string_view key,
                              Visit&& visit) {
  return detail::for_each_record(source, graph, [&](const auto& record) {
    const json::Value* attribute = nullptr;
    if constexpr (requires { record.attributes; }) attribute = find_attribute(record.attributes, key);
    return visit(ItemView(source, &record), attribute);
  });
}

}  // namespace tev::policy
