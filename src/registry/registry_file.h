#pragma once
// The registry file `.tev-registry.toml` as written, before any of loading's checks:
//
//   version = 1                      # integer 0..255, required
//   default_namespace = "app"        # string, optional
//   [[namespaces]]                   # array of tables, optional
//   namespace = "core"               #   string, required
//   patterns = ["src/core/**"]       #   array of strings, required
//
// A namespace may also be an inline table or a two-element array [namespace, patterns].
// Undeclared keys are ignored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tev::registry {

inline constexpr std::string_view kRegistryFileName = ".tev-registry.toml";

struct RawNamespace {
  std::string namespace_;
  std::vector<std::string> patterns;
};

struct RawRegistry {
  std::uint8_t version = 0;
  std::optional<std::string> default_namespace;
  std::vector<RawNamespace> namespaces;
};

// Reads TOML `text` into the schema above. The error is the whole parse failure text:
// a TOML syntax error or a schema error (missing key, wrong type, version out of range),
// ending with " at line L column C" where a position is known.
std::expected<RawRegistry, std::string> read_registry_toml(std::string_view text);

}  // namespace tev::registry
