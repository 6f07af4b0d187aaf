/*
 * Codecs for bool, the integers, double, strings, Value, optional, unique_ptr, vector,
 * string-keyed map and tuple, plus Converted for a type read through another codec. Each codec has
 * the same three entries: a read that pulls from a TextReader as it scans, a read from an already
 * parsed Value, and a write into a Writer. Text reads of containers call enter before eating the
 * bracket and call leave before close_seq on every path, so the reader's depth count stays
 * balanced when an element fails. Value reads hold a ValueDepth guard against the same limit.
 * Containers hand each element to its own Codec, so nesting recurses through them.
 */
#pragma once
// Codecs of the standard types, and `Converted` for a type read through another one.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/codec_protocol.h"
#include "support/try.h"

namespace tev::json {

// A type read through another: Codec<Via> reads, then `convert(Via&&)` gives
// std::expected<T, E> with an error E that has message(); a refusal is reported as that
// message, positioned after the value.
// `back(const T&)` gives the Via written for a T.
template <class T, class Via, auto convert, auto back>
struct Converted {
  using via = Via;
  static auto from_via(Via&& v) { return convert(std::move(v)); }
  // Via is read in full first, so r.fix positions a refused conversion just after the value. A Via
  // that fails to read returns its own error, and convert is never called.
  static Status read(TextReader& r, T& out) {
    Via via{};
    TEV_TRY(Codec<Via>::read(r, via));
    auto c = from_via(std::move(via));
    if (!c) return detail::fail(r.fix(Error::custom(c.error().message())));
    out = std::move(*c);
    return {};
  }
  // The same from a parsed Value. With no reader there is no position to give, so the custom error
  // goes out unpositioned.
  static Status read(const Value& v, T& out) {
    Via via{};
    TEV_TRY(Codec<Via>::read(v, via));
    auto c = from_via(std::move(via));
    if (!c) return detail::fail(Error::custom(c.error().message()));
    out = std::move(*c);
    return {};
  }
  static void write(Writer& w, const T& v) { Codec<Via>::write(w, back(v)); }
};

template <>
struct Codec<bool> {
  static Status read(TextReader& r, bool& out);
  static Status read(const Value& v, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Status read(TextReader& r, I& out) {
    // The fast path takes an unsigned plain integer of up to 18 digits no larger than I's maximum.
    // For int8_t that bound is 127, so "200", a negative number, a fraction or a longer number all
    // leave it with only whitespace consumed, and the general reader below reads the text again.
    if (std::uint64_t v; r.small_unsigned(static_cast<std::uint64_t>(std::numeric_limits<I>::max()), v)) {
      out = static_cast<I>(v);
      return {};
    }
    // The general road reads any JSON number into a Value, then integer_from decides whether it
    // fits I. A range failure comes back unpositioned, and r.fix places it after the number.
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
  // Signed types widen to i64 and unsigned types to u64, so one writer call covers every width.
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

// Absent or null is none; a value is read and written through C.
template <class T, class C>
struct OptionalVia {
  // Only a value starting with 'n' is taken as none, and it must then spell null exactly. Anything
  // else, including the end of the text, goes to C, which reports it.
  static Status read(TextReader& r, std::optional<T>& out) {
    auto peek = r.skip_ws();
    if (peek && *peek == 'n') {
      r.eat();
      TEV_TRY(r.parse_ident("ull"));
      out.reset();
      return {};
    }
    // out is emplaced before C reads, so a failing read leaves a default-constructed or partly
    // read value in it rather than none.
    out.emplace();
    return C::read(r, *out);
  }
  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return C::read(v, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalVia<T, Codec<T>> {};

template <class T>
struct Codec<std::unique_ptr<T>> {
  // A fresh T is allocated on every read, replacing any object already held, and Codec<T> reads
  // into it.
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
    // out is cleared first, so after success it holds exactly the elements read. After a failure
    // it keeps those already read plus the one that failed.
    out.clear();
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '[') return detail::fail(r.invalid_type("a sequence"));
    // enter runs before the bracket is eaten, so a depth failure stops reading at the bracket
    // itself.
    TEV_TRY(r.enter());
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
      // Each element is default-constructed in place and read into directly.
      out.emplace_back();
      body = Codec<T>::read(r, out.back());
      if (!body) break;
    }
    // leave runs whether or not the body failed, and close_seq is given the body's status to
    // finish the list.
    r.leave();
    return detail::close_seq(r, std::move(body));
  }
  static Status read(const Value& v, std::vector<T>& out) {
    out.clear();
    const Array* a = v.as_array();
    if (!a) return detail::fail(detail::invalid_type_of(v, "a sequence"));
    // The guard lives across the element loop, so containers nested inside elements count against
    // the same limit.
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    out.reserve(a->size());
    for (const Value& e : *a) {
      out.emplace_back();
      TEV_TRY(Codec<T>::read(e, out.back()));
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
    return detail::read_map_entries<std::string>(r, [&](const std::string& key) {
      // insert_or_assign with a fresh T{} discards any value an earlier copy of the key left. A
      // repeated key therefore yields its last value, read on its own rather than merged into the
      // first.
      return Codec<T>::read(r, out.insert_or_assign(key, T{}).first->second);
    });
  }
  static Status read(const Value& v, Map& out) {
    out.clear();
    const Object* o = v.as_object();
    if (!o) return detail::fail(detail::invalid_type_of(v, "a map"));
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    for (const auto& [k, e] : *o) {
      T& slot = out[k];
      TEV_TRY(Codec<T>::read(e, slot));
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
  // For three elements this gives "a tuple of size 3", used both as the expected type and in
  // length errors.
  static std::string what() { return "a tuple of size " + std::to_string(N); }

  static Status read(TextReader& r, Tuple& out) {
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '[') return detail::fail(r.invalid_type(what()));
    TEV_TRY(r.enter());
    r.eat();
    Status body;
    bool first = true;
    std::size_t i = 0;
    // The && fold reads elements in order and stops at the first false, leaving body holding that
    // failure. With the text [1,2] for three elements, next_element reports the end once i has
    // reached 2, giving invalid_length(2, ...).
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
    // leave runs on every path after a successful enter, and close_seq then receives body's
    // outcome.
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
    // This is checked only after all N elements have been read. A longer array, say four values
    // for three elements, fails with invalid_length(4, ...).
    if (a->size() > N) return detail::fail(Error::invalid_length(a->size(), "fewer elements in array"));
    return {};
  }
  static void write(Writer& w, const Tuple& t) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, t);
    w.end_array();
  }
};

}  // namespace tev::json
