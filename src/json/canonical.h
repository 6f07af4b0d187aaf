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
//
// In declaration order a policy may also take over a run of neighbouring members, keys
// included: when `policy.run(w, member_tag<First>{}, record)` is callable, it writes the members
// from First on, each with the comma before it, and returns `member_tag<Last>{}` naming the last
// one it wrote. A run never opens a record (an always written member stands before it).
// `write_run` writes a run as the record would; `KeptRun` keeps a run's text from one element of
// a list to the next, so texts written alike by the thousand are written once.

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

#include "json/codec_protocol.h"
#include "json/record.h"
#include "json/variant.h"
#include "json/writer.h"
#include "support/byte_scan.h"
#include "support/same_text.h"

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
    if (copy_ != nullptr) [[unlikely]] keep_copy();
    if (used_ != 0) drain_(context_, std::string_view(buf_.get(), used_));
    used_ = 0;
    copy_from_ = 0;
  }

  // Keeps a copy of what is written from here until end_copy() in `to`, replacing its text.
  void begin_copy(std::string& to) {
    to.clear();
    copy_ = &to;
    copy_from_ = used_;
  }
  void end_copy() {
    keep_copy();
    copy_ = nullptr;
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
  // Appends to the copy what the buffer holds of it.
  void keep_copy() {
    copy_->append(buf_.get() + copy_from_, used_ - copy_from_);
    copy_from_ = used_;
  }

  // Each thread keeps one spare buffer: a short text then costs no large allocation (nor the
  // heap consolidation a large request sets off). A writer opened while another is in use
  // gets a buffer of its own.
  static std::unique_ptr<char[]> take_buffer();

  Drain drain_;
  void* context_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::string* copy_ = nullptr;  // where begin_copy keeps what is written
  std::size_t copy_from_ = 0;    // the buffered part of the copy starts here
};

template <auto Ptr>
struct member_tag {
  static constexpr auto pointer = Ptr;
};

struct NoCanonicalPolicy {};

namespace detail {

template <bool Sorted, class T, class Policy>
void write_text(BufferedWriter& w, const T& v, Policy& policy);

// Written as the JSON array of its elements: std::vector, and types whose codec declares
// `static constexpr bool writes_elements = true` (it writes the elements it iterates).
template <class T>
concept written_as_array = is_vector<T>::value || requires { requires Codec<T>::writes_elements; };

template <class T>
inline constexpr std::size_t member_count = std::tuple_size_v<std::decay_t<decltype(Codec<T>::members)>>;

// The record a member pointer belongs to.
template <class P>
struct pointer_record;
template <class R, class M>
struct pointer_record<M R::*> {
  using type = R;
};
template <auto Ptr>
using record_of = typename pointer_record<decltype(Ptr)>::type;

// The index of member `Ptr` in record T's table.
template <class T, auto Ptr>
constexpr std::size_t member_index() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = sizeof...(I);
    (
        [&] {
          constexpr auto p = std::get<I>(Codec<T>::members).ptr;
          if constexpr (std::is_same_v<std::remove_const_t<decltype(p)>, decltype(Ptr)>) {
            if (p == Ptr) found = I;
          }
        }(),
        ...);
    return found;
  }(std::make_index_sequence<member_count<T>>{});
}

// The member indices of record T in writing order: declaration order, or (Sorted) by key in
// ascending byte order.
template <class T, bool Sorted>
constexpr auto member_order() {
  constexpr std::size_t N = member_count<T>;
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

// For each writing position of record T, whether a member written whatever its value (not an
// optional left out when none, nor a list left out when empty) stands before it: then its comma
// is certain.
template <class T, bool Sorted>
constexpr auto comma_certain() {
  constexpr std::size_t N = member_count<T>;
  const std::array<bool, N> always = std::apply(
      [](const auto&... m) {
        return std::array<bool, N>{
            ((!is_optional<typename std::decay_t<decltype(m)>::member_type>::value || m.write_null) &&
             !m.omit_empty)...};
      },
      Codec<T>::members);
  constexpr auto order = member_order<T, Sorted>();
  std::array<bool, N> out{};
  bool any = false;
  for (std::size_t k = 0; k < N; ++k) {
    out[k] = any;
    any = any || always[order[k]];
  }
  return out;
}

// `,"key":` of member I of record T, spelt out at compile time.
template <class T, std::size_t I>
struct QuotedKey {
  static constexpr std::string_view key = std::get<I>(Codec<T>::members).key;
  static constexpr auto text = [] {
    std::array<char, key.size() + 4> out{};
    out[0] = ',';
    out[1] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(key[i]);
      if (c < 0x20 || c == '"' || c == '\\') throw "record keys are written without escapes";
      out[i + 2] = key[i];
    }
    out[key.size() + 2] = '"';
    out[key.size() + 3] = ':';
    return out;
  }();
  static constexpr std::string_view with_comma{text.data(), text.size()};
  static constexpr std::string_view alone = with_comma.substr(1);
};

// `"name"` of each member of enum E, spelt out at compile time, when no name needs an escape.
template <class E>
struct QuotedNames {
  static constexpr const auto& names = Codec<E>::names;
  static constexpr std::size_t count = std::size(names);
  static constexpr bool plain = [] {
    for (std::string_view name : names) {
      for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
      }
    }
    return true;
  }();
  static constexpr std::size_t length = [] {
    std::size_t n = 0;
    for (std::string_view name : names) n += name.size() + 2;
    return n;
  }();
  static constexpr auto text = [] {
    std::array<char, length> out{};
    std::size_t at = 0;
    for (std::string_view name : names) {
      out[at++] = '"';
      for (char c : name) out[at++] = c;
      out[at++] = '"';
    }
    return out;
  }();
  static constexpr auto starts = [] {
    std::array<std::size_t, count + 1> out{};
    for (std::size_t i = 0; i < count; ++i) out[i + 1] = out[i] + names[i].size() + 2;
    return out;
  }();
  static std::string_view of(E value) {
    const auto i = static_cast<std::size_t>(value);
    return {text.data() + starts[i], starts[i + 1] - starts[i]};
  }
};

template <bool Sorted, class T, std::size_t I, bool CommaCertain, class Policy>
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
  if constexpr (CommaCertain) {
    w.raw(QuotedKey<T, I>::with_comma);
  } else {
    w.separate(first);
    w.raw(QuotedKey<T, I>::alone);
  }
  if constexpr (requires { policy.field(w, member_tag<m.ptr>{}, field); }) {
    policy.field(w, member_tag<m.ptr>{}, field);
  } else {
    write_text<Sorted>(w, field, policy);
  }
}

// The index of the last member of the run a policy writes from member I of record T, or I
// itself when no run starts there.
template <class T, class Policy, std::size_t I>
constexpr std::size_t run_end() {
  constexpr auto ptr = std::get<I>(Codec<T>::members).ptr;
  if constexpr (requires(Policy& p, BufferedWriter& w, const T& v) { p.run(w, member_tag<ptr>{}, v); }) {
    using Last = decltype(std::declval<Policy&>().run(std::declval<BufferedWriter&>(), member_tag<ptr>{},
                                                      std::declval<const T&>()));
    constexpr std::size_t last = member_index<T, Last::pointer>();
    static_assert(I < last && last < member_count<T>, "a run ends at a later member of its record");
    return last;
  } else {
    return I;
  }
}

// For each member of record T, whether a run of the policy's that starts earlier writes it.
template <class T, class Policy>
constexpr auto in_earlier_run() {
  constexpr std::size_t N = member_count<T>;
  constexpr auto ends = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::size_t, N>{run_end<T, Policy, I>()...};
  }(std::make_index_sequence<N>{});
  std::array<bool, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t k = i + 1; k <= ends[i]; ++k) out[k] = true;
  }
  return out;
}

// Member I in declaration order: left to a run of the policy's where one starts there.
template <class T, std::size_t I, bool CommaCertain, bool InRun, class Policy>
void write_compact_member(BufferedWriter& w, const T& v, Policy& policy, bool& first) {
  if constexpr (InRun) {
    return;
  } else if constexpr (run_end<T, Policy, I>() != I) {
    static_assert(CommaCertain, "a run does not open its record");
    policy.run(w, member_tag<std::get<I>(Codec<T>::members).ptr>{}, v);
  } else {
    write_member<false, T, I, CommaCertain>(w, v, policy, first);
  }
}

template <bool Sorted, class T, class Policy, std::size_t... K>
void write_members(BufferedWriter& w, const T& v, Policy& policy, std::index_sequence<K...>) {
  static constexpr auto order = member_order<T, Sorted>();
  static constexpr auto certain = comma_certain<T, Sorted>();
  bool first = true;
  if constexpr (Sorted) {
    (write_member<true, T, order[K], certain[K]>(w, v, policy, first), ...);
  } else {
    static constexpr auto in_run = in_earlier_run<T, Policy>();
    (write_compact_member<T, K, certain[K], in_run[K]>(w, v, policy, first), ...);
  }
}

template <bool Sorted, class T, class Policy>
void write_text(BufferedWriter& w, const T& v, Policy& policy) {
  if constexpr (described_record<T>) {
    w.put('{');
    write_members<Sorted>(w, v, policy, std::make_index_sequence<member_count<T>>{});
    w.put('}');
  } else if constexpr (written_as_array<T>) {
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
    if constexpr (QuotedNames<T>::plain) {
      w.raw(QuotedNames<T>::of(v));
    } else {
      w.string(Codec<T>::name_of(v));
    }
  } else {
    // Generic values keep their object keys sorted already. Maps, variants and other codecs
    // that write records of their own are not reordered: records holding them need a policy
    // for those members.
    w.through_codec(v);
  }
}

// Whether two records hold the same values in members A..B.
template <class T, std::size_t A, std::size_t... K>
bool same_members(const T& x, const T& y, std::index_sequence<K...>) {
  const auto same = [&](const auto& m) {
    using M = typename std::decay_t<decltype(m)>::member_type;
    if constexpr (std::is_same_v<M, std::string>) {
      return support::same_text(x.*m.ptr, y.*m.ptr);
    } else {
      return x.*m.ptr == y.*m.ptr;
    }
  };
  return (same(std::get<A + K>(Codec<T>::members)) && ...);
}

}  // namespace detail

// Members First..Last of a record in declaration order, each with the comma before it, as the
// record's compact text holds them after an earlier member (no policy takes part).
template <auto First, auto Last>
void write_run(BufferedWriter& w, const detail::record_of<First>& v) {
  using T = detail::record_of<First>;
  constexpr std::size_t a = detail::member_index<T, First>();
  constexpr std::size_t b = detail::member_index<T, Last>();
  static_assert(a <= b && b < detail::member_count<T>, "a run's members stand in declaration order");
  NoCanonicalPolicy none;
  bool first = false;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (detail::write_member<false, T, a + K, true>(w, v, none, first), ...);
  }(std::make_index_sequence<b - a + 1>{});
}

// The text of run First..Last as the element it was last written for wrote it: the run of
// the next element is copied from it when that element's members in the run hold the same
// values, and written (and kept) afresh otherwise. For a policy's run(); lives for one write
// (it refers to the element it kept the text for).
template <auto First, auto Last>
class KeptRun {
 public:
  using Record = detail::record_of<First>;

  member_tag<Last> write(BufferedWriter& w, const Record& v) {
    constexpr std::size_t a = detail::member_index<Record, First>();
    constexpr std::size_t b = detail::member_index<Record, Last>();
    if (from_ != nullptr && detail::same_members<Record, a>(*from_, v, std::make_index_sequence<b - a + 1>{})) {
      w.raw(text_);
    } else {
      w.begin_copy(text_);
      write_run<First, Last>(w, v);
      w.end_copy();
      from_ = &v;
    }
    return {};
  }

 private:
  const Record* from_ = nullptr;
  std::string text_;
};

template <class T, class Policy>
void write_canonical(BufferedWriter& w, const T& v, Policy& policy) {
  detail::write_text<true>(w, v, policy);
}
template <class T>
void write_canonical(BufferedWriter& w, const T& v) {
  NoCanonicalPolicy none;
  detail::write_text<true>(w, v, none);
}

template <class T, class Policy>
void write_compact(BufferedWriter& w, const T& v, Policy& policy) {
  detail::write_text<false>(w, v, policy);
}
template <class T>
void write_compact(BufferedWriter& w, const T& v) {
  NoCanonicalPolicy none;
  detail::write_text<false>(w, v, none);
}

// to_text(v) by the buffered road.
template <class T, class Policy>
std::string to_compact_text(const T& v, Policy& policy) {
  std::string out;
  BufferedWriter w([](void* to, std::string_view text) { static_cast<std::string*>(to)->append(text); },
                   &out);
  write_compact(w, v, policy);
  w.flush();
  return out;
}
template <class T>
std::string to_compact_text(const T& v) {
  NoCanonicalPolicy none;
  return to_compact_text(v, none);
}

}  // namespace tev::json
