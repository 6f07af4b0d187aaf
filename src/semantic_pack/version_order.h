#pragma once
// Numeric version ordering of meaning versions: dotted decimal parts compared as numbers, part
// by part, a missing part counting as 0 ("1.10" > "1.9", "1.0" == "1").

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tev::semantic_pack {

enum class VersionComparison : std::uint8_t { Increase, NoIncrease, Invalid };

// One or more "."-separated parts, each an optional single "+" and one or more ASCII digits
// worth at most 4294967295 (leading zeros allowed); none for any other text.
std::optional<std::vector<std::uint32_t>> parse_numeric_version(std::string_view text);

// Whether `candidate` is numerically greater than `previous`; Invalid when either text is not
// a numeric version (the previous one is parsed first).
VersionComparison is_version_increase(std::string_view previous, std::string_view candidate);

}  // namespace tev::semantic_pack
