#pragma once
// Walking a source tree with one gitignore-style override pattern.
//
// The pattern is read as a line of an ignore file would be, but as a selection:
//   "#..."      a comment: selects nothing
//   "!..."      excludes what it matches; an excluded directory is not entered
//   "/..."      anchored at the root
//   ".../"      matches directories only (so selects no file)
//   no "/" but a trailing one: matches the file name at any depth
// then compiled with walker glob semantics (glob.h: `*`, `?` and classes stop at `/`,
// `\` escapes). A file is taken when the pattern selects it; directories are entered
// unless excluded.
//
// The walk never follows symbolic links, has no depth limit (it keeps its own stack),
// reads no ignore files, visits hidden entries like any other, and reports only
// regular files. A directory that cannot be read, or a directory that is its own
// ancestor (bind mounts), ends the walk with an error.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace tev::registry {

class OverridePattern {
 public:
  // The error is the glob compiler's or RE2's text.
  static std::expected<OverridePattern, std::string> compile(std::string_view pattern);

  // Whether a regular file at `relative` (components joined by "/") is selected.
  bool selects_file(std::string_view relative) const;
  // Whether the walk enters the directory at `relative`.
  bool enters_directory(std::string_view relative) const;

 private:
  bool comment_ = false;
  bool exclude_ = false;
  bool directories_only_ = false;
  std::unique_ptr<const RE2> regex_;  // null for a comment
};

// Calls `visit(full_path)` for every regular file below `root` that `pattern` selects
// (the root itself is never visited). The error names the failing path.
std::expected<void, std::string> walk_tree(
    const std::filesystem::path& root, const OverridePattern& pattern,
    const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace tev::registry
