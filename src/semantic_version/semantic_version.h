#pragma once
// The version triple of entities and policies, ordered lexicographically.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tev::semantic_version {

enum class SemanticVersionError {
  BadFormat,     // "Version must be in format major.minor.patch"
  InvalidMajor,  // "Invalid major version"
  InvalidMinor,  // "Invalid minor version"
  InvalidPatch,  // "Invalid patch version"
};

std::string_view semantic_version_error_message(SemanticVersionError error);

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // Exactly three "."-separated parts, each ASCII digits with an optional leading "+", at
  // most 4294967295. Leading zeros are allowed (01.002.3 is 1.2.3).
  static std::expected<SemanticVersion, SemanticVersionError> parse(std::string_view text);

  // "major.minor.patch"
  std::string to_string() const;

  friend constexpr bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
  friend constexpr auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

}  // namespace tev::semantic_version

namespace tev {
using semantic_version::SemanticVersion;
}
