#pragma once
// Compact text of typed records written straight from the records into a buffer handed on in
// chunks (to a digest, say, so the whole text need never sit in memory). Keys are spelt out
// at compile time and strings are copied in runs, so this is the quick road for large
// records. Two orders:
// - write_canonical: every record's members in ascending byte order of their keys (an order
//   fixed at compile time). The text equals the compact text of `to_value(v)` without
//   building that generic tree.
// - write_compact: members in declaration order. The text equals `to_text(v)`.
// Absent optional members are left out (or written as null where the record says so), and
// sequences keep their order.
//
// A policy object may take over single members: when `policy.field(w, member_tag<Ptr>{}, x)`
// is callable for a member pointer `Ptr`, it writes that member's value instead (calling
// write_canonical for the parts it does not change). Hashes use this to blank fields and to
// visit collections in a sorted order without copying them.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/codec.h"
#include "json/record.h"
#include "json/variant.h"
#include "json/writer.h"

namespace tev::json {

// Text into a fixed buffer that is handed to `drain` whenever it fills and on flush().
class BufferedWriter {
 public:
  using Drain = void (*)(void* context, std::string_view text);
  BufferedWriter(Drain drain, void* context)
      : drain_(drain), context_(context), buf_(take_buffer()) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  ~BufferedWriter();

  [[gnu::always_inline]] void put(char c) {
    if (used_ == kCapacity) flush();
    buf_[used_++] = c;
  }
  [[gnu::always_inline]] void raw(std::string_view text) {
    if (text.size() > kCapacity - used_) return raw_slow(text);
    std::memcpy(buf_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  // A comma before every element but the first.
  [[gnu::always_inline]] void separate(bool& first) {
    if (!first) put(',');
    first = false;
  }

  // Strings run short and many: the common case (no escape, room in the buffer) is inline.
  [[gnu::always_inline]] void string(std::string_view s) {
    const std::size_t n = s.size();
    if (n + 2 <= kCapacity - used_) {
      char* out = buf_.get() + used_;
      if (copy_plain(s.data(), n, out + 1)) {
        out[0] = '"';
        out[n + 1] = '"';
        used_ += n + 2;
        return;
      }
    }
    string_slow(s);
  }
  void u64(std::uint64_t n) { number(n); }
  void i64(std::int64_t n) { number(n); }
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  void null() { raw("null"); }
  // Anything else with a codec (generic values, doubles), through the plain writer.
  template <class T>
  void through_codec(const T& v) {
    Writer w;
    Codec<T>::write(w, v);
    raw(w.text());
  }

  // Hands on what is buffered.
  void flush() {
    if (used_ != 0) drain_(context_, std::string_view(buf_.get(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = 32 * 1024;

  template <class I>
  void number(I n) {
    if (kCapacity - used_ < 24) flush();
    used_ = static_cast<std::size_t>(
        std::to_chars(buf_.get() + used_, buf_.get() + kCapacity, n).ptr - buf_.get());
  }
  void raw_slow(std::string_view text);
  void string_slow(std::string_view s);

  // Copies the `n` bytes at `p` to `out` and tells whether none needs an escape (if one does,
  // the caller writes the string again over the copy). Each block is judged in the register
  // it is copied from: judging the copy instead would wait on the stores that made it.
#if defined(__SSE2__)
  template <class Word>
  static Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  template <class Word>
  static void store(char* out, Word w) {
    std::memcpy(out, &w, sizeof w);
  }
  // Whether no byte of `x` is one a string escapes.
  static bool none_escaped(__m128i x) { return no_lanes(escape_bytes(x)); }
  static bool no_lanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0; }
  // Sixteen bytes at a time, the last block overlapping the one before; a shorter text moves
  // as two overlapping words (bytes seen twice change nothing), so no access leaves the text.
  static bool copy_plain(const char* p, std::size_t n, char* out) {
    using U64 = std::uint64_t;
    using U32 = std::uint32_t;
    if (n >= 16) {
      const auto block = [](const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      };
      __m128i seen = _mm_setzero_si128();
      for (std::size_t i = 0; i + 16 < n; i += 16) {
        const __m128i x = block(p + i);
        seen = _mm_or_si128(seen, escape_bytes(x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
      }
      const __m128i x = block(p + n - 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), x);
      return no_lanes(_mm_or_si128(seen, escape_bytes(x)));
    }
    if (n >= 8) {
      const U64 low = load<U64>(p), high = load<U64>(p + n - 8);
      store(out, low);
      store(out + n - 8, high);
      return none_escaped(
          _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
    }
    if (n >= 4) {
      const U32 low = load<U32>(p), high = load<U32>(p + n - 4);
      store(out, low);
      store(out + n - 4, high);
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
  }
#else
  static bool copy_plain(const char* p, std::size_t n, char* out) {
    std::memcpy(out, p, n);
    return next_escape({p, n}, 0) == n;
  }
#endif
  // Each thread keeps one spare buffer: a short text then costs no large allocation (nor the
  // heap consolidation a large request sets off). A writer opened while another is in use
  // gets a buffer of its own.
  static std::unique_ptr<char[]> take_buffer();

  Drain drain_;
  void* context_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
};

template <auto Ptr>
struct member_tag {};

struct NoCanonicalPolicy {};

namespace detail {

template <bool Sorted, class T, class Policy>
void write_text(BufferedWriter& w, const T& v, Policy& policy);

// The member indices of record T in writing order: declaration order, or (Sorted) by key in
// ascending byte order.
template <class T, bool Sorted>
constexpr auto member_order() {
  constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Codec<T>::members)>>;
  std::array<std::string_view, N> keys =
      std::apply([](const auto&... m) { return std::array<std::string_view, N>{m.key...}; },
                 Codec<T>::members);
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  if (!Sorted) return order;
  // char_traits<char> compares as unsigned char, which is byte order.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// `"key":` of member I of record T, spelt out at compile time.
template <class T, std::size_t I>
struct QuotedKey {
  static constexpr std::string_view key = std::get<I>(Codec<T>::members).key;
  static constexpr auto text = [] {
    std::array<char, key.size() + 3> out{};
    out[0] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(key[i]);
      if (c < 0x20 || c == '"' || c == '\\') throw "record keys are written without escapes";
      out[i + 1] = key[i];
    }
    out[key.size() + 1] = '"';
    out[key.size() + 2] = ':';
    return out;
  }();
};

template <bool Sorted, class T, std::size_t I, class Policy>
void write_member(BufferedWriter& w, const T& v, Policy& policy, bool& first) {
  constexpr auto& m = std::get<I>(Codec<T>::members);
  using M = typename std::decay_t<decltype(m)>::member_type;
  static_assert(std::is_same_v<typename std::decay_t<decltype(m)>::codec, Codec<M>>,
                "a member written through a codec of its own is written by that codec alone");
  const M& field = v.*(m.ptr);
  if constexpr (is_optional<M>::value) {
    if (!field && !m.write_null) return;
  }
  if constexpr (requires { field.empty(); }) {
    if (m.omit_empty && field.empty()) return;
  }
  w.separate(first);
  w.raw(std::string_view(QuotedKey<T, I>::text.data(), QuotedKey<T, I>::text.size()));
  if constexpr (requires { policy.field(w, member_tag<m.ptr>{}, field); }) {
    policy.field(w, member_tag<m.ptr>{}, field);
  } else {
    write_text<Sorted>(w, field, policy);
  }
}

template <bool Sorted, class T, class Policy, std::size_t... K>
void write_members(BufferedWriter& w, const T& v, Policy& policy, std::index_sequence<K...>) {
  static constexpr auto order = member_order<T, Sorted>();
  bool first = true;
  (write_member<Sorted, T, order[K]>(w, v, policy, first), ...);
}

template <bool Sorted, class T, class Policy>
void write_text(BufferedWriter& w, const T& v, Policy& policy) {
  if constexpr (described_record<T>) {
    constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Codec<T>::members)>>;
    w.put('{');
    write_members<Sorted>(w, v, policy, std::make_index_sequence<N>{});
    w.put('}');
  } else if constexpr (is_vector<T>::value) {
    w.put('[');
    bool first = true;
    for (const auto& e : v) {
      w.separate(first);
      write_text<Sorted>(w, e, policy);
    }
    w.put(']');
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_text<Sorted>(w, *v, policy);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  } else if constexpr (described_enum<T>) {
    w.string(Codec<T>::name_of(v));
  } else {
    // Generic values keep their object keys sorted already. Maps, variants and other codecs
    // that write records of their own are not reordered: records holding them need a policy
    // for those members.
    w.through_codec(v);
  }
}

}  // namespace detail

template <class T, class Policy>
void write_canonical(BufferedWriter& w, const T& v, Policy& policy) {
  detail::write_text<true>(w, v, policy);
}
template <class T>
void write_canonical(BufferedWriter& w, const T& v) {
  NoCanonicalPolicy none;
  detail::write_text<true>(w, v, none);
}

template <class T>
void write_compact(BufferedWriter& w, const T& v) {
  NoCanonicalPolicy none;
  detail::write_text<false>(w, v, none);
}

// to_text(v) by the buffered road.
template <class T>
std::string to_compact_text(const T& v) {
  std::string out;
  BufferedWriter w([](void* to, std::string_view text) { static_cast<std::string*>(to)->append(text); },
                   &out);
  write_compact(w, v);
  w.flush();
  return out;
}

}  // namespace tev::json
