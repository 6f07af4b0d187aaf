/*
 * Tests loading of registry files: how they parse, the order of checks with their exact messages,
 * and the reader's error kinds. It also checks the nesting-depth limit that refuses deep tables
 * before recursion exhausts the stack, and that files which are not regular are refused without
 * blocking. The remaining tests cover the regex memory bound on a namespace's combined patterns,
 * specificity as a literal-prefix byte count, and discovery of the innermost registry above a
 * start path. Every fixture works in a fresh temporary tree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "registry/namespace_registry.h"
#include "registry/registry_file.h"
#include "registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using tev::registry::discover;
using tev::registry::from_file;
using tev::registry::pattern_specificity;
using tev::registry::RegistryError;

// Fixture on the temporary tree; its registry files are written at the tree root unless a
// subdirectory is given.
class RegistryLoad : public tev::registry::testing::TempTree {
 protected:
  // The error message of loading `toml`, or "<ok>".
  std::string load_message(const std::string& toml) {
    // Each call writes the same root file, so later calls in one test replace the earlier content.
    auto loaded = from_file(registry(toml));
    return loaded ? std::string("<ok>") : loaded.error().message();
  }
};

TEST_F(RegistryLoad, ReadsNamespacesInFileOrder) {
  // Unknown keys at the top level and inside an entry are accepted, and two entries may name the
  // same namespace.
  auto loaded = from_file(registry(R"(
version = 1
default_namespace = "app"
unknown_top = { any = "thing" }

[[namespaces]]
namespace = "core"
patterns = ["src/core/**/*.tev", "lib/*.tev"]
note = "ignored"

[[namespaces]]
namespace = "core"
patterns = ["**/*.tev"]
)"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  // root is the directory that holds the registry file.
  EXPECT_EQ(loaded->root, dir());
  EXPECT_EQ(loaded->default_namespace, "app");
  ASSERT_EQ(loaded->namespaces.size(), 2u);
  EXPECT_EQ(loaded->namespaces[0].namespace_, "core");
  EXPECT_EQ(loaded->namespaces[0].patterns, (std::vector<std::string>{"src/core/**/*.tev", "lib/*.tev"}));
  // The first entry's specificity is 9, the byte length of the literal prefix `src/core/` of its
  // first pattern.
  EXPECT_EQ(loaded->namespaces[0].specificity, 9u);
  EXPECT_EQ(loaded->namespaces[1].specificity, 0u);
}

TEST_F(RegistryLoad, DefaultNamespaceIsDefaultWhenAbsentAndKeptWhenEmpty) {
  // One minimal entry, appended after the top-level keys under test.
  const std::string ns = "\n[[namespaces]]\nnamespace = \"a\"\npatterns = [\"x\"]\n";
  auto absent = from_file(registry("version = 1\n" + ns));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->default_namespace, "default");
  // An explicit empty string is kept rather than replaced by the default.
  auto empty = from_file(registry("version = 1\ndefault_namespace = \"\"\n" + ns));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->default_namespace, "");
}

TEST_F(RegistryLoad, NamespacesMayBeInlineTablesOrPairs) {
  // The second entry is a two-element array read as a namespace followed by its pattern list.
  auto loaded = from_file(registry(R"(
version = 1
namespaces = [ { namespace = "a", patterns = ["x"] }, ["b", ["y", "z"]] ]
)"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->namespaces.size(), 2u);
  EXPECT_EQ(loaded->namespaces[1].namespace_, "b");
  EXPECT_EQ(loaded->namespaces[1].patterns, (std::vector<std::string>{"y", "z"}));
}

// Each case loads one file and compares the full message of the first error met.
TEST_F(RegistryLoad, ChecksRunInOrderAndReportTheFirstFailure) {
  struct Case {
    const char* toml;
    const char* message;
  } cases[] = {
      {"version = 256\n", "Failed to parse registry: invalid value: integer `256`, expected u8 at line 1 column 11"},
      {"version = -1\n", "Failed to parse registry: invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {"version = \"1\"\n", "Failed to parse registry: invalid type: string \"1\", expected u8 at line 1 column 11"},
      {"version = 1.0\n", "Failed to parse registry: invalid type: floating point `1.0`, expected u8 at line 1 column 11"},
      {"default_namespace = \"x\"\n", "Failed to parse registry: missing field `version` at line 1 column 1"},
      {"version = 1\ndefault_namespace = 3\n",
       "Failed to parse registry: invalid type: integer `3`, expected a string at line 2 column 21"},
      {"version = 1\n[namespaces]\nnamespace = \"a\"\n",
       "Failed to parse registry: invalid type: map, expected a sequence at line 2 column 1"},
      {"version = 1\n[[namespaces]]\nnamespace = \"core\"\n",
       "Failed to parse registry: missing field `patterns` at line 2 column 1"},
      {"version = 1\n[[namespaces]]\npatterns = [\"x\"]\n",
       "Failed to parse registry: missing field `namespace` at line 2 column 1"},
      {"version = 1\n[[namespaces]]\nnamespace = \"a\"\npatterns = [\"x\", 1]\n",
       "Failed to parse registry: invalid type: integer `1`, expected a string at line 4 column 18"},
      {"version = 1\nnamespaces = [[\"a\"]]\n",
       "Failed to parse registry: invalid length 1, expected struct RawNamespace with 2 elements at line 2 column 15"},
      {"version = 1\nnamespaces = [3]\n",
       "Failed to parse registry: invalid type: integer `3`, expected struct RawNamespace at line 2 column 15"},
      // The version is checked before the namespaces.
      {"version = 2\n", "Unsupported registry version 2"},
      {"version = 0\n[[namespaces]]\nnamespace = \"a\"\npatterns = []\n", "Unsupported registry version 0"},
      {"version = 1\n", "Registry must declare at least one namespace"},
      {"version = 1\nnamespaces = []\n", "Registry must declare at least one namespace"},
      {"version = 1\n[[namespaces]]\nnamespace = \"core\"\npatterns = []\n",
       "Namespace 'core' must provide at least one pattern"},
      {"version = 1\n[[namespaces]]\nnamespace = \"core\"\npatterns = [\"src/**\", \"src/[abc\"]\n",
       "Invalid pattern 'src/[abc' for namespace 'core': unclosed character class; missing ']'"},
      // Namespaces are checked in file order: the first one's empty list wins.
      {"version = 1\n[[namespaces]]\nnamespace = \"a\"\npatterns = []\n"
       "[[namespaces]]\nnamespace = \"b\"\npatterns = [\"{x\"]\n",
       "Namespace 'a' must provide at least one pattern"},
      {"version = 1\n[[namespaces]]\nnamespace = \"b\"\npatterns = [\"{x\"]\n"
       "[[namespaces]]\nnamespace = \"a\"\npatterns = []\n",
       "Invalid pattern '{x' for namespace 'b': unclosed alternate group; missing '}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_message(c.toml), c.message) << c.toml;
}

// The reader's refusals by kind; their full messages are pinned above through loading.
TEST(RegistryFile, RefusalsNameTheirKind) {
  using Kind = tev::registry::RegistryFileError::Kind;
  // 1100 opening brackets pass the 1024-level limit and must be refused as TooDeep.
  const std::string deep = "x = " + std::string(1100, '[') + "\n";
  struct Case {
    std::string toml;
    Kind kind;
    std::string message;
  } cases[] = {
      {deep, Kind::TooDeep, "tables nested too deeply: more than 1024 levels at line 1 column 1028"},
      {"version = \n", Kind::Syntax, ""},
      {"x = 1\n", Kind::MissingField, "missing field `version` at line 1 column 1"},
      {"version = true\n", Kind::InvalidType, "invalid type: boolean `true`, expected u8 at line 1 column 11"},
      {"version = 300\n", Kind::InvalidValue, "invalid value: integer `300`, expected u8 at line 1 column 11"},
      {"version = 1\nnamespaces = [[\"a\", [], 1]]\n", Kind::InvalidLength,
       "invalid length 3, expected struct RawNamespace with 2 elements at line 2 column 15"},
  };
  for (const auto& c : cases) {
    auto raw = tev::registry::read_registry_toml(c.toml);
    ASSERT_FALSE(raw.has_value()) << c.toml;
    EXPECT_EQ(raw.error().kind, c.kind) << c.toml;
    // Syntax messages come from the TOML parser and are not pinned; an empty expected message
    // skips the comparison.
    if (!c.message.empty()) {
      EXPECT_EQ(raw.error().message(), c.message) << c.toml;
    }
  }
}

TEST_F(RegistryLoad, TomlSyntaxErrorsStateLineAndColumn) {
  // The array-of-tables header lacks its second closing bracket.
  const std::string message = load_message("version = 1\n[[namespaces]\n");
  EXPECT_TRUE(message.starts_with("Failed to parse registry: ")) << message;
  EXPECT_NE(message.find(" at line 2 column "), std::string::npos) << message;
  // A repeated key is a TOML error, not a replacement.
  EXPECT_TRUE(load_message("version = 1\nversion = 1\n").starts_with("Failed to parse registry: "));
}

TEST_F(RegistryLoad, DeeplyNestedTablesAreRefusedBeforeTheyExhaustTheStack) {
  // A dotted key of `parts` components; each component adds one table level.
  const auto dotted = [](std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  const std::string ns = "[[namespaces]]\nnamespace = 'n'\npatterns = ['x']\n";
  // The deepest accepted: a header of 500 parts holding a key of 522 parts whose value
  // nests two more levels; dots in values, comments and strings do not count.
  std::string floats = "[";
  for (int i = 0; i < 3000; ++i) floats += "1.5, ";
  floats += "2.5]";
  // The comment and the literal string each hold 5000 dotted parts, far beyond the limit if they
  // were counted.
  EXPECT_EQ(load_message("version = 1\n" + ns + "f = " + floats + "\nd = 1979-05-27T07:32:00.999\n[" + dotted(500) +
                         "]\n" + dotted(522) + " = {b = 1}\n# " + dotted(5000) + "\ns = '" + dotted(5000) + "'\n"),
            "<ok>");
  // Levels add up across lines through arrays inside inline tables.
  std::string spanning = "version = 1\nx = ";
  // Twenty lines each open an inline table, a 100-part key and an array, so the depth passes 1024
  // only by adding up across lines.
  for (int i = 0; i < 20; ++i) spanning.append("{").append(dotted(100)).append(" = [\n");
  struct Case {
    std::string toml;
    std::string position;
  } cases[] = {
      {"version = 1\n[" + dotted(500) + "]\n" + dotted(522) + " = {b = {c = {d = 1}}}\n", "line 3 column 1057"},
      {"version = 1\n[" + dotted(200000) + "]\n", "line 2 column 2049"},
      {"version = 1\n" + dotted(200000) + " = 1\n", "line 2 column 2048"},
      {spanning, "line 12 column 27"},
      // Quotes that end a multi-line string do not hide the key that follows.
      {"version = 1\nx = {k = '''a'''', " + dotted(2000) + " = 1}\n", "line 2 column 2065"},
      {"version = 1\nx = \"\"\"\n.\n\"\"\"\n" + dotted(2000) + " = 1\n", "line 5 column 2048"},
  };
  // Every case must fail with the depth error at its pinned line and column.
  for (const auto& c : cases) {
    EXPECT_EQ(load_message(c.toml),
              "Failed to parse registry: tables nested too deeply: more than 1024 levels at " + c.position);
  }
}

TEST_F(RegistryLoad, UnreadableFilesAreIoErrors) {
  // A missing path and a directory give the system's error text. A byte that is not valid UTF-8 is
  // refused even inside a comment.
  EXPECT_EQ(from_file(dir() / "missing.toml").error().message(), "IO error: No such file or directory");
  EXPECT_EQ(from_file(dir()).error().message(), "IO error: Is a directory");
  write("bad.toml", "version = 1 # \xFF\n");
  EXPECT_EQ(from_file(dir() / "bad.toml").error().message(), "IO error: stream did not contain valid UTF-8");
}

// The answer of `run` (an error message or "<ok>") computed in a child process, so that a
// load that blocks fails the test instead of hanging the run; nullopt when the child gives no
// answer within a few seconds.
std::optional<std::string> answer_in_child(const std::function<std::string()>& run) {
  // The child writes into channel[1] and the parent reads channel[0]; each side closes the end it
  // does not use.
  int channel[2];
  if (::pipe(channel) != 0) return "<pipe failed>";
  const pid_t child = ::fork();
  // The child leaves through _exit, so no atexit handlers run in the forked copy; its status tells
  // whether the whole answer was written.
  if (child == 0) {
    ::close(channel[0]);
    const std::string answer = run();
    const ssize_t written = ::write(channel[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  std::string answer;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls in 100 ms steps until end of file or the five-second deadline; a poll that times out or
  // fails only retries.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{channel[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    // read returns 0 once the child's write end is closed at its exit, which ends the answer; a
    // read error also ends the wait.
    if (n <= 0) {
      finished = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  // A child that sent no end of file in time is killed, and it is always reaped with waitpid.
  if (!finished) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!finished) return std::nullopt;
  return answer;
}

// The same answer as load_message but for any path, run inside the child.
std::string load_answer(const fs::path& path) {
  auto loaded = from_file(path);
  return loaded ? std::string("<ok>") : loaded.error().message();
}

TEST_F(RegistryLoad, OnlyRegularFilesAreReadAndNothingBlocks) {
  const fs::path fifo = dir() / "fifo";
  // Opening a FIFO for reading waits for a writer, so the loader has to refuse it by its type to
  // return at all.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir() / "link.toml";
  fs::create_symlink(fifo, link);
  const fs::path socket_path = dir() / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL.
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // The refusal names the path as given, so a link is reported under its own name, not its
  // target's.
  const auto refused = [](const fs::path& path) { return "IO error: " + path.string() + ": not a regular file"; };
  const auto without_writer = [&](const fs::path& path) {
    EXPECT_EQ(answer_in_child([&] { return load_answer(path); }), refused(path)) << path;
  };
  without_writer(fifo);
  without_writer(link);  // the type is that of the file a link leads to
  without_writer(socket_path);
  // /dev/null and /dev/zero are devices: refused rather than read as empty or read without end.
  without_writer("/dev/null");  // not an empty registry
  without_writer("/dev/zero");

  // A writer that holds the FIFO open and never writes would block a read forever.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // The writer was opened read-write so the open itself did not wait. While it is held, a read
  // would wait forever for data, so only a refusal by type lets the answer come back.
  EXPECT_EQ(answer_in_child([&] { return load_answer(fifo); }), refused(fifo));
  EXPECT_EQ(answer_in_child([&] { return load_answer(link); }), refused(link));

  // Discovery passes over a FIFO that bears the registry's name and finds the outer file.
  registry("version = 1\n[[namespaces]]\nnamespace = \"a\"\npatterns = [\"**\"]\n");
  const fs::path inner = mkdir("sub");
  // An inner FIFO named like the registry, with a writer held open, must be passed over rather
  // than read.
  ASSERT_EQ(::mkfifo((inner / ".tev-registry.toml").c_str(), 0600), 0);
  const int inner_writer = ::open((inner / ".tev-registry.toml").c_str(), O_RDWR);
  ASSERT_GE(inner_writer, 0);
  EXPECT_EQ(answer_in_child([&] {
              auto found = discover(inner);
              if (!found) return found.error().message();
              return *found ? (*found)->root.string() : std::string("<none>");
            }),
            dir().string());
  ::close(inner_writer);
  ::close(writer);
  ::close(listener);
}

TEST_F(RegistryLoad, PatternsBeyondTheRegexMemoryBoundAreInvalid) {
  // Each pattern is one literal letter followed by 40000 `?`; the letters keep the two patterns
  // distinct.
  const std::string a = "a" + std::string(40000, '?');
  const std::string b = "b" + std::string(40000, '?');
  const auto toml = [](const std::string& patterns) {
    return "version = 1\n[[namespaces]]\nnamespace = \"n\"\npatterns = [" + patterns + "]\n";
  };
  // Each pattern alone fits; the entry's combined matcher does not.
  EXPECT_EQ(load_message(toml("\"" + a + "\"")), "<ok>");
  auto loaded = from_file(registry(toml("\"" + a + "\", \"" + b + "\"")));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, RegistryError::InvalidPattern);
  // The error names the entry's patterns joined by a comma, the form the combined matcher was
  // built from.
  EXPECT_EQ(loaded.error().pattern, a + "," + b);
  EXPECT_EQ(loaded.error().namespace_, "n");
  // One pattern too large on its own is named alone.
  auto alone = from_file(registry(toml("\"x\", \"" + std::string(100000, '?') + "\"")));
  ASSERT_FALSE(alone);
  // Only the oversized pattern is named, not `x` beside it.
  EXPECT_EQ(alone.error().pattern, std::string(100000, '?'));
}

TEST_F(RegistryLoad, BareFileNameTakesTheCurrentDirectoryAsRoot) {
  registry("version = 1\n[[namespaces]]\nnamespace = \"a\"\npatterns = [\"x\"]\n");
  const fs::path previous = fs::current_path();
  // The working directory is restored right after the load, before any assertion can end the test
  // early.
  fs::current_path(dir());
  auto loaded = from_file(".tev-registry.toml");
  fs::current_path(previous);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->root, dir());
  // root is made absolute even when the path given is a bare file name.
  EXPECT_TRUE(loaded->root.is_absolute());
}

TEST(RegistrySpecificity, CountsLiteralPrefixBytes) {
  struct Case {
    const char* pattern;
    std::size_t expected;
  } cases[] = {
      {"src/core/**/*.tev", 9}, {"**/*.tev", 0},         {"docs/readme.tev", 15}, {"src/{a,b}/*.tev", 4},
      {"donn\xC3\xA9" "es/*.tev", 9}, {"!gen/*", 5},   {"#draft", 6},           {"a\\b", 1},
      {"a]b", 1},               {"a}b", 1},              {"a?", 1},               {"", 0},
  };
  // Counts bytes before the first glob metacharacter. `{`, `*`, `?`, backslash, `]` and `}` end
  // the prefix, while `!` and `#` do not, and `é` counts as two bytes.
  for (const auto& c : cases) EXPECT_EQ(pattern_specificity(c.pattern), c.expected) << c.pattern;
}

class RegistryDiscover : public tev::registry::testing::TempTree {
 protected:
  // A registry whose one namespace matches every path.
  static constexpr const char* kToml = "version = 1\n[[namespaces]]\nnamespace = \"a\"\npatterns = [\"**\"]\n";
};

TEST_F(RegistryDiscover, FindsTheInnermostRegistryFromAFileOrADirectory) {
  registry(kToml);
  // An inner registry in `sub` with its own default namespace.
  registry("version = 1\ndefault_namespace = \"inner\"\n[[namespaces]]\nnamespace = \"b\"\npatterns = [\"x\"]\n",
           "sub");
  const fs::path file = write("sub/deep/x.tev");
  // Starting from the file or from its directory finds the same innermost registry.
  for (const fs::path& start : {file, file.parent_path()}) {
    auto found = discover(start);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->root, dir() / "sub");
    EXPECT_EQ((*found)->default_namespace, "inner");
  }
  // A path outside `sub` reaches the registry at the tree root.
  auto outer = discover(write("other/y.tev"));
  ASSERT_TRUE(outer && outer->has_value());
  EXPECT_EQ((*outer)->root, dir());
}

TEST_F(RegistryDiscover, SkipsDirectoriesNamedLikeTheFileAndStopsAtLoadFailures) {
  registry(kToml);
  // A directory bearing the registry's file name is passed over, and the walk goes on upward.
  mkdir("sub/.tev-registry.toml");  // a directory: passed over
  auto found = discover(mkdir("sub/x"));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->root, dir());

  // A broken inner file ends the walk with its error instead of falling back to the outer
  // registry.
  registry("version = 3\n", "broken");  // a broken inner file ends the walk
  auto broken = discover(mkdir("broken/x"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Unsupported registry version 3");
}

TEST_F(RegistryDiscover, NothingAboveAndMissingStartsAreDistinguished) {
  // With no registry written in the tree, the walk gives an empty result, not an error.
  auto none = discover(mkdir("plain"));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
  // A start path that does not exist is an IO error.
  auto missing = discover(dir() / "no/such/dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory");
}

}  // namespace
