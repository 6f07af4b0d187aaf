#pragma once
// Substring search in time linear in both texts, whatever they hold.
//
// The plain library searches (std::string_view::find, and a library memmem for needles above a
// few bytes' length) may compare the needle again at nearly every position of the text: a text
// of one repeated byte against a needle of that byte ending in another costs the product of the
// two lengths. A text test over an attribute and a long needle would pay that once per item.
// This is the two-way search (Crochemore and Perrin): the needle is split at a critical point
// once, then the text is read left to right, each byte compared a bounded number of times, with
// constant extra memory. Bytes are compared as bytes: no case folding, no Unicode awareness, the
// same answer as std::string_view::find.
//
// Most tests are short: a name against a word. There the library search is quicker than
// splitting the needle, and bounded: a needle of at most kShortNeedle bytes is compared at
// most that often per position, and a text of at most kShortText bytes bounds the whole search
// by a constant. Only longer needles in longer texts take the two-way road.

#include <cstddef>
#include <string_view>

namespace tev::support {

inline constexpr std::size_t kShortNeedle = 8;
inline constexpr std::size_t kShortText = 64;

// The two-way search alone, whatever the lengths (find_text's long road; its tests compare the
// two roads on every shape).
std::size_t find_text_two_way(std::string_view text, std::string_view needle) noexcept;

// The position of the first occurrence of `needle` in `text`, or std::string_view::npos. An
// empty needle is found at 0.
inline std::size_t find_text(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() <= kShortNeedle || text.size() <= kShortText) return text.find(needle);
  return find_text_two_way(text, needle);
}

// Whether `needle` occurs in `text`.
inline bool contains_text(std::string_view text, std::string_view needle) noexcept {
  return find_text(text, needle) != std::string_view::npos;
}

}  // namespace tev::support
