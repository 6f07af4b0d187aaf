/*
 * Parses text into a major.minor.patch triple and formats one back. parse first splits on dots
 * into at most three pieces and only then converts each with parse_part, so a format error is
 * reported before any number error.
 */
#include "semantic_version/semantic_version.h"

#include <optional>

namespace tev::semantic_version {
namespace {

// One optional leading plus, then one or more ASCII digits, failing above 4294967295; "+07" gives
// 7, while "" and "+" give nothing.
std::optional<std::uint32_t> parse_part(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view SemanticVersionError::message() const {
  switch (kind) {
    case SemanticVersionError::BadFormat: return "Version must be in format major.minor.patch";
    case SemanticVersionError::InvalidMajor: return "Invalid major version";
    case SemanticVersionError::InvalidMinor: return "Invalid minor version";
    case SemanticVersionError::InvalidPatch: return "Invalid patch version";
  }
  // Reached only when kind holds a value outside the four enumerators; gives an empty message.
  return {};
}

std::expected<SemanticVersion, SemanticVersionError> SemanticVersion::parse(std::string_view text) {
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 3) return std::unexpected(SemanticVersionError::BadFormat);
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return std::unexpected(SemanticVersionError::BadFormat);
  const auto major = parse_part(parts[0]);
  // Parts are judged in order, so "a.b.c" reports InvalidMajor even though all three parts are
  // bad.
  if (!major) return std::unexpected(SemanticVersionError::InvalidMajor);
  const auto minor = parse_part(parts[1]);
  if (!minor) return std::unexpected(SemanticVersionError::InvalidMinor);
  const auto patch = parse_part(parts[2]);
  if (!patch) return std::unexpected(SemanticVersionError::InvalidPatch);
  return SemanticVersion{*major, *minor, *patch};
}

std::string SemanticVersion::to_string() const {
  // Leading zeros and plus signs are not kept: "01.+2.3" parses to 1.2.3 and prints as "1.2.3".
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace tev::semantic_version
