/*
 * Keeps elements of one kind findable by (namespace, name) for the lowering. entries_ holds the
 * records in insertion order, by_name_ maps each name's hash to that name's first entry, and
 * exact_ indexes (namespace, name) pairs only once a name turns up in a second namespace. Entries
 * sharing a name are chained through next_same_name, and the head keeps the chain's tail in
 * last_same_name so that appending is constant time. resolve_reference turns one look_up into the
 * exact id, the lone id of that name elsewhere, or an ambiguity error.
 */
#include "parser/name_index.h"

#include <algorithm>
#include <utility>

#include "model/seeded_hash.h"

namespace tev::parser {

namespace {
// Both views key on this one hash, so a name must hash the same at insert and at look-up.
std::size_t text_hash(std::string_view text) { return model::seeded_hash(text.data(), text.size()); }
}  // namespace

void NameIndex::reserve(std::size_t n) {
  entries_.reserve(n);
  by_name_.reserve(n);
}

std::optional<std::size_t> NameIndex::exact_position(std::string_view namespace_,
                                                     std::string_view name,
                                                     std::size_t name_hash) const {
  // exact_ holds only names present in two or more namespaces, so this finds nothing for a
  // single-namespace name; callers check the head's next_same_name first. Hash collisions are
  // settled by comparing both texts.
  return exact_.find(exact_hash(text_hash(namespace_), name_hash), [&](std::size_t pos) {
    return entries_[pos].name == name && entries_[pos].namespace_ == namespace_;
  });
}

std::optional<std::size_t> NameIndex::first_position(std::string_view name,
                                                     std::size_t name_hash) const {
  // by_name_ keeps only each name's first entry; the text comparison rules out other names with
  // the same hash.
  return by_name_.find(name_hash, [&](std::size_t pos) { return entries_[pos].name == name; });
}

bool NameIndex::insert(std::string_view namespace_, std::string_view name, ConceptId id) {
  const std::size_t name_hash = text_hash(name);
  // The index the new entry will take; chain links are 32-bit positions, not pointers.
  const auto pos = static_cast<std::uint32_t>(entries_.size());
  const auto first = first_position(name, name_hash);
  if (!first) {
    entries_.push_back(Entry{namespace_, name, id});
    entries_[pos].last_same_name = pos;
    by_name_.insert(name_hash, pos);
    return true;
  }
  Entry& head = entries_[*first];
  // No successor means the name held one namespace so far. If that namespace matches, the pair is
  // a duplicate. Otherwise the head enters exact_ now, e.g. "Order" in "sales" then "Order" in
  // "ops": the sales head and the new ops entry both go into exact_.
  if (head.next_same_name == kNone) {
    // The name's second namespace: from now on the name needs the exact index.
    if (head.namespace_ == namespace_) return false;
    exact_.insert(exact_hash(text_hash(head.namespace_), name_hash), *first);
  } else if (exact_position(namespace_, name, name_hash)) {
    return false;
  }
  exact_.insert(exact_hash(text_hash(namespace_), name_hash), pos);
  // The links are written before push_back because push_back may reallocate entries_ and leave
  // `head` dangling.
  entries_[head.last_same_name].next_same_name = pos;
  head.last_same_name = pos;
  entries_.push_back(Entry{namespace_, name, id});  // `head` is not used past this point
  return true;
}

void NameIndex::prefetch(std::string_view name) const noexcept { by_name_.prefetch(text_hash(name)); }

const ConceptId* NameIndex::find(std::string_view namespace_, std::string_view name) const {
  return look_up(namespace_, name).exact;
}

NameIndex::Found NameIndex::look_up(std::string_view namespace_, std::string_view name) const {
  const std::size_t name_hash = text_hash(name);
  Found found;
  // One hash of the name serves both the by_name_ probe and any exact_ probe.
  const auto first = first_position(name, name_hash);
  if (!first) return found;
  const Entry& head = entries_[*first];
  if (head.next_same_name == kNone) {
    if (head.namespace_ == namespace_) {
      found.exact = &head.id;
    } else {
      found.first_with_name = &head;
    }
  } else if (auto pos = exact_position(namespace_, name, name_hash)) {
    found.exact = &entries_[*pos].id;
  } else {
    found.first_with_name = &head;
  }
  return found;
}

std::expected<std::optional<ConceptId>, ParseError> resolve_reference(const NameIndex& index,
                                                                      std::string_view name,
                                                                      std::string_view namespace_) {
  const NameIndex::Found found = index.look_up(namespace_, name);
  // An exact match wins even when other namespaces hold the same name.
  if (found.exact != nullptr) return *found.exact;
  const NameIndex::Entry* first = found.first_with_name;
  // An unknown name is not an error here; callers report it, e.g. through undefined_entity_error.
  if (first == nullptr) return std::optional<ConceptId>{};
  // A single entry elsewhere resolves from any namespace.
  if (index.next_with_name(*first) == nullptr) return first->id;
  // Example: "Order" in "sales" and "ops", looked up from "hr", gives "Ambiguous reference 'Order'
  // found in namespaces: ops, sales".
  std::vector<std::string_view> spaces;
  for (const auto* e = first; e != nullptr; e = index.next_with_name(*e)) spaces.push_back(e->namespace_);
  std::sort(spaces.begin(), spaces.end());  // string_view compares as unsigned bytes
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
  std::string text = "Ambiguous reference '" + std::string(name) + "' found in namespaces: ";
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    if (i != 0) text += ", ";
    text += spaces[i];
  }
  return std::unexpected(ParseError{ValidationError{std::move(text)}});
}

// Both builders put the name at 0:0, since the lowering has no source positions.
ParseError undefined_entity_error(std::string name) { return UndefinedEntity{std::move(name), 0, 0}; }
ParseError undefined_resource_error(std::string name) {
  return UndefinedResource{std::move(name), 0, 0};
}

}  // namespace tev::parser
