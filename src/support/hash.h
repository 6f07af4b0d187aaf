#pragma once
// Digests used for content hashes (SHA-256) and stable hashes (XXH64, seed 0), and the hash
// of in-memory tables (XXH3).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's digest context

namespace tev::support {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 fed in pieces, so a text can be hashed while it is being written instead of after.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hex digits of everything fed so far; the stream is spent afterwards.
  std::string finish_hex();

 private:
  evp_md_ctx_st* ctx_;
};

std::uint64_t xxh64(std::string_view bytes);
// XXH3, 64 bits, seed 0: a few times quicker than XXH64 or std::hash on short texts, which
// makes it the hash for tables keyed by names and paths.
std::uint64_t xxh3_64(std::string_view bytes);
// XXH3 keyed with a secret drawn at random once per process, for hashes that steer in-memory
// lookups over texts and numbers someone else chooses: a fixed function (std::hash, or XXH3
// with a known seed) can be inverted block by block, so that many inputs are aimed at one
// bucket, which a secret key denies. The values differ from run to run: never store, compare
// across processes or show them.
std::uint64_t keyed_hash(const void* data, std::size_t size);
inline std::uint64_t keyed_hash(std::string_view bytes) { return keyed_hash(bytes.data(), bytes.size()); }
// Exactly 16 lower-case hex digits, leading zeros kept.
std::string xxh64_hex(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string hex_lower(const std::uint8_t* data, std::size_t size);

}  // namespace tev::support
