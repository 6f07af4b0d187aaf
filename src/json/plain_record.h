#pragma once
// The one-pass form of described types: the usual text of a value read by a PlainScanner
// straight into it, through the same member tables and enumeration names its codec reads by,
// so a field added to a record is read on both roads. The one pass gives up (false) on
// anything it does not plainly know, and the caller then leaves the text to the codec's own
// reader, which reads it, or refuses it with its message and position.
//
// What the one pass reads, by type:
// - described records: an object, each key a declared one and met once, every required member
//   present (unknown or repeated keys, and the array form, give up);
// - std::optional: null (none) or the value; std::vector: an array; std::tuple: an array of
//   exactly its elements;
// - std::string: plain printable ASCII (no escape); bool; integers: small non-negative ones;
//   described enumerations: their name as a string;
// - `Converted` types: their Via, converted (a refused conversion gives up);
// - a type whose codec has `static bool read_plain(PlainScanner&, T&)`: that;
// - anything else (doubles, generic values, ...) gives up.
// Only what the codec reads as the same value may be taken: the caller's differential tests
// hold the two roads to that.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec_protocol.h"
#include "json/standard_codecs.h"
#include "json/plain_scanner.h"
#include "json/record.h"
#include "json/variant.h"
#include "support/same_text.h"

namespace tev::json {

template <class T>
bool read_plain(PlainScanner& s, T& out);

namespace detail {

template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

template <class T, std::size_t I>
bool read_plain_member(PlainScanner& s, T& out) {
  constexpr const auto& m = std::get<I>(Codec<T>::members);
  using M = typename std::decay_t<decltype(m)>::member_type;
  static_assert(std::is_same_v<typename std::decay_t<decltype(m)>::codec, Codec<M>>,
                "a member read through a codec of its own has no one-pass form");
  return read_plain(s, out.*(m.ptr));
}

template <class T>
struct PlainRecord {
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Codec<T>::members)>>;
  static_assert(N <= 64, "the keys met are kept as the bits of one word");
  static constexpr auto names = member_names(Codec<T>::members);
  // The members a text must give: neither optional nor defaulted.
  static constexpr std::uint64_t required = std::apply(
      [](const auto&... m) {
        std::uint64_t mask = 0, bit = 1;
        ((mask |= !is_optional<typename std::decay_t<decltype(m)>::member_type>::value &&
                          !m.is_defaulted
                      ? bit
                      : 0,
          bit <<= 1),
         ...);
        return mask;
      },
      Codec<T>::members);
  using Reader = bool (*)(PlainScanner&, T&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, N>{&read_plain_member<T, I>...};
  }(std::make_index_sequence<N>{});

  static bool read(PlainScanner& s, T& out) {
    std::uint64_t seen = 0;
    const bool read = s.list('{', '}', [&] {
      auto k = s.key(names);
      if (!k || (seen >> *k & 1u)) return false;
      seen |= std::uint64_t{1} << *k;
      return readers[*k](s, out);
    });
    return read && (seen & required) == required;
  }
};

}  // namespace detail

template <class T>
bool read_plain(PlainScanner& s, T& out) {
  if constexpr (requires { Codec<T>::read_plain(s, out); }) {
    return Codec<T>::read_plain(s, out);
  } else if constexpr (detail::described_record<T>) {
    return detail::PlainRecord<T>::read(s, out);
  } else if constexpr (detail::is_optional<T>::value) {
    return s.null() || read_plain(s, out.emplace());
  } else if constexpr (detail::is_vector<T>::value) {
    return s.list('[', ']', [&] { return read_plain(s, out.emplace_back()); });
  } else if constexpr (detail::is_tuple<T>::value) {
    bool first = true;
    return s.eat('[') &&
           std::apply(
               [&](auto&... e) {
                 return (((std::exchange(first, false) || s.eat(',')) && read_plain(s, e)) && ...);
               },
               out) &&
           s.eat(']');
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto text = s.string();
    if (!text) return false;
    out.assign(text->data(), text->size());
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    auto b = s.boolean();
    if (!b) return false;
    out = *b;
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    auto n = s.unsigned_integer(static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    if (!n) return false;
    out = static_cast<T>(*n);
    return true;
  } else if constexpr (detail::described_enum<T>) {
    auto text = s.string();
    if (!text) return false;
    const auto& names = Codec<T>::names;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (support::same_text(names[i], *text)) {
        out = static_cast<T>(i);
        return true;
      }
    }
    return false;
  } else if constexpr (requires { typename Codec<T>::via; }) {
    typename Codec<T>::via via{};
    if (!read_plain(s, via)) return false;
    auto converted = Codec<T>::from_via(std::move(via));
    if (!converted) return false;
    out = std::move(*converted);
    return true;
  } else {
    return false;
  }
}

}  // namespace tev::json
