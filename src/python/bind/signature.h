#pragma once
// Compile-time text signatures. A bound callable is described by the signature text
// Python shows for it ("add_entity($self, entity)", "(name, namespace=None)"); the
// parameter names, which of them are required and which take None as "absent" are
// read from that one text, so the description cannot drift from what Python displays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tev::bind {

// A string literal usable as a template argument.
template <std::size_t N>
struct Text {
  char chars[N]{};
  consteval Text(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  constexpr const char* c_str() const { return chars; }
};

enum class Default : std::uint8_t {
  kRequired,  // no default
  kNone,      // "=None": passing None is the same as leaving the argument out
  kValue,     // any other default: None is an ordinary (wrong-typed) argument
};

struct Param {
  std::string_view name;
  Default fallback = Default::kRequired;
};

namespace detail {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Index loops instead of string_view::find, whose pointer test GCC's sanitizer build
// refuses in constant expressions.
constexpr std::size_t find(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == c) return i;
  return std::string_view::npos;
}
constexpr std::size_t rfind(std::string_view s, char c) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (s[i - 1] == c) return i - 1;
  return std::string_view::npos;
}

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The part between the outer parentheses; empty when there are none.
constexpr std::string_view param_list(std::string_view sig) {
  const auto open = find(sig, '(');
  const auto close = rfind(sig, ')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return sig.substr(open + 1, close - open - 1);
}

// Calls f(piece) for each top-level comma-separated piece; quoted defaults may hold commas.
template <class F>
constexpr void for_each_piece(std::string_view list, F&& f) {
  std::size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      const auto piece = trim(list.substr(start, i - start));
      // "$self"/"$cls" name the receiver, "/" and "*" are markers: none is a parameter.
      if (!piece.empty() && piece.front() != '$' && piece != "/" && piece != "*") f(piece);
      start = i + 1;
    }
  }
}

}  // namespace detail

// The callable's name: the text before the parameter list.
constexpr std::string_view signature_name(std::string_view sig) {
  return detail::trim(sig.substr(0, detail::find(sig, '(')));
}

constexpr std::size_t count_params(std::string_view sig) {
  std::size_t n = 0;
  detail::for_each_piece(detail::param_list(sig), [&](std::string_view) { ++n; });
  return n;
}

template <std::size_t K>
constexpr std::array<Param, K> parse_params(std::string_view sig) {
  std::array<Param, K> out{};
  std::size_t i = 0;
  detail::for_each_piece(detail::param_list(sig), [&](std::string_view piece) {
    const auto eq = detail::find(piece, '=');
    Param p{detail::trim(piece.substr(0, eq)), Default::kRequired};
    if (eq != std::string_view::npos)
      p.fallback = detail::trim(piece.substr(eq + 1)) == "None" ? Default::kNone : Default::kValue;
    out[i++] = p;
  });
  return out;
}

// Number of leading parameters without a default.
template <std::size_t K>
constexpr std::size_t count_required(const std::array<Param, K>& params) {
  std::size_t n = 0;
  while (n < K && params[n].fallback == Default::kRequired) ++n;
  return n;
}

template <std::size_t K>
constexpr bool defaults_trail(const std::array<Param, K>& params) {
  for (std::size_t i = count_required(params); i < K; ++i)
    if (params[i].fallback == Default::kRequired) return false;
  return true;
}

}  // namespace tev::bind
