#pragma once
// The one error type of the namespace registry. Every kind renders one fixed message;
// Python receives that message unchanged as a RuntimeError.

#include <cstdint>
#include <string>
#include <vector>

namespace tev::registry {

struct RegistryError {
  enum Kind : std::uint8_t {
    Io,                  // "IO error: {detail}"
    Parse,               // "Failed to parse registry: {detail}"
    UnsupportedVersion,  // "Unsupported registry version {version}"
    NoNamespaces,        // "Registry must declare at least one namespace"
    EmptyPatterns,       // "Namespace '{namespace_}' must provide at least one pattern"
    InvalidPattern,      // "Invalid pattern '{pattern}' for namespace '{namespace_}': {detail}"
    GlobBuild,           // "Failed to build glob '{pattern}': {detail}"
    Walk,                // "Failed to walk globbed files: {detail}"
    AmbiguousNamespace,  // "File '{path}' matched multiple namespaces: {namespaces joined by ", "}"
  };

  Kind kind = Io;
  std::string detail;     // the underlying error text ({e})
  std::string pattern;
  std::string namespace_;
  std::string path;       // display text
  std::vector<std::string> namespaces;
  std::uint8_t version = 0;

  std::string message() const;

  static RegistryError io(std::string detail);
  static RegistryError parse(std::string detail);
  static RegistryError unsupported_version(std::uint8_t version);
  static RegistryError no_namespaces();
  static RegistryError empty_patterns(std::string namespace_);
  static RegistryError invalid_pattern(std::string pattern, std::string namespace_, std::string detail);
  static RegistryError glob_build(std::string pattern, std::string detail);
  static RegistryError walk(std::string detail);
  static RegistryError ambiguous_namespace(std::string path, std::vector<std::string> namespaces);
};

}  // namespace tev::registry
