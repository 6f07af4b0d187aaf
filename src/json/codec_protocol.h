#pragma once
// The codec protocol of typed reading and writing, and the helpers codecs share. A codec for T
// is a specialisation of `Codec<T>` (see typed.h for how to write one).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/try.h"

namespace tev::json {

template <class T, class = void>
struct Codec;  // specialise for your types (Record, Enum, Tagged or your own)

// A std::optional<T> whose value goes through the codec C (codecs.h).
template <class T, class C>
struct OptionalVia;

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// What a record is called in messages: {"struct ", "", "Inner"} is "struct Inner",
// {"struct variant ", "Expr", "Var"} is "struct variant Expr::Var".
struct What {
  std::string_view a, b, c;
  std::string str() const {
    std::string s;
    s.reserve(a.size() + b.size() + c.size() + 2);
    s.append(a).append(b);
    if (!b.empty()) s.append("::");
    s.append(c);
    return s;
  }
};

inline Status fail(Error e) { return std::unexpected(std::move(e)); }

// The end of a container read: an unpositioned error of the body is positioned after the
// closing bracket was looked for; a syntax error there counts only when the body succeeded.
inline Status close_container(TextReader& r, Status body, Status end) {
  if (!body) return fail(r.fix(std::move(body.error())));
  return end;
}
// The same without building the closing error that a failed body would discard.
inline Status close_seq(TextReader& r, Status body) {
  if (body) return r.end_seq();
  r.pass_end_seq();
  return fail(r.fix(std::move(body.error())));
}
inline Status close_map(TextReader& r, Status body) {
  if (body) return r.end_map();
  r.pass_end_map();
  return fail(r.fix(std::move(body.error())));
}

// An object of free keys read entry by entry: `entry(key)` is called after each key's colon
// and reads or skips the value. `Key` is std::string for a key kept beyond the entry,
// std::string_view for one borrowed from the text.
template <class Key, class Entry>
Status read_map_entries(TextReader& r, Entry&& entry) {
  auto peek = r.skip_ws();
  if (!peek) return fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek != '{') return fail(r.invalid_type("a map"));
  if (auto entered = r.enter(); !entered) return entered;
  r.eat();
  Status body;
  bool first = true;
  Key key;
  for (;;) {
    auto more = [&] {
      if constexpr (std::is_same_v<Key, std::string_view>) return r.next_key_borrowed(first, key);
      else return r.next_key(first, key);
    }();
    if (!more) {
      body = fail(std::move(more.error()));
      break;
    }
    if (!*more) break;
    if (body = r.parse_colon(); !body) break;
    if (body = entry(key); !body) break;
  }
  r.leave();
  return close_map(r, std::move(body));
}

// Reading from a Value nests as deep as the value does; values built in code may exceed what
// the text reader admits, so the same limit guards this route (per thread, released on scope
// exit).
class ValueDepth {
 public:
  ValueDepth();
  ~ValueDepth();
  ValueDepth(const ValueDepth&) = delete;
  ValueDepth& operator=(const ValueDepth&) = delete;
  bool exceeded() const { return exceeded_; }
  static Error error() { return Error::syntax(ErrorCode::recursion_limit_exceeded); }

 private:
  bool exceeded_;
};

Result<Value> read_number_text(TextReader& r, std::string_view what);
Status read_unit_text(TextReader& r);
// A string where a variant name is expected: its index in `names`, or unknown variant.
Result<std::size_t> read_variant_text(TextReader& r, const std::string_view* names,
                                      std::size_t count);
Result<std::size_t> variant_index(std::string_view text, const std::string_view* names,
                                  std::size_t count);
Error invalid_type_of(const Value& v, std::string_view what);

// The braces of an externally tagged value, {"Name": content}, from its "{": the variant's
// index among `names` goes to `content(index)`, which reads what follows the colon.
template <class Content>
Status read_tagged_braces(TextReader& r, const std::string_view* names, std::size_t count,
                          Content&& content) {
  TEV_TRY(r.enter());
  r.eat();
  auto idx = read_variant_text(r, names, count);
  if (!idx) return fail(std::move(idx.error()));
  TEV_TRY(r.parse_colon());
  TEV_TRY(content(*idx));
  r.leave();
  auto end = r.skip_ws();
  if (!end) return fail(r.here(ErrorCode::eof_while_parsing_object));
  if (*end != '}') return fail(r.here(ErrorCode::expected_some_value));
  r.eat();
  return {};
}
std::string length_what(What what, std::size_t n);

template <class I>
Result<I> integer_from(const Value& n, std::string_view what) {
  using L = std::numeric_limits<I>;
  if (n.is_u64()) {
    std::uint64_t x = n.get_u64();
    if (x > static_cast<std::uint64_t>(L::max()))
      return std::unexpected(Error::invalid_value("integer `" + std::to_string(x) + "`", what));
    return static_cast<I>(x);
  }
  if (n.is_i64()) {
    std::int64_t x = n.get_i64();
    if constexpr (std::is_unsigned_v<I>) {
      return std::unexpected(Error::invalid_value("integer `" + std::to_string(x) + "`", what));
    } else {
      if (x < static_cast<std::int64_t>(L::min()))
        return std::unexpected(Error::invalid_value("integer `" + std::to_string(x) + "`", what));
      return static_cast<I>(x);
    }
  }
  if (n.is_double()) return std::unexpected(Error::invalid_type(unexpected_float(n.get_f64()), what));
  return std::unexpected(invalid_type_of(n, what));
}

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Runs f(std::get<I>(tuple)) for the one I equal to index.
// A table of entries, so the status is built in place rather than assigned.
template <class Tuple, class F, std::size_t... I>
Status visit_at(const Tuple& t, std::size_t index, F&& f, std::index_sequence<I...>) {
  using Entry = Status (*)(const Tuple&, F&);
  static constexpr Entry table[] = {[](const Tuple& t, F& f) -> Status { return f(std::get<I>(t)); }...};
  if (index >= sizeof...(I)) return {};
  return table[index](t, f);
}
template <class Tuple, class F>
Status visit_at(const Tuple& t, std::size_t index, F&& f) {
  return visit_at(t, index, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Runs f(std::get<I>(tuple), integral_constant<I>) for the one I equal to index.
template <class Tuple, class F, std::size_t... I>
Status visit_indexed(const Tuple& t, std::size_t index, F&& f, std::index_sequence<I...>) {
  Status st;
  (void)((index == I ? (st = f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), true)
                     : false) ||
         ...);
  return st;
}
template <class Tuple, class F>
Status visit_indexed(const Tuple& t, std::size_t index, F&& f) {
  return visit_indexed(t, index, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class Tuple, std::size_t... I>
std::size_t find_key(const Tuple& t, std::string_view key, std::index_sequence<I...>) {
  std::size_t found = sizeof...(I);
  (void)((std::get<I>(t).key == key ? (found = I, true) : false) || ...);
  return found;
}

}  // namespace detail

}  // namespace tev::json
