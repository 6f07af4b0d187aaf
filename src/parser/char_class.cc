/*
 * Decodes UTF-8 one scalar value at a time and classifies values as letters or numbers. ASCII is
 * tested directly; anything else is found by binary search in the range tables of
 * unicode_classes.inc.
 */
#include "parser/char_class.h"

#include <algorithm>
#include <iterator>

namespace tev::parser {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "parser/unicode_classes.inc"

// Requires ranges sorted by first and not overlapping. upper_bound finds the first range starting
// after c, so only the range before it can hold c. For [10,20],[30,40] and c=25 it picks [10,20],
// and 25>20 gives false.
bool in_ranges(const CodePointRange* begin, const CodePointRange* end, char32_t c) {
  const auto it = std::upper_bound(begin, end, c, [](char32_t value, const CodePointRange& r) {
    return value < r.first;
  });
  return it != begin && c <= std::prev(it)->last;
}

}  // namespace

std::size_t decode_utf8(const char* p, const char* end, char32_t& out) {
  if (p >= end) return 0;
  const auto b0 = static_cast<unsigned char>(*p);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (below min), values past U+10FFFF, and surrogates. E2 82 AC builds 0x2,
  // then 0x82, then 0x20AC, which passes with length 3.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return in_ranges(std::begin(kLetterRanges), std::end(kLetterRanges), c);
}

bool is_number(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return in_ranges(std::begin(kNumberRanges), std::end(kNumberRanges), c);
}

}  // namespace tev::parser
