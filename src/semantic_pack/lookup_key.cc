#include "semantic_pack/lookup_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unorm2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

namespace tev::semantic_pack {

bool is_lookup_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Why the key is made word by word: no white-space character takes part in a canonical
// composition or reordering (all are starters that compose with nothing, and the two that
// decompose, U+2000 and U+2001, decompose to other white space), and white space is neither
// cased nor case-ignorable, so it ends every final-sigma context. NFC and lower-casing of the
// whole text therefore equal those of its words joined by single spaces.

namespace {

constexpr std::size_t kIcuLimit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

void lower_ascii(std::string_view word, std::string& out) {
  for (char c : word) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// ICU puts each combining mark in canonical order by insertion, walking back over the marks of
// its run that sort after it: a run of marks out of order costs the square of its length. A long
// run out of order is put in canonical order here first, in linear time, and ICU then walks no
// further back than the marks of one code point's decomposition.
constexpr std::int32_t kLongRun = 32;

// Whether a UTF-8 byte ends every run of non-starters: an ASCII byte, or the lead byte of a code
// point below U+0300, of a Han ideograph (U+4000 to U+9FFF: leads E4 to E9) or of a Hangul
// syllable from U+B000 to U+CFFF (leads EB, EC). Continuation bytes end nothing.
constexpr std::array<bool, 256> kEndsRuns = [] {
  std::array<bool, 256> ends{};
  for (int b = 0; b < 256; ++b)
    ends[b] = b < 0x80 || (b >= 0xC0 && b < 0xCC) || (b >= 0xE4 && b <= 0xE9) || b == 0xEB || b == 0xEC;
  return ends;
}();

// Whether a word may hold more than kLongRun non-starters in a row. It only chooses which words
// are looked at more closely, so it may say yes too often.
bool may_hold_long_run(std::string_view word) {
  // Such a run takes at least 2 (kLongRun + 1) bytes of which none ends it, and so covers a whole
  // block of 32 bytes (counted from the word's start). Most words have a byte that ends runs in
  // each block, near its start, and are passed after a few bytes of each.
  constexpr std::size_t kBlock = 32;
  static_assert(2 * (kLongRun + 1) >= 2 * kBlock - 1);
  const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
  bool clear_block = false;
  for (std::size_t at = 0; at + kBlock <= word.size() && !clear_block; at += kBlock) {
    std::size_t k = 0;
    while (k < kBlock && !kEndsRuns[s[at + k]]) ++k;
    clear_block = k == kBlock;
  }
  if (!clear_block) return false;
  std::int32_t in_a_row = 0;
  for (std::uint8_t b : word) {
    if ((b & 0xC0) == 0x80) continue;
    in_a_row = kEndsRuns[b] ? 0 : in_a_row + 1;
    if (in_a_row > kLongRun) return true;
  }
  return false;
}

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

// `text`, with each long segment whose marks are out of order replaced by its NFD. A segment is
// a code point that decomposes to a starter first and the code points after it up to the next
// such. Canonical equivalence holds under concatenation, so the NFC of the result is the NFC of
// `text`; which segments are replaced changes only the time ICU takes.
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

// A piece ICU can hold in one string: at most kIcuLimit bytes. `long_run`: whether its word may
// hold a long run of non-starters.
void key_of_piece(std::string_view piece, bool long_run, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  if (U_SUCCESS(status)) {
    if (long_run) order_long_runs(text);
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  text.toLower(icu::Locale::getRoot());
  text.toUTF8String(out);
}

// Where a word too long for ICU may be cut without changing its key: before a code point that
// starts an NFC segment, with neither it nor the code point before it case-ignorable or a
// capital sigma (so no final-sigma context crosses the cut). Returns 0 when there is none.
std::size_t safe_cut(std::string_view word, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
  auto is_lead = [&](std::size_t i) { return (s[i] & 0xC0) != 0x80; };
  // The code point whose encoding starts at `from` and ends by `to` (negative if malformed).
  auto decode = [&](std::size_t from, std::size_t to) {
    std::int32_t k = 0;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(to - from, 4));
    UChar32 c;
    U8_NEXT(s + from, k, n, c);
    return c;
  };
  auto quiet = [](UChar32 c) {
    return c >= 0 && c != 0x03A3 && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE);
  };
  std::size_t i = limit;
  while (i > 0 && !is_lead(i)) --i;
  while (i > 0) {
    std::size_t prev = i - 1;
    while (prev > 0 && !is_lead(prev)) --prev;
    const UChar32 here = decode(i, word.size());
    const UChar32 before = decode(prev, i);
    if (quiet(here) && quiet(before) && nfc->hasBoundaryBefore(here)) return i;
    i = prev;
  }
  return 0;
}

void key_of_word(std::string_view word, std::size_t limit, std::string& out) {
  if (is_ascii(word)) return lower_ascii(word, out);
  const bool long_run = may_hold_long_run(word);
  while (word.size() > limit) {
    std::size_t cut = safe_cut(word, limit);
    if (cut == 0) {
      // A whole piece without one quiet character: cut at a code point and accept that the
      // seam may differ from whole-text normalisation rather than drop any text.
      cut = limit;
      while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) {
        // One code point longer than the limit (only with the tiny limits of tests).
        cut = 1;
        while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
      }
    }
    key_of_piece(word.substr(0, cut), long_run, out);
    word.remove_prefix(cut);
  }
  key_of_piece(word, long_run, out);
}

}  // namespace

std::string normalize_lookup_key(std::string_view text) {
  return detail::normalize_lookup_key(text, kIcuLimit);
}

std::string detail::normalize_lookup_key(std::string_view text, std::size_t piece_limit) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  auto finish_word = [&](std::size_t end) {
    if (!out.empty()) out.push_back(' ');
    key_of_word(text.substr(word_start, end - word_start), piece_limit, out);
  };
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = s[i];
    std::size_t len = 1;
    if (c >= 0x80) {
      // Decode one code point; a malformed sequence counts as one non-space byte.
      UChar32 cp;
      std::int32_t j = 0;
      std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4));
      U8_NEXT(s + i, j, n, cp);
      len = static_cast<std::size_t>(j);
      c = cp < 0 ? 0xFFFD : static_cast<char32_t>(cp);
    }
    i += len;
    if (is_lookup_whitespace(c)) {
      if (in_word) finish_word(start);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = start;
    }
  }
  if (in_word) finish_word(text.size());
  return out;
}

}  // namespace tev::semantic_pack
