#pragma once

// PositionIndex: a hash index of positions into an append-only sequence.
//
// The index stores no keys: each slot holds a position and 32 bits of the key's hash, and the
// caller compares candidate positions against its own stored elements. So one sequence can
// carry several indexes (by id, by name, ...) without copying keys or allocating per entry.
// Open addressing with linear probing, at most three quarters full (the slots of a large model's
// indexes are what its lookups miss in cache, so fewer of them is what keeps a lookup cheap as
// the model grows); positions below 2^32 - 1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tev::model {

class PositionIndex {
 public:
  PositionIndex() = default;
  PositionIndex(const PositionIndex&) = default;
  PositionIndex& operator=(const PositionIndex&) = default;
  // A moved-from index is empty, like the moved-from sequence it indexes.
  PositionIndex(PositionIndex&& other) noexcept
      : slots_(std::move(other.slots_)), count_(std::exchange(other.count_, 0)) {
    other.slots_.clear();
  }
  PositionIndex& operator=(PositionIndex&& other) noexcept {
    slots_ = std::move(other.slots_);
    count_ = std::exchange(other.count_, 0);
    other.slots_.clear();
    return *this;
  }

  // The recorded position for which `matches(position)` holds, or nothing. `hash` is the
  // probe key's hash, computed the same way as for insert.
  template <class Matches>
  std::optional<std::size_t> find(std::size_t hash, Matches&& matches) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.position_plus_one == 0) return std::nullopt;
      if (s.tag == tag && matches(static_cast<std::size_t>(s.position_plus_one - 1))) {
        return static_cast<std::size_t>(s.position_plus_one - 1);
      }
    }
  }

  // Starts loading the slot a probe for `hash` begins at. A large model's slots are mostly out
  // of cache, so an add that probes several indexes issues their loads together first and
  // waits for one miss instead of one after another.
  void prefetch(std::size_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tag_of(hash) & (slots_.size() - 1)]);
  }

  // Records `position` under `hash`. Callers keep keys unique: they find before inserting.
  void insert(std::size_t hash, std::size_t position) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(Slot{static_cast<std::uint32_t>(position + 1), tag_of(hash)});
    ++count_;
  }

  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want * 3 < n * 4) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  std::size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    std::uint32_t position_plus_one = 0;  // 0: empty
    std::uint32_t tag = 0;                // bucket and quick filter
  };

  // Fibonacci mixing, so hashes that differ only in low bits still spread over buckets.
  static std::uint32_t tag_of(std::size_t hash) noexcept {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >>
                                      32);
  }

  void place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.tag & mask;
    while (slots_[i].position_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& s : old) {
      if (s.position_plus_one != 0) place(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace tev::model
