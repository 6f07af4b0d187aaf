#pragma once
// OrderedRegistry: entries keyed by exact text (byte for byte). Iteration follows the first
// insertion of each key; putting a present key replaces its value in place.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tev::authority {

template <class V>
class OrderedRegistry {
 public:
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  void put(std::string key, V value) {
    auto [it, fresh] = index_.try_emplace(key, entries_.size());
    if (fresh) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  // The key's place in iteration order, or npos: for state kept beside the entries.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t index_of(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }
  const V& at(std::size_t index) const { return entries_[index].second; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<value_type> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace tev::authority
