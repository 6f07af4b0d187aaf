#pragma once
// The lookup key: the form in which concept names, aliases and user text are compared. NFC
// (no compatibility mappings), whitespace runs collapsed to one U+0020 and trimmed, then full
// Unicode lower-casing with the final-sigma rule (root locale). Total: never fails; malformed
// UTF-8 (which no caller passes) comes out with U+FFFD in its place.

#include <cstddef>
#include <string>
#include <string_view>

namespace tev::semantic_pack {

// The 25 code points of the Unicode White_Space property.
bool is_lookup_whitespace(char32_t c);

std::string normalize_lookup_key(std::string_view text);

namespace detail {
// The same, handing ICU words of at most `piece_limit` bytes at a time (the public function
// uses the most ICU can hold); tests use small limits to check that the cuts leave no seam.
std::string normalize_lookup_key(std::string_view text, std::size_t piece_limit);
}  // namespace detail

}  // namespace tev::semantic_pack
