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

#include <cstddef>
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

// Why the text is no registry file: a TOML syntax error or a schema error. The message ends
// with " at line {line} column {column}" where a position is known.
struct RegistryFileError {
  enum class Kind : std::uint8_t {
    TooDeep,        // "tables nested too deeply: more than 1024 levels"
    Syntax,         // the TOML library's description
    MissingField,   // "missing field `{found}`"
    InvalidType,    // "invalid type: {found}, expected {expected}"
    InvalidValue,   // "invalid value: {found}, expected {expected}"
    InvalidLength,  // "invalid length {found}, expected {expected}"
  };
  Kind kind = Kind::Syntax;
  // Syntax: the library's text; MissingField: the key; InvalidType and InvalidValue: the value
  // met as a message names it ("integer `300`"); InvalidLength: the number of elements met.
  std::string found;
  std::string expected;             // what the schema wanted there
  std::size_t line = 0, column = 0;  // line 0: no position known

  std::string message() const;
};

// Reads TOML `text` into the schema above.
std::expected<RawRegistry, RegistryFileError> read_registry_toml(std::string_view text);

}  // namespace tev::registry
