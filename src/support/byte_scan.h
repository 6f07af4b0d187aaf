#pragma once
// The byte scans every reader and writer of text shares. Most texts here are long runs of
// printable ASCII, so each scan judges sixteen bytes a load (SSE2), then eight (one word), and
// only the tail byte by byte. Two classes of bytes matter:
// - escaped: what a JSON string must escape (below 0x20, '"', '\\');
// - plain: printable ASCII other than '"' and '\\' (so no escaped byte and nothing from 0x80
//   on), what a reader may view where it stands without decoding.
// Inline: each runs once per string read or written.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tev::support {

namespace byte_scan_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of `x` that is zero (exact for the lowest flagged byte; a flag
// above a true one may be spurious, so only the lowest is ever used).
inline std::uint64_t zero_bytes(std::uint64_t x) { return (x - kOnes) & ~x & kHigh; }
// The high bit of each byte equal to `c`.
inline std::uint64_t bytes_equal(std::uint64_t x, char c) {
  return zero_bytes(x ^ (kOnes * static_cast<unsigned char>(c)));
}
// The high bit of each escaped byte of `x`.
inline std::uint64_t escaped_word(std::uint64_t x) {
  return ((x - kOnes * 0x20) & ~x & kHigh) | bytes_equal(x, '"') | bytes_equal(x, '\\');
}
// The high bit of each byte of `x` that is not plain.
inline std::uint64_t not_plain_word(std::uint64_t x) {
  return (((x - kOnes * 0x20) | x) & kHigh) | bytes_equal(x, '"') | bytes_equal(x, '\\');
}
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline constexpr bool is_escaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
inline constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__SSE2__)
inline __m128i load_block(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// 0xFF in each lane of `x` that holds an escaped byte.
inline __m128i escaped_lanes(__m128i x) {
  const __m128i below_space =
      _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return _mm_or_si128(below_space, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
}
// 0xFF in each lane of `x` that holds a byte that is not plain. Signed comparison: bytes from
// 0x80 on count as negative, so below the space too.
inline __m128i not_plain_lanes(__m128i x) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
}
inline unsigned lane_mask(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
#endif

}  // namespace byte_scan_detail

// The index of the first escaped byte of `s` from `from` on, or s.size() when there is none.
inline std::size_t next_escaped(std::string_view s, std::size_t from) {
  namespace d = byte_scan_detail;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    if (const unsigned mask = d::lane_mask(d::escaped_lanes(d::load_block(p + i))))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
#endif
  for (; i + 8 <= n; i += 8)
    if (d::escaped_word(d::load_word(p + i)) != 0) break;
  for (; i < n; ++i)
    if (d::is_escaped(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

// How many bytes at the start of `s` are plain.
inline std::size_t plain_prefix(std::string_view s) {
  namespace d = byte_scan_detail;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    if (const unsigned mask = d::lane_mask(d::not_plain_lanes(d::load_block(p + i))))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
#endif
  for (; i + 8 <= n; i += 8)
    if (const std::uint64_t stop = d::not_plain_word(d::load_word(p + i)))
      return i + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
  while (i < n && d::is_plain(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// Whether every byte of `s` is below 0x80. Four blocks a test: the high bits of their union
// say whether any byte is outside ASCII.
inline bool all_ascii(std::string_view s) {
  namespace d = byte_scan_detail;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(d::load_block(p + i), d::load_block(p + i + 16)),
                                     _mm_or_si128(d::load_block(p + i + 32), d::load_block(p + i + 48)));
    if (d::lane_mask(any) != 0) return false;
  }
#endif
  for (; i + 8 <= n; i += 8)
    if ((d::load_word(p + i) & d::kHigh) != 0) return false;
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// Copies the bytes of `s` to `out` and tells whether none is escaped (when one is, the
// caller writes the text again over the copy). Each block is judged in the register it is
// copied from: judging the copy instead would wait on the stores that made it. Sixteen bytes
// at a time, the last block overlapping the one before; a shorter text moves as two
// overlapping words (bytes seen twice change nothing), so no access leaves the text.
inline bool copy_unescaped(std::string_view s, char* out) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  namespace d = byte_scan_detail;
  using U64 = std::uint64_t;
  using U32 = std::uint32_t;
  const auto none_escaped = [](__m128i x) { return d::lane_mask(d::escaped_lanes(x)) == 0; };
  if (n >= 16) {
    __m128i seen = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      const __m128i x = d::load_block(p + i);
      seen = _mm_or_si128(seen, d::escaped_lanes(x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    }
    const __m128i x = d::load_block(p + n - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), x);
    return d::lane_mask(_mm_or_si128(seen, d::escaped_lanes(x))) == 0;
  }
  if (n >= 8) {
    const U64 low = d::load_word(p), high = d::load_word(p + n - 8);
    std::memcpy(out, &low, 8);
    std::memcpy(out + n - 8, &high, 8);
    return none_escaped(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
  }
  if (n >= 4) {
    U32 low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    std::memcpy(out, &low, 4);
    std::memcpy(out + n - 4, &high, 4);
    return none_escaped(_mm_set_epi32(static_cast<int>(high), static_cast<int>(low),
                                      static_cast<int>(high), static_cast<int>(low)));
  }
  if (n == 0) return true;
  // One to three bytes: the first, middle and last cover them all.
  const auto byte = [&](std::size_t i) { return U64{static_cast<unsigned char>(p[i])}; };
  const U64 w = (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16) * 0x0001000001000001ULL;
  out[0] = p[0];
  out[n / 2] = p[n / 2];
  out[n - 1] = p[n - 1];
  return none_escaped(_mm_set1_epi64x(static_cast<long long>(w)));
#else
  std::memcpy(out, p, n);
  return next_escaped(s, 0) == n;
#endif
}

}  // namespace tev::support
