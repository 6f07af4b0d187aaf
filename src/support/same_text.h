#pragma once
// Equality of short texts without a call into the C library. Names, paths and ids are
// compared by the thousand in one decision, nearly all under sixteen bytes, and for those the
// call to memcmp that std::string_view's == makes costs more than the comparison: here they
// are compared as two overlapping words (bytes seen twice change nothing), so no access
// leaves either text. Longer texts go to memcmp.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tev::support {

inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto differ = [p, q]<class Word>(std::size_t at, Word) {
    Word x, y;
    std::memcpy(&x, p + at, sizeof x);
    std::memcpy(&y, q + at, sizeof y);
    return x ^ y;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return (differ(0, std::uint64_t{}) | differ(n - 8, std::uint64_t{})) == 0;
  }
  if (n >= 4) return (differ(0, std::uint32_t{}) | differ(n - 4, std::uint32_t{})) == 0;
  if (n == 0) return true;
  // One to three bytes: the first, middle and last cover them all.
  return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
}

// Whether `text` begins with `prefix`.
inline bool starts_with_text(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

}  // namespace tev::support
