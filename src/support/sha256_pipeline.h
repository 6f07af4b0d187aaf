#pragma once
// SHA-256 of a long text handed over in pieces, hashed on a second thread while the caller
// writes the pieces that follow: writing a text and hashing it cost about the same, so the
// pair then takes little more than the longer of the two. A short text never meets the
// thread: its first kInline bytes are hashed in place, and the thread starts only when more
// follow.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/hash.h"

namespace tev::support {

class Sha256Pipeline {
 public:
  Sha256Pipeline() = default;
  // Stops and joins the thread, hashed or not (a writer that threw leaves it mid-text).
  ~Sha256Pipeline();
  Sha256Pipeline(const Sha256Pipeline&) = delete;
  Sha256Pipeline& operator=(const Sha256Pipeline&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hex digits of everything fed so far; the pipeline is spent afterwards.
  std::string finish_hex();

  static constexpr std::size_t kInline = 32 * 1024;
  static constexpr std::size_t kSlot = 32 * 1024;
  static constexpr std::size_t kSlots = 8;

 private:
  // Hands the filling slot to the thread and waits for the next one to be free.
  void publish();
  void hash_published();
  void stop();

  Sha256Stream sha_;  // touched only by the thread once it runs
  std::size_t hashed_inline_ = 0;

  // Slots are filled in turn; slot `n % kSlots` holds the n-th piece. `published_` counts the
  // pieces handed over, `consumed_` those hashed; both change under `mutex_`.
  std::unique_ptr<char[]> slots_;
  std::size_t sizes_[kSlots] = {};
  std::size_t filling_ = 0;  // bytes in the slot being filled
  std::uint64_t published_ = 0;
  std::uint64_t consumed_ = 0;
  bool done_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace tev::support
