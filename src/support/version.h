#pragma once

namespace tev {
// The library version reported to Python as __version__.
inline constexpr const char* kVersion = "0.11.0";
}  // namespace tev
