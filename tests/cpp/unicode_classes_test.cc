#include "model/unicode_classes.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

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
      return ::testing::AssertionFailure() << regex << " -> " << rewritten << " on '" << text << "'";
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
    if (round % 8 != 0) regex += (rng() % 2 ? "[" : "[^") + some(inside, 5) + "]" + some(outside, 2);
    ASSERT_TRUE(agrees_over_ascii(regex));
  }
}

}  // namespace
