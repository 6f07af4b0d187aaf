#pragma once
// Exact decimal numbers: a 96-bit unsigned mantissa, a sign and a scale 0..28 (the number of
// digits after the point). The value is (-1)^sign * mantissa / 10^scale. The scale is part of
// the value's text (1.50 stays 1.50) but not of its numeric identity (1.50 == 1.5).
//
// Arithmetic is checked: a result that cannot be held even after dropping fraction digits is
// an error value, never a trap. Where digits must be dropped the result is rounded half to
// even; the text parser rounds half away from zero on the first digit that does not fit.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/kind_error.h"

namespace tev::support {

// Why a number could not be made; `message()` is its fixed text.
enum class DecimalErrorKind : std::uint8_t {
  // Text parser, in the order the parser can meet them.
  Empty,                   // "Invalid decimal: empty"
  UnknownCharacter,        // "Invalid decimal: unknown character"
  MustStartLeadWithNumber, // "Invalid decimal: must start lead with a number"
  TwoDecimalPoints,        // "Invalid decimal: two decimal points"
  NoDigits,                // "Invalid decimal: no digits found"
  OverflowTooManyDigits,   // "Invalid decimal: overflow from too many digits"
  OverflowAfterRounding,   // "Invalid decimal: overflow from mantissa after rounding"
  // Arithmetic and construction.
  Overflow,                // "Decimal overflow"
  DivisionByZero,          // "Decimal division by zero"
  // from_double: NaN, an infinity or a magnitude beyond the range; from_double_nonvanishing
  // also a non-zero magnitude that rounds to zero.
  NotRepresentable,        // "Value cannot be represented as a decimal"
  // from_scientific.
  InvalidExponent,         // "Invalid decimal: invalid exponent"
  ScaleExceedsMaximum,     // "Invalid decimal: scale exceeds the maximum precision"
};
struct DecimalError : support::KindError<DecimalErrorKind> {
  using KindError::KindError;
  using enum DecimalErrorKind;
  std::string_view message() const;
};

class Decimal {
 public:
  static constexpr int kMaxScale = 28;
  // 2^96 - 1 = 79228162514264337593543950335.
  static constexpr unsigned __int128 kMaxMantissa = (static_cast<unsigned __int128>(1) << 96) - 1;

  constexpr Decimal() = default;  // 0, scale 0

  static constexpr Decimal from_int(std::int64_t v) {
    Decimal d;
    d.negative_ = v < 0;
    const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    d.lo_ = mag;
    return d;
  }
  // Fails with Overflow when mantissa > kMaxMantissa or scale is outside 0..28. A zero
  // mantissa is never negative.
  static std::expected<Decimal, DecimalError> from_parts(unsigned __int128 mantissa, bool negative,
                                                         int scale);

  // Optional "+" or "-", digits, optional "." and fraction digits; "_" may separate digits
  // after the first one. The scale is the number of fraction digits written; fraction digits
  // beyond 28 (or beyond what the mantissa holds) are rounded away, half away from zero.
  static std::expected<Decimal, DecimalError> parse(std::string_view text);

  // Plain decimal text, an "e" or "E", and a decimal exponent with an optional sign: 1.5e3 is
  // 1500, 15e-1 is 1.5 (scale 1). A negative exponent adds to the scale, which must stay <= 28;
  // a positive one takes from the scale first and then multiplies (Overflow when too large).
  static std::expected<Decimal, DecimalError> from_scientific(std::string_view text);

  // The double's shortest round-trip digits (see double_plain_text) read as a decimal, so the
  // binary excess is dropped: 0.1 gives 0.1, 60.0 gives 60. NaN, infinities and magnitudes of
  // 2^96 or more fail with NotRepresentable; digits beyond scale 28 are rounded away.
  static std::expected<Decimal, DecimalError> from_double(double value);
  // from_double for amounts whose zeroness matters: a non-zero double whose decimal would be
  // zero (a magnitude below 5e-29, rounded away at scale 28) fails with NotRepresentable
  // instead; 0 and -0 give 0 and every other result is from_double's.
  static std::expected<Decimal, DecimalError> from_double_nonvanishing(double value);

  // The double nearest the exact value, ties to even (what a correctly rounded reader makes
  // of to_string()), so a decimal holding a double's shortest digits gives back that double.
  double to_double() const;

  // "-" when negative, the integer digits ("0" below one), and when the scale is not zero a
  // point and exactly `scale` fraction digits. Never an exponent.
  std::string to_string() const;

  constexpr unsigned __int128 mantissa() const {
    return static_cast<unsigned __int128>(hi_) << 64 | lo_;
  }
  constexpr int scale() const { return scale_; }
  constexpr bool is_negative() const { return negative_; }
  constexpr bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  constexpr Decimal negated() const {
    Decimal d = *this;
    d.negative_ = !is_zero() && !negative_;
    return d;
  }

  // A zero operand returns the other operand unchanged (scale included); otherwise the exact
  // result at the larger scale, rounded when it does not fit.
  std::expected<Decimal, DecimalError> checked_add(const Decimal& other) const;
  std::expected<Decimal, DecimalError> checked_sub(const Decimal& other) const;
  // A zero operand gives 0 (scale 0); otherwise the exact product at the sum of the scales,
  // rounded to at most 28 places and to what the mantissa holds.
  std::expected<Decimal, DecimalError> checked_mul(const Decimal& other) const;
  // At least scale(this) - scale(other) places (never fewer than 0); an inexact quotient gets
  // as many places as fit (at most 28) with the last one rounded. A zero dividend gives 0.
  std::expected<Decimal, DecimalError> checked_div(const Decimal& other) const;

  // Same mantissa, sign and scale (1.50 and 1.5 are not identical).
  constexpr bool identical(const Decimal& other) const {
    return lo_ == other.lo_ && hi_ == other.hi_ && scale_ == other.scale_ &&
           negative_ == other.negative_;
  }

  // Numeric comparison: 1.0 == 1.00.
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return std::is_eq(a <=> b);
  }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

static_assert(sizeof(Decimal) == 16);

// The text of a double as a plain decimal: the shortest digits that read back as the same
// double, never an exponent ("0.1", "100", "1000000000000000000000", "-0"); "NaN", "inf",
// "-inf" for the others.
std::string double_plain_text(double value);

// Whether the grammar's number reader (parse, then the conversion to a double) turns `text`
// into exactly `value`.
bool reads_back(std::string_view text, double value);

// Text without an exponent that the number reader turns back into exactly `value`: `preferred`
// when it is such a text, else the shortest digits, which read back whenever they fit a
// decimal. 2^96 gets the largest decimal, which rounds to it. Above 2^96, and where the
// shortest digits need more than 28 places, no such text exists and the shortest digits are
// returned all the same; a value that is not finite gets `preferred`.
std::string reading_back_text(double value, std::string preferred);

// `digits` (significant digits, no point) laid out as the plain decimal 0.digits x 10^point,
// with a leading "-" when `negative`: "0.00ddd", "ddd000" or "dd.d".
std::string plain_decimal_digits(bool negative, std::string_view digits, int point);

}  // namespace tev::support
