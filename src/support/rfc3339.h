#pragma once
// Instants in UTC and their RFC 3339 text: "+00:00" as the offset (never "Z"), and a fraction
// of a second only when it is not zero, with 3, 6 or 9 digits, the fewest that hold it.

#include <cstdint>
#include <optional>
#include <string>

namespace tev::support {

struct UtcTime {
  std::int64_t seconds = 0;    // since 1970-01-01T00:00:00 UTC
  std::uint32_t nanos = 0;     // 0..999999999

  // Dates from -262143-01-01 to +262142-12-31 are representable.
  static constexpr std::int64_t kMinSeconds = -8334601228800LL;  // -262143-01-01T00:00:00
  static constexpr std::int64_t kMaxSeconds = 8210266876799LL;   // +262142-12-31T23:59:59

  // Nothing when the instant lies outside the representable dates.
  static std::optional<UtcTime> from_unix_seconds(std::int64_t seconds);
  // The system clock.
  static UtcTime now();

  // e.g. "2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00.250+00:00"; years outside 0..9999
  // carry a sign and at least four digits ("-0001", "+10000").
  std::string to_rfc3339() const;

  friend constexpr bool operator==(const UtcTime&, const UtcTime&) = default;
  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

}  // namespace tev::support
