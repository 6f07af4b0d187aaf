/*
 * Resolves an ItemKey against every source's fixed keys once, and answers ItemView member and
 * whole-item reads. A member is looked up in stored JSON or attributes first, and built from the
 * record only for fixed keys. A whole item is the stored value itself, an array built over a
 * group's members, or a freshly built item.
 */
#include "policy/item_view.h"

#include <utility>

namespace tev::policy {

ItemKey::ItemKey(std::string name) : name_(std::move(name)) {
  // Value and Group have no schema, so their slots stay null and every name counts as non-fixed
  // for them.
  for (std::size_t s = 0; s < kItemSources; ++s) {
    if (const ItemSchema* schema = schema_of(static_cast<ItemSource>(s))) {
      for (const FixedKey& key : schema->keys)
        if (key.name == name_) fixed_[s] = &key;
    }
  }
}

json::Value ItemView::member(const ItemKey& key, const graph::Graph& graph,
                             const json::Value** stored) const {
  std::optional<json::Value> built;
  *stored = find(key, graph, built);
  // A non-empty scratch means find built the member, so it is returned by value and *stored
  // cleared; otherwise *stored keeps find's pointer, possibly null, and the return is JSON null.
  if (built) {
    *stored = nullptr;
    return *std::move(built);
  }
  return json::Value();
}

const json::Value* ItemView::find(const ItemKey& key, const graph::Graph& graph,
                                  std::optional<json::Value>& scratch) const {
  const json::Value* stored = nullptr;
  if (stored_member(key, &stored)) return stored;
  // A fixed key the item leaves out (an entity without roles) may be taken by an attribute.
  if (std::optional<json::Value> v = key.fixed_key(source_)->value(record_, graph)) {
    return &scratch.emplace(*std::move(v));
  }
  if (const model::Attributes* attributes = schema_of(source_)->attributes(record_))
    return find_attribute(*attributes, key.name());
  return nullptr;
}

json::Value ItemView::whole(const graph::Graph& graph, const json::Value** stored) const {
  *stored = nullptr;
  switch (source_) {
    case ItemSource::Value:
      *stored = static_cast<const json::Value*>(record_);
      return json::Value();
    case ItemSource::Group: {
      json::Array array;
      for (const ItemView& member : group()->members()) {
        const json::Value* kept = nullptr;
        json::Value built = member.whole(graph, &kept);
        // A stored member is copied into the array, a built one moved.
        array.push_back(kept != nullptr ? *kept : std::move(built));
      }
      return json::Value(std::move(array));
    }
    default:
      return build_item(*schema_of(source_), record_, graph);
  }
}

}  // namespace tev::policy
