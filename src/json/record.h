#pragma once
// Records: a type described by its members in declaration order, read from an object (or the
// array of its member values) and written as an object.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/codec_protocol.h"
#include "support/try.h"

namespace tev::json {

struct defaulted_t {};
inline constexpr defaulted_t defaulted{};
struct null_when_none_t {};
inline constexpr null_when_none_t null_when_none{};
struct omit_empty_t {};
inline constexpr omit_empty_t omit_empty{};

// A member read and written through `C` rather than its type's codec, for a type that is
// another component's to describe (e.g. an id read from text with a message of the reader's
// own): `member(key, &T::field, json::via<C>)`. For a std::optional member, C is the codec of
// the value inside.
template <class C>
struct via_t {};
template <class C>
inline constexpr via_t<C> via{};

template <class R, class M, class C = Codec<M>>
struct Member {
  using record_type = R;
  using member_type = M;
  using codec = C;
  std::string_view key;
  M R::*ptr;
  bool is_defaulted = false;
  bool write_null = false;
  bool omit_empty = false;
};

namespace detail {
template <class M, class... Options>
struct member_codec {
  using type = Codec<M>;
};
template <class M, class First, class... Rest>
struct member_codec<M, First, Rest...> : member_codec<M, Rest...> {};
template <class M, class C, class... Rest>
struct member_codec<M, via_t<C>, Rest...> {
  using type = C;
};
template <class T, class C, class... Rest>
struct member_codec<std::optional<T>, via_t<C>, Rest...> {
  using type = OptionalVia<T, C>;
};
}  // namespace detail

// `options`: any of `defaulted`, `null_when_none`, `omit_empty` (left out of the written
// object when empty; read as defaulted) and `via<C>`.
template <class R, class M, class... Options>
constexpr auto member(std::string_view key, M R::*ptr, Options...) {
  constexpr bool omit = (std::is_same_v<Options, omit_empty_t> || ...);
  return Member<R, M, typename detail::member_codec<M, Options...>::type>{
      key, ptr, omit || (std::is_same_v<Options, defaulted_t> || ...),
      (std::is_same_v<Options, null_when_none_t> || ...), omit};
}

namespace detail {

// Shared by Record<T> and struct variants.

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

// The keys of a record's members, in declaration order.
template <class Members>
constexpr auto member_names(const Members& ms) {
  return std::apply(
      [](const auto&... m) { return std::array<std::string_view, sizeof...(m)>{m.key...}; }, ms);
}

// A key the record does not declare, where the record refuses such keys.
template <class Members>
Error unknown_field(std::string_view key, const Members& ms) {
  const auto names = member_names(ms);
  return Error::unknown_field(key, names.data(), names.size());
}

template <class T, class Members>
Status record_map_text(TextReader& r, T& out, const Members& ms, bool deny_unknown) {
  constexpr std::size_t N = std::tuple_size_v<Members>;
  std::array<bool, N> seen{};
  bool first = true;
  std::string_view key;
  const auto names = member_names(ms);
  // Written text keeps the declared order, so the key after the last one found is tried first.
  std::size_t next = 0;
  for (;;) {
    auto more = r.next_key_borrowed(first, key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    std::size_t idx = next < N && names[next] == key ? next : find_key(ms, key, std::make_index_sequence<N>{});
    next = idx + 1;
    if (idx == N) {
      if (deny_unknown) return fail(unknown_field(key, ms));
      TEV_TRY(r.parse_colon());
      TEV_TRY(r.skip_value());
      continue;
    }
    if (seen[idx]) return fail(Error::duplicate_field(key));
    seen[idx] = true;
    TEV_TRY(r.parse_colon());
    auto st = visit_at(ms, idx, [&](const auto& m) {
      return std::decay_t<decltype(m)>::codec::read(r, out.*m.ptr);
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
                  using C = typename std::decay_t<decltype(m)>::codec;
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
                  st = C::read(r, out.*m.ptr);
                  return bool(st);
                }()) &&
               ...);
      },
      ms);
  return st;
}

template <class T, class Members>
Status read_record_text(TextReader& r, T& out, const Members& ms, What what,
                        bool deny_unknown = false) {
  auto peek = r.skip_ws();
  if (!peek) return fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek == '[') {
    TEV_TRY(r.enter());
    r.eat();
    Status body = record_seq_text(r, out, ms, what);
    r.leave();
    return close_seq(r, std::move(body));
  }
  if (*peek == '{') {
    TEV_TRY(r.enter());
    r.eat();
    Status body = record_map_text(r, out, ms, deny_unknown);
    r.leave();
    return close_map(r, std::move(body));
  }
  return fail(r.invalid_type(what.str()));
}

template <class T, class Members>
Status read_record_value(const Value& v, T& out, const Members& ms, What what,
                         bool deny_unknown = false) {
  constexpr std::size_t N = std::tuple_size_v<Members>;
  ValueDepth depth;
  if (depth.exceeded()) return fail(ValueDepth::error());
  if (const Object* o = v.as_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, val] : *o) {
      std::size_t idx = find_key(ms, key, std::make_index_sequence<N>{});
      if (idx == N) {
        if (deny_unknown) return fail(unknown_field(key, ms));
        continue;
      }
      seen[idx] = true;
      auto st = visit_at(ms, idx, [&](const auto& m) {
        return std::decay_t<decltype(m)>::codec::read(val, out.*m.ptr);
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
                    using C = typename std::decay_t<decltype(m)>::codec;
                    if (i >= a->size()) {
                      if (m.is_defaulted) return true;
                      st = fail(Error::invalid_length(i, length_what(what, N)));
                      return false;
                    }
                    st = C::read((*a)[i++], out.*m.ptr);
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
              if constexpr (requires { field.empty(); }) {
                if (m.omit_empty && field.empty()) return;
              }
              w.key(m.key);
              std::decay_t<decltype(m)>::codec::write(w, field);
            }(),
            ...);
      },
      ms);
}

}  // namespace detail


// A codec that declares `static constexpr bool deny_unknown_fields = true;` refuses keys it
// does not declare ("unknown field"), the first one met failing before any missing field.
template <class T>
struct Record {
  static Status read(TextReader& r, T& out) {
    return detail::read_record_text(r, out, Codec<T>::members, what(), deny_unknown());
  }
  static Status read(const Value& v, T& out) {
    return detail::read_record_value(v, out, Codec<T>::members, what(), deny_unknown());
  }
  static constexpr bool deny_unknown() {
    if constexpr (requires { Codec<T>::deny_unknown_fields; })
      return Codec<T>::deny_unknown_fields;
    else
      return false;
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_members(w, v, Codec<T>::members);
    w.end_object();
  }
  static detail::What what() { return {"struct ", "", Codec<T>::name}; }
};

namespace detail {
// A type whose codec is its member table.
template <class T>
concept described_record = std::is_base_of_v<Record<T>, Codec<T>>;
}  // namespace detail

}  // namespace tev::json
