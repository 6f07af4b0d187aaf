/*
 * Parses dotted decimal version texts into lists of 32-bit parts and compares two of them by
 * number. is_version_increase parses both texts, walks as many parts as the longer list has,
 * counts a missing part as zero, and decides at the first part that differs.
 */
#include "semantic_pack/version_order.h"

#include <algorithm>

namespace tev::semantic_pack {

std::optional<std::vector<std::uint32_t>> parse_numeric_version(std::string_view text) {
  std::vector<std::uint32_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    // An empty piece makes the whole text fail, so "", "1.", ".1", "1..2" and a lone "+" all give
    // nullopt.
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so the 64-bit value stops at most one digit past the limit and
      // cannot wrap.
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

VersionComparison is_version_increase(std::string_view previous, std::string_view candidate) {
  const auto prev = parse_numeric_version(previous);
  if (!prev) return VersionComparison::Invalid;
  const auto cand = parse_numeric_version(candidate);
  if (!cand) return VersionComparison::Invalid;
  const std::size_t n = std::max(prev->size(), cand->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = i < prev->size() ? (*prev)[i] : 0;
    const std::uint32_t c = i < cand->size() ? (*cand)[i] : 0;
    if (p != c) return c > p ? VersionComparison::Increase : VersionComparison::NoIncrease;
  }
  // All parts equal, as with "1.0" against "1", counts as no increase.
  return VersionComparison::NoIncrease;
}

}  // namespace tev::semantic_pack
