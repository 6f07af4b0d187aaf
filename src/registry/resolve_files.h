#pragma once
// Resolution of a whole source tree: every regular file that some registry pattern
// selects, with its namespace.
//
// The tree under the root is walked once per entry, in file order, with the entry's
// patterns read together as gitignore-style overrides (tree_walk.h): the last of them
// that matches a file or directory decides it, so a "!" pattern takes out what an
// earlier one selected. A lone "*" is read as "/*" (top-level files only). All of an
// entry's patterns are compiled before its walk. Each file an entry selects records
// the entry's name at the entry's specificity; per file the highest specificity wins,
// and different names tied there fail (AmbiguousNamespace, naming the first such file
// in result order) or go to the byte-wise smallest name. Entries that share a name
// never conflict, and the order of the entries never changes the outcome.
//
// The result holds each file once, sorted component-wise by path (path_text.h).

#include <filesystem>
#include <string>
#include <vector>

#include "registry/namespace_registry.h"

namespace tev::registry {

struct NamespaceBinding {
  std::filesystem::path path;  // the canonical root joined with the file's path below it
  std::string namespace_;
};

RegistryResult<std::vector<NamespaceBinding>> resolve_files(const NamespaceRegistry& registry,
                                                            bool fail_on_ambiguity);

}  // namespace tev::registry
