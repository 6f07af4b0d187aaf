#pragma once
// 128-bit UUIDs (RFC 9562): name-based version 5 over SHA-1, random version 4, the hyphenated
// lower-case text form and a parser for the four standard text forms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tev::support {

// Why a UUID text was refused. The parser reports the first fault in this order: a character
// that is neither a hex digit nor a hyphen, a hyphen-free text of the wrong length, the wrong
// number of groups, then the first group of the wrong length.
enum class UuidErrorKind {
  InvalidCharacter,  // character, position (bytes from 1, braces or prefix included)
  SimpleLength,      // length (bytes)
  GroupCount,        // count (hyphens + 1)
  GroupLength,       // group (from 0), expected, length
  InvalidUtf8,       // the text is not UTF-8 (cannot come from Python)
};

struct UuidError {
  UuidErrorKind kind{};
  std::string character;  // InvalidCharacter: the offending character, UTF-8 encoded
  std::size_t position = 0;
  std::size_t length = 0;
  std::size_t count = 0;
  std::size_t group = 0;
  std::size_t expected = 0;

  // e.g. "invalid group count: expected 5, found 3"
  std::string message() const;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Version 5: SHA-1 over the name-space UUID's 16 bytes then `name`'s bytes.
  static Uuid v5(const Uuid& name_space, std::string_view name);
  // Version 4: 16 bytes from the operating system's random source, drawn through a per-thread
  // buffer refilled a page at a time; a child process refills before its first draw.
  static Uuid v4();
  // Accepts, told apart by length: 32 hex digits; 8-4-4-4-12 hyphenated (36); hyphenated in
  // braces (38); "urn:uuid:" + hyphenated (45). Hex digits in either case.
  static std::expected<Uuid, UuidError> parse(std::string_view text);

  constexpr const Bytes& bytes() const { return bytes_; }
  constexpr int version() const { return bytes_[6] >> 4; }

  // Hyphenated lower-case 8-4-4-4-12 text (36 characters).
  std::string to_string() const;
  // Writes the 36 characters to `out` without allocating.
  void write_hyphenated(char* out) const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8, the DNS name space.
inline constexpr Uuid kDnsNamespace{Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

}  // namespace tev::support
