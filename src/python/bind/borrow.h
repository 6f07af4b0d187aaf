#pragma once
// The borrow state every library object carries: readers share it, mutators take it
// alone. A conflict is refused, never waited for, so a method that calls back into
// Python cannot have its object changed under it.

#include <atomic>
#include <cstdint>

namespace tev::bind {

class BorrowFlag {
 public:
  // False when an exclusive borrow is active.
  bool try_shared() noexcept {
    auto state = state_.load(std::memory_order_relaxed);
    do {
      if (state >= kExclusive - 1) return false;  // the count saturates below the mark
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }
  // False when any borrow is active.
  bool try_exclusive() noexcept {
    std::uintptr_t expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

 private:
  static constexpr std::uintptr_t kExclusive = ~std::uintptr_t{0};
  std::atomic<std::uintptr_t> state_{0};
};

}  // namespace tev::bind
