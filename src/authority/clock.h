#pragma once
// The clock a decision reads. Decisions read it at fixed points (evaluation time, each derived
// fact, each candidate policy, the trace), so a test can drive them with a clock of its own.

#include <functional>

#include "support/rfc3339.h"

namespace tev::authority {

using Clock = std::function<support::UtcTime()>;

// The system clock in UTC.
inline Clock system_clock() { return [] { return support::UtcTime::now(); }; }

}  // namespace tev::authority
