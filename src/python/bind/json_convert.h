#pragma once
// Python values to and from the generic JSON value. Two sets of rules into JSON: attribute
// values of the model elements (set_attribute / set_field) accept any sequence or mapping,
// while `python_value_to_json`, the literal conversion of policy expressions, accepts only the
// plain built-in shapes. Every conversion, back to Python too, walks nesting with a stack of
// its own rather than the C stack, yet counts one level of the interpreter's recursion limit
// per nested value, as a recursive walk would: nesting deeper than the limit the caller has
// set raises RecursionError, and no limit, however high, can exhaust the C stack. Both
// directions into JSON fail (never crash) when a container is changed by Python code that
// runs while it is being converted.

#include <Python.h>

#include <cstdint>
#include <expected>

#include "json/value.h"
#include "python/bind/error.h"

namespace tev::bind {

// What a value costs, counted while it is converted so that a small Python object standing for
// an enormous value (a list that holds the one before it twice, made in a loop; one long
// string listed a thousand times) is refused before it is built: every use of a shared part
// counts again, as the JSON value holds each use apart. Each conversion counts by the measure
// below and keeps a bound on it: the count starts at `start`, and the moment it passes
// `limit` the conversion stops and returns `refuse(count)`. That count is a lower bound of the
// whole value's size: what was counted so far, plus, for a container just opened, the least its
// items can add (so a list of a hundred million small items is refused before its first item).
//
// The part of a value converted before its count passes `built_at_once` is built as it is
// counted; past it the conversion drops what it built and only counts on, and builds the value
// again from the start once its whole count is known to stay within the limit. So a refusal
// holds no more than that much, whatever the limit, while a value within it (nearly every
// value) is walked once. Only values counted past it are walked again, and the Python methods
// they call (__index__, __float__, a Sequence's __getitem__, a Mapping's items()) called again.
struct SizeBound {
  std::uint64_t start;
  std::uint64_t limit;
  std::uint64_t built_at_once;
  std::unexpected<Error> (*refuse)(std::uint64_t size);
};

// Both conversions measure a value as json/value_size.h does (json::value_size of what they
// build): json::kValueWeight for each value, plus two for each level it is nested below the
// value's root, plus the UTF-8 bytes of its strings and keys. With the counts of every writer
// that writes such a value, this makes the bound of an attribute value below: the weight covers
// what a writer puts on a value's line besides its texts and the indentation counted (the
// indentation of the place the value is written at, quotes, punctuation, a number's digits, the
// closing line of a container), and escaping writes a text byte in at most six. So an accepted
// value holds at most about a million values and 64 MiB of text, about 150 MB in memory, and
// every writer writes it within its limits: its compact JSON and its CALM export (indented by
// two spaces, refused past 1 GiB) take at most about twice its size, or six times its text when
// that is all control characters; the proto projection writes only keys. Counting the depth is
// what bounds the indentation: without it, a million values nested a thousand levels deep would
// be gigabytes of indentation. A literal is measured alike, being a value every walk of its
// expression goes through (Expression::own_size): the measure counted is the literal's size.
//
// The largest attribute or field value by that measure that set_attribute and set_field store.
inline constexpr std::uint64_t kMaxAttributeSize = std::uint64_t{1} << 26;
// Values up to this count (a quarter of a million values) are walked once.
inline constexpr std::uint64_t kBuiltAtOnce = std::uint64_t{1} << 24;

// A new Python object for `value`: None, bool, int, float, str, list, dict (keys inserted in
// ascending order); nullptr with an exception set on failure.
PyObject* json_to_python(const json::Value& value);

// Attribute and field values: None, bool, int within the unsigned or signed 64-bit range,
// list/tuple, dict with str keys, str, finite float, set/frozenset, any other registered
// Sequence or Mapping.
Result<json::Value> attribute_value_from_python(PyObject* value, const SizeBound& bound);

// The literal conversion: None, bool, 64-bit integers (also through __index__), finite
// doubles (also through __float__), str, list, tuple, dict with str keys. Its count is the size
// of the literal the value makes (the root's weight the literal's node), so with the expression
// bound a value is refused exactly when its literal would be too large. (A mapping whose keys
// are distinct objects of the same text, possible only with a str subclass of its own equality,
// counts each of them, while the JSON object keeps one.) Any other value is refused with
// ValueError "Cannot convert Python value to JSON: {repr}", its repr bounded (bounded_repr.h).
Result<json::Value> python_value_to_json(PyObject* value, const SizeBound& bound);

}  // namespace tev::bind
