#pragma once
// The normaliser's work count: what its passes over chains, keys and hashes touch, counted in
// elements, so that a deterministic test can hold the cost ledger (normalize_chain.h) to its
// claim without timing anything. Internal: not part of the Python API.
//
// Counting is a few adds to a thread-local record per pass (bulk counts where a pass knows its
// length), so the build users get pays nothing measurable for it; building with
// TEV_NORMALIZE_WORK_COUNT=0 takes it out altogether.

#include <cstdint>

#ifndef TEV_NORMALIZE_WORK_COUNT
#define TEV_NORMALIZE_WORK_COUNT 1
#endif

namespace tev::policy::normalizing {

struct Work {
  std::uint64_t visited = 0;   // operands or nodes read by a pass (scans, folds, take-aparts,
                               // index builds, bucket reads)
  std::uint64_t shifted = 0;   // entries moved or copied in an order (inserts, merges, compactions)
  std::uint64_t compared = 0;  // key, place and structural comparisons
  std::uint64_t hashed = 0;    // bytes or nodes fed to whole hashes and canonical keys

  std::uint64_t total() const { return visited + shifted + compared + hashed; }
};

#if TEV_NORMALIZE_WORK_COUNT
inline thread_local Work work_count;
inline void count_visited(std::uint64_t n) { work_count.visited += n; }
inline void count_shifted(std::uint64_t n) { work_count.shifted += n; }
inline void count_compared(std::uint64_t n) { work_count.compared += n; }
inline void count_hashed(std::uint64_t n) { work_count.hashed += n; }
#else
inline void count_visited(std::uint64_t) {}
inline void count_shifted(std::uint64_t) {}
inline void count_compared(std::uint64_t) {}
inline void count_hashed(std::uint64_t) {}
#endif

// The work counted on this thread since the last reset (all zero when counting is compiled out).
inline Work work_counted() {
#if TEV_NORMALIZE_WORK_COUNT
  return work_count;
#else
  return Work{};
#endif
}
inline void reset_work_count() {
#if TEV_NORMALIZE_WORK_COUNT
  work_count = Work{};
#endif
}

}  // namespace tev::policy::normalizing
