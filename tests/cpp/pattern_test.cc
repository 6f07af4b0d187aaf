#include "model/pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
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

struct MatchCase {
  const char* regex;
  const char* text;
  bool expected;
};

void expect_matches(std::span<const MatchCase> cases) {
  for (const auto& c : cases) {
    Pattern p = make(c.regex);
    auto m = p.is_match(c.text);
    ASSERT_TRUE(m.has_value()) << c.regex;
    EXPECT_EQ(*m, c.expected) << c.regex << " on " << c.text;
  }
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
      // The engine's words about the expression as written, never about the Unicode form
      // that is compiled.
      {R"((\w+)", R"(Invalid regex for pattern 'code': missing ): (\w+)"},
      {R"(\s[^\W)", R"(Invalid regex for pattern 'code': missing ]: [^\W)"},
      {R"([a-\d])", R"(Invalid regex for pattern 'code': invalid escape sequence: \d)"},
      {R"([[:foo:]\W])",
       "Invalid regex for pattern 'code': invalid character class range: [:foo:]"},
      // The Unicode classes use more of the engine's size budget: a long repetition of \w
      // that fits as ASCII does not, and the engine's words quote no text.
      {R"(\w{1000})", "Invalid regex for pattern 'code': pattern too large - compile failed"},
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
  const MatchCase cases[] = {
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
  expect_matches(cases);
}

// \d \s \w and their negations are read over Unicode wherever they stand; \b, [:word:] and
// the rest of the syntax keep the engine's meaning.
TEST(Pattern, PerlClassesAreUnicodeAware) {
  const MatchCase cases[] = {
      {R"(^\w+$)", "ŝtato", true},
      {R"(^\w+$)", "e\u0301t\u203Fa", true},  // a combining mark, connector punctuation
      {R"(^\d$)", "٣", true},
      {R"(\s)", "a\u00A0b", true},
      {R"(^\s+$)", "\v\u0085\u2028\u3000\u200A", true},
      {R"(\s)", "a\u200Bb", false},  // zero width space is not White_Space
      {R"(^\W$)", "ŝ", false},
      {R"(^\W$)", "\u00A0", true},
      {R"(^\D$)", "٣", false},
      {R"(^\S$)", "\u00A0", false},
      {R"(^\S$)", "ŝ", true},
      // inside bracket classes, plain and negated
      {R"(^[\w-]+$)", "ŝtato-٣", true},
      {R"(^[\d.]+$)", "٣.٤", true},
      {R"(^[^\d]$)", "٣", false},
      {R"(^[^\d]$)", "x", true},
      {R"(^[^\D]$)", "٣", true},
      {R"(^[^\S]$)", "\u3000", true},
      {R"(^[^\S]$)", "x", false},
      {R"(^[^\s\d]$)", "\u00A0", false},
      {R"(^[\W]$)", "ŝ", false},
      {R"(^[\W]$)", "!", true},
      {R"(^[a\W]$)", "a", true},
      {R"(^[a\W]$)", "b", false},
      {R"(^[^\W]$)", "ŝ", true},
      {R"(^[^\W]$)", "!", false},
      {R"(^[^\W\d_]+$)", "ŝtato", true},  // letters and marks only
      {R"(^[^\W\d_]+$)", "ŝtato٣", false},
      {R"(^[^\W\d_]+$)", "ŝ_", false},
      {R"((?i)^[^\W\d]+$)", "ŜTATO", true},
      {R"(^[\W]{2}$)", "!?", true},
      {R"(^[\s-z]+$)", "-\u00A0z", true},  // a '-' after a class stays a literal
      {R"(^[]\W]$)", "]", true},
      // escaped backslashes, quoted text and ASCII-only forms
      {R"(^\\w$)", "\\w", true},
      {R"(^\\w$)", "ŝ", false},
      {R"(^\\\w$)", "\\ŝ", true},
      {R"(^[\\w]+$)", "w\\w", true},
      {R"(^[\\w]+$)", "ŝ", false},
      {R"(^\Q\w\E$)", "\\w", true},
      {R"(^[[:word:]]$)", "ŝ", false},
      // \b keeps the engine's ASCII word boundary: ŝ is no word character to it.
      {R"(\btato)", "ŝtato", true},
      {R"(ŝ\B)", "ŝtato", false},
  };
  expect_matches(cases);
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
