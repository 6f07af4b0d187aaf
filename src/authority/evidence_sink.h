#pragma once
// EvidenceSink: the decision traces of one environment, in decision order, behind a mutex.
// Decisions only append; nothing reads the traces back. Copies are held type-erased, so the
// sink does not depend on the trace record's definition (AuthorityTrace is what decisions
// store).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "authority/error.h"

namespace tev::authority {

class EvidenceSink {
 public:
  EvidenceSink() = default;
  EvidenceSink(const EvidenceSink&) = delete;
  EvidenceSink& operator=(const EvidenceSink&) = delete;

  // Stores a copy of the trace. False when the sink is unusable: an append that failed while
  // holding the lock leaves it so for good, since the list can no longer be trusted as
  // complete. That failing append reports false too.
  template <class Trace>
  bool append(const Trace& trace) {
    std::lock_guard lock(mutex_);
    if (unusable_) return false;
    try {
      traces_.push_back(std::make_shared<const Trace>(trace));
    } catch (...) {
      unusable_ = true;
      return false;
    }
    return true;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return traces_.size();
  }

  // The error of a high-impact (Allow) decision whose trace could not be stored.
  static AuthorityError persistence_failure();

 private:
  mutable std::mutex mutex_;
  bool unusable_ = false;
  std::vector<std::shared_ptr<const void>> traces_;
};

}  // namespace tev::authority
