#pragma once

// OrderedMap: a map that remembers the order in which keys were first inserted.
//
// Entries live in one vector in insertion order; a hash index (PositionIndex) maps each key to
// its position without keeping a second copy of the key, once the map holds more than a few.
// Lookups and membership tests are one hash probe (or a scan of those few keys), inserts
// append, and every iteration walks
// the vector, so listings and first-match searches are deterministic and never depend on the
// hash table's layout. There is no erase: nothing in the model removes an element, and an
// append-only vector keeps every stored position valid.
//
// Copying an OrderedMap copies every entry (a deep copy; copies share nothing).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "concept_id/concept_id.h"
#include "model/position_index.h"
#include "model/seeded_hash.h"

namespace tev::model {

namespace detail {
template <class K>
struct IndexTraits {
  using Hash = std::hash<K>;
  using Equal = std::equal_to<K>;
};

// Strings may be probed with a std::string_view without building a string.
template <>
struct IndexTraits<std::string> {
  using Hash = SeededStringHash;
  using Equal = std::equal_to<>;
};

template <>
struct IndexTraits<ConceptId> {
  using Hash = SeededIdHash;
  using Equal = std::equal_to<ConceptId>;
};
}  // namespace detail

template <class K, class V>
class OrderedMap {
  using Hash = typename detail::IndexTraits<K>::Hash;
  using Equal = typename detail::IndexTraits<K>::Equal;

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  // Appends (key, value) unless the key is present; returns whether it was inserted. A
  // refused value is dropped and the map is unchanged.
  bool insert(K key, V value) {
    std::size_t hash = 0;
    if (locate(key, hash)) return false;
    append(std::move(key), std::move(value), hash);
    return true;
  }

  // Inserts the key at the end, or replaces the value of a present key in its place.
  void insert_or_assign(K key, V value) {
    std::size_t hash = 0;
    if (auto pos = locate(key, hash)) {
      entries_[*pos].second = std::move(value);
      return;
    }
    append(std::move(key), std::move(value), hash);
  }

  template <class Q>
  const V* find(const Q& key) const {
    std::size_t hash = 0;
    auto pos = locate(key, hash);
    return pos ? &entries_[*pos].second : nullptr;
  }

  // Mutable access to one stored value; the key cannot change through it.
  template <class Q>
  V* find_mut(const Q& key) {
    std::size_t hash = 0;
    auto pos = locate(key, hash);
    return pos ? &entries_[*pos].second : nullptr;
  }

  // The key's position in the insertion order, or nothing.
  template <class Q>
  std::optional<std::size_t> position_of(const Q& key) const {
    std::size_t hash = 0;
    return locate(key, hash);
  }

  template <class Q>
  bool contains(const Q& key) const {
    std::size_t hash = 0;
    return locate(key, hash).has_value();
  }

  // Starts loading the index slot a lookup of `key` begins at (see PositionIndex::prefetch).
  template <class Q>
  void prefetch(const Q& key) const noexcept {
    if (indexed()) index_.prefetch(Hash{}(key));
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n > kScanned) index_.reserve(n);
  }

  // Entries as (key, value) pairs, in insertion order.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  // The entry at a position of the insertion order (0 is the first inserted).
  const value_type& at_position(std::size_t i) const { return entries_[i]; }

  // Same keys, same values, same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  // Maps this small (most attribute and field maps) are searched by scanning their keys: they
  // allocate no index, and comparing a few keys costs no more than hashing one.
  static constexpr std::size_t kScanned = 8;

  bool indexed() const noexcept { return entries_.size() > kScanned; }

  // The key's position, or nothing; `hash` receives the key's hash when the map is indexed.
  template <class Q>
  std::optional<std::size_t> locate(const Q& key, std::size_t& hash) const {
    if (!indexed()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (Equal{}(entries_[i].first, key)) return i;
      }
      return std::nullopt;
    }
    hash = Hash{}(key);
    return index_.find(hash, [&](std::size_t pos) { return Equal{}(entries_[pos].first, key); });
  }

  // Appends a key that is absent; `hash` is what locate gave for it.
  void append(K key, V value, std::size_t hash) {
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() == kScanned + 1) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(Hash{}(entries_[i].first), i);
    } else if (indexed()) {
      index_.insert(hash, entries_.size() - 1);
    }
  }

  std::vector<value_type> entries_;
  PositionIndex index_;
};

}  // namespace tev::model
