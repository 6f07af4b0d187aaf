/*
 * Builds and searches the segment tree: add walks a name's dot-separated segments from the root
 * node 0, creating an edge for each missing one, and numbers the final node once. Edges keep their
 * segment text in text_, and slots_ maps (parent, segment) to edge index + 1 by open addressing,
 * which child probes linearly.
 */
#include "authority/dotted_prefixes.h"

#include "support/hash.h"
#include "support/same_text.h"

namespace tev::authority {

std::size_t DottedPrefixes::slot_of(std::uint32_t parent, std::string_view segment) const {
  const std::uint64_t h = support::xxh3_64(segment) ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15u);
  return static_cast<std::size_t>(h ^ (h >> 29)) & (slots_.size() - 1);
}

std::uint32_t DottedPrefixes::child(std::uint32_t parent, std::string_view segment) const {
  const std::size_t mask = slots_.size() - 1;
  // Probing ends at an empty slot, and one always exists because add keeps the table at most half
  // full.
  for (std::size_t i = slot_of(parent, segment);; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return kNone;
    const Edge& e = edges_[s - 1];
    if (e.parent == parent && support::same_text(segment_of(e), segment)) return e.child;
  }
}

void DottedPrefixes::place(std::uint32_t edge) {
  std::size_t i = slot_of(edges_[edge].parent, segment_of(edges_[edge]));
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = edge + 1;
}

std::uint32_t DottedPrefixes::add(std::string_view name) {
  if (name_at_.empty()) {
    name_at_.push_back(kNone);  // the root
    has_children_.push_back(false);
    slots_.assign(8, 0);
  }
  std::uint32_t node = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    const bool more = dot != std::string_view::npos;
    const std::string_view segment = name.substr(start, more ? dot - start : std::string_view::npos);
    if (node == 0) first_lengths_ |= length_bit(segment.size());
    std::uint32_t next = child(node, segment);
    if (next == kNone) {
      next = static_cast<std::uint32_t>(name_at_.size());
      name_at_.push_back(kNone);
      has_children_.push_back(false);
      has_children_[node] = true;
      edges_.push_back({node, next, text_.size(), segment.size()});
      text_.append(segment);
      // Doubling changes the mask, so every edge is placed again; 8 slots hold up to 4 edges, and
      // the 5th (10 > 8) grows the table to 16.
      if (2 * edges_.size() > slots_.size()) {  // at most half full
        slots_.assign(2 * slots_.size(), 0);
        for (std::uint32_t k = 0; k < edges_.size(); ++k) place(k);
      } else {
        place(static_cast<std::uint32_t>(edges_.size() - 1));
      }
    }
    node = next;
    if (!more) break;
    start = dot + 1;
  }
  // A node first reached as a prefix of a longer name gets its number only when some name ends
  // there.
  if (name_at_[node] == kNone) name_at_[node] = static_cast<std::uint32_t>(names_++);
  return name_at_[node];
}

}  // namespace tev::authority
