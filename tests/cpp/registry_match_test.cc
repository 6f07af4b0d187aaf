/*
 * Tests the namespace lookup for a single path against a registry loaded from TOML text. Each test
 * writes a registry into the fixture's temporary tree, loads it, and asks which namespace a given
 * path falls under. When `fail` is false, a tie is settled by name; when it is true, the tie comes
 * back as an error. The tests cover path normalisation, relative paths, symbolic links and the
 * literal reading of patterns.
 */
#include <gtest/gtest.h>

#include <string>

#include "registry/namespace_registry.h"
#include "registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using tev::registry::from_file;
using tev::registry::namespace_for;
using tev::registry::NamespaceRegistry;

// `registry()` and `write()` come from the `TempTree` fixture; every test loads its own registry
// from there.
class RegistryMatch : public tev::registry::testing::TempTree {
 protected:
  // A load failure is reported through `EXPECT_TRUE`, so the test keeps running. The error text is
  // shown before the dereference.
  NamespaceRegistry load(const std::string& toml) {
    auto loaded = from_file(registry(toml));
    EXPECT_TRUE(loaded) << loaded.error().message();
    return std::move(*loaded);
  }
  // Turns either outcome into one string so that a namespace and an error can be compared with a
  // single `EXPECT_EQ`. `fail` defaults to true, so ties are errors unless a case asks for the
  // other behaviour.
  static std::string answer(const NamespaceRegistry& r, const std::string& path, bool fail = true) {
    auto ns = namespace_for(r, path, fail);
    return ns ? *ns : "error: " + ns.error().message();
  }
};

// The figures in the case comments match the count of characters before the first wildcard:
// `src/core/` is 9, `src/` is 4, and both `*.tev` and `*` are 0.
TEST_F(RegistryMatch, MostSpecificEntryWins) {
  const NamespaceRegistry r = load(R"(
version = 1
default_namespace = "fallback"
[[namespaces]]
namespace = "app"
patterns = ["src/**"]
[[namespaces]]
namespace = "core"
patterns = ["src/core/**"]
[[namespaces]]
namespace = "tev"
patterns = ["*.tev"]
[[namespaces]]
namespace = "top"
patterns = ["*"]
)");
  // Each case pairs a path with the namespace expected when ties are not treated as failures.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"src/core/a.tev", "core"},   // 9 over 4 and 0
      {"src/app/a.tev", "app"},
      {"docs/x.tev", "tev"},        // `*.tev` and `*` tie at 0: smallest name
      {"docs/readme", "top"},
      {"./src/core/a.tev", "core"},
      {"././src/core/a.tev", "core"},
      {"src\\core\\a.tev", "core"},  // backslashes read as separators
      {"src", "top"},                // `src/**` needs something below src
      {"../outside.tev", "fallback"},
      {"/definitely/not/under/the/root.tev", "fallback"},
  };
  // `fail` is false here, so the `docs/x.tev` tie resolves to "tev" rather than an error.
  for (const auto& c : cases) EXPECT_EQ(answer(r, c.path, false), c.expected) << c.path;
  // The tie at specificity 0 fails when asked to.
  EXPECT_EQ(answer(r, "docs/x.tev"), "error: File 'docs/x.tev' matched multiple namespaces: tev, top");
}

TEST_F(RegistryMatch, TiesBetweenDifferentNamesAreAmbiguousAndSameNamesAreNot) {
  const NamespaceRegistry r = load(R"(
version = 1
[[namespaces]]
namespace = "b"
patterns = ["src/*.tev"]
[[namespaces]]
namespace = "a"
patterns = ["src/*.tev"]
[[namespaces]]
namespace = "a"
patterns = ["src/*.tev"]
[[namespaces]]
namespace = "c"
patterns = ["src/x.tev"]
[[namespaces]]
namespace = "d"
patterns = ["lib/*.tev"]
[[namespaces]]
namespace = "d"
patterns = ["lib/**"]
)");
  // Without failing, the tie between `a` and `b` picks the smaller name. The duplicate `a` entry
  // adds no third candidate.
  EXPECT_EQ(answer(r, "src/y.tev", false), "a");
  // The error quotes the path as it was given, including `./`, and lists the tied names sorted.
  EXPECT_EQ(answer(r, "./src/y.tev"), "error: File './src/y.tev' matched multiple namespaces: a, b");
  EXPECT_EQ(answer(r, "src/x.tev"), "c");  // a tie below the top specificity is no conflict
  // `lib/q.tev` matches both of `d`'s entries. The name is the same, so this is no conflict.
  EXPECT_EQ(answer(r, "lib/q.tev"), "d");
}

// The working directory moves to `/`, so a relative answer can only come from resolving against
// the registry's root.
TEST_F(RegistryMatch, RelativePathsAreTakenAgainstTheRootNotTheCurrentDirectory) {
  const NamespaceRegistry r = load("version = 1\n[[namespaces]]\nnamespace = \"s\"\npatterns = [\"src/*.tev\"]\n");
  write("src/x.tev");
  const fs::path previous = fs::current_path();
  fs::current_path("/");
  EXPECT_EQ(answer(r, "src/x.tev"), "s");
  EXPECT_EQ(answer(r, "src/missing.tev"), "s");  // need not exist
  // The previous working directory is restored before the absolute-path checks, which do not
  // depend on it.
  fs::current_path(previous);
  EXPECT_EQ(answer(r, (dir() / "src/x.tev").string()), "s");
  // The `..` segment is resolved before matching, so this path lands on `src/x.tev` under the
  // root.
  EXPECT_EQ(answer(r, (dir() / "src/../src/x.tev").string()), "s");
}

// Every path inside the root matches `**`. Only a path that resolves outside the root falls back
// to "out".
TEST_F(RegistryMatch, SymbolicLinksAreResolvedAndMayLeadOutOfTheRoot) {
  const NamespaceRegistry r =
      load("version = 1\ndefault_namespace = \"out\"\n[[namespaces]]\nnamespace = \"all\"\npatterns = [\"**\"]\n");
  // Written beside the temporary root, so it lies outside `dir()`.
  const fs::path outside = write("../" + dir().filename().string() + "-outside.tev");
  fs::create_symlink(outside, dir() / "link.tev");
  // The link is made before its target exists. It is resolved only when queried, after `real.tev`
  // is written.
  fs::create_symlink(dir() / "real.tev", dir() / "inner.tev");
  write("real.tev");
  // `link.tev` sits in the root but resolves outside it, so no pattern applies and the default is
  // returned.
  EXPECT_EQ(answer(r, "link.tev"), "out");
  EXPECT_EQ(answer(r, "inner.tev"), "all");
  // The outside file is not under `dir()`, so it is removed here.
  fs::remove(outside);
}

// The registry names no `default_namespace`. A path that matches nothing as plain text is
// therefore expected to give "default". Leading `#`, `!` and `/` and a trailing `/` all have no
// special meaning here. `core` matches only the exact path `core`, not `lib/core`.
TEST_F(RegistryMatch, PatternsAreMatchedAsTextWithoutWalkerRules) {
  const NamespaceRegistry r = load(R"(
version = 1
[[namespaces]]
namespace = "draft"
patterns = ["#draft"]
[[namespaces]]
namespace = "neg"
patterns = ["!x"]
[[namespaces]]
namespace = "anchored"
patterns = ["/src/*.tev"]
[[namespaces]]
namespace = "dir"
patterns = ["gen/"]
[[namespaces]]
namespace = "name"
patterns = ["core"]
)");
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"#draft", "draft"},    {"!x", "neg"},         {"src/a.tev", "default"},
      {"gen", "default"},     {"gen/a", "default"},  {"core", "name"},
      {"lib/core", "default"},
  };
  // These run with `fail` true, since none of the paths is matched by two names.
  for (const auto& c : cases) EXPECT_EQ(answer(r, c.path), c.expected) << c.path;
}

}  // namespace
