/*
 * Hashes a stream with SHA-256 in place until it outgrows kInline, then copies it into a ring of
 * kSlots buffers that a worker thread hashes in order; published_ and consumed_, changed under
 * mutex_, keep the writer at most kSlots pieces ahead.
 */
#include "support/sha256_pipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tev::support {

Sha256Pipeline::~Sha256Pipeline() { stop(); }

void Sha256Pipeline::update(std::string_view bytes) {
  if (!thread_.joinable()) {
    // A set slots_ without a thread means starting one failed; it is not retried.
    if (hashed_inline_ + bytes.size() > kInline && !slots_) {
      slots_.reset(new char[kSlots * kSlot]);
      try {
        thread_ = std::thread([this] { hash_published(); });
      } catch (const std::system_error&) {
        // No thread to be had: the text is hashed in place, only more slowly.
      }
    }
    if (!thread_.joinable()) {
      sha_.update(bytes);
      hashed_inline_ += bytes.size();
      return;
    }
  }
  while (!bytes.empty()) {
    // A first 40 KiB piece fills slot 0, publishes it and leaves 8 KiB in slot 1.
    const std::size_t n = std::min(bytes.size(), kSlot - filling_);
    std::memcpy(slots_.get() + (published_ % kSlots) * kSlot + filling_, bytes.data(), n);
    filling_ += n;
    bytes.remove_prefix(n);
    if (filling_ == kSlot) publish();
  }
}

std::string Sha256Pipeline::finish_hex() {
  if (thread_.joinable() && filling_ != 0) publish();
  stop();
  return sha_.finish_hex();
}

void Sha256Pipeline::publish() {
  std::unique_lock lock(mutex_);
  sizes_[published_ % kSlots] = filling_;
  ++published_;
  filling_ = 0;
  wake_.notify_one();
  // Blocks while all kSlots await hashing, so the slot filled next is never one the thread reads.
  wake_.wait(lock, [&] { return published_ - consumed_ < kSlots; });
}

void Sha256Pipeline::hash_published() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return consumed_ != published_ || done_; });
    // Exits only with nothing left to hash, so stop drains the ring.
    if (consumed_ == published_) return;
    const std::size_t index = consumed_ % kSlots;
    lock.unlock();
    // The slot stays the thread's until consumed_ moves past it.
    sha_.update(std::string_view(slots_.get() + index * kSlot, sizes_[index]));
    lock.lock();
    ++consumed_;
    wake_.notify_one();
  }
}

void Sha256Pipeline::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace tev::support
