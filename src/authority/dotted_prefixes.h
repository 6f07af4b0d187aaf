#pragma once
// DottedPrefixes: a fixed set of dotted names (segments joined by "."), asked which of them a
// path lies under. A name lies over a path when the path is the name, or the name followed by
// "." and more: "actor" lies over "actor" and "actor.id", not over "actors". Put in segments,
// a name lies over a path when its segments begin the path's segments, so the names form a
// tree of segments and a query walks the path's segments down it, each looked up once. A query
// costs the length of the path, however many names there are and however long they are.
//
// Both the specificity of policies (which profile dimensions each applies_to key lies under)
// and the allowed paths of fact sources ask this question.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tev::authority {

class DottedPrefixes {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Adds a name and returns its number: names are numbered 0, 1, ... in the order they are
  // first added, and adding a name again returns the number it already has.
  std::uint32_t add(std::string_view name);
  std::size_t size() const { return names_; }

  // Calls visit(number, more) for each name that lies over `path`, shortest first; `more` tells
  // whether segments of the path follow the name. Stops at the first visit that returns true,
  // and returns whether one did.
  template <class Visit>
  bool find(std::string_view path, Visit&& visit) const {
    if (names_ == 0) return false;
    std::uint32_t node = 0;
    for (std::size_t start = 0;;) {
      const std::size_t dot = path.find('.', start);
      const bool more = dot != std::string_view::npos;
      const std::string_view segment = path.substr(start, more ? dot - start : std::string_view::npos);
      if (node == 0 && (first_lengths_ & length_bit(segment.size())) == 0) return false;
      node = child(node, segment);
      if (node == kNone) return false;
      if (name_at_[node] != kNone && visit(name_at_[node], more)) return true;
      if (!more || !has_children_[node]) return false;
      start = dot + 1;
    }
  }

 private:
  struct Edge {
    std::uint32_t parent;
    std::uint32_t child;
    std::size_t offset, length;  // of its segment in text_
  };

  // The node below `parent` by `segment`, or kNone.
  std::uint32_t child(std::uint32_t parent, std::string_view segment) const;
  std::size_t slot_of(std::uint32_t parent, std::string_view segment) const;
  static std::uint64_t length_bit(std::size_t length) { return std::uint64_t{1} << (length < 63 ? length : 63); }
  std::string_view segment_of(const Edge& e) const { return std::string_view(text_).substr(e.offset, e.length); }
  void place(std::uint32_t edge);

  std::size_t names_ = 0;
  // The lengths of the names' first segments (63 for any longer): most paths that no name lies
  // over are turned away without a lookup.
  std::uint64_t first_lengths_ = 0;
  std::string text_;                    // the segments of the edges, one after another
  std::vector<std::uint32_t> name_at_;  // per node (0 is the root): its name or kNone
  std::vector<bool> has_children_;      // per node: whether any edge leaves it
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> slots_;    // open addressing over edges_: an edge's index + 1, or 0
};

}  // namespace tev::authority
