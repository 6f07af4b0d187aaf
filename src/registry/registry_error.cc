/*
 * Builds and renders the registry's single error type. Each factory fills only the fields that its
 * kind's message reads, mostly through the helper `of`. The two converting constructors wrap a
 * registry-file error as Parse and a walk error as Walk, keeping the wrapped error's full message
 * as the detail. `message` turns whatever fields were set into the fixed text for the kind.
 */
#include "registry/registry_error.h"

#include <utility>

#include "registry/glob.h"
#include "registry/registry_file.h"
#include "registry/tree_walk.h"

namespace tev::registry {

// Each enumerator returns from the switch. The final `return detail` is reached only if `kind`
// holds a value outside the enumerators.
std::string RegistryError::message() const {
  switch (kind) {
    case Io:
      return "IO error: " + detail;
    case Parse:
      return "Failed to parse registry: " + detail;
    case UnsupportedVersion:
      return "Unsupported registry version " + std::to_string(version);
    case NoNamespaces:
      return "Registry must declare at least one namespace";
    case EmptyPatterns:
      return "Namespace '" + namespace_ + "' must provide at least one pattern";
    case InvalidPattern:
      return "Invalid pattern '" + pattern + "' for namespace '" + namespace_ + "': " + detail;
    case GlobBuild:
      return "Failed to build glob '" + pattern + "': " + detail;
    case Walk:
      return "Failed to walk globbed files: " + detail;
    case AmbiguousNamespace: {
      // Names are joined in the order they are stored. For example, path "x" with names {"a", "b"}
      // gives "File 'x' matched multiple namespaces: a, b".
      std::string text = "File '" + path + "' matched multiple namespaces: ";
      for (std::size_t i = 0; i < namespaces.size(); ++i) {
        if (i > 0) text += ", ";
        text += namespaces[i];
      }
      return text;
    }
  }
  return detail;
}

namespace {

// An error of `kind` with the text fields most kinds carry.
RegistryError of(RegistryError::Kind kind, std::string detail = {}, std::string pattern = {},
                 std::string namespace_ = {}) {
  RegistryError e;
  e.kind = kind;
  e.detail = std::move(detail);
  e.pattern = std::move(pattern);
  e.namespace_ = std::move(namespace_);
  return e;
}

}  // namespace

// The file error's message already ends with its line and column when a position is known, so the
// Parse text carries the position with it.
RegistryError::RegistryError(const RegistryFileError& e) : kind(Parse), detail(e.message()) {}

RegistryError::RegistryError(const WalkError& e) : kind(Walk), detail(e.message()) {}

RegistryError RegistryError::io(std::string detail) { return of(Io, std::move(detail)); }


RegistryError RegistryError::unsupported_version(std::uint8_t version) {
  RegistryError e = of(UnsupportedVersion);
  // `version` is an 8-bit integer. `std::to_string` promotes it to `int`, so it prints as digits
  // rather than as a character.
  e.version = version;
  return e;
}

RegistryError RegistryError::no_namespaces() { return of(NoNamespaces); }

RegistryError RegistryError::empty_patterns(std::string namespace_) {
  return of(EmptyPatterns, {}, {}, std::move(namespace_));
}

RegistryError RegistryError::invalid_pattern(std::string pattern, std::string namespace_, const GlobError& e) {
  return of(InvalidPattern, e.message(), std::move(pattern), std::move(namespace_));
}

RegistryError RegistryError::glob_build(std::string pattern, const GlobError& e) {
  return of(GlobBuild, e.message(), std::move(pattern));
}

RegistryError RegistryError::ambiguous_namespace(std::string path, std::vector<std::string> namespaces) {
  RegistryError e = of(AmbiguousNamespace);
  e.path = std::move(path);
  e.namespaces = std::move(namespaces);
  return e;
}

}  // namespace tev::registry
