#include "registry/tree_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "registry/glob.h"
#include "registry/path_text.h"
#include "support/try.h"

namespace tev::registry {
namespace fs = std::filesystem;

std::expected<OverridePattern, GlobError> OverridePattern::compile(std::string_view pattern) {
  OverridePattern out;
  // A "#" line returns with a null regex, so matches is false for it and it never decides
  // anything.
  if (pattern.starts_with('#')) return out;
  std::string glob(pattern);
  // "!" is stripped before "/" is looked at, so "!/build" is an anchored exclusion.
  if (glob.starts_with('!')) {
    out.exclude_ = true;
    glob.erase(0, 1);
  }
  bool anchored = false;
  if (glob.starts_with('/')) {
    anchored = true;
    glob.erase(0, 1);
  }
  if (glob.ends_with('/')) {
    out.directories_only_ = true;
    glob.pop_back();
  }
  if (!anchored && glob.find('/') == std::string::npos) glob.insert(0, "**/");

  std::string regex;
  // literal_separator keeps "*", "?" and classes from crossing "/", so only "**" spans
  // directories.
  TEV_TRY_ASSIGN(regex, glob_to_regex(glob, GlobOptions{.literal_separator = true, .backslash_escape = true}));
  TEV_TRY_ASSIGN(out.regex_, compile_regex(regex));
  return out;
}

bool OverridePattern::matches(std::string_view relative, bool is_directory) const {
  // A null regex (a comment) fails first, and a directory-only pattern never matches a file.
  return regex_ && (is_directory || !directories_only_) && RE2::FullMatch(relative, *regex_);
}

void Overrides::add(OverridePattern pattern) {
  // This flag lets enters_directory skip the scan when no pattern could refuse a directory.
  any_exclusion_ = any_exclusion_ || pattern.excludes();
  patterns_.push_back(std::move(pattern));
}

const OverridePattern* Overrides::deciding(std::string_view relative, bool is_directory) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->matches(relative, is_directory)) return &*it;
  }
  return nullptr;
}

bool Overrides::selects_file(std::string_view relative) const {
  const OverridePattern* last = deciding(relative, false);
  // Files are opt-in: when no pattern matches, the file is not taken.
  return last && !last->excludes();
}

bool Overrides::enters_directory(std::string_view relative) const {
  if (!any_exclusion_) return true;  // only an exclusion can keep a directory out
  const OverridePattern* last = deciding(relative, true);
  // Directories are opt-out: a directory is entered when nothing matches it or when the last match
  // is a selecting pattern.
  return !last || !last->excludes();
}

std::string WalkError::message() const {
  switch (kind) {
    case Kind::Unreadable:
      return path + ": " + system_error;
    case Kind::Loop:
      return path + ": file system loop (the directory is its own ancestor)";
  }
  return path;
}

namespace {

// The display text of the path and the error's message become the Unreadable error.
std::unexpected<WalkError> unreadable(const fs::path& path, const std::error_code& ec) {
  return std::unexpected(
      WalkError{.kind = WalkError::Kind::Unreadable, .path = display(path), .system_error = ec.message()});
}

struct Pending {
  fs::path directory;
  std::string relative;  // lossy UTF-8, "" for the root
  std::size_t parent;    // index into the visited directories, or npos for the root
};

struct Visited {
  dev_t device;
  ino_t inode;
  std::size_t parent;
};

}  // namespace

std::expected<void, WalkError> walk_tree(const fs::path& root, const Overrides& overrides,
                                         const std::function<void(const fs::path&)>& visit) {
  // kNone is the root's parent and ends every ancestor chain.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Visited> visited;
  std::vector<Pending> stack;
  stack.push_back(Pending{root, "", kNone});
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();

    struct stat info {};
    // lstat records the directory's own device and inode.
    if (::lstat(current.directory.c_str(), &info) != 0) {
      return unreadable(current.directory, std::error_code(errno, std::generic_category()));
    }
    // This follows the parent links from the current directory's parent up to the root, so only a
    // directory that is its own ancestor counts as a loop.
    for (std::size_t k = current.parent; k != kNone; k = visited[k].parent) {
      if (visited[k].device == info.st_dev && visited[k].inode == info.st_ino) {
        return std::unexpected(WalkError{.kind = WalkError::Kind::Loop, .path = display(current.directory)});
      }
    }
    const std::size_t index = visited.size();
    // The new record's index becomes the parent of every child pushed below.
    visited.push_back(Visited{info.st_dev, info.st_ino, current.parent});

    // Entries are taken in name order, so that of several unreadable directories the
    // same one is reported whatever order the file system lists them in.
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // ec is set by construction or by increment, and the first failure stops the listing and fails
    // the walk.
    for (fs::directory_iterator it(current.directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      entries.push_back(*it);
    }
    if (ec) return unreadable(current.directory, ec);
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      // Names are compared as raw native bytes, not by locale.
      return a.path().filename().native() < b.path().filename().native();
    });

    const std::size_t first_child = stack.size();
    for (const fs::directory_entry& entry : entries) {
      std::string relative = current.relative;
      if (!relative.empty()) relative += '/';
      // Components are joined by "/" with no leading slash, because the root's relative text is
      // empty.
      relative += lossy_utf8(entry.path().filename().native());

      std::error_code status_ec;
      const fs::file_type type = entry.symlink_status(status_ec).type();
      if (status_ec) {
        // An entry that vanished between listing and status is skipped rather than failing the
        // walk.
        if (status_ec == std::errc::no_such_file_or_directory) continue;  // removed while walking
        return unreadable(entry.path(), status_ec);
      }
      if (type == fs::file_type::directory) {
        // A refused directory is never pushed, so nothing below it is matched or visited.
        if (overrides.enters_directory(relative)) stack.push_back(Pending{entry.path(), std::move(relative), index});
      } else if (type == fs::file_type::regular) {
        // Symbolic links and other non-regular types fall through both branches and are ignored.
        if (overrides.selects_file(relative)) visit(entry.path());
      }
    }
    // Children were pushed in ascending order. Reversing that slice makes the smallest name pop
    // first. Example: a, b, c become c, b, a, and a is walked, with all it contains, before b.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first_child), stack.end());
  }
  return {};
}

}  // namespace tev::registry
