#pragma once

// OrderedMap: a map that remembers the order in which keys were first inserted.
//
// Entries live in one vector in insertion order; a hash index maps each key to its position.
// Lookups and membership tests are one hash probe, inserts append, and every iteration walks
// the vector, so listings and first-match searches are deterministic and never depend on the
// hash table's layout. There is no erase: nothing in the model removes an element, and an
// append-only vector keeps every stored position valid.
//
// Copying an OrderedMap copies every entry (a deep copy; copies share nothing).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tev::model {

namespace detail {
// Lets a std::string-keyed map be probed with a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

template <class K>
struct IndexTraits {
  using Hash = std::hash<K>;
  using Equal = std::equal_to<K>;
};

template <>
struct IndexTraits<std::string> {
  using Hash = StringHash;
  using Equal = std::equal_to<>;
};
}  // namespace detail

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  // Appends (key, value) unless the key is present; returns whether it was inserted. A
  // refused value is dropped and the map is unchanged.
  bool insert(K key, V value) {
    auto [slot, fresh] = index_.try_emplace(key, entries_.size());
    if (!fresh) return false;
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }

  // Inserts the key at the end, or replaces the value of a present key in its place.
  void insert_or_assign(K key, V value) {
    auto [slot, fresh] = index_.try_emplace(key, entries_.size());
    if (fresh) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[slot->second].second = std::move(value);
    }
  }

  template <class Q>
  const V* find(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  // Mutable access to one stored value; the key cannot change through it.
  template <class Q>
  V* find_mut(const Q& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  template <class Q>
  bool contains(const Q& key) const {
    return index_.find(key) != index_.end();
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

  // Entries as (key, value) pairs, in insertion order.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const value_type& at_position(std::size_t i) const { return entries_[i]; }

  // Same keys, same values, same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, typename detail::IndexTraits<K>::Hash,
                     typename detail::IndexTraits<K>::Equal>
      index_;
};

}  // namespace tev::model
