#include "support/hash.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tev::support {

namespace {

// Fetched once; a fetch that failed for want of memory is tried again at the next use.
const EVP_MD* sha256_md() {
  static std::atomic<EVP_MD*> sha{nullptr};
  EVP_MD* md = sha.load(std::memory_order_acquire);
  if (md != nullptr) return md;
  md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) return nullptr;
  EVP_MD* first = nullptr;
  if (!sha.compare_exchange_strong(first, md, std::memory_order_acq_rel)) {
    EVP_MD_free(md);
    return first;
  }
  return md;
}

// SHA-256 is built into libcrypto, so a digest fails only when libcrypto cannot allocate what
// it needs (or is broken): either way the caller's out-of-memory.
[[noreturn]] void digest_failed() { throw std::bad_alloc(); }

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  const EVP_MD* sha = sha256_md();
  if (sha == nullptr || EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha, nullptr) != 1)
    digest_failed();
  return out;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) digest_failed();
  if (sha256_md() == nullptr || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    digest_failed();
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::update(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256Stream::finish_hex() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1) digest_failed();
  return hex_lower(out.data(), out.size());
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(digest.data(), digest.size());
}

std::uint64_t xxh64(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

std::uint64_t xxh3_64(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

namespace {

// The default size: XXH3 reads a secret of any size from 136 bytes on, and this one is drawn
// from the kernel as it is, which makes it as random as a secret can be.
constexpr std::size_t kSecretSize = 192;
static_assert(kSecretSize >= XXH3_SECRET_SIZE_MIN);

struct Secret {
  alignas(64) unsigned char bytes[kSecretSize];
};

Secret draw_secret() {
  Secret s;
  std::size_t got = 0;
  while (got < kSecretSize) {
    const ssize_t n = getrandom(s.bytes + got, kSecretSize - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got < kSecretSize) {
    // No kernel source (a sandbox that forbids the call): the clock and where the stack and
    // this library were placed still differ per run, which is what the key is for.
    const std::uint64_t parts[3] = {
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        reinterpret_cast<std::uintptr_t>(&got), reinterpret_cast<std::uintptr_t>(&draw_secret)};
    for (std::size_t i = 0; i < kSecretSize / 8; ++i) {
      const std::uint64_t word = XXH3_64bits_withSeed(parts, sizeof parts, i);
      std::memcpy(s.bytes + 8 * i, &word, 8);
    }
  }
  return s;
}

}  // namespace

std::uint64_t keyed_hash(const void* data, std::size_t size) {
  static const Secret secret = draw_secret();
  return XXH3_64bits_withSecret(data, size, secret.bytes, kSecretSize);
}

std::string xxh64_hex(std::string_view bytes) {
  const std::uint64_t h = xxh64(bytes);
  std::uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
  return hex_lower(be, 8);
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0x0F];
  }
  return out;
}

}  // namespace tev::support
