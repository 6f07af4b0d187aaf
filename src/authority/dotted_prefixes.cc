#include "authority/dotted_prefixes.h"

#include "support/hash.h"
#include "support/same_text.h"

namespace tev::authority {

std::size_t DottedPrefixes::slot_of(std::uint32_t parent, std::string_view segment) const {
  const std::uint64_t h = support::xxh3_64(segment) ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15u);
  return static_cast<std::size_t>(h ^ (h >> 29)) & (slots_.size() - 1);
}

std::uint32_t DottedPrefixes::child(std::uint32_t parent, std::string_view segment) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(parent, segment);; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return kNone;
    const Edge& e = edges_[s - 1];
    if (e.parent == parent && support::same_text(e.segment, segment)) return e.child;
  }
}

void DottedPrefixes::grow() {
  std::size_t n = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(n, 0);
  const std::size_t mask = n - 1;
  for (std::uint32_t k = 0; k < edges_.size(); ++k) {
    std::size_t i = slot_of(edges_[k].parent, edges_[k].segment);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = k + 1;
  }
}

std::uint32_t DottedPrefixes::add(std::string_view name) {
  // Edges view the stored copy of the name that made them.
  const std::string& text = names_.emplace_back(name);
  std::uint32_t node = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const bool more = dot != std::string::npos;
    const std::string_view segment =
        std::string_view(text).substr(start, more ? dot - start : std::string_view::npos);
    std::uint32_t next = child(node, segment);
    if (next == kNone) {
      if (2 * (edges_.size() + 1) > slots_.size()) grow();
      next = static_cast<std::uint32_t>(name_at_.size());
      name_at_.push_back(kNone);
      edges_.push_back({node, segment, next});
      std::size_t i = slot_of(node, segment);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = static_cast<std::uint32_t>(edges_.size());
    }
    node = next;
    if (!more) break;
    start = dot + 1;
  }
  if (name_at_[node] != kNone) {
    // Known already: its number stands, and no edge views this copy.
    names_.pop_back();
    return name_at_[node];
  }
  name_at_[node] = static_cast<std::uint32_t>(names_.size() - 1);
  return name_at_[node];
}

}  // namespace tev::authority
