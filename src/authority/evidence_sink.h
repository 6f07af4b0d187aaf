#pragma once
// EvidenceSink: the most recent decision traces of one environment, in decision order, behind
// a mutex. Decisions only append; nothing in a decision reads the traces back. Traces are held
// type-erased, so the sink does not depend on the trace record's definition. Decisions store
// the JSON text of their trace (a std::string), shared with the caller who receives it.
//
// The sink keeps at most kCapacity traces and kByteCapacity bytes of them, dropping the oldest
// first: an environment kept for the life of a service decides without end, and a list bounded
// by neither would grow with every decision, or with every large one. A trace larger than the
// whole byte capacity is kept alone. A failed append loses only its own trace; the next append
// stores normally, so a decision refused for want of its trace can succeed when repeated.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "authority/error.h"

namespace tev::authority {

class EvidenceSink {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kByteCapacity = std::size_t{256} << 20;

  EvidenceSink() = default;
  // A sink of other bounds, for tests of the bounds themselves.
  EvidenceSink(std::size_t capacity, std::size_t byte_capacity)
      : capacity_(capacity), byte_capacity_(byte_capacity) {}
  EvidenceSink(const EvidenceSink&) = delete;
  EvidenceSink& operator=(const EvidenceSink&) = delete;

  // Stores a copy of the trace, dropping the oldest ones as the bounds require. False when
  // the copy could not be stored; the sink is unchanged then and stays usable. A trace counts
  // its own size in bytes, and a text also the bytes it holds.
  template <class Trace>
  bool append(const Trace& trace) {
    std::shared_ptr<const Trace> copy;
    try {
      copy = std::make_shared<const Trace>(trace);
    } catch (...) {
      return false;
    }
    return append(std::move(copy));
  }
  // The same for a trace the caller holds too (a decision's written trace text): the sink
  // shares it instead of copying it.
  template <class Trace>
  bool append(std::shared_ptr<const Trace> trace) {
    std::size_t bytes = sizeof(Trace);
    if constexpr (std::is_same_v<Trace, std::string>) bytes += trace->capacity();
    return keep(std::move(trace), bytes);
  }

  // The number of traces held: the decisions stored, up to kCapacity.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return traces_.size();
  }
  // The bytes they count, up to kByteCapacity (or the one trace held, when larger).
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  // Copies of the held traces, oldest first. Every trace appended since the last call must be
  // a Trace. For inspection only: decisions never read the sink.
  template <class Trace>
  std::vector<Trace> traces() const {
    std::lock_guard lock(mutex_);
    std::vector<Trace> out;
    out.reserve(traces_.size());
    for (const Held& held : traces_) out.push_back(*static_cast<const Trace*>(held.trace.get()));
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
  struct Held {
    std::shared_ptr<const void> trace;
    std::size_t bytes;
  };

  bool keep(std::shared_ptr<const void> trace, std::size_t bytes);

  mutable std::mutex mutex_;
  std::size_t capacity_ = kCapacity;
  std::size_t byte_capacity_ = kByteCapacity;
  std::deque<Held> traces_;  // oldest first
  std::size_t bytes_ = 0;    // that traces_ count
  std::size_t failures_to_inject_ = 0;
};

}  // namespace tev::authority
