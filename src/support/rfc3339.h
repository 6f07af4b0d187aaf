#pragma once
// Instants in UTC and their RFC 3339 text: "+00:00" as the offset (never "Z"), and a fraction
// of a second only when it is not zero, with 3, 6 or 9 digits, the fewest that hold it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/kind_error.h"

namespace tev::support {

// Why a text is not an RFC 3339 date-time. The reader below produces OutOfRange, Invalid,
// TooShort and TooLong; the others complete the family of date-time reading failures.
// `message()` is the fixed text.
enum class Rfc3339ErrorKind : std::uint8_t {
  OutOfRange,  // "input is out of range"
  Impossible,  // "no possible date and time matching input"
  NotEnough,   // "input is not enough for unique date and time"
  Invalid,     // "input contains invalid characters"
  TooShort,    // "premature end of input"
  TooLong,     // "trailing input"
  BadFormat,   // "bad or unsupported format string"
};
struct Rfc3339Error : support::KindError<Rfc3339ErrorKind> {
  using KindError::KindError;
  using enum Rfc3339ErrorKind;
  std::string_view message() const;
};

struct UtcTime {
  std::int64_t seconds = 0;    // since 1970-01-01T00:00:00 UTC
  // 0..999999999, or 1000000000.. for a leap second (written as second 60).
  std::uint32_t nanos = 0;

  // Dates from -262143-01-01 to +262142-12-31 are representable.
  static constexpr std::int64_t kMinSeconds = -8334601228800LL;  // -262143-01-01T00:00:00
  static constexpr std::int64_t kMaxSeconds = 8210266876799LL;   // +262142-12-31T23:59:59

  // Nothing when the instant lies outside the representable dates.
  static std::optional<UtcTime> from_unix_seconds(std::int64_t seconds);
  // YYYY-MM-DD, "T", "t" or a blank, hh:mm:ss, an optional fraction (digits past the ninth
  // are ignored), then "Z", "z" or a numeric offset +hh:mm / -hh:mm of at most 23:59. Second
  // 60 is read as a leap second. The result is the instant in UTC.
  static std::expected<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text);
  // The same reading field by field, without the shortcut parse_rfc3339 takes for the layout
  // nearly every text has (no fraction; "Z" or a whole offset). The reference of that
  // shortcut: both give the same instant or the same error for every text.
  static std::expected<UtcTime, Rfc3339Error> parse_rfc3339_by_fields(std::string_view text);
  // The system clock.
  static UtcTime now();

  // e.g. "2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00.250+00:00"; years outside 0..9999
  // carry a sign and at least four digits ("-0001", "+10000").
  std::string to_rfc3339() const;

  friend constexpr bool operator==(const UtcTime&, const UtcTime&) = default;
  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// An instant that RFC 3339 texts are held against: whether each is at or after it. The same
// answer as parse_rfc3339 and a comparison, but a text in the layout nearly every stamp has,
// with a zero offset, is compared field by field without being turned into an instant: a time
// window asks this of every item it walks.
class Rfc3339Floor {
 public:
  explicit Rfc3339Floor(UtcTime floor);
  // Whether the time `text` holds is at or after the floor; nothing when it holds no time.
  std::optional<bool> admits(std::string_view text) const;

 private:
  UtcTime floor_;
  // The least key (see rfc3339.cc) of a zero-offset text at or after the floor.
  std::uint64_t least_key_ = 0;
};

}  // namespace tev::support
