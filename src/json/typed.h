#pragma once
// Typed records: one description per record type serves reading from text (messages with
// positions), reading from an already-parsed Value (no positions, a repeated key keeps its last
// value) and writing (compact, members in declaration order).
//
// Describe a type by specialising `tev::json::Codec`:
//
//   struct Inner { std::string a; std::optional<std::uint32_t> b; };
//   template <> struct tev::json::Codec<Inner> : tev::json::Record<Inner> {
//     static constexpr std::string_view name = "Inner";          // "struct Inner" in messages
//     static constexpr auto members = std::tuple{
//         json::member("a", &Inner::a),                          // required
//         json::member("b", &Inner::b)};                         // std::optional: may be absent
//   };
//
//   enum class Kind { alpha, beta, gamma };                       // values 0, 1, 2 ...
//   template <> struct tev::json::Codec<Kind> : tev::json::Enum<Kind> {
//     static constexpr std::array<std::string_view, 3> names = {"alpha", "beta", "gamma"};
//   };
//
//   // Externally tagged union over a std::variant member: {"Num":5}, {"Var":{...}}, "Empty".
//   // struct Expr { std::variant<Num, std::string, Var, Empty> node; };
//   template <> struct tev::json::Codec<Expr> : tev::json::Tagged<Expr> {
//     static constexpr std::string_view name = "Expr";
//     static constexpr auto node = &Expr::node;                  // the std::variant member
//     static constexpr auto variants = std::tuple{               // one per alternative, in order
//         json::newtype_variant("Num", &Num::value),            // content: one member
//         json::newtype_variant<std::string>("Text"),           // content: the alternative
//         json::struct_variant<Var>("Var", json::member("name", &Var::name)),
//         json::unit_variant<Empty>("Empty")};
//   };
//
// Members: `member(key, &T::field)` is required unless the field is a std::optional (absent or
// null: none); `member(key, &T::field, json::defaulted)` keeps the value a default-constructed T
// holds when the key is absent (null is still read by the field's codec, so [] lists refuse it).
// Writing leaves out a none optional; `json::null_when_none` writes null instead.
// Records are read from an object or from an array of the member values in declaration order.
//
// Field types with codecs: bool, the integer types, double, std::string, Value,
// std::optional<T>, std::vector<T>, std::unique_ptr<T>, std::map<std::string, T> ("a map"),
// std::tuple<T...> ("a tuple of size N"), described records, enums and unions, and
// `Converted<...>` types (a type read through another one, e.g. an id from a string).
//
// Entry points: from_text<T>(text), from_value<T>(value), to_text(v), to_value(v).
//
// A hand-written codec has `static Status read(TextReader&, T&)`, `static Status read(const
// Value&, T&)` and `static void write(Writer&, const T&)` (only those that are used). It reads
// through other codecs or the TextReader; an error it makes itself is passed through `r.fix`,
// which places it where reading stands (just after the value read), as the built-in codecs do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tev::json {

template <class T, class = void>
struct Codec;  // specialise for your types (Record, Enum, Tagged or your own)

// ---------------------------------------------------------------------------------------------
// Entry points

// Reads one complete JSON text as a T; only whitespace may follow the value.
template <class T>
Result<T> from_text(std::string_view text);
// Reads a T from a parsed value; failures carry no position.
template <class T>
Result<T> from_value(const Value& value);
// Compact text of a T.
template <class T>
std::string to_text(const T& v);
// The generic value of a T (object keys then sorted).
template <class T>
Value to_value(const T& v);
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// ---------------------------------------------------------------------------------------------
// Member descriptions

struct defaulted_t {};
inline constexpr defaulted_t defaulted{};
struct null_when_none_t {};
inline constexpr null_when_none_t null_when_none{};

template <class R, class M>
struct Member {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*ptr;
  bool is_defaulted = false;
  bool write_null = false;
};

template <class R, class M>
constexpr Member<R, M> member(std::string_view key, M R::*ptr) {
  return {key, ptr, false, false};
}
template <class R, class M>
constexpr Member<R, M> member(std::string_view key, M R::*ptr, defaulted_t) {
  return {key, ptr, true, false};
}
template <class R, class M>
constexpr Member<R, M> member(std::string_view key, M R::*ptr, null_when_none_t) {
  return {key, ptr, false, true};
}

template <class A>
struct UnitVariant {
  using type = A;
  std::string_view name;
};
// The content of a newtype variant is one member of the alternative, or (M = Whole) the
// alternative itself.
struct Whole {};
template <class A, class M>
struct NewtypeVariant {
  using type = A;
  std::string_view name;
  M A::*ptr;
  M& payload(A& a) const { return a.*ptr; }
  const M& payload(const A& a) const { return a.*ptr; }
};
template <class A>
struct NewtypeVariant<A, Whole> {
  using type = A;
  std::string_view name;
  A& payload(A& a) const { return a; }
  const A& payload(const A& a) const { return a; }
};
template <class A, class Members>
struct StructVariant {
  using type = A;
  std::string_view name;
  Members members;
};

template <class A>
constexpr UnitVariant<A> unit_variant(std::string_view name) {
  return {name};
}
template <class A, class M>
constexpr NewtypeVariant<A, M> newtype_variant(std::string_view name, M A::*ptr) {
  return {name, ptr};
}
template <class A>
constexpr NewtypeVariant<A, Whole> newtype_variant(std::string_view name) {
  return {name};
}
template <class A, class... Ms>
constexpr auto struct_variant(std::string_view name, Member<A, Ms>... ms) {
  return StructVariant<A, std::tuple<Member<A, Ms>...>>{name, std::tuple{ms...}};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// What a record is called in messages: a + b + c ("struct " "" "Inner",
// "struct variant " "Expr::" "Var").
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
template <class Tuple, class F, std::size_t... I>
Status visit_at(const Tuple& t, std::size_t index, F&& f, std::index_sequence<I...>) {
  Status st;
  ((index == I ? (st = f(std::get<I>(t)), true) : false) || ...);
  return st;
}
template <class Tuple, class F>
Status visit_at(const Tuple& t, std::size_t index, F&& f) {
  return visit_at(t, index, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Runs f(std::get<I>(tuple), integral_constant<I>) for the one I equal to index.
template <class Tuple, class F, std::size_t... I>
Status visit_indexed(const Tuple& t, std::size_t index, F&& f, std::index_sequence<I...>) {
  Status st;
  ((index == I ? (st = f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), true)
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
  ((std::get<I>(t).key == key ? (found = I, true) : false) || ...);
  return found;
}

// ---- records: shared by Record<T> and struct variants ----

template <class T, class Members, std::size_t N>
Status finish_members(T& out, const Members& ms, const std::array<bool, N>& seen) {
  Status st;
  std::apply(
      [&](const auto&... m) {
        std::size_t i = 0;
        (void)((seen[i++] || [&] {
                  using M = typename std::decay_t<decltype(m)>::member_type;
                  if constexpr (is_optional<M>::value) {
                    (out.*m.ptr).reset();
                    return true;
                  } else {
                    if (m.is_defaulted) return true;
                    st = fail(Error::missing_field(m.key));
                    return false;
                  }
                }()) &&
               ...);
      },
      ms);
  return st;
}

template <class T, class Members>
Status record_map_text(TextReader& r, T& out, const Members& ms) {
  constexpr std::size_t N = std::tuple_size_v<Members>;
  std::array<bool, N> seen{};
  bool first = true;
  std::string key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    std::size_t idx = find_key(ms, key, std::make_index_sequence<N>{});
    if (idx == N) {
      if (auto st = r.parse_colon(); !st) return st;
      if (auto st = r.skip_value(); !st) return st;
      continue;
    }
    if (seen[idx]) return fail(Error::duplicate_field(key));
    seen[idx] = true;
    if (auto st = r.parse_colon(); !st) return st;
    auto st = visit_at(ms, idx, [&](const auto& m) {
      using M = typename std::decay_t<decltype(m)>::member_type;
      return Codec<M>::read(r, out.*m.ptr);
    });
    if (!st) return st;
  }
  return finish_members(out, ms, seen);
}

template <class T, class Members>
Status record_seq_text(TextReader& r, T& out, const Members& ms, What what) {
  constexpr std::size_t N = std::tuple_size_v<Members>;
  bool first = true;
  std::size_t i = 0;
  Status st;
  std::apply(
      [&](const auto&... m) {
        (void)(([&] {
                  using M = typename std::decay_t<decltype(m)>::member_type;
                  auto more = r.next_element(first);
                  if (!more) {
                    st = fail(std::move(more.error()));
                    return false;
                  }
                  if (!*more) {
                    if (m.is_defaulted) {
                      ++i;
                      return true;
                    }
                    st = fail(Error::invalid_length(i, length_what(what, N)));
                    return false;
                  }
                  ++i;
                  st = Codec<M>::read(r, out.*m.ptr);
                  return bool(st);
                }()) &&
               ...);
      },
      ms);
  return st;
}

template <class T, class Members>
Status read_record_text(TextReader& r, T& out, const Members& ms, What what) {
  auto peek = r.skip_ws();
  if (!peek) return fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek == '[') {
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status body = record_seq_text(r, out, ms, what);
    r.leave();
    return close_seq(r, std::move(body));
  }
  if (*peek == '{') {
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status body = record_map_text(r, out, ms);
    r.leave();
    return close_map(r, std::move(body));
  }
  return fail(r.invalid_type(what.str()));
}

template <class T, class Members>
Status read_record_value(const Value& v, T& out, const Members& ms, What what) {
  constexpr std::size_t N = std::tuple_size_v<Members>;
  ValueDepth depth;
  if (depth.exceeded()) return fail(ValueDepth::error());
  if (const Object* o = v.as_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, val] : *o) {
      std::size_t idx = find_key(ms, key, std::make_index_sequence<N>{});
      if (idx == N) continue;
      seen[idx] = true;
      auto st = visit_at(ms, idx, [&](const auto& m) {
        using M = typename std::decay_t<decltype(m)>::member_type;
        return Codec<M>::read(val, out.*m.ptr);
      });
      if (!st) return st;
    }
    return finish_members(out, ms, seen);
  }
  if (const Array* a = v.as_array()) {
    std::size_t i = 0;
    Status st;
    std::apply(
        [&](const auto&... m) {
          (void)(([&] {
                    using M = typename std::decay_t<decltype(m)>::member_type;
                    if (i >= a->size()) {
                      if (m.is_defaulted) return true;
                      st = fail(Error::invalid_length(i, length_what(what, N)));
                      return false;
                    }
                    st = Codec<M>::read((*a)[i++], out.*m.ptr);
                    return bool(st);
                  }()) &&
                 ...);
        },
        ms);
    if (!st) return st;
    if (i < a->size()) return fail(Error::invalid_length(a->size(), "fewer elements in array"));
    return {};
  }
  return fail(invalid_type_of(v, what.str()));
}

template <class T, class Members>
void write_members(Writer& w, const T& v, const Members& ms) {
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              using M = typename std::decay_t<decltype(m)>::member_type;
              const M& field = v.*m.ptr;
              if constexpr (is_optional<M>::value) {
                if (!field && !m.write_null) return;
              }
              w.key(m.key);
              Codec<M>::write(w, field);
            }(),
            ...);
      },
      ms);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Record, Enum, Tagged: bases for Codec specialisations

template <class T>
struct Record {
  static Status read(TextReader& r, T& out) {
    return detail::read_record_text(r, out, Codec<T>::members, what());
  }
  static Status read(const Value& v, T& out) {
    return detail::read_record_value(v, out, Codec<T>::members, what());
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_members(w, v, Codec<T>::members);
    w.end_object();
  }
  static detail::What what() { return {"struct ", "", Codec<T>::name}; }
};

// Enumerations written as their names; `names[i]` is the name of the value i.
template <class T>
struct Enum {
  static std::string_view name_of(T v) { return Codec<T>::names[static_cast<std::size_t>(v)]; }
  static std::optional<T> from_name(std::string_view s) {
    const auto& names = Codec<T>::names;
    for (std::size_t i = 0; i < std::size(names); ++i)
      if (names[i] == s) return static_cast<T>(i);
    return std::nullopt;
  }

  static Status read(TextReader& r, T& out) {
    const auto& names = Codec<T>::names;
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek == '"') {
      auto idx = detail::read_variant_text(r, std::data(names), std::size(names));
      if (!idx) return detail::fail(std::move(idx.error()));
      out = static_cast<T>(*idx);
      return {};
    }
    if (*peek != '{') return detail::fail(r.past_peek(ErrorCode::expected_some_value));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    auto idx = detail::read_variant_text(r, std::data(names), std::size(names));
    if (!idx) return detail::fail(std::move(idx.error()));
    if (auto st = r.parse_colon(); !st) return st;
    if (auto st = detail::read_unit_text(r); !st) return st;
    r.leave();
    out = static_cast<T>(*idx);
    auto end = r.skip_ws();
    if (!end) return detail::fail(r.here(ErrorCode::eof_while_parsing_object));
    if (*end != '}') return detail::fail(r.here(ErrorCode::expected_some_value));
    r.eat();
    return {};
  }

  static Status read(const Value& v, T& out) {
    const auto& names = Codec<T>::names;
    const Value* content = nullptr;
    std::string_view text;
    if (const std::string* s = v.as_string()) {
      text = *s;
    } else if (const Object* o = v.as_object()) {
      if (o->size() != 1)
        return detail::fail(Error::invalid_value("map", "map with a single key"));
      text = o->begin()->first;
      content = &o->begin()->second;
    } else {
      return detail::fail(detail::invalid_type_of(v, "string or map"));
    }
    auto idx = detail::variant_index(text, std::data(names), std::size(names));
    if (!idx) return detail::fail(std::move(idx.error()));
    if (content && !content->is_null()) return detail::fail(detail::invalid_type_of(*content, "unit"));
    out = static_cast<T>(*idx);
    return {};
  }

  static void write(Writer& w, const T& v) { w.string(name_of(v)); }
};

// Externally tagged unions over the std::variant member `node`; `variants` lists one
// description per alternative of that std::variant, in the same order.
template <class T>
struct Tagged {
  static const auto& names() {
    static const auto n = std::apply(
        [](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.name...}; },
        Codec<T>::variants);
    return n;
  }

  static Status read(TextReader& r, T& out) {
    const auto& ns = names();
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek == '"') {
      auto idx = detail::read_variant_text(r, ns.data(), ns.size());
      if (!idx) return detail::fail(std::move(idx.error()));
      return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
        return from_name_only<i()>(out, var);
      });
    }
    if (*peek != '{') return detail::fail(r.past_peek(ErrorCode::expected_some_value));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    auto idx = detail::read_variant_text(r, ns.data(), ns.size());
    if (!idx) return detail::fail(std::move(idx.error()));
    if (auto st = r.parse_colon(); !st) return st;
    auto st = detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
      return content_text<i()>(r, out, var);
    });
    if (!st) return st;
    r.leave();
    auto end = r.skip_ws();
    if (!end) return detail::fail(r.here(ErrorCode::eof_while_parsing_object));
    if (*end != '}') return detail::fail(r.here(ErrorCode::expected_some_value));
    r.eat();
    return {};
  }

  static Status read(const Value& v, T& out) {
    const auto& ns = names();
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    if (const std::string* s = v.as_string()) {
      auto idx = detail::variant_index(*s, ns.data(), ns.size());
      if (!idx) return detail::fail(std::move(idx.error()));
      return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
        return from_name_only<i()>(out, var);
      });
    }
    const Object* o = v.as_object();
    if (!o) return detail::fail(detail::invalid_type_of(v, "string or map"));
    if (o->size() != 1) return detail::fail(Error::invalid_value("map", "map with a single key"));
    auto idx = detail::variant_index(o->begin()->first, ns.data(), ns.size());
    if (!idx) return detail::fail(std::move(idx.error()));
    const Value& content = o->begin()->second;
    return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
      return content_value<i()>(content, out, var);
    });
  }

  static void write(Writer& w, const T& v) {
    const auto& node = v.*(Codec<T>::node);
    detail::visit_indexed(Codec<T>::variants, node.index(), [&](const auto& var, auto i) {
      write_variant(w, std::get<i()>(node), var);
      return Status{};
    });
  }

 private:
  template <std::size_t I>
  static auto& emplace(T& out) {
    return (out.*(Codec<T>::node)).template emplace<I>();
  }

  template <std::size_t I, class A>
  static Status from_name_only(T& out, const UnitVariant<A>&) {
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status from_name_only(T&, const NewtypeVariant<A, M>&) {
    return detail::fail(Error::invalid_type("unit variant", "newtype variant"));
  }
  template <std::size_t I, class A, class Ms>
  static Status from_name_only(T&, const StructVariant<A, Ms>&) {
    return detail::fail(Error::invalid_type("unit variant", "struct variant"));
  }

  template <std::size_t I, class A>
  static Status content_text(TextReader& r, T& out, const UnitVariant<A>&) {
    if (auto st = detail::read_unit_text(r); !st) return st;
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status content_text(TextReader& r, T& out, const NewtypeVariant<A, M>& var) {
    auto& payload = var.payload(emplace<I>(out));
    return Codec<std::decay_t<decltype(payload)>>::read(r, payload);
  }
  template <std::size_t I, class A, class Ms>
  static Status content_text(TextReader& r, T& out, const StructVariant<A, Ms>& var) {
    return detail::read_record_text(r, emplace<I>(out), var.members,
                                    detail::What{"struct variant ", Codec<T>::name, var.name});
  }

  template <std::size_t I, class A>
  static Status content_value(const Value& c, T& out, const UnitVariant<A>&) {
    if (!c.is_null()) return detail::fail(detail::invalid_type_of(c, "unit"));
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status content_value(const Value& c, T& out, const NewtypeVariant<A, M>& var) {
    auto& payload = var.payload(emplace<I>(out));
    return Codec<std::decay_t<decltype(payload)>>::read(c, payload);
  }
  template <std::size_t I, class A, class Ms>
  static Status content_value(const Value& c, T& out, const StructVariant<A, Ms>& var) {
    return detail::read_record_value(c, emplace<I>(out), var.members,
                                     detail::What{"struct variant ", Codec<T>::name, var.name});
  }

  template <class A>
  static void write_variant(Writer& w, const A&, const UnitVariant<A>& var) {
    w.string(var.name);
  }
  template <class A, class M>
  static void write_variant(Writer& w, const A& alt, const NewtypeVariant<A, M>& var) {
    w.begin_object();
    w.key(var.name);
    const auto& payload = var.payload(alt);
    Codec<std::decay_t<decltype(payload)>>::write(w, payload);
    w.end_object();
  }
  template <class A, class Ms>
  static void write_variant(Writer& w, const A& alt, const StructVariant<A, Ms>& var) {
    w.begin_object();
    w.key(var.name);
    w.begin_object();
    detail::write_members(w, alt, var.members);
    w.end_object();
    w.end_object();
  }
};

// A type read through another: Codec<Via> reads, then `convert(Via&&)` gives
// std::expected<T, std::string>; a refusal is reported as that text, positioned after the value.
// `back(const T&)` gives the Via written for a T.
template <class T, class Via, auto convert, auto back>
struct Converted {
  static Status read(TextReader& r, T& out) {
    Via via{};
    if (auto st = Codec<Via>::read(r, via); !st) return st;
    auto c = convert(std::move(via));
    if (!c) return detail::fail(r.fix(Error::custom(std::move(c.error()))));
    out = std::move(*c);
    return {};
  }
  static Status read(const Value& v, T& out) {
    Via via{};
    if (auto st = Codec<Via>::read(v, via); !st) return st;
    auto c = convert(std::move(via));
    if (!c) return detail::fail(Error::custom(std::move(c.error())));
    out = std::move(*c);
    return {};
  }
  static void write(Writer& w, const T& v) { Codec<Via>::write(w, back(v)); }
};

// ---------------------------------------------------------------------------------------------
// Codecs of the standard types

template <>
struct Codec<bool> {
  static Status read(TextReader& r, bool& out);
  static Status read(const Value& v, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Status read(TextReader& r, I& out) {
    auto n = detail::read_number_text(r, detail::integer_name<I>());
    if (!n) return detail::fail(std::move(n.error()));
    auto v = detail::integer_from<I>(*n, detail::integer_name<I>());
    if (!v) return detail::fail(r.fix(std::move(v.error())));
    out = *v;
    return {};
  }
  static Status read(const Value& val, I& out) {
    auto v = detail::integer_from<I>(val, detail::integer_name<I>());
    if (!v) return detail::fail(std::move(v.error()));
    out = *v;
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

template <>
struct Codec<double> {
  static Status read(TextReader& r, double& out);
  static Status read(const Value& v, double& out);
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<std::string> {
  static Status read(TextReader& r, std::string& out);
  static Status read(const Value& v, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  static Status read(TextReader& r, Value& out);
  static Status read(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(TextReader& r, std::optional<T>& out) {
    auto peek = r.skip_ws();
    if (peek && *peek == 'n') {
      r.eat();
      if (auto st = r.parse_ident("ull"); !st) return st;
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::read(v, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::unique_ptr<T>> {
  static Status read(TextReader& r, std::unique_ptr<T>& out) {
    out = std::make_unique<T>();
    return Codec<T>::read(r, *out);
  }
  static Status read(const Value& v, std::unique_ptr<T>& out) {
    out = std::make_unique<T>();
    return Codec<T>::read(v, *out);
  }
  static void write(Writer& w, const std::unique_ptr<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(TextReader& r, std::vector<T>& out) {
    out.clear();
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '[') return detail::fail(r.invalid_type("a sequence"));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status body;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) {
        body = detail::fail(std::move(more.error()));
        break;
      }
      if (!*more) break;
      out.emplace_back();
      body = Codec<T>::read(r, out.back());
      if (!body) break;
    }
    r.leave();
    return detail::close_seq(r, std::move(body));
  }
  static Status read(const Value& v, std::vector<T>& out) {
    out.clear();
    const Array* a = v.as_array();
    if (!a) return detail::fail(detail::invalid_type_of(v, "a sequence"));
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    out.reserve(a->size());
    for (const Value& e : *a) {
      out.emplace_back();
      if (auto st = Codec<T>::read(e, out.back()); !st) return st;
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Objects with free keys; a repeated key keeps its last value.
template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  static Status read(TextReader& r, Map& out) {
    out.clear();
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '{') return detail::fail(r.invalid_type("a map"));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status body;
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) {
        body = detail::fail(std::move(more.error()));
        break;
      }
      if (!*more) break;
      if (body = r.parse_colon(); !body) break;
      T& slot = out.insert_or_assign(key, T{}).first->second;
      if (body = Codec<T>::read(r, slot); !body) break;
    }
    r.leave();
    return detail::close_map(r, std::move(body));
  }
  static Status read(const Value& v, Map& out) {
    out.clear();
    const Object* o = v.as_object();
    if (!o) return detail::fail(detail::invalid_type_of(v, "a map"));
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    for (const auto& [k, e] : *o) {
      T& slot = out[k];
      if (auto st = Codec<T>::read(e, slot); !st) return st;
    }
    return {};
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, e] : m) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// Fixed-size arrays of values: "a tuple of size N".
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  using Tuple = std::tuple<Ts...>;
  static constexpr std::size_t N = sizeof...(Ts);
  static std::string what() { return "a tuple of size " + std::to_string(N); }

  static Status read(TextReader& r, Tuple& out) {
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '[') return detail::fail(r.invalid_type(what()));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status body;
    bool first = true;
    std::size_t i = 0;
    std::apply(
        [&](auto&... e) {
          (void)(([&] {
                    auto more = r.next_element(first);
                    if (!more) {
                      body = detail::fail(std::move(more.error()));
                      return false;
                    }
                    if (!*more) {
                      body = detail::fail(Error::invalid_length(i, what()));
                      return false;
                    }
                    ++i;
                    body = Codec<std::decay_t<decltype(e)>>::read(r, e);
                    return bool(body);
                  }()) &&
                 ...);
        },
        out);
    r.leave();
    return detail::close_seq(r, std::move(body));
  }
  static Status read(const Value& v, Tuple& out) {
    const Array* a = v.as_array();
    if (!a) return detail::fail(detail::invalid_type_of(v, what()));
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    Status st;
    std::size_t i = 0;
    std::apply(
        [&](auto&... e) {
          (void)(([&] {
                    if (i >= a->size()) {
                      st = detail::fail(Error::invalid_length(i, what()));
                      return false;
                    }
                    st = Codec<std::decay_t<decltype(e)>>::read((*a)[i++], e);
                    return bool(st);
                  }()) &&
                 ...);
        },
        out);
    if (!st) return st;
    if (a->size() > N) return detail::fail(Error::invalid_length(a->size(), "fewer elements in array"));
    return {};
  }
  static void write(Writer& w, const Tuple& t) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, t);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(std::move(st.error()));
  if (auto st = r.end(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  if (auto st = Codec<T>::read(value, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

template <class T>
std::string to_text(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
Value to_value(const T& v) {
  Writer w(Writer::Mode::tree);
  Codec<T>::write(w, v);
  return w.take_value();
}

}  // namespace tev::json
