#pragma once
// Duration: a signed span of time as whole seconds plus a nanosecond part 0..999,999,999,
// bounded to plus or minus (2^63 - 1) milliseconds. JSON form: [seconds, nanoseconds].

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "json/typed.h"

namespace tev::authority {

struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0..999,999,999; -1.5 s is {-2, 500000000}

  static constexpr std::int64_t kMaxSeconds = 9'223'372'036'854'775;  // (2^63-1) ms
  static constexpr std::int32_t kMaxNanos = 807'000'000;
  static constexpr std::int64_t kMinSeconds = -9'223'372'036'854'776;  // -(2^63-1) ms
  static constexpr std::int32_t kMinNanos = 193'000'000;

  // Nothing when the pair lies outside the bounds (a negative nanosecond part included).
  static std::optional<Duration> from_parts(std::int64_t seconds, std::int32_t nanos);

  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// A [seconds, nanoseconds] pair outside the bounds.
struct DurationOutOfBounds {
  std::string message() const { return "TimeDelta out of bounds"; }
};

namespace detail {
std::expected<Duration, DurationOutOfBounds> duration_from_pair(std::tuple<std::int64_t, std::int32_t> p);
std::tuple<std::int64_t, std::int32_t> duration_to_pair(const Duration& d);
}  // namespace detail

}  // namespace tev::authority

template <>
struct tev::json::Codec<tev::authority::Duration>
    : tev::json::Converted<tev::authority::Duration, std::tuple<std::int64_t, std::int32_t>,
                           tev::authority::detail::duration_from_pair,
                           tev::authority::detail::duration_to_pair> {};
