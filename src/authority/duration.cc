/*
 * Builds durations from a seconds-and-nanoseconds pair and converts them to and from the JSON
 * tuple form, refusing pairs outside the bounds.
 */
#include "authority/duration.h"

namespace tev::authority {

std::optional<Duration> Duration::from_parts(std::int64_t seconds, std::int32_t nanos) {
  if (nanos < 0 || nanos > 999'999'999) return std::nullopt;
  const Duration d{seconds, nanos};
  // The defaulted ordering compares seconds first, then nanos, which matches time order because
  // nanos is never negative here.
  if (d < Duration{kMinSeconds, kMinNanos} || d > Duration{kMaxSeconds, kMaxNanos})
    return std::nullopt;
  return d;
}

namespace detail {

std::expected<Duration, DurationOutOfBounds> duration_from_pair(
    std::tuple<std::int64_t, std::int32_t> p) {
  auto d = Duration::from_parts(std::get<0>(p), std::get<1>(p));
  if (!d) return std::unexpected(DurationOutOfBounds{});
  return *d;
}

std::tuple<std::int64_t, std::int32_t> duration_to_pair(const Duration& d) {
  return {d.seconds, d.nanos};
}

}  // namespace detail
}  // namespace tev::authority
