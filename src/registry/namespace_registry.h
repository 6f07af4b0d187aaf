#pragma once
// A loaded namespace registry: the canonical root directory of a source tree, its
// default namespace and one compiled entry per declared namespace.
//
// Loading (`from_file`) reads the file once and checks, in order: readable UTF-8
// (Io), TOML and schema (Parse), version 1 (UnsupportedVersion), at least one
// namespace (NoNamespaces), the root canonicalises (Io), then per namespace in file
// order: at least one pattern (EmptyPatterns) and every pattern compiles
// (InvalidPattern). Names are not validated; duplicates are allowed. A file above
// 16 MiB, or a path holding a NUL byte (the OS would read a shorter one), is an Io
// error.
//
// `discover` walks up from a file or directory to the file-system root and loads the
// first `.tev-registry.toml` it meets; a load failure ends the walk.
//
// `namespace_for` answers for one path: relative paths are taken against the root
// (never the process's current directory), canonicalised when possible, and matched
// with registry glob semantics (see glob.h) against every entry; the highest
// specificity wins, and a tie between different names either fails
// (AmbiguousNamespace) or goes to the byte-wise smallest name. Paths outside the
// root and paths nothing claims get the default namespace. A path that cannot be
// canonicalised is taken by its text with "." and ".." folded.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "registry/registry_error.h"

namespace tev::registry {

struct NamespaceEntry {
  std::string namespace_;
  std::vector<std::string> patterns;
  std::unique_ptr<const RE2> matcher;  // all patterns as one alternation; never null
  std::size_t specificity = 0;

  bool matches(std::string_view text) const { return RE2::FullMatch(text, *matcher); }
};

struct NamespaceRegistry {
  std::filesystem::path root;  // canonical, absolute
  std::string default_namespace;
  std::vector<NamespaceEntry> namespaces;
};

template <class T>
using RegistryResult = std::expected<T, RegistryError>;

// Bytes of the pattern's literal prefix: everything before the first of
// `*` `?` `[` `]` `{` `}` `\` (the whole pattern when it has none).
std::size_t pattern_specificity(std::string_view pattern);

// Loads a registry file; relative paths are taken against the current directory.
RegistryResult<NamespaceRegistry> from_file(const std::filesystem::path& path);

// The registry governing `start` (a file or a directory), or nullopt when no registry
// file lies on the way up to the file-system root.
RegistryResult<std::optional<NamespaceRegistry>> discover(const std::filesystem::path& start);

// The namespace of `path`. `path` is only used as given in the ambiguity message.
RegistryResult<std::string> namespace_for(const NamespaceRegistry& registry, std::string_view path,
                                          bool fail_on_ambiguity);

}  // namespace tev::registry
