#include "model/pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tev::ConceptId;
using tev::model::Pattern;
using tev::model::PatternError;

Pattern make(const std::string& regex, const std::string& name = "p") {
  auto p = Pattern::create(name, "default", regex);
  EXPECT_TRUE(p.has_value()) << regex;
  return *p;
}

TEST(Pattern, CreateKeepsFieldsAndDerivesTheId) {
  Pattern p = make("^SKU-[0-9]+$", "sku");
  EXPECT_EQ(p.name(), "sku");
  EXPECT_EQ(p.namespace_(), "default");
  EXPECT_EQ(p.regex(), "^SKU-[0-9]+$");
  EXPECT_EQ(p.id(), ConceptId::from_concept("default", "sku"));
  EXPECT_FALSE(p.has_compiled_matcher());
}

TEST(Pattern, InvalidRegexIsRefusedWithTheEngineDescription) {
  struct Case {
    const char* regex;
    const char* message;
  } cases[] = {
      {"[a-z", "Invalid regex for pattern 'code': missing ]: [a-z"},
      {"(ab", "Invalid regex for pattern 'code': missing ): (ab"},
      {"a**", "Invalid regex for pattern 'code': bad repetition operator: **"},
      // Back-references and look-around are outside the engine's syntax.
      {"(a)\\1", "Invalid regex for pattern 'code': invalid escape sequence: \\1"},
      {"a(?=b)", "Invalid regex for pattern 'code': invalid perl operator: (?="},
  };
  for (const auto& c : cases) {
    auto p = Pattern::create("code", "default", c.regex);
    ASSERT_FALSE(p.has_value()) << c.regex;
    EXPECT_EQ(p.error().kind, PatternError::Kind::InvalidRegex);
    EXPECT_EQ(p.error().message(), c.message);
  }
}

// A reader of many patterns checks each expression text once; every pattern made is what
// a checking create makes, and a text that fails keeps failing.
TEST(Pattern, CheckedRegexesCompileEachTextOnce) {
  tev::model::CheckedRegexes checked;
  for (const char* name : {"a", "b"}) {
    auto p = Pattern::create(name, "ns", "^[A-Z]{3}$", checked);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->id(), ConceptId::from_concept("ns", name));
    EXPECT_FALSE(p->has_compiled_matcher());
    EXPECT_EQ(p->is_match("ABC"), true);
  }
  for (int i = 0; i < 2; ++i) {
    auto p = Pattern::create("code", "ns", "[a-z", checked);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), "Invalid regex for pattern 'code': missing ]: [a-z");
  }
}

TEST(Pattern, MatchIsAnUnanchoredCaseSensitiveSearch) {
  struct Case {
    const char* regex;
    const char* text;
    bool expected;
  } cases[] = {
      {"^SKU-[0-9]+$", "SKU-42", true},
      {"^SKU-[0-9]+$", "xSKU-42", false},
      {"SKU", "xSKU-42", true},
      {"sku", "SKU-42", false},
      {"", "anything", true},
      {"a.b", "a\nb", false},  // dot does not match a line break
      {"^b", "a\nb", false},   // ^ is the start of the text, not of a line
      {"\\p{L}+", "\xC3\xA9t\xC3\xA9", true},  // Unicode classes over UTF-8 text
      {"^.$", "\xC3\xA9", true},               // one character, two bytes
  };
  for (const auto& c : cases) {
    Pattern p = make(c.regex);
    auto m = p.is_match(c.text);
    ASSERT_TRUE(m.has_value()) << c.regex;
    EXPECT_EQ(*m, c.expected) << c.regex << " on " << c.text;
  }
}

TEST(Pattern, FirstMatchCompilesOnceAndCopiesShareIt) {
  Pattern p = make("[0-9]+");
  Pattern before = p;  // copied while the cell is empty
  EXPECT_FALSE(p.has_compiled_matcher());
  EXPECT_EQ(p.is_match("x1"), true);
  EXPECT_TRUE(p.has_compiled_matcher());
  EXPECT_TRUE(before.has_compiled_matcher());
  Pattern after = p;
  EXPECT_TRUE(after.has_compiled_matcher());
  EXPECT_EQ(after.is_match("xy"), false);
  EXPECT_EQ(p, after);
}

TEST(Pattern, ConcurrentFirstMatchesAgree) {
  Pattern p = make("^(ab|cd)+e$");
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    Pattern copy = p;  // copies and the original race on one cell
    threads.emplace_back([copy, &hits] {
      for (int i = 0; i < 200; ++i) {
        if (copy.is_match("ababcde") == true && copy.is_match("abx") == false) ++hits;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 8 * 200);
  EXPECT_TRUE(p.has_compiled_matcher());
}

TEST(Pattern, MovedFromPatternStillAnswers) {
  Pattern p = make("a");
  Pattern q = std::move(p);
  EXPECT_EQ(q.is_match("cat"), true);
  EXPECT_EQ(p.is_match("cat"), true);  // NOLINT(bugprone-use-after-move): must not crash
}

}  // namespace
