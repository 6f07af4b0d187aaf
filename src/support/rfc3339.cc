#include "support/rfc3339.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "support/try.h"

namespace tev::support {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Reads the fixed RFC 3339 layout; each step reports the first fault it meets.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  std::string_view rest() const { return s_; }

  std::expected<std::int64_t, Rfc3339Error> number(std::size_t min, std::size_t max) {
    if (s_.size() < min) return std::unexpected(Rfc3339Error::TooShort);
    std::int64_t n = 0;
    const std::size_t limit = s_.size() < max ? s_.size() : max;
    for (std::size_t i = 0; i < limit; ++i) {
      const char c = s_[i];
      if (c < '0' || c > '9') {
        if (i < min) return std::unexpected(Rfc3339Error::Invalid);
        s_.remove_prefix(i);
        return n;
      }
      n = n * 10 + (c - '0');
    }
    s_.remove_prefix(limit);
    return n;
  }

  std::expected<void, Rfc3339Error> expect(char c) {
    if (s_.empty()) return std::unexpected(Rfc3339Error::TooShort);
    if (s_.front() != c) return std::unexpected(Rfc3339Error::Invalid);
    s_.remove_prefix(1);
    return {};
  }

  // Fraction digits after the point: at most nine count, any further ones are skipped.
  std::expected<std::int64_t, Rfc3339Error> nanoseconds() {
    const std::size_t before = s_.size();
    auto v = number(1, 9);
    if (!v) return v;
    static constexpr std::int64_t kScale[10] = {0,      100000000, 10000000, 1000000, 100000,
                                                10000,  1000,      100,      10,      1};
    const std::int64_t nanos = *v * kScale[before - s_.size()];
    while (!s_.empty() && s_.front() >= '0' && s_.front() <= '9') s_.remove_prefix(1);
    return nanos;
  }

  // "Z", "z" or a sign ("+", "-" or U+2212), two hour digits, ":", two minute digits.
  std::expected<std::int64_t, Rfc3339Error> offset() {
    if (!s_.empty() && (s_.front() == 'Z' || s_.front() == 'z')) {
      s_.remove_prefix(1);
      return 0;
    }
    bool negative;
    if (s_.empty()) return std::unexpected(Rfc3339Error::TooShort);
    if (s_.front() == '+' || s_.front() == '-') {
      negative = s_.front() == '-';
      s_.remove_prefix(1);
    } else if (s_.starts_with("\xE2\x88\x92")) {
      negative = true;
      s_.remove_prefix(3);
    } else {
      return std::unexpected(Rfc3339Error::Invalid);
    }
    if (s_.size() < 2) return std::unexpected(Rfc3339Error::TooShort);
    if (!digit(s_[0]) || !digit(s_[1])) return std::unexpected(Rfc3339Error::Invalid);
    const int hours = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    if (auto colon = expect(':'); !colon) return std::unexpected(colon.error());
    if (s_.size() < 2) return std::unexpected(Rfc3339Error::TooShort);
    if (!digit(s_[1])) return std::unexpected(Rfc3339Error::Invalid);
    if (s_[0] >= '6' && s_[0] <= '9') return std::unexpected(Rfc3339Error::OutOfRange);
    if (s_[0] < '0' || s_[0] > '5') return std::unexpected(Rfc3339Error::Invalid);
    const int minutes = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return negative ? -seconds : seconds;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
};

void append_padded(std::string& out, std::uint64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::string_view Rfc3339Error::message() const {
  switch (kind) {
    case Rfc3339Error::OutOfRange: return "input is out of range";
    case Rfc3339Error::Impossible: return "no possible date and time matching input";
    case Rfc3339Error::NotEnough: return "input is not enough for unique date and time";
    case Rfc3339Error::Invalid: return "input contains invalid characters";
    case Rfc3339Error::TooShort: return "premature end of input";
    case Rfc3339Error::TooLong: return "trailing input";
    case Rfc3339Error::BadFormat: return "bad or unsupported format string";
  }
  return {};
}

namespace {

// Eight bytes of `p` as one little-endian word, byte 0 lowest.
std::uint64_t word_at(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The fields of a text in the common layout, in range, the day within its month.
struct CommonFields {
  unsigned year, month, day, hour, minute, second;
  std::int64_t offset;  // seconds east of UTC
};

// "YYYY-MM-DDThh:mm:ss" then "Z" or "+hh:mm" / "-hh:mm", every field in range: its fields,
// else nothing (the text may still be valid, or invalid in a way whose error the field reader
// names). Facts and windows read thousands of these, so the digits and separators are checked
// eight bytes at a time, each word's digit pairs are read with one multiply, and the leap rule
// is asked only of a 29 February.
std::optional<CommonFields> read_common_layout(std::string_view text) {
  const std::size_t n = text.size();
  if (n != 20 && n != 25) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // "YYYY-MM-", "DDThh:mm" and "h:mm:ss" plus the zone's first byte, each byte xor '0': a
  // digit is then below 10, and a byte of 10 or more shows in the high bit of (byte + 0x76) |
  // byte. A carry out of a byte comes only from a byte that is itself caught or from a separator
  // that is not one, so it never lets a bad text through.
  constexpr std::uint64_t kZeros = 0x3030303030303030;
  const std::uint64_t a = word_at(p) ^ kZeros, b = word_at(p + 8) ^ kZeros,
                      c = word_at(p + 12) ^ kZeros;
  auto digits = [](std::uint64_t w, std::uint64_t at) {
    return (((w + 0x7676767676767676) | w) & at) == 0;
  };
  auto byte = [](std::uint64_t w, int i) { return static_cast<unsigned>((w >> (8 * i)) & 0xff); };
  // The separators, xor '0': '-', ':' and the date-time separator.
  constexpr unsigned kDash = '-' ^ '0', kColon = ':' ^ '0';
  const unsigned t = byte(b, 2);
  if (!digits(a, 0x0080800080808080) || !digits(b, 0x8080008080008080) ||
      !digits(c, 0x0080800000000000) || byte(a, 4) != kDash || byte(a, 7) != kDash ||
      byte(b, 5) != kColon || byte(c, 4) != kColon ||
      (t != ('T' ^ '0') && t != ('t' ^ '0') && t != (' ' ^ '0')))
    return std::nullopt;
  // With the separators masked out, ten times a word plus the word one byte on holds each pair
  // of digits' value in the pair's first byte (at most 99: no byte carries into the next).
  auto pairs = [](std::uint64_t w, std::uint64_t keep) {
    w &= keep;
    return w * 10 + (w >> 8);
  };
  const std::uint64_t pa = pairs(a, 0x00FFFF00FFFFFFFF), pb = pairs(b, 0xFFFF00FFFF00FFFF),
                      pc = pairs(c, 0x00FFFF0000000000);
  CommonFields f{byte(pa, 0) * 100 + byte(pa, 2), byte(pa, 5), byte(pb, 0), byte(pb, 3),
                 byte(pb, 6), byte(pc, 5), 0};
  if (f.month - 1 > 11 || f.day - 1 > 30 || f.hour > 23 || f.minute > 59 || f.second > 60)
    return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.day > kDays[f.month - 1] && !(f.month == 2 && f.day == 29 && leap_year(f.year)))
    return std::nullopt;
  if (n == 20) {
    if (p[19] != 'Z' && p[19] != 'z') return std::nullopt;
  } else {
    auto digit = [p](std::size_t i) { return static_cast<unsigned>(p[i]) - '0'; };
    const unsigned oh0 = digit(20), oh1 = digit(21), om0 = digit(23), om1 = digit(24);
    if ((p[19] != '+' && p[19] != '-') || p[22] != ':' || oh0 > 9 || oh1 > 9 || om0 > 9 ||
        om1 > 9)
      return std::nullopt;
    const unsigned oh = oh0 * 10 + oh1, om = om0 * 10 + om1;
    if (oh > 23 || om > 59) return std::nullopt;
    f.offset = (p[19] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  }
  return f;
}

// The instant of fields read from the common layout.
UtcTime instant_of(const CommonFields& f) {
  // The century (year / 100 by a multiply, exact below 43699, where the compiler would divide)
  // and what is left of it give the leap rule and the leap days.
  const unsigned century = (f.year * 5243) >> 19, in_century = f.year - century * 100;
  const bool leap = (f.year & 3) == 0 && (in_century != 0 || (century & 3) == 0);
  static constexpr unsigned kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Days from 0000-01-01 to the first of `year` (year 0 a leap year: the leap years before it
  // number year/4, /100 and /400 rounded up), less those to 1970.
  const unsigned centuries_begun = century + (in_century != 0);
  const std::int64_t days =
      static_cast<std::int64_t>(365 * f.year + ((f.year + 3) >> 2) - centuries_begun +
                                ((centuries_begun + 3) >> 2) + kBefore[f.month - 1] +
                                (f.month > 2 && leap) + f.day - 1) -
      719528;
  std::int64_t sec = f.second;
  std::uint32_t nanos = 0;
  if (sec == 60) {
    sec = 59;
    nanos = 1000000000;
  }
  const std::int64_t local =
      days * 86400 + static_cast<std::int64_t>(f.hour * 3600 + f.minute * 60) + sec;
  return UtcTime{local - f.offset, nanos};
}

// Fields in UTC as one number that orders as the instants do (a leap second after second 59
// of its minute); the year takes the bits above 26.
std::uint64_t field_key(std::uint64_t year, unsigned month, unsigned day, unsigned hour,
                        unsigned minute, unsigned second) {
  return year << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

}  // namespace

std::expected<UtcTime, Rfc3339Error> UtcTime::parse_rfc3339(std::string_view text) {
  if (auto f = read_common_layout(text)) return instant_of(*f);
  return parse_rfc3339_by_fields(text);
}

Rfc3339Floor::Rfc3339Floor(UtcTime floor) : floor_(floor) {
  const std::int64_t days = floor.seconds >= 0 ? floor.seconds / 86400
                                               : -((-floor.seconds + 86399) / 86400);
  const std::int64_t in_day = floor.seconds - days * 86400;
  const Civil civil = civil_from_days(days);
  if (civil.year < 0) {
    least_key_ = 0;  // before every four-digit year
  } else if (civil.year > 9999) {
    least_key_ = ~std::uint64_t{0};  // after every one
  } else {
    const auto s = static_cast<unsigned>(in_day);
    // A floor inside a second admits no text of that second: the next key is the next second's
    // (after second 59, its leap second's, which a floor inside the leap second passes too).
    const unsigned past = (floor.nanos != 0) + (floor.nanos > 1000000000 && s % 60 == 59);
    least_key_ = field_key(static_cast<std::uint64_t>(civil.year), civil.month, civil.day,
                           s / 3600, s / 60 % 60, s % 60) +
                 past;
  }
}

std::optional<bool> Rfc3339Floor::admits(std::string_view text) const {
  if (auto f = read_common_layout(text)) {
    if (f->offset == 0) {
      return field_key(f->year, f->month, f->day, f->hour, f->minute, f->second) >= least_key_;
    }
    return instant_of(*f) >= floor_;
  }
  auto t = UtcTime::parse_rfc3339_by_fields(text);
  if (!t) return std::nullopt;
  return *t >= floor_;
}

std::expected<UtcTime, Rfc3339Error> UtcTime::parse_rfc3339_by_fields(std::string_view text) {
  using E = Rfc3339Error;
  Scanner s(text);
  // Each field is range-checked as soon as it is read, before the next one is scanned.
  auto field = [&s](std::size_t digits, std::int64_t lo, std::int64_t hi)
      -> std::expected<std::int64_t, E> {
    auto v = s.number(digits, digits);
    if (v && (*v < lo || *v > hi)) return std::unexpected(E::OutOfRange);
    return v;
  };
  const auto year = s.number(4, 4);
  TEV_TRY(year);
  TEV_TRY(s.expect('-'));
  const auto month = field(2, 1, 12);
  TEV_TRY(month);
  TEV_TRY(s.expect('-'));
  const auto day = field(2, 1, 31);
  TEV_TRY(day);
  {
    const std::string_view rest = s.rest();
    if (rest.empty()) return std::unexpected(E::TooShort);
    if (rest.front() != 'T' && rest.front() != 't' && rest.front() != ' ') {
      return std::unexpected(E::Invalid);
    }
    s = Scanner(rest.substr(1));
  }
  const auto hour = field(2, 0, 23);
  TEV_TRY(hour);
  TEV_TRY(s.expect(':'));
  const auto minute = field(2, 0, 59);
  TEV_TRY(minute);
  TEV_TRY(s.expect(':'));
  const auto second = field(2, 0, 60);
  TEV_TRY(second);
  std::int64_t nanos = 0;
  if (s.rest().starts_with('.')) {
    s = Scanner(s.rest().substr(1));
    const auto n = s.nanoseconds();
    TEV_TRY(n);
    nanos = *n;
  }
  const auto offset = s.offset();
  TEV_TRY(offset);
  if (*offset < -(23 * 3600 + 59 * 60) || *offset > 23 * 3600 + 59 * 60) {
    return std::unexpected(E::OutOfRange);
  }
  if (!s.rest().empty()) return std::unexpected(E::TooLong);
  if (static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month))) {
    return std::unexpected(E::OutOfRange);
  }
  std::int64_t sec = *second;
  if (sec == 60) {
    // A leap second is the 59th second stretched past one billion nanoseconds.
    sec = 59;
    nanos += 1000000000;
  }
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month),
                                            static_cast<unsigned>(*day));
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + sec;
  return UtcTime{local - *offset, static_cast<std::uint32_t>(nanos)};
}

std::optional<UtcTime> UtcTime::from_unix_seconds(std::int64_t seconds) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return UtcTime{seconds, 0};
}

UtcTime UtcTime::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  return UtcTime{secs, static_cast<std::uint32_t>(rem)};
}

std::string UtcTime::to_rfc3339() const {
  std::int64_t days = seconds / 86400;
  std::int64_t secs_of_day = seconds % 86400;
  if (secs_of_day < 0) {
    secs_of_day += 86400;
    --days;
  }
  const Civil date = civil_from_days(days);
  std::string out;
  out.reserve(40);
  if (date.year >= 0 && date.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    out.push_back(date.year < 0 ? '-' : '+');
    append_padded(out, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
  }
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(secs_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(secs_of_day / 60 % 60), 2);
  out.push_back(':');
  const bool leap = nanos >= 1000000000;
  const std::uint32_t frac = leap ? nanos - 1000000000 : nanos;
  append_padded(out, static_cast<std::uint64_t>(secs_of_day % 60 + (leap ? 1 : 0)), 2);
  if (frac != 0) {
    out.push_back('.');
    if (frac % 1000000 == 0) {
      append_padded(out, frac / 1000000, 3);
    } else if (frac % 1000 == 0) {
      append_padded(out, frac / 1000, 6);
    } else {
      append_padded(out, frac, 9);
    }
  }
  out += "+00:00";
  return out;
}

}  // namespace tev::support
