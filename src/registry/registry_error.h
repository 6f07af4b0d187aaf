#pragma once
// The one error type of the namespace registry. Every kind renders one fixed message;
// Python receives that message unchanged as a RuntimeError. The registry file's, the glob
// compiler's and the walk's own errors become the {detail} of the kind that reports them.

#include <cstdint>
#include <string>
#include <vector>

namespace tev::registry {

struct GlobError;          // glob.h
struct RegistryFileError;  // registry_file.h
struct WalkError;          // tree_walk.h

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

  RegistryError() = default;
  // A registry file that does not read (Parse) and a walk that fails (Walk), so that these
  // errors pass up as they are.
  RegistryError(const RegistryFileError& e);
  RegistryError(const WalkError& e);

  std::string message() const;

  static RegistryError io(std::string detail);
  static RegistryError unsupported_version(std::uint8_t version);
  static RegistryError no_namespaces();
  static RegistryError empty_patterns(std::string namespace_);
  static RegistryError invalid_pattern(std::string pattern, std::string namespace_, const GlobError& e);
  static RegistryError glob_build(std::string pattern, const GlobError& e);
  static RegistryError ambiguous_namespace(std::string path, std::vector<std::string> namespaces);
};

}  // namespace tev::registry
