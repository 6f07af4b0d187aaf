#include "semantic_pack/mark_order.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace tev::semantic_pack {

namespace {

// Runs longer than this are put in order here; ICU orders shorter ones itself, at a cost bounded
// by the square of this.
constexpr std::int32_t kLongRun = 32;

}  // namespace

bool may_hold_long_run(std::string_view word) {
  // The non-starters of the BMP (code points whose decomposition starts with a mark), read from
  // ICU once; all are at U+0300 or above.
  static const std::bitset<0x10000> nonstarter = [] {
    std::bitset<0x10000> bits;
    for (UChar32 c = 0x300; c < 0x10000; ++c)
      bits[static_cast<std::size_t>(c)] = u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0;
    return bits;
  }();
  const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
  const std::size_t size = word.size();
  // Whether the code point whose lead byte is s[i] is a non-starter, decoded loosely: a malformed
  // sequence (which ICU reads as U+FFFD, a starter) may be taken for a mark, and code points
  // beyond the BMP are, which costs time and nothing else. Lead bytes below CC start code points
  // below U+0300; a stray continuation byte is U+FFFD.
  auto mark_at = [&](std::size_t i) {
    const std::uint8_t b = s[i];
    if (b < 0xCC) return false;
    auto next = [&](std::size_t k) { return i + k < size ? s[i + k] & 0x3Fu : 0u; };
    if (b >= 0xF0) return true;
    const std::uint32_t c = b >= 0xE0 ? (b & 0x0Fu) << 12 | next(1) << 6 | next(2) : (b & 0x1Fu) << 6 | next(1);
    return nonstarter[c];
  };
  auto continuation = [&](std::size_t i) { return (s[i] & 0xC0) == 0x80; };
  // Such a run takes at least 2 (kLongRun + 1) bytes, so it covers a whole block of 32 bytes
  // (counted from the word's start) in which every code point is a mark. Most words have a
  // starter near the start of each block and are passed after a few bytes of each.
  constexpr std::size_t kBlock = 32;
  static_assert(2 * (kLongRun + 1) >= 2 * kBlock - 1);
  auto all_marks = [&](std::size_t at) {
    for (std::size_t i = at; i < at + kBlock; ++i)
      if (!continuation(i) && !mark_at(i)) return false;
    return true;
  };
  bool found = false;
  for (std::size_t at = 0; at + kBlock <= size && !found; at += kBlock) found = all_marks(at);
  if (!found) return false;
  std::int32_t in_a_row = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (continuation(i)) continue;
    in_a_row = mark_at(i) ? in_a_row + 1 : 0;
    if (in_a_row > kLongRun) return true;
  }
  return false;
}

namespace {

struct Classed {
  std::uint8_t ccc;  // canonical combining class
  UChar32 c;
};

// A stable counting sort by class: linear in the run, whatever its order.
void sort_by_class(std::span<Classed> run) {
  std::array<std::size_t, 257> next{};
  for (const Classed& m : run) ++next[m.ccc + 1u];
  std::partial_sum(next.begin(), next.end(), next.begin());
  std::vector<Classed> sorted(run.size());
  for (const Classed& m : run) sorted[next[m.ccc]++] = m;
  std::copy(sorted.begin(), sorted.end(), run.begin());
}

// The NFD of text[from, to): each code point's full canonical decomposition, then every run of
// non-starters stably sorted by combining class.
void append_canonically_ordered(const UNormalizer2* nfd, const char16_t* text, std::int32_t from,
                                std::int32_t to, icu::UnicodeString& out) {
  std::vector<Classed> decomposed;
  decomposed.reserve(static_cast<std::size_t>(to - from));
  for (std::int32_t i = from; i < to;) {
    UChar32 c;
    U16_NEXT(text, i, to, c);
    UChar mapping[32];  // the longest full canonical decomposition is 4 code points
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = unorm2_getDecomposition(nfd, c, mapping, 32, &status);
    if (n < 0 || U_FAILURE(status)) {
      decomposed.push_back({unorm2_getCombiningClass(nfd, c), c});
      continue;
    }
    for (std::int32_t j = 0; j < n;) {
      UChar32 d;
      U16_NEXT(mapping, j, n, d);
      decomposed.push_back({unorm2_getCombiningClass(nfd, d), d});
    }
  }
  const auto starter = [](const Classed& m) { return m.ccc == 0; };
  for (auto run = decomposed.begin(); run != decomposed.end();) {
    run = std::find_if_not(run, decomposed.end(), starter);
    const auto end = std::find_if(run, decomposed.end(), starter);
    sort_by_class(std::span(run, end));
    run = end;
  }
  for (const Classed& m : decomposed) out.append(m.c);
}

}  // namespace

// A segment is a code point that decomposes to a starter first and the code points after it up
// to the next such; a long segment whose marks are out of order is replaced by its NFD.
// Canonical equivalence holds under concatenation, so the NFC of the result is the NFC of `text`;
// which segments are replaced changes only the time ICU takes.
void order_long_runs(icu::UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t size = text.length();
  // In FCD text no mark sorts before the one ahead of it, so ICU never walks back: text whose
  // marks are in order passes this one quick test and nothing more.
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* fcd = unorm2_getInstance(nullptr, "nfc", UNORM2_FCD, &status);
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status) || unorm2_isNormalized(fcd, s, size, &status) || U_FAILURE(status)) return;
  icu::UnicodeString out;
  std::int32_t copied = 0;  // text before this is in `out` already
  std::int32_t segment = 0;
  std::int32_t length = 0;  // code points in the segment so far
  bool ordered = true;      // its non-starters' classes never fall
  std::uint8_t last = 0;
  auto close_segment = [&](std::int32_t end) {
    if (length <= kLongRun || ordered) return;
    out.append(s, copied, segment - copied);
    append_canonically_ordered(nfd, s, segment, end, out);
    copied = end;
  };
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c;
    U16_NEXT(s, i, size, c);
    // Below U+0300 every code point decomposes to a starter first.
    if (c < 0x300 || unorm2_hasBoundaryBefore(nfd, c)) {
      close_segment(start);
      segment = start;
      length = 0;
      ordered = true;
      last = 0;
    } else {
      // A non-starter of class 0 decomposes into marks of more than one class.
      const std::uint8_t ccc = unorm2_getCombiningClass(nfd, c);
      ordered = ordered && ccc != 0 && ccc >= last;
      last = ccc;
    }
    ++length;
  }
  close_segment(size);
  if (copied == 0) return;
  out.append(s, copied, size - copied);
  text = std::move(out);
}

}  // namespace tev::semantic_pack
