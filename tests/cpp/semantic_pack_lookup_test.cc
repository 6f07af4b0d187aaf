// Lookup keys (NFC, white-space collapsing, full lower-casing with final sigma) and numeric
// version ordering.

#include <gtest/gtest.h>

#include <string>

#include "semantic_pack/lookup_key.h"
#include "semantic_pack/version_order.h"

namespace tev::semantic_pack {
namespace {

TEST(SemanticPackLookupKey, Table) {
  struct Case {
    std::string input, key;
  };
  const Case cases[] = {
      {"  Customer \t  Account\n", "customer account"},
      {"", ""},
      {"  \xC2\xA0\xE3\x80\x80 ", ""},                                  // spaces, U+00A0, U+3000
      {"e\xCC\x81", "\xC3\xA9"},                                        // e + U+0301 composes
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3\x89", "\xC3\xA9"},                                         // É lower-cases
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                 // U+FF21 -> U+FF41
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},                                 // U+FB01 survives
      {"\xE2\x84\xAB", "\xC3\xA5"},                                     // U+212B -> U+00E5
      {"\xC4\xB0", "i\xCC\x87"},                                        // U+0130 -> i + U+0307
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
      {"\xCE\xA3", "\xCF\x83"},                                         // Σ alone -> σ
      {"\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82 \xCE\xBF\xCF\x82"},  // each word ends
      {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF"},         // medial sigma
      {"a\xE2\x80\x8B" "b\x1F", "a\xE2\x80\x8B" "b\x1F"},               // U+200B and U+001F stay
      {"A\xE2\x80\x80" "B\xE2\x80\xA8" "C\xC2\x85" "D\x0B" "E", "a b c d e"},  // more white space
      {"\xEA\xB0\x80", "\xEA\xB0\x80"},                                 // Hangul syllable stays
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},                     // Hangul jamo compose
      {"MiXeD   ASCII", "mixed ascii"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_lookup_key(c.input), c.key) << c.input;
}

// Words too long for ICU are cut where neither composition nor a final-sigma context crosses.
// Limits from 10 bytes up force cuts in these texts, each of whose 10-byte windows holds such a
// place (two quiet characters side by side).
TEST(SemanticPackLookupKey, CutWordsGiveTheSameKey) {
  const std::string texts[] = {
      // sigmas: final at word ends, medial inside
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 "
      "\xCE\xA3\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
      // combining marks to compose, and conjoining jamo
      "Cre\xCC\x81" "me Bru\xCC\x82" "le\xCC\x81" "eBru\xCC\x82" "le\xCC\x81" "e "
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
      // multi-code-point lower case, compatibility characters, case-ignorables around a sigma
      "\xC4\xB0STANBUL\xE2\x84\xAB\xEF\xBC\xA1\xCE\xA3.\xCE\xA3'a",
  };
  for (const std::string& text : texts) {
    const std::string whole = normalize_lookup_key(text);
    for (std::size_t limit = 10; limit <= 24; ++limit)
      EXPECT_EQ(detail::normalize_lookup_key(text, limit), whole) << text << " limit " << limit;
  }
  EXPECT_EQ(normalize_lookup_key(texts[0]),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 "
            "\xCF\x83\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // Even where no clean cut exists every character is kept.
  EXPECT_EQ(detail::normalize_lookup_key("\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3", 1).size(), 8u);
}

TEST(SemanticPackLookupKey, MalformedUtf8IsReplacedNotFatal) {
  EXPECT_EQ(normalize_lookup_key("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(normalize_lookup_key("\xC3"), "\xEF\xBF\xBD");
}

TEST(SemanticPackLookupKey, WhiteSpaceSet) {
  int count = 0;
  for (char32_t c = 0; c < 0x110000; ++c) count += is_lookup_whitespace(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  EXPECT_FALSE(is_lookup_whitespace(0x1C));
  EXPECT_FALSE(is_lookup_whitespace(0x200B));
  EXPECT_FALSE(is_lookup_whitespace(0xFEFF));
  EXPECT_TRUE(is_lookup_whitespace(0x202F));
}

TEST(SemanticPackVersionOrder, Table) {
  using enum VersionComparison;
  struct Case {
    std::string previous, candidate;
    VersionComparison outcome;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.4", Increase},     {"1.2.3", "1.2.3", NoIncrease},
      {"1.9", "1.10", Increase},        {"1.2", "1.2.0", NoIncrease},
      {"1.2.0", "1.3", Increase},       {"2.0.0", "1.9.9", NoIncrease},
      {"1", "1.99.99", Increase},       {"1.99.99", "2", Increase},
      {"1.0", "1", NoIncrease},         {"007", "7.0.0.1", Increase},
      {"+1.0", "1.1", Increase},        {"1.0", "4294967295", Increase},
      {"1.0", "v2.0", Invalid},         {"1.0-beta", "1.0", Invalid},
      {"", "1", Invalid},               {"1..0", "2", Invalid},
      {"1.0", "4294967296", Invalid},   {"1.0.", "2", Invalid},
      {".1", "2", Invalid},             {"1", "+", Invalid},
      {"1", "-1", Invalid},             {"1", "++1", Invalid},
      {"1", " 1", Invalid},             {"1", "1_0", Invalid},
      {"x", "1", Invalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_version_increase(c.previous, c.candidate), c.outcome)
        << c.previous << " -> " << c.candidate;

  EXPECT_EQ(parse_numeric_version("01.002.3.4.5"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(parse_numeric_version("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace tev::semantic_pack
