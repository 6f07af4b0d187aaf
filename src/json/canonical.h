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

#include "json/codec.h"
#include "json/record.h"
#include "json/variant.h"
#include "json/writer.h"
#include "support/byte_scan.h"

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
      if (support::copy_unescaped(s, out + 1)) {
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

template <class T>
concept described_record = std::is_base_of_v<Record<T>, Codec<T>>;
template <class T>
concept described_enum = std::is_enum_v<T> && std::is_base_of_v<Enum<T>, Codec<T>>;

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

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
  const M& field = v.*(m.ptr);
  if constexpr (is_optional<M>::value) {
    if (!field && !m.write_null) return;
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
