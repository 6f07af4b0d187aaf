#pragma once
// Digests used for content hashes (SHA-256) and stable hashes (XXH64, seed 0), and the hash
// of in-memory tables (XXH3).

#include <array>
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
// Exactly 16 lower-case hex digits, leading zeros kept.
std::string xxh64_hex(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string hex_lower(const std::uint8_t* data, std::size_t size);

}  // namespace tev::support
