#include "model/unicode_classes.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tev::model::with_unicode_classes;

re2::RE2::Options quiet() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// Where the match of `re` in `text` lies, or -1 when there is none.
std::pair<long, long> match_span(const re2::RE2& re, std::string_view text) {
  re2::StringPiece found;
  if (!re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1)) return {-1, -1};
  return {found.data() - text.data(), static_cast<long>(found.size())};
}

// Over ASCII text without a vertical tab (the one ASCII character that White_Space adds to
// the engine's \s), the Unicode classes agree with the engine's own. So the rewritten
// expression must be valid exactly when the original is, and match the same spans; only the
// engine's size budget may refuse a rewritten expression that compiles as written.
::testing::AssertionResult agrees_over_ascii(const std::string& regex) {
  static const std::vector<std::string> texts = {
      "",     "a",     "Z_9",    " \t\n\r\f", "a-b c",   "]^[\\",   "abc123_XYZ",
      "!?.-", "k K",   "\\d\\w", "__--  99", "x\ny",    "A-Z a-z", "{}:,;"};
  const std::string rewritten = with_unicode_classes(regex);
  const re2::RE2 original(regex, quiet());
  const re2::RE2 unicode(rewritten, quiet());
  if (unicode.error_code() == re2::RE2::ErrorPatternTooLarge) return ::testing::AssertionSuccess();
  if (original.ok() != unicode.ok()) {
    return ::testing::AssertionFailure()
           << regex << " -> " << rewritten << ": " << original.error() << " / " << unicode.error();
  }
  if (!original.ok()) return ::testing::AssertionSuccess();
  for (const std::string& text : texts) {
    if (match_span(original, text) != match_span(unicode, text))
      return ::testing::AssertionFailure()
             << regex << " -> " << rewritten << " on '" << text << "'";
  }
  return ::testing::AssertionSuccess();
}

// Where the engine's reading of a class is easy to get wrong: ranges next to a replaced
// class, [: that does or does not open a [:name:], escapes, \Q...\E.
TEST(UnicodeClasses, TrickyExpressionsAgreeWithTheEngine) {
  for (const char* regex : {
           "[ -\\s]", "[\\t-\\s]", "[\\x{0}-\\S]", "[a-\\d]", "[a-\\w]", "[\\s-z]", "[\\S-z]",
           "[\\d-z]", "[\\W-z]", "[a\\W-z]", "[--\\s]", "[!-[:\\d:]]", "[!-\\[:\\d:]]",
           "[[:\\d:]]", "[^\\W[:]\\D]", "[\\W:][:]", "[[:alpha:]\\W]", "[]\\W]", "[^]\\W]",
           "[^^\\W]", "[\\]\\d]", "[\\\\w]", "\\\\w", "\\\\\\w", "\\Q\\w", "\\Q\\w\\E\\w",
           "[\\Q\\w]", "\\x{5D}\\w", "[\\x{5B}\\w]", "\\p{Greek}\\d", "[\\pL\\W]", "[\\W\\S]",
           "[^\\W\\S]", "[\\W]{2}", "[\\W]**", "\\w{2,1}", "[\\w", "[^\\W"}) {
    EXPECT_TRUE(agrees_over_ascii(regex));
  }
}

// Random expressions built from the pieces that decide how the engine reads an escape, a
// bracket class and the items in it.
TEST(UnicodeClasses, RandomExpressionsAgreeWithTheEngine) {
  const std::vector<std::string_view> outside = {
      "\\d", "\\D", "\\s", "\\S", "\\w", "\\W", "\\\\", "\\b", "\\Q", "\\E", "\\pL", "\\P{Nd}",
      "\\x{41}", "\\101", "]", "(", "(?i)", ")", "|", "*", "+", "{2}", ".", "a", "^", "$"};
  const std::vector<std::string_view> inside = {
      "\\d", "\\D", "\\s", "\\S", "\\w", "\\W", "\\W", "\\\\", "\\]", "\\-", "\\x{41}", "\\x41",
      "\\101", "\\pL", "\\p{Nd}", "[:alpha:]", "[:", ":]", "[", "]", "^", "-", "-", "!", "a",
      "z", "_", " ", "k", "\\Q"};
  std::mt19937 rng(20240601);
  auto some = [&rng](const std::vector<std::string_view>& from, int most) {
    std::string out;
    for (int n = static_cast<int>(rng() % (most + 1)); n > 0; --n) out += from[rng() % from.size()];
    return out;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string regex = some(outside, 3);
    if (round % 8 != 0)
      regex += (rng() % 2 ? "[" : "[^") + some(inside, 5) + "]" + some(outside, 2);
    ASSERT_TRUE(agrees_over_ascii(regex));
  }
}

// A bracket class holds a character when one of its items does (or, negated, when none
// does), whatever the mix of items and case folding: checked over the first 0x3100 code
// points, some far ones and random ones, against each item on its own.
TEST(UnicodeClasses, RandomClassesMatchTheUnionOfTheirItems) {
  const std::string word = R"([\p{L}\p{M}\p{Nd}\p{Pc}])";
  const std::string space =
      R"([\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
  // Each item as written in a class, and its meaning on its own.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"a", "a"},
      {"_", "_"},
      {"k", "k"},
      {"é", "é"},
      {R"(\x{3000})", R"(\x{3000})"},
      {R"(\d)", R"(\p{Nd})"},
      {R"(\D)", R"(\P{Nd})"},
      {R"(\w)", word},
      {R"(\W)", "[^" + word.substr(1)},
      {R"(\s)", space},
      {R"(\S)", "[^" + space.substr(1)},
      {R"(\p{Greek})", R"(\p{Greek})"},
      {"[:alpha:]", "[[:alpha:]]"},
      {R"(\pM)", R"(\pM)"},
  };
  std::vector<char32_t> code_points;
  for (char32_t c = 0; c < 0x3100; ++c) code_points.push_back(c);
  for (char32_t c : {0xFF10, 0xFF3F, 0xFE33, 0x1D7CE, 0x10400, 0x212A, 0x1E9E, 0x1F600, 0x10FFFF})
    code_points.push_back(c);
  std::mt19937 rng(7);
  while (code_points.size() < 0x3100 + 1000) {
    const char32_t c = rng() % 0x110000;
    if (c < 0xD800 || c > 0xDFFF) code_points.push_back(c);
  }
  std::vector<std::string> texts;
  for (char32_t c : code_points) {
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    texts.emplace_back(bytes, length);
  }
  // holds[fold][item][text]
  std::vector<std::vector<std::vector<bool>>> holds(2);
  for (int fold = 0; fold < 2; ++fold) {
    for (const auto& item : items) {
      const re2::RE2 alone((fold ? "(?i)^(?:" : "^(?:") + item.second + ")$", quiet());
      ASSERT_TRUE(alone.ok()) << item.second;
      auto& row = holds[fold].emplace_back();
      for (const std::string& text : texts) row.push_back(re2::RE2::FullMatch(text, alone));
    }
  }
  for (int round = 0; round < 300; ++round) {
    const int fold = rng() % 3 == 0;
    const bool negated = rng() % 2;
    std::vector<std::size_t> picked;
    std::string regex = std::string(fold ? "(?i)" : "") + (negated ? "^[^" : "^[");
    for (int n = 1 + rng() % 4; n > 0; --n) {
      picked.push_back(rng() % items.size());
      regex += items[picked.back()].first;
    }
    regex += "]$";
    const re2::RE2 unicode(with_unicode_classes(regex), quiet());
    ASSERT_TRUE(unicode.ok()) << regex;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      bool expected = false;
      for (std::size_t item : picked) expected = expected || holds[fold][item][i];
      ASSERT_EQ(re2::RE2::FullMatch(texts[i], unicode), expected != negated)
          << regex << " at U+" << std::hex << static_cast<unsigned>(code_points[i]);
    }
  }
}

}  // namespace
