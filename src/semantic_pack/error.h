#pragma once
// The failures of the semantic-pack entry points. Findings about pack content are never
// errors (they are diagnostics); only unreadable input and unusable keys fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace tev::semantic_pack {

enum class PackErrorKind : std::uint8_t {
  InvalidPackJson,        // "Invalid pack JSON: {detail}"
  InvalidOldPackJson,     // "Invalid old pack JSON: {detail}"
  InvalidNewPackJson,     // "Invalid new pack JSON: {detail}"
  InvalidBuildInputJson,  // "Invalid build input JSON: {detail}"
  InvalidOptionsJson,     // "Invalid options JSON: {detail}"
  InvalidResultJson,      // "Invalid result JSON: {detail}"
  Signing,                // "Signing error: {detail}"
  Serialization,          // "Serialization error: {detail}"
  PackSerialization,      // "Pack serialization error: {detail}"
};

struct PackError {
  PackErrorKind kind = PackErrorKind::InvalidPackJson;
  std::string detail;  // the underlying message (a JSON reader message with its position, ...)

  // Prefix and detail: the whole text a caller reports.
  std::string message() const;
};

// The prefix naming the failed step, e.g. "Invalid pack JSON: ".
std::string_view pack_error_prefix(PackErrorKind kind);

}  // namespace tev::semantic_pack
