#pragma once
// EvidenceSink: the most recent decision traces of one environment, in decision order, behind
// a mutex. Decisions only append; nothing in a decision reads the traces back. Traces are held
// type-erased, so the sink does not depend on the trace record's definition. Decisions store
// the JSON text of their trace (a std::string), shared with the caller who receives it.
//
// The sink is a ring of kCapacity traces: an environment kept for the life of a service
// decides without end, and an unbounded list would grow with every decision. A failed append
// loses only its own trace; the next append stores normally, so a decision refused for want of
// its trace can succeed when repeated.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "authority/error.h"

namespace tev::authority {

class EvidenceSink {
 public:
  static constexpr std::size_t kCapacity = 1024;

  EvidenceSink() = default;
  EvidenceSink(const EvidenceSink&) = delete;
  EvidenceSink& operator=(const EvidenceSink&) = delete;

  // Stores a copy of the trace, dropping the oldest one when the ring is full. False when the
  // copy could not be stored; the sink is unchanged then and stays usable.
  template <class Trace>
  bool append(const Trace& trace) {
    std::shared_ptr<const void> copy;
    try {
      copy = std::make_shared<const Trace>(trace);
    } catch (...) {
      return false;
    }
    return keep(std::move(copy));
  }
  // The same for a trace the caller holds too (a decision's written trace text): the sink
  // shares it instead of copying it.
  template <class Trace>
  bool append(std::shared_ptr<const Trace> trace) {
    return keep(std::move(trace));
  }

  // The number of traces held: the decisions stored, up to kCapacity.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return traces_.size();
  }

  // Copies of the held traces, oldest first. Every trace appended since the last call must be
  // a Trace. For inspection only: decisions never read the sink.
  template <class Trace>
  std::vector<Trace> traces() const {
    std::lock_guard lock(mutex_);
    std::vector<Trace> out;
    out.reserve(traces_.size());
    for (std::size_t i = 0; i < traces_.size(); ++i)
      out.push_back(*static_cast<const Trace*>(traces_[(oldest_ + i) % traces_.size()].get()));
    return out;
  }

  // Fault injection: the next `n` appends fail as if storing their copy ran out of memory.
  void fail_next_appends(std::size_t n) {
    std::lock_guard lock(mutex_);
    failures_to_inject_ = n;
  }

  // The error of a high-impact (Allow) decision whose trace could not be stored.
  static AuthorityError persistence_failure();

 private:
  bool keep(std::shared_ptr<const void> trace);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const void>> traces_;
  std::size_t oldest_ = 0;  // where the next append overwrites once the ring is full
  std::size_t failures_to_inject_ = 0;
};

}  // namespace tev::authority
