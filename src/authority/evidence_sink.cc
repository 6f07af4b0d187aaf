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

bool EvidenceSink::keep(std::shared_ptr<const void> trace) {
  std::lock_guard lock(mutex_);
  try {
    if (failures_to_inject_ > 0) {
      --failures_to_inject_;
      throw std::bad_alloc();
    }
    if (traces_.size() < kCapacity) {
      traces_.push_back(std::move(trace));
    } else {
      traces_[oldest_] = std::move(trace);
      oldest_ = (oldest_ + 1) % kCapacity;
    }
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace tev::authority
