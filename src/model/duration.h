#pragma once

#include <cstdint>

namespace tev::model {

// A span of time: a signed count of whole seconds plus a non-negative nanosecond part
// (0..999,999,999). The value is seconds + nanos / 1e9, so -1.5 s is {-2, 500000000}.
// Metric intervals and windows are built from whole seconds only.
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  // Whole seconds with any fraction dropped toward zero (-1.5 s gives -1).
  constexpr std::int64_t whole_seconds() const noexcept {
    return (seconds < 0 && nanos > 0) ? seconds + 1 : seconds;
  }

  friend bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace tev::model
