/*
 * Tests glob-to-regex translation in two dialects. In the registry dialect `*` and `?` cross `/`
 * and backslash is ordinary; in the walker dialect they stop at `/` and backslash escapes. Each
 * case compiles the regex with RE2 and checks a full match of the text. Malformed globs must fail
 * with a given kind and message, and oversized or pathological globs must stay linear or be
 * refused.
 */
#include "registry/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tev::registry::compile_regex;
using tev::registry::glob_to_regex;
using tev::registry::GlobError;
using tev::registry::GlobOptions;

// Registry dialect: separators are not literal and backslash is an ordinary character.
constexpr GlobOptions kRegistry{.literal_separator = false, .backslash_escape = false};
// Walker dialect: `*`, `?` and classes stop at `/`, and backslash escapes the next character.
constexpr GlobOptions kWalker{.literal_separator = true, .backslash_escape = true};

bool matches(const std::string& glob, GlobOptions options, const std::string& text) {
  auto regex = glob_to_regex(glob, options);
  EXPECT_TRUE(regex.has_value()) << glob << ": " << (regex ? "" : regex.error().message());
  if (!regex) return false;
  auto re = compile_regex(*regex);
  EXPECT_TRUE(re.has_value()) << glob << " -> " << *regex;
  return re && RE2::FullMatch(text, **re);
}

struct MatchCase {
  const char* glob;
  const char* text;
  bool expected;
};

TEST(RegistryGlob, RegistryDialectStarsAndQuestionMarksCrossSeparators) {
  const MatchCase cases[] = {
      {"src/*.tev", "src/x.tev", true},
      {"src/*.tev", "src/x/y.tev", true},
      {"src/*.tev", "src/x.tevs", false},
      {"src/*.tev", "lib/src/x.tev", false},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"*.tev", "deep/down/x.tev", true},
      {"a?c", "a/c", true},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"?", "ab", false},
      {"a*", "a\nb", true},
      {"Src/x", "src/x", false},
      {"a.b", "axb", false},
      {"(a|b)+", "(a|b)+", true},
      {"(a|b)+", "a", false},
      {"a]b", "a]b", true},
      {"a,b", "a,b", true},
      {"!x", "!x", true},
      {"#draft", "#draft", true},
      {"src\\x.tev", "src\\x.tev", true},  // backslash is an ordinary character
      {"src\\*", "src\\abc", true},
      {"/src/*.tev", "src/x.tev", false},
      {"src/", "src", false},
  };
  // Regex metacharacters in the glob such as `.`, `(`, `|` and `+` match only themselves, and
  // letter case is significant.
  for (const auto& c : cases) EXPECT_EQ(matches(c.glob, kRegistry, c.text), c.expected) << c.glob << " ~ " << c.text;
}

TEST(RegistryGlob, DoubleStarComponentsMatchAnyNumberOfComponents) {
  const MatchCase cases[] = {
      {"**", "", true},
      {"**", "a/b/c", true},
      {"**/*.tev", "a.tev", true},
      {"**/*.tev", "x/y/a.tev", true},
      {"src/**", "src/a", true},
      {"src/**", "src/a/b", true},
      {"src/**", "src", false},
      {"src/**", "srcx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**/b", "a/xb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.glob, kRegistry, c.text), c.expected) << c.glob << " ~ " << c.text;
  // Not a whole component: an ordinary star.
  EXPECT_TRUE(matches("a**b", kRegistry, "a/x/b"));
  // With literal separators, the plain star in `a**b` no longer crosses `/`.
  EXPECT_FALSE(matches("a**b", kWalker, "a/x/b"));
  EXPECT_TRUE(matches("a**b", kWalker, "axyb"));
  EXPECT_TRUE(matches("**/x", kWalker, "x"));
  EXPECT_TRUE(matches("**/x", kWalker, "a/b/x"));
  EXPECT_TRUE(matches("a/**", kWalker, "a/b/c"));
}

TEST(RegistryGlob, ClassesAndAlternatives) {
  const MatchCase cases[] = {
      {"[abc].tev", "a.tev", true},
      {"[abc].tev", "d.tev", false},
      {"[!abc].tev", "d.tev", true},
      {"[!abc].tev", "a.tev", false},
      {"[!abc]", "/", true},  // negated classes match "/" where `?` does
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[!]a]", "b", true},
      {"[a-]", "-", true},
      {"[\xC3\xA9-\xC3\xAB]", "\xC3\xAA", true},  // é-ë contains ê
      {"[^a]", "^", true},                        // only `!` negates
      {"[^a]", "b", false},
      {"[.]", "x", false},
      {"src/{a,b}/*.tev", "src/a/x.tev", true},
      {"src/{a,b}/*.tev", "src/b/x.tev", true},
      {"src/{a,b}/*.tev", "src/c/x.tev", false},
      {"{,x}y", "y", true},
      {"{,x}y", "xy", true},
      {"{a*,b}", "a/z", true},
  };
  // A class opening with `]` holds it as a member, `{,x}` offers an empty alternative, and a star
  // inside braces still crosses `/` in this dialect.
  for (const auto& c : cases) EXPECT_EQ(matches(c.glob, kRegistry, c.text), c.expected) << c.glob << " ~ " << c.text;
}

TEST(RegistryGlob, WalkerDialectStopsAtSeparatorsAndEscapes) {
  const MatchCase cases[] = {
      {"src/*.tev", "src/x.tev", true},
      {"src/*.tev", "src/x/y.tev", false},
      {"?", "/", false},
      {"[!a]", "/", false},
      {"[a/]", "a", true},
      {"[a/]", "/", false},
      {"[/]", "/", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\[a]", "[a]", true},
      {"\\{a\\}", "{a}", true},
      {"[\\]]", "]", true},
      {"{a,b\\,c}", "b,c", true},
      {"src/{a,b}.tev", "src/b.tev", true},
  };
  // Here `?` and negated classes refuse `/`, a class listing `/` cannot match it, and backslash
  // escapes brackets, braces and commas.
  for (const auto& c : cases) EXPECT_EQ(matches(c.glob, kWalker, c.text), c.expected) << c.glob << " ~ " << c.text;
}

TEST(RegistryGlob, MalformedGlobsAreRefusedWithAReason) {
  using Kind = GlobError::Kind;
  struct Case {
    const char* glob;
    GlobOptions options;
    Kind kind;
    const char* error;
  } cases[] = {
      {"src/[abc", kRegistry, Kind::UnclosedClass, "unclosed character class; missing ']'"},
      {"[]", kRegistry, Kind::UnclosedClass, "unclosed character class; missing ']'"},
      {"[a-", kRegistry, Kind::UnclosedClass, "unclosed character class; missing ']'"},
      {"{a,b", kRegistry, Kind::UnclosedAlternates, "unclosed alternate group; missing '}'"},
      {"a}", kRegistry, Kind::UnopenedAlternates, "unopened alternate group; missing '{'"},
      {"{a,{b}}", kRegistry, Kind::NestedAlternates, "nested alternate groups are not allowed"},
      {"[z-a]", kRegistry, Kind::InvalidRange, "invalid range; 'z' > 'a'"},
      {"[\xc3\xa9-a]", kRegistry, Kind::InvalidRange, "invalid range; '\xc3\xa9' > 'a'"},
      {"src\\", kWalker, Kind::DanglingEscape, "dangling '\\'"},
      {"[a\\]", kWalker, Kind::UnclosedClass, "unclosed character class; missing ']'"},
      {"[a\\", kWalker, Kind::DanglingEscape, "dangling '\\'"},
  };
  for (const auto& c : cases) {
    // Each glob must already fail at translation, before any regex is compiled.
    auto regex = glob_to_regex(c.glob, c.options);
    ASSERT_FALSE(regex.has_value()) << c.glob;
    EXPECT_EQ(regex.error().kind, c.kind) << c.glob;
    EXPECT_EQ(regex.error().message(), c.error) << c.glob;
  }
  // Without escaping, the same backslashes are ordinary characters.
  EXPECT_TRUE(matches("src\\", kRegistry, "src\\"));
  // Without escapes, `[a\]` is a closed class of `a` and backslash.
  EXPECT_TRUE(matches("[a\\]", kRegistry, "\\"));
}

TEST(RegistryGlob, PathologicalGlobsStayLinear) {
  // Brace groups compile to alternation, not expansion: 40 groups of two would be 2^40
  // expanded globs.
  std::string braces;
  // Forty two-way groups: the regex grows linearly, while expanding them would give 2^40 globs.
  for (int i = 0; i < 40; ++i) braces += "{a,b}";
  EXPECT_TRUE(matches(braces, kRegistry, std::string(40, 'b')));
  // Star runs that backtracking engines take exponential time on.
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  // Thirty `*a` steps then `b` against 200 `a`s can never match, and RE2's automaton answers
  // without backtracking.
  EXPECT_FALSE(matches(stars + "b", kRegistry, std::string(200, 'a')));
  // A glob too large for RE2's memory bound is an error, not a crash.
  auto regex = glob_to_regex(std::string(200000, '?'), kRegistry);
  ASSERT_TRUE(regex.has_value());
  auto re = compile_regex(*regex);
  // 200000 `?` translate without error, but RE2 refuses the regex at its memory bound, reported as
  // a Regex error with a non-empty message.
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().kind, GlobError::Kind::Regex);
  EXPECT_FALSE(re.error().message().empty());
}

}  // namespace
