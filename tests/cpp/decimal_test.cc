/*
 * Checks a fixed-point decimal type with a 96-bit mantissa and a scale of 0 to 28 against tables
 * of input texts and expected results. Most tests pass each case through parse, from_scientific,
 * from_double or a checked arithmetic method, then compare the result with shown. Because shown
 * turns a value into its text and an error into its message, one string column holds both
 * outcomes. The helper dec parses operands and records a failure for bad text without stopping the
 * loop. Two seeded random tests compare to_double with strtod, and the shortest-digit text helpers
 * with their own read-back check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <variant>

#include "support/decimal.h"

namespace {

using tev::support::Decimal;
using tev::support::DecimalError;

// The largest magnitude, 2^96 - 1 at scale 0. One more fails to parse with an overflow message,
// and to_double maps it to 0x1p96.
constexpr const char* kMax = "79228162514264337593543950335";

// The parsed text as the decimal writes it back, or the error's message.
std::string shown(const std::expected<Decimal, DecimalError>& d) {
  return d ? d->to_string() : std::string(d.error().message());
}

// Parses operand text for the arithmetic and comparison tests. A failed parse is reported together
// with the text, and yields a default-constructed Decimal so the remaining cases still run.
Decimal dec(const char* text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

// The scale written in the text is kept, so 1.50 prints with two places. A plus sign, leading
// zeros, underscores and a bare trailing point are dropped. -0.00 loses its sign but keeps its two
// places.
TEST(DecimalParse, TextRoundTripsWithItsScale) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"0", "0"},
      {"1.50", "1.50"},
      {"100.50", "100.50"},
      {"-2.25", "-2.25"},
      {"+5", "5"},
      {"-0.00", "0.00"},  // no negative zero
      {".5", "0.5"},
      {"1.", "1"},
      {"007", "7"},
      {"1_000.5", "1000.5"},
      {"0.000000001", "0.000000001"},
      {kMax, kMax},
      {"-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.expected) << c.text;
}

// Whitespace, exponents and misplaced signs all count as unknown characters, while an underscore
// before any digit, even after a point, gets its own message. Overflow has two messages: one for
// too many integer digits, and one for a mantissa that passes the limit only when a dropped
// fraction digit rounds it up.
TEST(DecimalParse, RefusedTextGivesTheFixedMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Invalid decimal: empty"},
      {"abc", "Invalid decimal: unknown character"},
      {" 1", "Invalid decimal: unknown character"},
      {"1 ", "Invalid decimal: unknown character"},
      {"1e5", "Invalid decimal: unknown character"},
      {"+-1", "Invalid decimal: unknown character"},
      {"1-", "Invalid decimal: unknown character"},
      {"_1", "Invalid decimal: must start lead with a number"},
      {"._1", "Invalid decimal: must start lead with a number"},
      {"1.2.3", "Invalid decimal: two decimal points"},
      {"-", "Invalid decimal: no digits found"},
      {".", "Invalid decimal: no digits found"},
      {"+", "Invalid decimal: no digits found"},
      {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
      {"123456789012345678901234567890", "Invalid decimal: overflow from too many digits"},
      {"79228162514264337593543950335.5", "Invalid decimal: overflow from mantissa after rounding"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.message) << c.text;
}

// Extra fraction places are dropped until the mantissa fits, and only the first dropped digit
// decides: 5 or more rounds up. For 7922816251426433759354395033.56, scale 1 would give kMax,
// which the dropped 6 pushes one past the limit. So scale 0 is used, and the dropped 5 rounds
// 7922816251426433759354395033 up to ...034. A rounded-away negative value prints as zero without
// a sign.
TEST(DecimalParse, DigitsBeyondWhatFitsRoundHalfUpOnTheFirstDroppedDigit) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"0.00000000000000000000000000005", "0.0000000000000000000000000001"},
      {"0.00000000000000000000000000004999", "0.0000000000000000000000000000"},
      {"-0.000000000000000000000000000049", "0.0000000000000000000000000000"},
      {"1.00000000000000000000000000015", "1.0000000000000000000000000002"},
      {"98765432109876543210.987654321", "98765432109876543210.98765432"},
      {"7922816251426433759354395033.56", "7922816251426433759354395034"},
      {"79228162514264337593543950335.4", kMax},
      {"1.0000000000000000000000000000_9", "1.0000000000000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.expected) << c.text;
}

// Dropping extra digits does not end the scan. Text after the last kept place is still checked, so
// a stray character or a second point there gets the usual message.
TEST(DecimalParse, StrayCharactersAfterTheDroppedDigitsAreStillRefused) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"0.00000000000000000000000000001x", "Invalid decimal: unknown character"},
      {"0.000000000000000000000000000011x", "Invalid decimal: unknown character"},
      {"0.000000000000000000000000000011.5", "Invalid decimal: two decimal points"},
      {"7922816251426433759354395033.56 ", "Invalid decimal: unknown character"},
      {"7922816251426433759354395033.56e3", "Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::parse(c.text)), c.message) << c.text;
}

// The exponent shifts the point of the mantissa text, so 1.50e1 keeps its trailing zero as 15.0. A
// negative exponent adds scale: 1e-28 reaches the 28-place limit, 1e-29 is refused for its scale,
// and 1e29 overflows. An exponent that does not fit 32 bits, like 1e4294967297, still reports
// overflow. Text without e or E is an invalid exponent, and the part before the e gives the plain
// parse errors, so e3 reports an empty number.
TEST(DecimalFromScientific, ExponentMovesThePoint) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1.5e3", "1500"},
      {"1.5E+3", "1500"},
      {"15e-1", "1.5"},
      {"1.50e1", "15.0"},
      {"-2e0", "-2"},
      {"0e5", "0"},
      {"7.9228162514264337593543950335e28", "79228162514264337593543950335"},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", "Decimal overflow"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"1e-29", "Invalid decimal: scale exceeds the maximum precision"},
      {"1e4294967297", "Decimal overflow"},
      {"1.5", "Invalid decimal: invalid exponent"},
      {"1e", "Invalid decimal: invalid exponent"},
      {"1e-", "Invalid decimal: invalid exponent"},
      {"1e--3", "Invalid decimal: invalid exponent"},
      {"1e3x", "Invalid decimal: invalid exponent"},
      {"xe3", "Invalid decimal: unknown character"},
      {"e3", "Invalid decimal: empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::from_scientific(c.text)), c.expected) << c.text;
}

// Worked examples: 1 + 1e-28 fits at scale 28, but 100 + 1e-28 needs 31 digits, so it drops to
// scale 26 and the tie-free remainder vanishes. kMax * 0.5 is exactly ...167.5, a tie that goes to
// the even ...168. A quotient takes the dividend's scale minus the divisor's, raised only as
// needed for exactness: 12.88 / 5.6 is 2.3, 32.91625 / 0.625 needs three places for 52.666, and 1
// / 3 runs to 28 places.
TEST(DecimalArithmetic, MatchesTheExactResultRoundedHalfToEven) {
  // Expected values from an exact-fraction model: the exact result at the natural scale,
  // fraction digits dropped until scale <= 28 and the mantissa fits 96 bits, half to even.
  struct Case {
    const char* op;
    const char* a;
    const char* b;
    const char* expected;
  } cases[] = {
      {"add", "1.5", "2.25", "3.75"},
      {"add", "0.1", "0.2", "0.3"},
      {"add", "1", "-1", "0"},
      {"add", "1.50", "-1.5", "0.00"},
      {"add", "0.00", "1", "1"},
      {"add", "79228162514264337593543950335", "1", "Decimal overflow"},
      {"add", "79228162514264337593543950335", "0.5", "Decimal overflow"},
      {"add", "79228162514264337593543950334", "0.5", "79228162514264337593543950334"},
      {"add", "7922816251426433759354395033.5", "0.01", "7922816251426433759354395033.5"},
      {"add", "1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
      {"add", "100", "0.0000000000000000000000000001", "100.00000000000000000000000000"},
      {"add", "-79228162514264337593543950335", "-1", "Decimal overflow"},
      {"add", "-5", "3.25", "-1.75"},
      {"add", "-0.0477", "3276945298262431806109749711", "3276945298262431806109749711.0"},
      {"sub", "0.90", "1001860373542133774165396626", "-1001860373542133774165396625.1"},
      {"sub", "5", "7.25", "-2.25"},
      {"sub", "0.3", "0.1", "0.2"},
      {"sub", "-79228162514264337593543950335", "1", "Decimal overflow"},
      {"mul", "2500", "0.001", "2.500"},
      {"mul", "1.5", "1.5", "2.25"},
      {"mul", "0", "1.23", "0"},
      {"mul", "-2", "3", "-6"},
      {"mul", "0.000000000000015", "0.00000000000001", "0.0000000000000000000000000002"},
      {"mul", "0.000000000000025", "0.00000000000001", "0.0000000000000000000000000002"},
      {"mul", "0.000000000000001", "0.000000000000005", "0.0000000000000000000000000000"},
      {"mul", "79228162514264337593543950335", "2", "Decimal overflow"},
      {"mul", "79228162514264337593543950335", "0.5", "39614081257132168796771975168"},
      {"mul", "79228162514264337593543950335", "-0.1", "-7922816251426433759354395033.5"},
      {"mul", "1.0000000000000000000000000001", "1.0000000000000000000000000001",
       "1.0000000000000000000000000002"},
      {"mul", "123456789012345.6789", "987654321098765.4321", "Decimal overflow"},
      {"div", "1", "3", "0.3333333333333333333333333333"},
      {"div", "2", "3", "0.6666666666666666666666666667"},
      {"div", "10000", "3", "3333.3333333333333333333333333"},
      {"div", "5400", "3600", "1.5"},
      {"div", "2.500", "1", "2.500"},
      {"div", "5", "0.25", "20"},
      {"div", "1", "0", "Decimal division by zero"},
      {"div", "0", "0", "Decimal division by zero"},
      {"div", "0", "5", "0"},
      {"div", "79228162514264337593543950335", "0.1", "Decimal overflow"},
      {"div", "-7", "2", "-3.5"},
      {"div", "1", "8", "0.125"},
      {"div", "12.88", "5.6", "2.3"},
      {"div", "1023427554493", "43432632", "23563.562864276795382789603909"},
      {"div", "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
      {"div", "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
      {"div", "1", "7", "0.1428571428571428571428571429"},
      {"div", "79228162514264337593543950335", "3", "26409387504754779197847983445"},
      {"div", "32.91625", "0.625", "52.666"},
      {"div", "79228162514264337593543950335", "-1", "-79228162514264337593543950335"},
      {"div", "1.00", "3", "0.3333333333333333333333333333"},
      {"div", "3.50", "7", "0.50"},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a);
    const Decimal b = dec(c.b);
    const std::string op = c.op;
    // Any op name other than add, sub or mul falls through to division.
    const auto r = op == "add"   ? a.checked_add(b)
                   : op == "sub" ? a.checked_sub(b)
                   : op == "mul" ? a.checked_mul(b)
                                 : a.checked_div(b);
    EXPECT_EQ(shown(r), c.expected) << c.a << " " << op << " " << c.b;
  }
}

// Equality and ordering go by numeric value, so 1.0 equals 1.00 and -0 equals 0.00. identical also
// compares the scale.
TEST(DecimalCompare, ComparesNumbersNotTexts) {
  EXPECT_EQ(dec("1.0"), dec("1.00"));
  EXPECT_FALSE(dec("1.0").identical(dec("1.00")));
  EXPECT_EQ(dec("0.00"), dec("-0"));
  EXPECT_LT(dec("-1"), dec("0.5"));
  EXPECT_LT(dec("-2"), dec("-1.5"));
  EXPECT_GT(dec(kMax), dec("7.9228162514264337593543950335"));
  EXPECT_LT(dec("0.0000000000000000000000000001"), dec("0.0000000000000000000000000002"));
  EXPECT_GT(dec("2.5"), dec("2.49999999999999999999999999"));
}

// The expected texts are the shortest digits that read back as the same double, hence
// 0.30000000000000004 for 0.1 + 0.2. Results are rounded to 28 places, so anything below half of
// the last place, down to the smallest subnormal, becomes zero at scale 28. Magnitudes of 1e29 and
// above, NaN and infinity are refused.
TEST(DecimalFromDouble, DropsTheBinaryExcess) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0.1, "0.1"},
      {60.0, "60"},
      {0.001, "0.001"},
      {2.5, "2.5"},
      {-1.25, "-1.25"},
      {1e-7, "0.0000001"},
      {123456789.123, "123456789.123"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e28, "10000000000000000000000000000"},
      {-0.0, "0"},
      {1e-30, "0.0000000000000000000000000000"},
      {5e-324, "0.0000000000000000000000000000"},
      {7.9e28, "79000000000000000000000000000"},
      {1e29, "Value cannot be represented as a decimal"},
      {-1e29, "Value cannot be represented as a decimal"},
      {std::nan(""), "Value cannot be represented as a decimal"},
      {std::numeric_limits<double>::infinity(), "Value cannot be represented as a decimal"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(Decimal::from_double(c.value)), c.expected) << c.value;
}

// Amounts must not turn into no amount: what from_double rounds to zero is refused, the rest
// (rounding at the 28th place included) comes out as from_double gives it.
TEST(DecimalFromDouble, NonvanishingRefusesOnlyWhatWouldRoundToZero) {
  constexpr const char* kRefused = "Value cannot be represented as a decimal";
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {1e-28, "0.0000000000000000000000000001"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {5e-29, "0.0000000000000000000000000001"},  // half of the last place rounds away from zero
      {-1e-28, "-0.0000000000000000000000000001"},
      {4.9e-29, kRefused},
      {1e-29, kRefused},
      {-1e-30, kRefused},
      {std::numeric_limits<double>::min(), kRefused},
      {std::numeric_limits<double>::denorm_min(), kRefused},
      {-std::numeric_limits<double>::denorm_min(), kRefused},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {7.9e28, "79000000000000000000000000000"},
      {1e29, kRefused},
      {std::nan(""), kRefused},
  };
  // An accepted result must also be identical, scale included, to what from_double returns. Exact
  // zero is accepted as "0", because only a nonzero input that rounds to zero is refused.
  for (const auto& c : cases) {
    const auto d = Decimal::from_double_nonvanishing(c.value);
    EXPECT_EQ(shown(d), c.expected) << c.value;
    if (d) {
      EXPECT_TRUE(d->identical(*Decimal::from_double(c.value))) << c.value;
    }
  }
}

// The whole decimal is rounded once to the nearest double. For example, 9007199254740993 is 2^53 +
// 1, halfway between 2^53 and 2^53 + 2, and it goes to 2^53, whose last bit is even.
TEST(DecimalToDouble, IsTheNearestDoubleTiesToEven) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"0.1", 0.1},
      {"2.5", 2.5},
      {"100", 100.0},
      {"-0.5", -0.5},
      {"453.59237", 453.59237},
      {"123456.789", 123456.789},
      // Sixteen and more digits, which a split into integral part and fraction misses.
      {"942.4503413267665", 942.4503413267665},
      {"123456789012345.67", 123456789012345.67},
      {"916460356997939.8156238", 916460356997939.9},
      {"0.3333333333333333333333333333", 0.3333333333333333},
      {"0.0000000000000000000000000001", 1e-28},
      {"-0.0000000000020788718482985414", -2.0788718482985414e-12},
      {"1.0000000000000000000000000001", 1.0},
      // Exactly halfway between two doubles: the one with the even last bit.
      {"9007199254740993", 0x1p53},
      {"9007199254740995.0", 0x1p53 + 4},
      {"4503599627370496.5", 0x1p52},
      {"4503599627370497.50", 0x1p52 + 2},
      {"18446744073709553664", 0x1p64},
      {"18446744073709557760", 0x1p64 + 0x1p13},
      {"0.00000000000000000000000000005", 1e-28},  // rounded to 28 places first
      {kMax, 0x1p96},
      {"-79228162514264337593543950.335", -79228162514264337593543950.335},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.text).to_double(), c.expected) << c.text;
}

// Random mantissas of 1 to 96 bits at every scale against the C library's correctly rounded
// reader of the same text.
TEST(DecimalToDouble, AgreesWithStrtodOnRandomDecimals) {
  // A fixed seed makes the 200000 random cases repeat identically on every run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 96);
    unsigned __int128 mantissa = static_cast<unsigned __int128>(random()) << 64 | random();
    // Shifting the 128 random bits right leaves a value below 2^bits, so every mantissa fits 96
    // bits and from_parts must accept it.
    mantissa >>= 128 - bits;
    const auto d = Decimal::from_parts(mantissa, random() % 2 == 0, static_cast<int>(random() % 29));
    ASSERT_TRUE(d.has_value());
    const std::string text = d->to_string();
    // strtod reads the decimal's own to_string text, so any disagreement between the text and
    // to_double shows up as a mismatch.
    ASSERT_EQ(d->to_double(), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// With the nearest-double conversion the shortest digits read back wherever they fit a
// decimal, so no longer form is ever needed.
TEST(ReadingBackText, ShortestDigitsReadBackWhereTheyFit) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 100000; ++i) {
    // A 52-bit random fraction in [1, 2) is scaled by 2^-36 up to 2^95, giving doubles from about
    // 1.5e-11 to just under 2^96, inside the decimal's range.
    const double fraction = 1.0 + static_cast<double>(random() >> 12) * 0x1p-52;
    const double value = std::ldexp(fraction, -36 + static_cast<int>(random() % 132));
    const std::string shortest = tev::support::double_plain_text(value);
    ASSERT_TRUE(tev::support::reads_back(shortest, value)) << shortest;
    // Given a text that reads as another number, reading_back_text returns the shortest plain
    // digits. The fixed cases below show three more behaviours: a matching text keeps its trailing
    // zero, 1.5e-28 is written past 28 places, and 2^96 comes out as kMax.
    ASSERT_EQ(tev::support::reading_back_text(value, "1e0"), shortest);
  }
  EXPECT_EQ(tev::support::reading_back_text(0x1p96, "7.922816251426434e+28"), kMax);
  EXPECT_EQ(tev::support::reading_back_text(1.5e-28, "1.5e-28"), "0.00000000000000000000000000015");
  EXPECT_EQ(tev::support::reading_back_text(0.5, "0.50"), "0.50");
}

// Shortest round-trip digits are written without an exponent at every magnitude shown. Negative
// zero keeps its sign, and NaN and infinity are spelled out.
TEST(DoublePlainText, ShortestDigitsWithoutExponent) {
  EXPECT_EQ(tev::support::double_plain_text(0.1), "0.1");
  EXPECT_EQ(tev::support::double_plain_text(100.0), "100");
  EXPECT_EQ(tev::support::double_plain_text(1e21), "1000000000000000000000");
  EXPECT_EQ(tev::support::double_plain_text(1.5e-7), "0.00000015");
  EXPECT_EQ(tev::support::double_plain_text(1e28), "10000000000000000000000000000");
  EXPECT_EQ(tev::support::double_plain_text(123.456), "123.456");
  EXPECT_EQ(tev::support::double_plain_text(-2.5e-3), "-0.0025");
  EXPECT_EQ(tev::support::double_plain_text(0.0), "0");
  EXPECT_EQ(tev::support::double_plain_text(-0.0), "-0");
  EXPECT_EQ(tev::support::double_plain_text(std::nan("")), "NaN");
  EXPECT_EQ(tev::support::double_plain_text(-std::numeric_limits<double>::infinity()), "-inf");
}

// from_parts takes a mantissa, a negative flag and a scale. Zero with the negative flag prints
// without a sign, while a mantissa above kMaxMantissa or a scale of 29 is refused. from_int of the
// int64 minimum prints its full magnitude, which has no positive int64 counterpart.
TEST(DecimalFromParts, RefusesWhatDoesNotFit) {
  EXPECT_EQ(shown(Decimal::from_parts(150, true, 2)), "-1.50");
  EXPECT_EQ(shown(Decimal::from_parts(0, true, 1)), "0.0");
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMaxMantissa + 1, false, 0));
  EXPECT_FALSE(Decimal::from_parts(1, false, 29));
  EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
  EXPECT_EQ(Decimal::from_int(std::numeric_limits<std::int64_t>::min()).to_string(),
            "-9223372036854775808");
}

}  // namespace
