#pragma once
// Walking a source tree with a list of gitignore-style override patterns.
//
// Each pattern is read as a line of an ignore file would be, but as a selection:
//   "#..."      a comment: matches nothing
//   "!..."      excludes what it matches
//   "/..."      anchored at the root
//   ".../"      matches directories only
//   no "/" but a trailing one: matches the name at any depth
// then compiled with walker glob semantics (glob.h: `*`, `?` and classes stop at `/`,
// `\` escapes).
//
// The patterns of a list act together, in order, and the last one that matches an
// entry decides it. A regular file is taken when that pattern is not a "!" pattern; a
// file no pattern matches is not taken. A directory is entered unless that pattern is
// a "!" pattern, so "!drafts/" keeps everything below drafts/ out whatever later
// patterns say of the files there. Directory-only patterns are not consulted for
// files, so they never decide a file either way. Only the entry's own path (relative
// to the root, components joined by "/") is matched; its ancestors count only through
// the walk not entering them.
//
// The walk never follows symbolic links, has no depth limit (it keeps its own stack),
// reads no ignore files, visits hidden entries like any other, and reports only
// regular files. A directory that cannot be read, or a directory that is its own
// ancestor (bind mounts), ends the walk with an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "registry/glob.h"

namespace tev::registry {

// One pattern line.
class OverridePattern {
 public:
  // The error is the glob compiler's or RE2's.
  static std::expected<OverridePattern, GlobError> compile(std::string_view pattern);

  // Whether the pattern matches the file or directory at `relative`.
  bool matches(std::string_view relative, bool is_directory) const;
  bool excludes() const { return exclude_; }

 private:
  bool exclude_ = false;
  bool directories_only_ = false;
  std::unique_ptr<const RE2> regex_;  // null for a comment
};

// The patterns of one list, in order.
class Overrides {
 public:
  void add(OverridePattern pattern);

  // Whether the regular file at `relative` is taken.
  bool selects_file(std::string_view relative) const;
  // Whether the walk enters the directory at `relative`.
  bool enters_directory(std::string_view relative) const;

 private:
  // The last pattern that matches, or null.
  const OverridePattern* deciding(std::string_view relative, bool is_directory) const;

  std::vector<OverridePattern> patterns_;
  bool any_exclusion_ = false;
};

// Why a walk ended early. The message starts with the path it stopped at.
struct WalkError {
  enum class Kind : std::uint8_t {
    Unreadable,  // "{path}: {system_error}": the entry's status or the directory's listing failed
    Loop,        // "{path}: file system loop (the directory is its own ancestor)"
  };
  Kind kind = Kind::Unreadable;
  std::string path;          // display text
  std::string system_error;  // Unreadable: the operating system's text

  std::string message() const;
};

// Calls `visit(full_path)` for every regular file below `root` that `overrides` selects
// (the root itself is never visited).
std::expected<void, WalkError> walk_tree(
    const std::filesystem::path& root, const Overrides& overrides,
    const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace tev::registry
