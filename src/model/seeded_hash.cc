#include "model/seeded_hash.h"

#include <sys/random.h>
#define XXH_INLINE_ALL  // one call per hash instead of two
#include <xxhash.h>

#include <chrono>

namespace tev::model {

std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    if (getrandom(&s, sizeof s, 0) != static_cast<ssize_t>(sizeof s)) {
      // Without the random source, a clock reading still differs between processes.
      s = static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return s;
  }();
  return seed;
}

std::size_t seeded_hash(const void* data, std::size_t size) noexcept {
  static const std::uint64_t seed = hash_seed();
  return static_cast<std::size_t>(XXH3_64bits_withSeed(data, size, seed));
}

}  // namespace tev::model
