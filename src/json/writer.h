#pragma once
// Writing JSON text, compact or indented by two spaces. Strings escape only '"', '\\' and the
// controls below U+0020 (\b \t \n \f \r, others \u00xx); '/' and non-ASCII are written raw.
// Doubles take the shortest digits that read back to the same value (see number.h).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/value.h"

namespace tev::json {

std::string to_string(const Value& value);         // compact
std::string to_string_pretty(const Value& value);  // "  " per level, ": " after keys

// A streaming writer for typed records; it places commas, colons and (in pretty mode) line
// breaks. Empty containers come out as [] and {}. In tree mode it builds a Value instead of
// text (objects then sort their keys, like every generic object).
class Writer {
 public:
  enum class Mode : std::uint8_t { compact, pretty, tree };
  explicit Writer(bool pretty = false) : mode_(pretty ? Mode::pretty : Mode::compact) {}
  explicit Writer(Mode mode) : mode_(mode) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // non-finite doubles are written as null
  void string(std::string_view s);
  void value(const Value& v);  // walks with its own stack

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Drops the text written so far (the caller has consumed it, e.g. hashed it); the open
  // containers stay open, so writing goes on where it stood.
  void clear_text() { out_.clear(); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  Value take_value() { return std::move(root_); }  // tree mode

 private:
  // The comma (and in pretty mode the line break) a value needs where it stands.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (has_member_) out_ += ',';
    has_member_ = true;
    if (mode_ == Mode::pretty) newline();
  }
  void newline();
  void place(Value v);  // tree mode
  void close_tree();

  Mode mode_;
  std::string out_;
  // Open containers, and whether the innermost has a member yet (an enclosing one always has:
  // the container inside it).
  std::size_t depth_ = 0;
  bool has_member_ = false;
  bool after_key_ = false;
  // Tree mode: open containers with the key each one waits to fill.
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  Value root_;
};

// Appends `s` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view s);

// The pieces of that escaping, for writers with buffers of their own: where the next byte of
// `s` from `from` on must be escaped (s.size() if none), and that byte's escape written at
// `out` (at most kMaxEscape characters; the length is returned).
inline constexpr std::size_t kMaxEscape = 6;
std::size_t write_escape(unsigned char c, char* out);

#if defined(__SSE2__)
// 0xFF in each of the sixteen bytes of `x` that a string escapes (below 0x20, '"', '\\').
inline __m128i escape_bytes(__m128i x) {
  const __m128i below_space =
      _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return _mm_or_si128(below_space, _mm_or_si128(quote, backslash));
}
#endif

// Sixteen bytes (or, without SSE2, eight) are judged at once: most texts have long runs of
// plain bytes, and copying a run whole is what makes writing cheap. Inline, as it runs once
// per string written.
inline std::size_t next_escape(std::string_view s, std::size_t from) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(
        escape_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))));
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Nonzero exactly when some byte of x is zero (the usual SWAR test).
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    const std::uint64_t control = (x - kOnes * 0x20) & ~x & kHigh;  // some byte below 0x20
    if ((control | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'))) != 0) break;
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

}  // namespace tev::json
