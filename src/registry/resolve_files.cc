/*
 * Assigns every file under the registry root to a namespace by walking the tree once per entry.
 * That entry's patterns are the walk's filter, and each file the walk yields is recorded against
 * it. Per file, only the entries with the highest specificity survive, as a list of distinct
 * names. The files are then sorted component-wise, and each one's names byte-wise.
 */
#include "registry/resolve_files.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "registry/path_text.h"
#include "registry/tree_walk.h"
#include "support/try.h"

namespace tev::registry {
namespace fs = std::filesystem;

namespace {

// The best selection of one file so far.
struct Selection {
  std::size_t specificity = 0;
  std::vector<std::string> names;  // distinct
};

// For example, "a" at specificity 4 is replaced by "b" at 8. "c" at 8 then joins it, and a second
// "b" at 8 adds nothing.
void record(Selection& selection, const NamespaceEntry& entry) {
  if (!selection.names.empty() && entry.specificity < selection.specificity) return;
  if (selection.names.empty() || entry.specificity > selection.specificity) {
    selection.specificity = entry.specificity;
    selection.names.assign(1, entry.namespace_);
    return;
  }
  if (std::find(selection.names.begin(), selection.names.end(), entry.namespace_) == selection.names.end()) {
    selection.names.push_back(entry.namespace_);
  }
}

}  // namespace

RegistryResult<std::vector<NamespaceBinding>> resolve_files(const NamespaceRegistry& registry,
                                                            bool fail_on_ambiguity) {
  std::unordered_map<std::string, Selection> selections;
  for (const auto& entry : registry.namespaces) {
    Overrides overrides;
    for (const auto& pattern : entry.patterns) {
      auto compiled = OverridePattern::compile(pattern == "*" ? std::string_view("/*") : pattern);
      if (!compiled) return std::unexpected(RegistryError::glob_build(pattern, compiled.error()));
      overrides.add(std::move(*compiled));
    }
    // Files are keyed by their native bytes, and a file seen for the first time gets an empty
    // Selection.
    TEV_TRY(walk_tree(registry.root, overrides,
                      [&](const fs::path& file) { record(selections[file.native()], entry); }));
  }

  // Iteration order of the map is unspecified. Sorting makes the output order fixed, for example
  // "r/a/b.tev" before "r/a.tev".
  std::vector<std::pair<std::string, Selection>> files(std::make_move_iterator(selections.begin()),
                                                       std::make_move_iterator(selections.end()));
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return component_less(a.first, b.first); });

  std::vector<NamespaceBinding> out;
  out.reserve(files.size());
  for (auto& [path, selection] : files) {
    // After sorting, `front()` is the byte-wise smallest name, which is the one a tie resolves to
    // when ambiguity is not an error.
    std::sort(selection.names.begin(), selection.names.end());
    if (selection.names.size() > 1 && fail_on_ambiguity) {
      // The first ambiguous file in sorted order is the one reported.
      return std::unexpected(RegistryError::ambiguous_namespace(display(fs::path(path)), std::move(selection.names)));
    }
    out.push_back(NamespaceBinding{fs::path(std::move(path)), std::move(selection.names.front())});
  }
  return out;
}

}  // namespace tev::registry
