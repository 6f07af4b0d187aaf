#include "authority/evidence_sink.h"

namespace tev::authority {

AuthorityError EvidenceSink::persistence_failure() {
  AuthorityError e = AuthorityError::make(
      AuthorityErrorCode::TracePersistenceFailure,
      "Trace persistence failed: Cannot confirm high-impact decision without trace persistence");
  e.hint = "Check evidence sink availability and retry";
  e.retryable = true;
  return e;
}

bool EvidenceSink::keep(std::shared_ptr<const void> trace, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  try {
    if (failures_to_inject_ > 0) {
      --failures_to_inject_;
      throw std::bad_alloc();
    }
    // Stored first, so a failure leaves the sink as it was; then the oldest go until both
    // bounds hold, or the new trace is alone.
    traces_.push_back({std::move(trace), bytes});
  } catch (...) {
    return false;
  }
  bytes_ += bytes;
  while (traces_.size() > 1 && (traces_.size() > capacity_ || bytes_ > byte_capacity_)) {
    bytes_ -= traces_.front().bytes;
    traces_.pop_front();
  }
  return true;
}

}  // namespace tev::authority
