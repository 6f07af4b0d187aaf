#pragma once
// The version triple of entities and policies, ordered lexicographically.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/kind_error.h"

namespace tev::semantic_version {

// Why a text is not a version; `message()` is its fixed text.
enum class SemanticVersionErrorKind : std::uint8_t {
  BadFormat,     // "Version must be in format major.minor.patch"
  InvalidMajor,  // "Invalid major version"
  InvalidMinor,  // "Invalid minor version"
  InvalidPatch,  // "Invalid patch version"
};
struct SemanticVersionError : support::KindError<SemanticVersionErrorKind> {
  using KindError::KindError;
  using enum SemanticVersionErrorKind;
  std::string_view message() const;
};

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
