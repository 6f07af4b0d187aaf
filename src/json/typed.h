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
// Writing leaves out a none optional; `json::null_when_none` writes null instead, and
// `json::omit_empty` leaves out an empty container (read as defaulted).
// `member(key, &T::field, json::via<C>)` reads and writes the field through the codec C rather
// than its type's own (a type another component describes, read or written here in a form of
// its own); for a std::optional field, C is the codec of the value inside. Options combine.
// Records are read from an object or from an array of the member values in declaration order.
// Keys a record does not declare are skipped, unless its codec sets
// `static constexpr bool deny_unknown_fields = true;`, which refuses them ("unknown field").
//
// Field types with codecs: bool, the integer types, double, std::string, Value,
// std::optional<T>, std::vector<T>, std::unique_ptr<T>, std::map<std::string, T> ("a map"),
// std::tuple<T...> ("a tuple of size N"), described records, enums and unions, and
// `Converted<...>` types (a type read through another one, e.g. an id from a string).
//
// Entry points: from_text<T>(text), read_text(text, out), from_value<T>(value), to_text(v),
// to_value(v).
//
// A hand-written codec has `static Status read(TextReader&, T&)`, `static Status read(const
// Value&, T&)` and `static void write(Writer&, const T&)` (only those that are used). It reads
// through other codecs or the TextReader; an error it makes itself is passed through `r.fix`,
// which places it where reading stands (just after the value read), as the built-in codecs do.

#include <string>
#include <string_view>

#include "json/codec_protocol.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/standard_codecs.h"
#include "json/value.h"
#include "json/variant.h"
#include "json/writer.h"
#include "support/try.h"

namespace tev::json {

// Reads one complete JSON text as a T; only whitespace may follow the value.
template <class T>
Result<T> from_text(std::string_view text);
// The same into `out`, for a type whose starting state is its own to make; the read leaves
// every member the text gives, and fails where a required one is missing.
template <class T>
Status read_text(std::string_view text, T& out);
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
Result<T> from_text(std::string_view text) {
  T out{};
  TEV_TRY(read_text(text, out));
  return out;
}

template <class T>
Status read_text(std::string_view text, T& out) {
  TextReader r(text);
  Status st = Codec<T>::read(r, out);
  if (st) st = r.end();
  if (!st) return std::unexpected(r.locate(std::move(st.error())));
  return st;
}

template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  TEV_TRY(Codec<T>::read(value, out));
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
