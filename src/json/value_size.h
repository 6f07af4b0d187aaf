#pragma once
// The measure of a JSON value that bounds what the system takes in as data: a literal in a
// policy expression, an attribute or field value of a model element. Each value (null, boolean,
// number, string, array, object, and every item and member inside) counts `kValueWeight`, plus
// `kLevelWeight` for each level it is nested below the root, plus the UTF-8 bytes of a string's
// text and of a member's key.
//
// The weight stands for what a value costs besides its texts: a node of every walk of it, and
// in any text written of it the punctuation, quotes and a number's digits on its line. The
// level weight is the indentation of two spaces an indented writer gives each level, so a
// value nested deep cannot make a text run away. Counting every value at a weight is what
// makes a measure a bound on the number of values: by the bytes of a compact text alone, `0`,
// `{}` or `""` would take two or three, and a bound of 64 MiB would let in thirty million
// values where it means about a million. An escape writes a text byte in at most six, so a
// text written of a value takes at most six times its measure.

#include <cstdint>

#include "json/value.h"

namespace tev::json {

inline constexpr std::uint64_t kValueWeight = 64;
inline constexpr std::uint64_t kLevelWeight = 2;

// The measure of `value`, its root at level 0. The count stops at the first value that takes
// it past `limit` and returns what it counted there (above `limit`, at most the whole measure),
// so measuring a large value against a small limit costs about the limit's worth of steps.
// Walked with a stack of its own: any depth is safe.
std::uint64_t value_size(const Value& value, std::uint64_t limit = UINT64_MAX);

}  // namespace tev::json
