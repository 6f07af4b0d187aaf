#pragma once
// The lookup key by the plain road: the text split into words at white space, each word handed
// whole to ICU for NFC and root-locale lower-casing, the words joined by single spaces. The
// reference the product's key (semantic_pack/lookup_key.h) is held to; ICU orders every run of
// combining marks itself, so a long run costs the square of its length here.

#include <string>
#include <string_view>

namespace tev::semantic_pack {

std::string normalize_lookup_key_plain(std::string_view text);

}  // namespace tev::semantic_pack
