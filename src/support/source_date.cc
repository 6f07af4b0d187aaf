/*
 * Parses SOURCE_DATE_EPOCH as signed decimal seconds and turns it into the RFC 3339 export
 * timestamp, falling back to the current clock when it is unset or does not parse.
 */
#include "support/source_date.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tev::support {

std::optional<UtcTime> parse_epoch_seconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign or an empty string is rejected.
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude; the negative range is one larger than the positive.
  const std::uint64_t limit = negative
                                  ? std::uint64_t{1} << 63
                                  : static_cast<std::uint64_t>(
                                        std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Rejects before overflowing: with the positive limit 9223372036854775807, magnitude
    // 922337203685477580 takes digit 7 but not 8.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // 0 - magnitude wraps in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN.
  const std::int64_t seconds =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return UtcTime::from_unix_seconds(seconds);
}

std::optional<UtcTime> source_date_epoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr) return std::nullopt;
  return parse_epoch_seconds(value);
}

std::string export_timestamp() {
  if (auto pinned = source_date_epoch()) return pinned->to_rfc3339();
  return UtcTime::now().to_rfc3339();
}

}  // namespace tev::support
