#include "json/value_size.h"

#include <vector>

namespace tev::json {
namespace {

// What a value adds at `level`, besides what its items and members add.
std::uint64_t own(const Value& value, std::uint64_t level) {
  const std::uint64_t weight = kValueWeight + kLevelWeight * level;
  return value.is_string() ? weight + value.get_string().size() : weight;
}

}  // namespace

std::uint64_t value_size(const Value& value, std::uint64_t limit) {
  // A container being counted: its place in the items or members still to count.
  struct Open {
    const Value* container;
    std::size_t next = 0;                 // arrays
    Object::const_iterator member = {};   // objects
  };
  std::uint64_t total = own(value, 0);
  if (total > limit || !(value.is_array() || value.is_object())) return total;
  std::vector<Open> open;
  open.push_back({&value, 0, value.is_object() ? value.get_object().begin() : Object::const_iterator{}});
  while (!open.empty()) {
    Open& top = open.back();
    const Value* item = nullptr;
    std::uint64_t key = 0;
    if (top.container->is_array()) {
      const Array& items = top.container->get_array();
      if (top.next < items.size()) item = &items[top.next++];
    } else if (top.member != top.container->get_object().end()) {
      key = top.member->first.size();
      item = &top.member->second;
      ++top.member;
    }
    if (item == nullptr) {
      open.pop_back();
      continue;
    }
    // Sizes held in memory are far below 2^64: no sum here can overflow.
    total += key + own(*item, open.size());
    if (total > limit) return total;
    if (item->is_array() && !item->get_array().empty()) {
      open.push_back({item, 0, {}});
    } else if (item->is_object() && !item->get_object().empty()) {
      open.push_back({item, 0, item->get_object().begin()});
    }
  }
  return total;
}

}  // namespace tev::json
