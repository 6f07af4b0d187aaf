/*
 * Tests `resolve_files`, which walks the registry's root and lists each selected regular file with
 * its namespace. Each test builds files in the fixture's temporary tree, loads a registry made by
 * `toml()`, and compares the result of `listing()` with expected rows relative to the root. The
 * tests cover pattern semantics, the order of include and exclude patterns within one entry,
 * component-wise sorting, tie handling, compile and walk errors, and non-UTF-8 file names.
 * `DeepTree` builds nesting deeper than the platform path limit to exercise walk errors.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "registry/namespace_registry.h"
#include "registry/path_text.h"
#include "registry/resolve_files.h"
#include "registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using tev::registry::component_less;
using tev::registry::from_file;
using tev::registry::namespace_for;
using tev::registry::NamespaceRegistry;
using tev::registry::RegistryError;
using tev::registry::resolve_files;

using Listing = std::vector<std::pair<std::string, std::string>>;  // relative path, namespace

// Every registry holds `version = 1` and one `[[namespaces]]` table per entry, in the given order.
// Entries may repeat a name.
class RegistryResolve : public tev::registry::testing::TempTree {
 protected:
  static std::string toml(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
    std::string out = "version = 1\n";
    for (const auto& [name, patterns] : entries) {
      out += "[[namespaces]]\nnamespace = \"" + name + "\"\npatterns = [";
      // Patterns go in single-quoted TOML literal strings, so backslashes reach the loader
      // unchanged. For example, {"a", "b"} becomes `['a', 'b']`.
      for (std::size_t i = 0; i < patterns.size(); ++i) out += (i ? ", '" : "'") + patterns[i] + "'";
      out += "]\n";
    }
    return out;
  }

  NamespaceRegistry load(const std::string& text) {
    auto loaded = from_file(registry(text));
    EXPECT_TRUE(loaded) << loaded.error().message();
    return std::move(*loaded);
  }

  // The listing relative to the root, or the error message as the only row.
  Listing listing(const NamespaceRegistry& r, bool fail = true) {
    // `resolve_files` either fails as a whole or returns the full list. A failure becomes a single
    // "error" row, so it compares like any other listing.
    auto files = resolve_files(r, fail);
    if (!files) return {{"error", files.error().message()}};
    Listing out;
    for (const auto& b : *files) {
      // Each returned path is absolute. It is made relative to `r.root` only for comparison.
      EXPECT_TRUE(b.path.is_absolute());
      out.emplace_back(b.path.lexically_relative(r.root).string(), b.namespace_);
    }
    return out;
  }

  // A tree that exercises every selection rule.
  void lay_out_tree() {
    // Includes a hidden file, a file named like a comment pattern, and two `core` files at
    // different depths.
    for (const char* file : {"src/x.tev", "src/y.tev", "src/sub/z.tev", "a.tev", "a/b.tev", ".hidden.tev", "core",
                             "lib/core", "lib/core2", "#draft", "gen/out.tev"}) {
      write(file);
    }
    // A directory whose name matches `*.tev`. Directories are never listed, even when the name
    // matches.
    mkdir("dir.tev");
    // A file link, a directory link and a self-referencing loop `src/loop -> .`. None of them
    // shows up in the expected listings, and `linkdir` is not descended into.
    fs::create_symlink(dir() / "src/x.tev", dir() / "link.tev");
    fs::create_symlink(dir() / "src", dir() / "linkdir");
    fs::create_symlink(".", dir() / "src/loop");
    // A FIFO named `pipe.tev`. Only regular files are listed, so it must not appear under `*.tev`.
    ASSERT_EQ(::mkfifo((dir() / "pipe.tev").c_str(), 0600), 0);
  }
};

// Here patterns follow the walker's rules. A name without `/` matches at any depth, and a leading
// `/` anchors it at the root. A leading `#` makes a comment and `\#` escapes it. Case matters. The
// registry file itself is listed under `*`.
TEST_F(RegistryResolve, EachPatternSelectsFilesWithWalkerSemantics) {
  lay_out_tree();
  struct Case {
    const char* pattern;
    Listing expected;
  } cases[] = {
      {"src/*.tev", {{"src/x.tev", "n"}, {"src/y.tev", "n"}}},
      {"*",
       {{"#draft", "n"}, {".hidden.tev", "n"}, {".tev-registry.toml", "n"}, {"a.tev", "n"}, {"core", "n"}}},
      {"*.tev",
       {{".hidden.tev", "n"}, {"a/b.tev", "n"}, {"a.tev", "n"}, {"gen/out.tev", "n"}, {"src/sub/z.tev", "n"},
        {"src/x.tev", "n"}, {"src/y.tev", "n"}}},
      {"core", {{"core", "n"}, {"lib/core", "n"}}},
      {"/src/*.tev", {{"src/x.tev", "n"}, {"src/y.tev", "n"}}},
      {"/core", {{"core", "n"}}},
      {"src/**", {{"src/sub/z.tev", "n"}, {"src/x.tev", "n"}, {"src/y.tev", "n"}}},
      {"**/z.tev", {{"src/sub/z.tev", "n"}}},
      {"{a,src}/*.tev", {{"a/b.tev", "n"}, {"src/x.tev", "n"}, {"src/y.tev", "n"}}},
      {"lib/core[0-9]", {{"lib/core2", "n"}}},
      {"#draft", {}},
      {"\\#draft", {{"#draft", "n"}}},
      {"src/", {}},
      {"!src/**", {}},
      {"*.TEV", {}},
      {"dir.tev", {}},
  };
  for (const auto& c : cases) {
    // Each case builds a one-entry registry named "n" over the same tree.
    EXPECT_EQ(listing(load(toml({{"n", {c.pattern}}}))), c.expected) << c.pattern;
  }
}

// Within one entry, include and exclude patterns are combined, and the last pattern that matches a
// path decides.
TEST_F(RegistryResolve, AnEntrysPatternsActTogetherAndTheLastMatchDecides) {
  for (const char* file : {"draft.tev", "keep.tev", "src/draft.tev", "src/b.tev", "drafts/x.tev", "drafts/keep.tev",
                           "drafts/sub/y.tev", "notes/drafts", "dir.tev/in.tev"}) {
    write(file);
  }
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> expected;
  } cases[] = {
      // A name without "/" excludes at any depth; a leading "/" only at the root.
      {{"*.tev", "!draft.tev"},
       {"dir.tev/in.tev", "drafts/keep.tev", "drafts/sub/y.tev", "drafts/x.tev", "keep.tev", "src/b.tev"}},
      {{"*.tev", "!/draft.tev"},
       {"dir.tev/in.tev", "drafts/keep.tev", "drafts/sub/y.tev", "drafts/x.tev", "keep.tev", "src/b.tev",
        "src/draft.tev"}},
      // An excluded directory is not entered, wherever the exclusion stands; a
      // directory-only exclusion never takes out a file of that name.
      {{"**", "!drafts/"},
       {".tev-registry.toml", "dir.tev/in.tev", "draft.tev", "keep.tev", "notes/drafts", "src/b.tev",
        "src/draft.tev"}},
      {{"!drafts/", "*.tev"}, {"dir.tev/in.tev", "draft.tev", "keep.tev", "src/b.tev", "src/draft.tev"}},
      {{"*.tev", "!*.tev/"},
       {"draft.tev", "drafts/keep.tev", "drafts/sub/y.tev", "drafts/x.tev", "keep.tev", "src/b.tev",
        "src/draft.tev"}},
      // A later pattern that matches the directory lets it be entered again ...
      {{"*.tev", "!drafts/", "drafts/"},
       {"dir.tev/in.tev", "draft.tev", "drafts/keep.tev", "drafts/sub/y.tev", "drafts/x.tev", "keep.tev",
        "src/b.tev", "src/draft.tev"}},
      // ... but one that matches only a file below it does not.
      {{"*.tev", "!drafts/", "drafts/keep.tev"}, {"dir.tev/in.tev", "draft.tev", "keep.tev", "src/b.tev", "src/draft.tev"}},
      {{"*.tev", "!drafts/**", "drafts/keep.tev"},
       {"dir.tev/in.tev", "draft.tev", "drafts/keep.tev", "keep.tev", "src/b.tev", "src/draft.tev"}},
      // Order decides between a file's patterns.
      {{"!*.tev", "keep.tev"}, {"drafts/keep.tev", "keep.tev"}},
      {{"keep.tev", "!*.tev"}, {}},
      {{"*.tev", "!draft.tev", "#draft.tev"},
       {"dir.tev/in.tev", "drafts/keep.tev", "drafts/sub/y.tev", "drafts/x.tev", "keep.tev", "src/b.tev"}},
      // Exclusions alone select nothing.
      {{"!draft.tev"}, {}},
      {{"!drafts/"}, {}},
  };
  for (const auto& c : cases) {
    Listing expected;
    // Every expected file belongs to the single namespace "n".
    for (const auto& file : c.expected) expected.emplace_back(file, "n");
    EXPECT_EQ(listing(load(toml({{"n", c.patterns}}))), expected) << ::testing::PrintToString(c.patterns);
  }

  // Another entry still selects what this one excludes; namespace_for reads "!" as text.
  const NamespaceRegistry r = load(toml({{"a", {"*.tev", "!draft.tev"}}, {"b", {"draft.tev"}}}));
  // `b` picks up both `draft.tev` files that `a` excludes, and everything else stays with `a`.
  EXPECT_EQ(listing(r),
            (Listing{{"dir.tev/in.tev", "a"}, {"draft.tev", "b"}, {"drafts/keep.tev", "a"}, {"drafts/sub/y.tev", "a"},
                     {"drafts/x.tev", "a"}, {"keep.tev", "a"}, {"src/b.tev", "a"}, {"src/draft.tev", "b"}}));
  // `namespace_for` matches `!draft.tev` literally against `a`'s pattern of the same text.
  EXPECT_EQ(namespace_for(r, "!draft.tev", true).value_or("error"), "a");
  // `namespace_for` ignores that `a` excludes `draft.tev`. It gives the file to `a`, although
  // `resolve_files` lists it under `b`.
  EXPECT_EQ(namespace_for(r, "draft.tev", true).value_or("error"), "a");  // specificity 10 against 9
}

// Without exclusions, an entry's listing equals the union of the listings of its patterns taken
// one at a time.
TEST_F(RegistryResolve, AnEntryWithoutExclusionsSelectsWhatItsPatternsSelectAlone) {
  for (const char* file : {"a.tev", "src/x.tev", "src/sub/y.tev", "core", "lib/core", "dir.tev/in.tev", "#c"}) {
    write(file);
  }
  const std::vector<std::vector<std::string>> entries = {
      {"src/*.tev", "core"}, {"*", "src/**"}, {"/core", "**/y.tev", "*.tev"}, {"src/", "#c", "a.tev"},
      {"\\#c", "lib/*", "{a,b}.tev"}};
  for (const auto& patterns : entries) {
    Listing united;
    for (const auto& pattern : patterns) {
      // Each pattern is resolved in its own one-entry registry, and the rows are concatenated.
      for (auto& row : listing(load(toml({{"n", {pattern}}})))) united.push_back(std::move(row));
    }
    // The union is put into `resolve_files`' own order before comparing. `component_less` is used,
    // not plain string order.
    std::sort(united.begin(), united.end(),
              [](const auto& a, const auto& b) { return component_less(a.first, b.first); });
    // A file selected by several patterns must appear once, so the adjacent duplicates left by
    // sorting are dropped.
    united.erase(std::unique(united.begin(), united.end()), united.end());
    EXPECT_EQ(listing(load(toml({{"n", patterns}}))), united) << ::testing::PrintToString(patterns);
  }
}

// Both entries are named "n" and overlap, yet each file appears once. Plain string order would put
// `a-b.tev` and `a.tev` before `a/...`, because `-` and `.` are below `/`. Component-wise order
// compares the component `a` first, and `a` is a prefix of `a-b.tev`, so the paths under `a/` come
// first.
TEST_F(RegistryResolve, ListsEachFileOnceSortedComponentWise) {
  for (const char* file : {"a.tev", "a/b.tev", "a-b.tev", "b/a.tev", "a/a/a.tev"}) write(file);
  const Listing expected = {
      {".tev-registry.toml", "n"}, {"a/a/a.tev", "n"}, {"a/b.tev", "n"}, {"a-b.tev", "n"}, {"a.tev", "n"}, {"b/a.tev", "n"}};
  EXPECT_EQ(listing(load(toml({{"n", {"**/*.tev", "*.tev", "a/**"}}, {"n", {"**"}}}))), expected);
  // Components `a` and `a.tev` are compared, and the shorter prefix sorts first, so the deeper
  // path comes earlier.
  EXPECT_TRUE(component_less("/r/a/b.tev", "/r/a.tev"));
  EXPECT_FALSE(component_less("/r/a.tev", "/r/a/b.tev"));
  // A path sorts before any path below it.
  EXPECT_TRUE(component_less("/r/a", "/r/a/b"));
  EXPECT_TRUE(component_less("/r/\x7F", "/r/\xC3\xA9"));  // bytes compare unsigned
}

// Non-failing resolution settles the `a`/`b` tie by the smaller name, as `namespace_for` does.
TEST_F(RegistryResolve, HighestSpecificityWinsAndTiesBetweenNamesAreAmbiguous) {
  write("src/x.tev");
  write("src/y.tev");
  const NamespaceRegistry tie = load(toml({{"b", {"src/*.tev"}}, {"a", {"src/*.tev"}}}));
  // Unlike `namespace_for`, the error names the path by its absolute form under the root.
  EXPECT_EQ(listing(tie, false), (Listing{{"src/x.tev", "a"}, {"src/y.tev", "a"}}));
  // The first ambiguous file in result order is named, by its full path.
  EXPECT_EQ(listing(tie),
            (Listing{{"error", "File '" + (dir() / "src/x.tev").string() + "' matched multiple namespaces: a, b"}}));

  // Only `src/x.tev` is left, so the listing holds a single row.
  fs::remove(dir() / "src/y.tev");
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
      {"a", {"src/*.tev"}}, {"b", {"src/*.tev"}}, {"c", {"src/x.tev"}}};
  // All six orders of the entries give `c`. Its higher specificity wins over the lower-level
  // `a`/`b` tie no matter where the entries stand.
  std::vector<int> order = {0, 1, 2};
  do {
    const NamespaceRegistry r = load(toml({entries[order[0]], entries[order[1]], entries[order[2]]}));
    EXPECT_EQ(listing(r), (Listing{{"src/x.tev", "c"}}));
    EXPECT_EQ(namespace_for(r, "src/x.tev", true).value_or("error"), "c");
  } while (std::next_permutation(order.begin(), order.end()));
}

// `src/app/core/x.tev` matches `core` through both entries and `app` once. The longest literal
// prefix, `src/app/core/`, belongs to `core`. `src/app/y.tev` goes to `app`, whose `src/app/`
// beats `core`'s `src/`.
TEST_F(RegistryResolve, EntriesOfOneNameNeverConflictInAnyOrder) {
  write("src/app/core/x.tev");
  write("src/app/y.tev");
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
      {"core", {"src/**"}}, {"core", {"src/app/core/**"}}, {"app", {"src/app/**"}}};
  std::vector<int> order = {0, 1, 2};
  do {
    const NamespaceRegistry r = load(toml({entries[order[0]], entries[order[1]], entries[order[2]]}));
    EXPECT_EQ(listing(r), (Listing{{"src/app/core/x.tev", "core"}, {"src/app/y.tev", "app"}}));
    EXPECT_EQ(namespace_for(r, "src/app/core/x.tev", true).value_or("error"), "core");
  } while (std::next_permutation(order.begin(), order.end()));
}

// One pattern that fails to compile fails the whole call, even though the other entry is valid.
TEST_F(RegistryResolve, PatternsTheWalkerCannotCompileFailTheCall) {
  write("src/x.tev");
  // Loading takes backslashes literally; the walker reads them as escapes.
  const NamespaceRegistry r = load(toml({{"ok", {"src/*.tev"}}, {"bad", {"src\\"}}}));
  // The C++ literal `src\\` is the three-character pattern `src` followed by one backslash.
  EXPECT_EQ(listing(r), (Listing{{"error", "Failed to build glob 'src\\': dangling '\\'"}}));
}

// The name `\xFF.tev` is not valid UTF-8. The path must come back byte for byte, usable to open
// the file.
TEST_F(RegistryResolve, NonUtf8FileNamesKeepTheirBytes) {
  write("src/\xFF.tev");
  write("src/ok.tev");
  // `?` matches the single byte 0xFF. `src/ok.tev` is listed explicitly because `?` cannot match
  // the two-character `ok`.
  auto files = resolve_files(load(toml({{"n", {"src/?.tev", "src/ok.tev"}}})), true);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, dir() / "src/ok.tev");
  EXPECT_EQ((*files)[1].path, dir() / "src/\xFF.tev");  // 0xFF sorts after ASCII
  EXPECT_TRUE(fs::is_regular_file((*files)[1].path));
}

TEST_F(RegistryResolve, UnreadableDirectoriesEndTheWalk) {
  write("src/x.tev");
  const fs::path locked = mkdir("src/locked");
  fs::permissions(locked, fs::perms::none);
  const bool enforced = ::access(locked.c_str(), R_OK) != 0;  // not for a privileged user
  auto files = resolve_files(load(toml({{"n", {"**/*.tev"}}})), true);
  // Permissions are restored before any skip or `ASSERT` returns, so the tree is not left with an
  // unreadable directory.
  fs::permissions(locked, fs::perms::owner_all);
  if (!enforced) GTEST_SKIP() << "permissions are not enforced for this user";
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, RegistryError::Walk);
  // The message joins a fixed prefix, the path that failed and the system's error text.
  EXPECT_EQ(files.error().message(), "Failed to walk globbed files: " + locked.string() + ": Permission denied");
}

// Directories nested beyond the platform's path length limit, created and removed
// relative to their parent.
class DeepTree {
 public:
  // Each level is a 200-character name. At 25 levels the full path exceeds 5000 bytes, which is
  // beyond what path-based calls accept.
  DeepTree(const fs::path& base, int depth) : base_(base), name_(200, 'd'), depth_(depth) {
    // Every step goes through `openat` and `mkdirat` relative to an open parent descriptor, so no
    // call ever sees the long full path.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    // The loop stops at the first level that cannot be opened. The parent's descriptor is closed
    // once the child's is held.
    for (int i = 0; i < depth_ && fd >= 0; ++i) {
      ::mkdirat(fd, name_.c_str(), 0700);
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    // Creates the empty `deep.tev` at the bottom, then closes both its descriptor and the deepest
    // directory's.
    if (fd >= 0) ::close(::openat(fd, "deep.tev", O_CREAT | O_WRONLY, 0600)), ::close(fd);
  }
  ~DeepTree() {
    // `fds[i]` is the directory at depth `i`, with `fds[0]` as the base. Opening stops at the
    // first failure.
    std::vector<int> fds{::open(base_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth_ && fds.back() >= 0; ++i) fds.push_back(::openat(fds.back(), name_.c_str(), O_RDONLY | O_DIRECTORY));
    // The file must go first, because `AT_REMOVEDIR` only removes empty directories.
    if (fds.back() >= 0) ::unlinkat(fds.back(), "deep.tev", 0);
    // Walks from the deepest level up. Each directory is closed, then removed through its parent's
    // descriptor, so every directory is empty when it is removed.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
      if (fds[i] >= 0) ::close(fds[i]);
      if (fds[i - 1] >= 0) ::unlinkat(fds[i - 1], name_.c_str(), AT_REMOVEDIR);
    }
    if (fds[0] >= 0) ::close(fds[0]);
  }

 private:
  fs::path base_;
  std::string name_;
  int depth_;
};

// The walk must return a `Walk` error, not crash on paths past the limit.
TEST_F(RegistryResolve, PathsBeyondThePlatformLimitAreWalkErrorsNotCrashes) {
  // Two failing subtrees, created in reverse name order: the first by name is reported.
  DeepTree second(mkdir("b"), 25);
  DeepTree first(mkdir("a"), 25);
  auto files = resolve_files(load(toml({{"n", {"**/*.tev"}}})), true);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, RegistryError::Walk);
  const std::string message = files.error().message();
  // Only the prefix is compared. The rest of the failing path runs to thousands of bytes.
  EXPECT_TRUE(message.starts_with("Failed to walk globbed files: " + (dir() / "a/").string())) << message;
  // The system's text for a name-too-long failure.
  EXPECT_NE(message.find("File name too long"), std::string::npos) << message;
}

}  // namespace
