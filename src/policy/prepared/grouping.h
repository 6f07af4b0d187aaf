#pragma once
// The groups of a group-by: items sorted by the text of their keys.

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/graph.h"
#include "json/value.h"
#include "json/writer.h"
#include "policy/item_view.h"

namespace tev::policy::prepared {

// A group key's text: a string as it is, any other scalar as JSON writes it. `buffer` holds the
// text when it is not the string itself.
inline std::string_view key_text(const json::Value& v, std::string& buffer) {
  char digits[24];
  switch (v.kind()) {
    case json::Kind::String:
      return v.get_string();
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return v.get_bool() ? "true" : "false";
    case json::Kind::U64:
    case json::Kind::I64: {
      const auto end = v.is_u64() ? std::to_chars(digits, digits + sizeof digits, v.get_u64())
                                  : std::to_chars(digits, digits + sizeof digits, v.get_i64());
      buffer.assign(digits, end.ptr);
      return buffer;
    }
    default:
      buffer = json::to_string(v);  // floats
      return buffer;
  }
}

// Items sorted into groups by key text, in order of first appearance so that the outcome never
// depends on a hash seed. Each item's group is noted as it comes; the members are listed by group
// only when a condition first reads them. Keys are found by a scan while there are few groups, a
// hash table once there are many.
class Grouping {
 public:
  Grouping() = default;
  Grouping(const Grouping&) = delete;  // groups point back to it
  Grouping& operator=(const Grouping&) = delete;

  // Every item of the graph collection `source` comes in the graph's order: a member is known
  // by its position, so only its group is noted.
  void by_position(ItemSource source, const graph::Graph& graph) {
    source_ = source;
    graph_ = &graph;
  }
  void reserve(std::size_t items) {
    if (graph_ == nullptr) grouped_.reserve(items);
    group_of_.reserve(items);
  }
  void add(const ItemView& item, const json::Value& key) {
    std::uint32_t g = 0;
    // Small whole numbers, the usual keys (tiers, levels, codes), find their group without
    // writing their text.
    if (key.is_u64() && key.get_u64() < kSmall) {
      std::uint32_t& slot = small_[key.get_u64()];
      if (slot == 0) slot = of_text(key_text(key, buffer_)) + 1;
      g = slot - 1;
    } else {
      g = of_text(key_text(key, buffer_));
    }
    note(item, g);
  }
  // The same for a string key.
  void add_text(const ItemView& item, std::string_view key) { note(item, of_text(key)); }
  std::size_t size() const { return groups_.size(); }
  const ItemGroup* group(std::size_t i) const { return &groups_[i]; }

 private:
  void note(const ItemView& item, std::uint32_t g) {
    ++groups_[g].count;
    if (graph_ == nullptr) grouped_.push_back(item);
    group_of_.push_back(g);
  }

  struct Group final : ItemGroup {
    Group(const Grouping* owner, std::uint32_t index) : owner(owner), index(index) {}
    std::size_t size() const override { return count; }
    std::span<const ItemView> members() const override { return owner->members(index); }
    const Grouping* owner;
    std::uint32_t index;
    std::size_t count = 0;
    std::size_t start = 0;  // of the members in `listed_`
  };

  std::span<const ItemView> members(std::uint32_t g) const {
    if (listed_.size() != group_of_.size()) {
      std::vector<std::size_t> next;
      next.reserve(groups_.size());
      std::size_t start = 0;
      for (Group& group : groups_) {
        group.start = start;
        next.push_back(start);
        start += group.count;
      }
      listed_.resize(group_of_.size());
      for (std::size_t i = 0; i < group_of_.size(); ++i) {
        listed_[next[group_of_[i]]++] =
            graph_ != nullptr ? graph_item_at(source_, *graph_, i) : grouped_[i];
      }
    }
    return {listed_.data() + groups_[g].start, groups_[g].count};
  }

  std::uint32_t of_text(std::string_view text) {
    if (index_.empty()) {
      for (std::size_t i = 0; i < texts_.size(); ++i) {
        const std::string& t = texts_[i];
        if (t.size() == text.size() && (t.empty() || t[0] == text[0]) && t == text) {
          return static_cast<std::uint32_t>(i);
        }
      }
    } else if (auto found = index_.find(std::string(text)); found != index_.end()) {
      return found->second;
    }
    const auto g = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    groups_.emplace_back(this, g);
    if (!index_.empty() || texts_.size() > kScanned) {
      if (index_.empty()) {
        for (std::uint32_t i = 0; i < texts_.size(); ++i) index_.emplace(texts_[i], i);
      } else {
        index_.emplace(texts_.back(), g);
      }
    }
    return g;
  }

  static constexpr std::size_t kScanned = 16;
  static constexpr std::uint64_t kSmall = 64;
  std::array<std::uint32_t, kSmall> small_{};  // group + 1 of each small key, 0: not met yet
  std::string buffer_;
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> index_;
  mutable std::vector<Group> groups_;
  ItemSource source_ = ItemSource::Value;
  const graph::Graph* graph_ = nullptr;    // when members are known by position
  std::vector<ItemView> grouped_;          // the grouped items in order, unless by position
  std::vector<std::uint32_t> group_of_;   // the group of each
  mutable std::vector<ItemView> listed_;  // the items by group, once listed
};

}  // namespace tev::policy::prepared
