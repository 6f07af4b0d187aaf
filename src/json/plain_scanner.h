#pragma once
// PlainScanner: the cursor of a reader for one usual form of a document. Such a reader takes
// the common text in one pass, straight into its records, and gives up (false or nullopt) on
// anything else; the general reader then reads the same text from the start, with its own
// results and errors. So the scanner knows only what usual text holds: JSON layout, strings
// of plain printable ASCII, the literals and small non-negative integers. It never reports.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/byte_scan.h"
#include "support/same_text.h"

namespace tev::json {

class PlainScanner {
 public:
  explicit PlainScanner(std::string_view text)
      : start_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Bytes read so far.
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - start_); }
  // What is left to read.
  std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

  // True when a byte is left after the whitespace.
  bool skip_ws() {
    while (p_ < end_) {
      const char c = *p_;
      if (c > ' ') return true;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++p_;
    }
    return false;
  }

  // The next byte after the whitespace is `c`: consumed.
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) {
      if (!skip_ws() || *p_ != c) return false;
    }
    ++p_;
    return true;
  }

  // The next byte after the whitespace is `c` (not consumed).
  bool next_is(char c) { return skip_ws() && *p_ == c; }

  // A keyword standing alone (what follows it is checked by the caller's next step).
  bool literal(std::string_view word) { return skip_ws() && follows(word); }
  bool null() { return literal("null"); }
  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }

  // A string of plain bytes: printable ASCII but the quote and the backslash.
  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const char* start = p_;
    p_ += support::plain_prefix(rest());
    return close_string(start);
  }

  // The next byte, with no whitespace skipped; 0 at the end.
  char peek() const { return p_ == end_ ? '\0' : *p_; }
  // The text goes on with `word`, with no whitespace skipped: consumed.
  bool follows(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // An object key and its colon: the key's index among `names`, or nullopt for any other key.
  template <std::size_t N>
  std::optional<unsigned> key(const std::array<std::string_view, N>& names) {
    auto k = string();
    if (!k || !eat(':')) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
      if (support::same_text(names[i], *k)) return static_cast<unsigned>(i);
    return std::nullopt;
  }

  // An integer in plain form (digits only, no leading zero, no fraction or exponent) of at
  // most 18 digits and at most `max`.
  std::optional<std::uint64_t> unsigned_integer(std::uint64_t max) {
    if (!skip_ws() || *p_ < '0' || *p_ > '9') return std::nullopt;
    const char* q = p_;
    std::uint64_t v = 0;
    if (*q == '0') {
      ++q;
    } else {
      for (; q < end_ && q - p_ < 18 && *q >= '0' && *q <= '9'; ++q)
        v = v * 10 + static_cast<unsigned>(*q - '0');
    }
    if (q == end_) return std::nullopt;
    if ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || v > max)
      return std::nullopt;
    p_ = q;
    return v;
  }

  // A list in brackets (or braces), each item read by `item` (false gives up); an empty one
  // included.
  template <class Item>
  bool list(char open, char close, Item&& item) {
    if (!eat(open)) return false;
    if (eat(close)) return true;
    do {
      if (!item()) return false;
    } while (eat(','));
    return eat(close);
  }

 private:
  // At the first byte that is not plain: the string from `start` if that byte is its quote.
  std::optional<std::string_view> close_string(const char* start) {
    if (p_ == end_ || *p_ != '"') return std::nullopt;
    return std::string_view(start, static_cast<std::size_t>(p_++ - start));
  }

  const char* start_;
  const char* p_;
  const char* end_;
};

}  // namespace tev::json
