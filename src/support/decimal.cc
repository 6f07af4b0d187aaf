#include "support/decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tev::support {
namespace {

using u128 = unsigned __int128;

constexpr u128 kLimit = static_cast<u128>(1) << 96;  // first mantissa that does not fit

constexpr std::uint64_t kPow10[20] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL,
                                      10000000000000000000ULL};

// A 256-bit magnitude, wide enough for any product of two mantissas and for a mantissa
// rescaled by 10^28.
struct Wide {
  std::uint64_t w[4] = {0, 0, 0, 0};

  static Wide of(u128 v) {
    Wide r;
    r.w[0] = static_cast<std::uint64_t>(v);
    r.w[1] = static_cast<std::uint64_t>(v >> 64);
    return r;
  }
  bool fits96() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
  u128 low128() const { return static_cast<u128>(w[1]) << 64 | w[0]; }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  int bit_length() const {
    for (int i = 3; i >= 0; --i)
      if (w[i] != 0) return i * 64 + 64 - __builtin_clzll(w[i]);
    return 0;
  }
  void mul_small(std::uint64_t m) {
    u128 carry = 0;
    for (auto& x : w) {
      const u128 t = static_cast<u128>(x) * m + carry;
      x = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  // Divides in place; returns the remainder.
  std::uint64_t div_small(std::uint64_t d) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      const u128 cur = rem << 64 | w[i];
      w[i] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }
  void add(const Wide& o) {
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 t = static_cast<u128>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<unsigned>(t >> 64);
    }
  }
  void sub(const Wide& o) {  // requires *this >= o
    unsigned borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t a = w[i];
      const std::uint64_t b = o.w[i];
      w[i] = a - b - borrow;
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
    }
  }
  friend int compare(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
  }
};

Wide scaled(u128 mantissa, int digits) {
  Wide r = Wide::of(mantissa);
  while (digits > 0) {
    const int step = digits > 19 ? 19 : digits;
    r.mul_small(kPow10[step]);
    digits -= step;
  }
  return r;
}

Wide product(u128 a, u128 b) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  Wide r = Wide::of(b);
  Wide hi = Wide::of(b);
  r.mul_small(a0);
  if (a1 != 0) {
    hi.mul_small(a1);
    // shift hi left by 64 bits
    hi.w[3] = hi.w[2];
    hi.w[2] = hi.w[1];
    hi.w[1] = hi.w[0];
    hi.w[0] = 0;
    r.add(hi);
  }
  return r;
}

// Builds a decimal from an exact magnitude at `scale` (which may exceed 28), dropping
// fraction digits until it fits and rounding half to even on what was dropped.
std::expected<Decimal, DecimalError> finish(Wide mag, int scale, bool negative) {
  if (scale <= Decimal::kMaxScale && mag.fits96()) {
    return Decimal::from_parts(mag.low128(), negative, scale);
  }
  std::uint64_t last = 0;  // the most significant dropped digit
  bool sticky = false;     // whether any less significant dropped digit was non-zero
  bool dropped = false;
  auto drop = [&](int k) {
    const std::uint64_t rem = mag.div_small(kPow10[k]);
    sticky = sticky || last != 0 || (rem % kPow10[k - 1]) != 0;
    last = rem / kPow10[k - 1];
    scale -= k;
    dropped = true;
  };
  while (scale > Decimal::kMaxScale) {
    const int excess = scale - Decimal::kMaxScale;
    drop(excess > 18 ? 18 : excess);
  }
  while (!mag.fits96() && scale > 0) {
    // 10^k <= 2^(bits-97) leaves the quotient at or above 2^96, so k digits must go anyway.
    int k = static_cast<int>((mag.bit_length() - 97) * 0.30102999566398) ;
    if (k < 1) k = 1;
    if (k > 18) k = 18;
    if (k > scale) k = scale;
    drop(k);
  }
  if (dropped && (last > 5 || (last == 5 && (sticky || (mag.w[0] & 1) != 0)))) {
    mag.add(Wide::of(1));
    if (!mag.fits96() && scale > 0) {
      // Only 2^96 itself gets here; one more digit goes and rounds up.
      mag.div_small(10);
      mag.add(Wide::of(1));
      --scale;
    }
  }
  if (!mag.fits96()) return std::unexpected(DecimalError::Overflow);
  return Decimal::from_parts(mag.low128(), negative, scale);
}

// Checks what follows a digit that no longer fits: only digits and separators may remain.
std::expected<void, DecimalError> check_tail(std::string_view rest, bool point) {
  for (const char c : rest) {
    if (c >= '0' && c <= '9') continue;
    if (c == '_') continue;
    if (c == '.' && !point) continue;  // the integer part overflowed before any point
    return std::unexpected(c == '.' ? DecimalError::TwoDecimalPoints : DecimalError::UnknownCharacter);
  }
  return {};
}

}  // namespace

std::string_view DecimalError::message() const {
  switch (kind) {
    case DecimalError::Empty: return "Invalid decimal: empty";
    case DecimalError::UnknownCharacter: return "Invalid decimal: unknown character";
    case DecimalError::MustStartLeadWithNumber: return "Invalid decimal: must start lead with a number";
    case DecimalError::TwoDecimalPoints: return "Invalid decimal: two decimal points";
    case DecimalError::NoDigits: return "Invalid decimal: no digits found";
    case DecimalError::OverflowTooManyDigits: return "Invalid decimal: overflow from too many digits";
    case DecimalError::OverflowAfterRounding: return "Invalid decimal: overflow from mantissa after rounding";
    case DecimalError::Overflow: return "Decimal overflow";
    case DecimalError::DivisionByZero: return "Decimal division by zero";
    case DecimalError::NotRepresentable: return "Value cannot be represented as a decimal";
    case DecimalError::InvalidExponent: return "Invalid decimal: invalid exponent";
    case DecimalError::ScaleExceedsMaximum: return "Invalid decimal: scale exceeds the maximum precision";
  }
  return {};
}

std::expected<Decimal, DecimalError> Decimal::from_parts(unsigned __int128 mantissa, bool negative,
                                                         int scale) {
  if (mantissa > kMaxMantissa || scale < 0 || scale > kMaxScale) {
    return std::unexpected(DecimalError::Overflow);
  }
  Decimal d;
  d.lo_ = static_cast<std::uint64_t>(mantissa);
  d.hi_ = static_cast<std::uint32_t>(mantissa >> 64);
  d.scale_ = static_cast<std::uint8_t>(scale);
  d.negative_ = negative && mantissa != 0;
  return d;
}

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(DecimalError::Empty);
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  bool point = false;
  bool has_digits = false;
  u128 data = 0;
  int scale = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      const unsigned digit = static_cast<unsigned>(c - '0');
      const u128 next = data * 10 + digit;
      if ((point && scale >= kMaxScale) || next >= kLimit) {
        // The first digit that does not fit decides the rounding; later ones are dropped.
        if (!point && next >= kLimit) return std::unexpected(DecimalError::OverflowTooManyDigits);
        if (auto tail = check_tail(text.substr(i + 1), point); !tail) {
          return std::unexpected(tail.error());
        }
        if (digit >= 5) {
          ++data;
          if (data >= kLimit) {
            if (scale == 0) return std::unexpected(DecimalError::OverflowAfterRounding);
            data = (data + 5) / 10;
            --scale;
          }
        }
        return from_parts(data, negative, scale);
      }
      data = next;
      if (point) ++scale;
      has_digits = true;
    } else if (c == '.') {
      if (point) return std::unexpected(DecimalError::TwoDecimalPoints);
      point = true;
    } else if (c == '_') {
      if (!has_digits) return std::unexpected(DecimalError::MustStartLeadWithNumber);
    } else {
      return std::unexpected(DecimalError::UnknownCharacter);
    }
  }
  if (!has_digits) return std::unexpected(DecimalError::NoDigits);
  return from_parts(data, negative, scale);
}

std::expected<Decimal, DecimalError> Decimal::from_scientific(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::unexpected(DecimalError::InvalidExponent);
  auto base = parse(text.substr(0, e));
  if (!base) return base;
  std::string_view exp = text.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
    negative = exp.front() == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return std::unexpected(DecimalError::InvalidExponent);
  std::uint32_t n = 0;
  for (const char c : exp) {
    if (c < '0' || c > '9') return std::unexpected(DecimalError::InvalidExponent);
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 1000) n = 1000;  // far beyond any representable exponent; stops wrap-around
  }
  const int scale = base->scale();
  if (negative) {
    if (scale + static_cast<int>(n) > kMaxScale) {
      return std::unexpected(DecimalError::ScaleExceedsMaximum);
    }
    return from_parts(base->mantissa(), base->is_negative(), scale + static_cast<int>(n));
  }
  if (static_cast<int>(n) <= scale) {
    return from_parts(base->mantissa(), base->is_negative(), scale - static_cast<int>(n));
  }
  if (base->is_zero()) return Decimal();
  const int grow = static_cast<int>(n) - scale;
  if (grow > kMaxScale + 1) return std::unexpected(DecimalError::Overflow);
  const Wide m = scaled(base->mantissa(), grow);
  if (!m.fits96()) return std::unexpected(DecimalError::Overflow);
  return from_parts(m.low128(), base->is_negative(), 0);
}

std::string double_plain_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come in scientific form ("d.ddde±x"); they are then laid
  // out without an exponent, padding with zeros (fixed notation would print every binary
  // digit of a large integer instead).
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const bool negative = !mant.empty() && mant.front() == '-';
  if (negative) mant.remove_prefix(1);
  std::string digits;
  for (const char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  // value = 0.digits * 10^(exponent + 1)
  return plain_decimal_digits(negative, digits, exponent + 1);
}

std::string plain_decimal_digits(bool negative, std::string_view digits, int point) {
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::expected<Decimal, DecimalError> Decimal::from_double(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 79228162514264337593543950336.0) {
    return std::unexpected(DecimalError::NotRepresentable);
  }
  auto parsed = parse(double_plain_text(value));
  if (!parsed) return std::unexpected(DecimalError::NotRepresentable);
  return parsed;
}

std::expected<Decimal, DecimalError> Decimal::from_double_nonvanishing(double value) {
  auto d = from_double(value);
  if (d && d->is_zero() && value != 0.0) return std::unexpected(DecimalError::NotRepresentable);
  return d;
}

namespace {
// Every power of ten up to 10^22 is an exact double.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of `m`, most significant first; returns the end. Room for 39 digits is needed.
char* write_mantissa_digits(char* out, u128 m) {
  if (m <= UINT64_MAX) return std::to_chars(out, out + 20, static_cast<std::uint64_t>(m)).ptr;
  std::uint64_t low = static_cast<std::uint64_t>(m % kPow10[19]);
  char* end = std::to_chars(out, out + 20, static_cast<std::uint64_t>(m / kPow10[19])).ptr + 19;
  for (char* p = end; p != end - 19; low /= 10) *--p = static_cast<char>('0' + low % 10);
  return end;
}
}  // namespace

double Decimal::to_double() const {
  double magnitude;
  if (scale_ == 0) {
    // The integer conversions round to nearest, ties to even.
    magnitude = hi_ == 0 ? static_cast<double>(lo_) : static_cast<double>(mantissa());
  } else if (hi_ == 0 && lo_ <= (1ULL << 53) && scale_ <= 22) {
    // Both operands are exact doubles, so the division's one rounding gives the nearest.
    magnitude = static_cast<double>(lo_) / kExactPow10[scale_];
  } else {
    // "digits e-scale" through the correctly rounded reader; it cannot fail, as the value
    // lies between 1e-28 and 2^96.
    char text[48];
    char* end = write_mantissa_digits(text, mantissa());
    *end++ = 'e';
    *end++ = '-';
    end = std::to_chars(end, text + sizeof text, static_cast<int>(scale_)).ptr;
    std::from_chars(text, end, magnitude);
  }
  return negative_ ? -magnitude : magnitude;
}

std::string Decimal::to_string() const {
  // Up to 29 digits, a sign, a point and a leading "0.".
  char digits[40];
  int n = 0;
  u128 m = mantissa();
  // One 128-bit division splits off the low 19 digits; the rest is 64-bit work.
  if (m > UINT64_MAX) {
    std::uint64_t low = static_cast<std::uint64_t>(m % kPow10[19]);
    m /= kPow10[19];
    for (int i = 0; i < 19; ++i) {
      digits[n++] = static_cast<char>('0' + low % 10);
      low /= 10;
    }
  }
  std::uint64_t rest = static_cast<std::uint64_t>(m);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n <= scale_) digits[n++] = '0';
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 2);
  if (negative_) out.push_back('-');
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    if (i == scale_ && scale_ != 0) out.push_back('.');
  }
  return out;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
  if (a.negative_ != b.negative_) {
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  int cmp;
  if (a.scale_ == b.scale_) {
    cmp = a.mantissa() < b.mantissa() ? -1 : (a.mantissa() > b.mantissa() ? 1 : 0);
  } else {
    const int s = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    cmp = compare(scaled(a.mantissa(), s - a.scale_), scaled(b.mantissa(), s - b.scale_));
  }
  if (a.negative_) cmp = -cmp;
  return cmp < 0 ? std::strong_ordering::less
                 : (cmp > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::expected<Decimal, DecimalError> Decimal::checked_add(const Decimal& other) const {
  if (is_zero()) return other;
  if (other.is_zero()) return *this;
  const int s = scale_ > other.scale_ ? scale_ : other.scale_;
  const int da = s - scale_;
  const int db = s - other.scale_;
  if (da <= 9 && db <= 9) {
    // Both rescaled mantissas stay below 2^126, so their sum or difference fits 128 bits.
    const u128 a = mantissa() * kPow10[da];
    const u128 b = other.mantissa() * kPow10[db];
    if (negative_ == other.negative_) {
      const u128 sum = a + b;
      if (sum < kLimit) return from_parts(sum, negative_, s);
      return finish(Wide::of(sum), s, negative_);
    }
    const bool first = a >= b;
    const u128 diff = first ? a - b : b - a;
    const bool negative = first ? negative_ : other.negative_;
    // One operand was rescaled, so the difference may still need rounding to fit.
    if (diff < kLimit) return from_parts(diff, negative, s);
    return finish(Wide::of(diff), s, negative);
  }
  Wide a = scaled(mantissa(), da);
  Wide b = scaled(other.mantissa(), db);
  if (negative_ == other.negative_) {
    a.add(b);
    return finish(a, s, negative_);
  }
  if (compare(a, b) >= 0) {
    a.sub(b);
    return finish(a, s, negative_);
  }
  b.sub(a);
  return finish(b, s, other.negative_);
}

std::expected<Decimal, DecimalError> Decimal::checked_sub(const Decimal& other) const {
  return checked_add(other.negated());
}

std::expected<Decimal, DecimalError> Decimal::checked_mul(const Decimal& other) const {
  if (is_zero() || other.is_zero()) return Decimal();
  const bool negative = negative_ != other.negative_;
  const int s = scale_ + other.scale_;
  if (hi_ == 0 && other.hi_ == 0) {
    const u128 p = static_cast<u128>(lo_) * other.lo_;
    if (p < kLimit && s <= kMaxScale) return from_parts(p, negative, s);
    return finish(Wide::of(p), s, negative);
  }
  return finish(product(mantissa(), other.mantissa()), s, negative);
}

std::expected<Decimal, DecimalError> Decimal::checked_div(const Decimal& other) const {
  if (other.is_zero()) return std::unexpected(DecimalError::DivisionByZero);
  if (is_zero()) return Decimal();
  const bool negative = negative_ != other.negative_;
  const u128 divisor = other.mantissa();
  int scale = scale_ - other.scale_;
  u128 q = mantissa() / divisor;
  u128 r = mantissa() % divisor;
  // A negative scale means the quotient needs that many more integer digits. Each step keeps
  // q below 2^96 before multiplying, so q * 10^k and r * 10^k stay within 128 bits.
  while (scale < 0) {
    const int k = -scale > 9 ? 9 : -scale;
    const u128 t = r * kPow10[k];
    q = q * kPow10[k] + t / divisor;
    r = t % divisor;
    scale += k;
    if (q >= kLimit) return std::unexpected(DecimalError::Overflow);
  }
  // Add fraction digits while the remainder is non-zero and they fit: nine at a time, then
  // one at a time near the limits.
  while (r != 0 && scale < kMaxScale) {
    int k = kMaxScale - scale;
    if (k > 9) k = 9;
    u128 nq = 0;
    u128 nr = 0;
    for (; k > 0; --k) {
      const u128 t = r * kPow10[k];
      nq = q * kPow10[k] + t / divisor;
      nr = t % divisor;
      if (nq < kLimit) break;
    }
    if (k == 0) break;
    q = nq;
    r = nr;
    scale += k;
    // An exact quotient found within a block of nine may end in zeros the division did not
    // need.
    if (r == 0) {
      while (k > 0 && q % 10 == 0) {
        q /= 10;
        --scale;
        --k;
      }
    }
  }
  if (r != 0) {
    const u128 twice = r * 2;  // r < divisor < 2^96
    if (twice > divisor || (twice == divisor && (q & 1) != 0)) {
      ++q;
      if (q >= kLimit) {
        if (scale == 0) return std::unexpected(DecimalError::Overflow);
        q = (q + 5) / 10;
        --scale;
      }
    }
  }
  return from_parts(q, negative, scale);
}

bool reads_back(std::string_view text, double value) {
  auto decimal = Decimal::parse(text);
  return decimal && decimal->to_double() == value;
}

std::string reading_back_text(double value, std::string preferred) {
  if (!std::isfinite(value)) return preferred;
  if (preferred.find('e') == std::string::npos && reads_back(preferred, value)) return preferred;
  // The largest decimals round to 2^96, whose own digits no longer fit a decimal.
  if (std::fabs(value) >= 0x1p96) {
    auto largest = Decimal::from_parts(Decimal::kMaxMantissa, value < 0, 0);
    if (largest && reads_back(largest->to_string(), value)) return largest->to_string();
  }
  return double_plain_text(value);
}

}  // namespace tev::support
