#pragma once
// Paths as text. File names are bytes on this platform; matching and messages need
// UTF-8, so invalid sequences become U+FFFD there. The paths handed back to callers
// keep their bytes.

#include <filesystem>
#include <string>
#include <string_view>

namespace tev::registry {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The display text of a path: its bytes as lossy UTF-8.
std::string display(const std::filesystem::path& path);

// Component-wise order: components compared byte-wise, a shorter run of equal
// components first ("r/a/b.tev" < "r/a.tev").
bool component_less(std::string_view a, std::string_view b);

}  // namespace tev::registry
