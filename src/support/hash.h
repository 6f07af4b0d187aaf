#pragma once
// Digests used for content hashes (SHA-256) and stable hashes (XXH64, seed 0).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tev::support {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

std::uint64_t xxh64(std::string_view bytes);
// Exactly 16 lower-case hex digits, leading zeros kept.
std::string xxh64_hex(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string hex_lower(const std::uint8_t* data, std::size_t size);

}  // namespace tev::support
