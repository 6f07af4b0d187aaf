#pragma once
// Looking an enumeration value up by its name. Two shapes of table: the names indexed by value
// (`names[i]` names the value i), and (word, value) pairs for keywords with several spellings.
// The match is exact and case-sensitive: callers that accept any case lower the text first.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tev::support {

template <class E, class Names>
constexpr std::optional<E> from_name(const Names& names, std::string_view text) {
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E, std::size_t N>
constexpr std::optional<E> from_name(const std::pair<std::string_view, E> (&words)[N],
                                     std::string_view text) {
  for (const auto& [word, value] : words) {
    if (word == text) return value;
  }
  return std::nullopt;
}

}  // namespace tev::support
