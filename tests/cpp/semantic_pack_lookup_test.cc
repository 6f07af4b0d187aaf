// Lookup keys (NFC, white-space collapsing, full lower-casing with final sigma) and numeric
// version ordering.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference/lookup_key.h"
#include "semantic_pack/lookup_key.h"
#include "semantic_pack/version_order.h"
#include "unicode_text.h"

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

using tev::testing::utf8;
using tev::testing::with_run;

// A long run of combining marks out of order is put in canonical order before ICU sees it; the
// key is the one ICU gives each whole word. Runs on both sides of the length ICU orders alone,
// each alone and as three words.
TEST(SemanticPackLookupKey, LongRunsOfMarksGiveThePlainKey) {
  struct Shape {
    const char* name;
    std::u32string before, marks, after;
  };
  const Shape shapes[] = {
      {"two classes alternating", U"a", U"\u0301\u0316", U""},
      {"classes falling", U"O", U"\u0345\u0301\u0316\u0334", U"o"},
      {"no starter before the run", U"", U"\u0301\u05B0", U"b"},
      {"after a letter that decomposes to marks", U"\u1E69", U"\u0307\u0323", U""},
      {"marks that decompose, some to two classes", U"u", U"\u0344\u0F73\u0316\u0F75\u0340\u0F81", U""},
      {"sigma before and after the run", U"\u039F\u03A3", U"\u0301\u0316", U"\u03A3"},
      {"Hangul syllable and jamo", U"\uAC00", U"\u0301\u0316", U"\u1100\u1161\u11A8"},
      {"marks beyond the BMP", U"\U0001D15E", U"\U0001D16D\u0301\U0001D165", U""},
      {"composing mark at the end of the run", U"\u304B", U"\u302A\u1DCE", U"\u3099"},
  };
  for (const Shape& shape : shapes)
    for (int n : {30, 32, 33, 36, 3000}) {
      const std::string text = with_run(shape.before, shape.marks, n, shape.after);
      EXPECT_EQ(normalize_lookup_key(text), normalize_lookup_key_plain(text)) << shape.name << " " << n;
      std::string words = text;
      words.append(" ").append(text).append("\t\xE3\x80\x80").append(text);
      EXPECT_EQ(normalize_lookup_key(words), normalize_lookup_key_plain(words)) << shape.name << " " << n;
    }
  // The acute accent composes past the cedillas (a lower class); the rest stay, cedillas first.
  std::string key = with_run(U"\u00E1", U"\u0316", 1000);
  key.append(with_run(U"", U"\u0301", 999));
  EXPECT_EQ(normalize_lookup_key(with_run(U"A", U"\u0301\u0316", 2000)), key);
}

// Random texts of letters, marks of many classes (in runs long and short), Hangul, compatibility
// characters, white space, case-ignorables and malformed bytes.
TEST(SemanticPackLookupKey, RandomTextsGiveThePlainKey) {
  const std::vector<char32_t> marks = {
      0x300, 0x301, 0x302, 0x308, 0x316, 0x323, 0x327, 0x328, 0x31B, 0x334, 0x345, 0x340,
      0x341, 0x343, 0x344, 0x5B0, 0x5C1, 0x670, 0x93C, 0x94D, 0xE38, 0xF71, 0xF72, 0xF73,
      0xF75, 0xF80, 0xF81, 0x3099, 0x302A, 0x1DCE, 0x20D2, 0x1D165, 0x1D16D, 0x1E94A};
  const std::vector<char32_t> others = {
      'a', 'e', 'o', 'u', 'A', 'E', 'S', 'I', '\'', '.', 0x1F,
      0xE9, 0xC9, 0x1D6, 0x1E69, 0x1EF1, 0x130, 0x3A3, 0x39F, 0x3B1, 0x391, 0x399,   // letters
      0x915, 0x929, 0xF40, 0xF76, 0x1D15E, 0x304B, 0x304C, 0x627, 0x5D0, 0xE01,
      0xAC00, 0xAC01, 0xD7A3, 0x1100, 0x1112, 0x1161, 0x1175, 0x11A7, 0x11A8, 0x11C2,  // Hangul
      0xFB01, 0xFF21, 0xFF41, 0x212B, 0x2126, 0x1E9B, 0xBD, 0x2460, 0x3300, 0x149, 0x1E9E,
      0xAD, 0x200B, 0xFEFF,                                                             // ignorable
      0x20, 0x09, 0x0A, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2028, 0x202F, 0x3000};   // space
  std::mt19937_64 random(63);
  auto pick = [&](const std::vector<char32_t>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int t = 0; t < 20000; ++t) {
    std::string text;
    for (int pieces = below(12); pieces >= 0; --pieces) {
      switch (below(8)) {
        case 0: {  // a run of marks, at times drawn from two only
          const int length = below(4) == 0 ? below(400) : below(48);
          const char32_t a = pick(marks), b = pick(marks);
          for (int i = 0; i < length; ++i)
            text += utf8(std::u32string(1, below(3) == 0 ? pick(marks) : i % 2 ? a : b));
          break;
        }
        case 1:
          text += below(2) ? "\xFF" : "\xC3";
          if (below(4) != 0) break;
          [[fallthrough]];
        default:
          for (int i = below(6); i >= 0; --i)
            text += utf8(std::u32string(1, below(4) == 0 ? pick(marks) : pick(others)));
      }
    }
    ASSERT_EQ(normalize_lookup_key(text), normalize_lookup_key_plain(text)) << "text " << t;
  }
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
