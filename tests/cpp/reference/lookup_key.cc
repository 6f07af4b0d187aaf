/*
 * Splits UTF-8 text into words at lookup white space, normalises each word to NFC, lower-cases it
 * in the root locale, and joins the keys with single spaces. Runs of white space, and white space
 * at either end, never leave an empty word or a doubled space.
 */
#include "reference/lookup_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "semantic_pack/lookup_key.h"

namespace tev::semantic_pack {

namespace {

void append_key_of_word(const icu::UnicodeString& word, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString key = icu::Normalizer2::getNFCInstance(status)->normalize(word, status);
  // If ICU cannot give the NFC form, the word is lower-cased as it came.
  if (U_FAILURE(status)) key = word;
  key.toLower(icu::Locale::getRoot());
  if (!out.empty()) out.push_back(' ');
  key.toUTF8String(out);
}

}  // namespace

std::string normalize_lookup_key_plain(std::string_view text) {
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  icu::UnicodeString word;
  for (std::int32_t i = 0; i < whole.length(); i = whole.moveIndex32(i, 1)) {
    const UChar32 c = whole.char32At(i);
    if (!is_lookup_whitespace(static_cast<char32_t>(c))) {
      word.append(c);
    } else if (!word.isEmpty()) {
      append_key_of_word(word, out);
      word.remove();
    }
  }
  if (!word.isEmpty()) append_key_of_word(word, out);
  return out;
}

}  // namespace tev::semantic_pack
