#include "support/uuid.h"

#include <openssl/sha.h>
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "support/thread_setup.h"

namespace tev::support {
namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length in bytes of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n;
  std::uint32_t cp;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) { n = 2; cp = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { n = 3; cp = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { n = 4; cp = lead & 0x07; }
  else return 0;
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool decode_hex_pairs(std::string_view digits, std::uint8_t* out) {
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_value(static_cast<unsigned char>(digits[i]));
    const int lo = hex_value(static_cast<unsigned char>(digits[i + 1]));
    if (hi < 0 || lo < 0) return false;
    *out++ = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool parse_hyphenated(std::string_view s, Uuid::Bytes& out) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  return decode_hex_pairs(s.substr(0, 8), &out[0]) && decode_hex_pairs(s.substr(9, 4), &out[4]) &&
         decode_hex_pairs(s.substr(14, 4), &out[6]) &&
         decode_hex_pairs(s.substr(19, 4), &out[8]) && decode_hex_pairs(s.substr(24, 12), &out[10]);
}

// Works out which of the fixed messages describes a text that did not parse.
UuidError diagnose(std::string_view input) {
  UuidError err;
  if (!valid_utf8(input)) {
    err.kind = UuidErrorKind::InvalidUtf8;
    return err;
  }
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t n = utf8_sequence_length(body, i);
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (n != 1 || hex_value(c) < 0) {
      err.kind = UuidErrorKind::InvalidCharacter;
      err.character = std::string(body.substr(i, n));
      err.position = offset + i + 1;
      return err;
    }
    i += n;
  }

  if (hyphens == 0 && simple) {
    err.kind = UuidErrorKind::SimpleLength;
    err.length = input.size();
    return err;
  }
  if (hyphens != 4) {
    err.kind = UuidErrorKind::GroupCount;
    err.count = hyphens + 1;
    return err;
  }
  static constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  err.kind = UuidErrorKind::GroupLength;
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] != kStarts[g + 1] - 1) {
      // Every earlier group had its length, so this one starts where expected.
      err.group = g;
      err.expected = kLengths[g];
      err.length = bounds[g] - kStarts[g];
      return err;
    }
  }
  err.group = 4;
  err.expected = kLengths[4];
  err.length = body.size() - kStarts[4];
  return err;
}

}  // namespace

std::string UuidError::message() const {
  switch (kind) {
    case UuidErrorKind::InvalidCharacter:
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             character + "` at " + std::to_string(position);
    case UuidErrorKind::SimpleLength:
      return "invalid length: expected length 32 for simple format, found " +
             std::to_string(length);
    case UuidErrorKind::GroupCount:
      return "invalid group count: expected 5, found " + std::to_string(count);
    case UuidErrorKind::GroupLength:
      return "invalid group length in group " + std::to_string(group) + ": expected " +
             std::to_string(expected) + ", found " + std::to_string(length);
    case UuidErrorKind::InvalidUtf8:
      return "non-UTF8 input";
  }
  return {};
}

Uuid Uuid::v5(const Uuid& name_space, std::string_view name) {
  // The digest context lives on the stack: a name-based id hashes one or two blocks, and the
  // generic digest interface's per-call set-up (context reset, provider dispatch, wipe) cost
  // as much again as the hashing. The direct SHA-1 calls run the same compression code; they
  // are marked deprecated in favour of that interface, not withdrawn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA_CTX ctx;
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (SHA1_Init(&ctx) != 1 ||
      SHA1_Update(&ctx, name_space.bytes_.data(), name_space.bytes_.size()) != 1 ||
      SHA1_Update(&ctx, name.data(), name.size()) != 1 || SHA1_Final(digest, &ctx) != 1) {
    // SHA-1 is built into libcrypto; failing here means the library itself is broken.
    std::abort();
  }
#pragma GCC diagnostic pop
  Bytes b;
  for (std::size_t i = 0; i < 16; ++i) b[i] = digest[i];
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

namespace {

// Incremented in the child after every fork, so that a child never hands out ids that its
// parent drew into its buffer before the fork (the parent may hand them out too).
std::atomic<std::uint64_t> fork_generation{0};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void fill_from_os(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // A kernel without getrandom: take the rest from the library's device, and stop only when
      // there is no entropy source at all (a predictable id would be worse).
      try {
        std::random_device device;
        while (filled < size) {
          const unsigned int r = device();
          for (std::size_t k = 0; k < sizeof r && filled < size; ++k) {
            out[filled++] = static_cast<std::uint8_t>(r >> (8 * k));
          }
        }
      } catch (...) {
        std::abort();
      }
    }
  }
}

// Random bytes drawn from the operating system a page at a time: one system call per page
// instead of one per id made bulk imports spend a large share of their time in the kernel.
// One pool per thread, so drawing needs no lock.
struct RandomPool {
  static constexpr std::size_t kSize = 4096;
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t used = kSize;
  std::uint64_t generation = 0;

  void take(std::uint8_t* out, std::size_t n) {
    const std::uint64_t generation_now = fork_generation.load(std::memory_order_relaxed);
    if (used + n > kSize || generation != generation_now) {
      fill_from_os(bytes.data(), kSize);
      used = 0;
      generation = generation_now;
    }
    std::memcpy(out, bytes.data() + used, n);
    // Bytes handed out are not kept: the id's owner is the only holder.
    std::memset(bytes.data() + used, 0, n);
    used += n;
  }
};

// On the heap: thread-local storage holds only what is small (see thread_setup.h).
thread_local std::unique_ptr<RandomPool> pool;
const ThreadSetupStep kSetUpPool{[] { touch(pool); }};

}  // namespace

Uuid Uuid::v4() {
  static const bool fork_handler_registered =
      pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  Bytes b;
  if (fork_handler_registered && pool == nullptr) pool.reset(new (std::nothrow) RandomPool);
  if (pool != nullptr) {
    pool->take(b.data(), b.size());
  } else {
    // Without the handler a child could repeat its parent's buffer, and without memory there is
    // none: draw each id directly.
    fill_from_os(b.data(), b.size());
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  Bytes b{};
  bool ok = false;
  switch (text.size()) {
    case 32:
      ok = decode_hex_pairs(text, b.data());
      break;
    case 36:
      ok = parse_hyphenated(text, b);
      break;
    case 38:
      ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), b);
      break;
    case 45:
      ok = text.starts_with("urn:uuid:") && parse_hyphenated(text.substr(9), b);
      break;
    default:
      break;
  }
  if (ok) return Uuid(b);
  return std::unexpected(diagnose(text));
}

void Uuid::write_hyphenated(char* out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[bytes_[i] >> 4];
    *out++ = kHex[bytes_[i] & 0x0F];
  }
}

std::string Uuid::to_string() const {
  std::string s(36, '\0');
  write_hyphenated(s.data());
  return s;
}

}  // namespace tev::support
