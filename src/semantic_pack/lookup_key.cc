#include "semantic_pack/lookup_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "semantic_pack/mark_order.h"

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
