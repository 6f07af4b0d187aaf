#pragma once
// The one-line DSL text of a policy or metric expression that CALM documents carry under
// "tev:expression", written so that the grammar's expression rule reads it back.
//
// Unlike the display text (Expression::to_string) operators are lower-case words ("and", "=",
// "startswith", "count", " over last "); only a comprehension's " WHERE " stays upper case.
// Every Binary is parenthesised, except that a left operand on its parent's chain level (and;
// or; + and -; * and /) shares the parent's pair, so a chain nests one level however long it
// is; a unary operand of a binary or cast, a cast under a cast and a "not" under a minus get a
// pair of their own; quantifier conditions get a pair of their own. Literals are compact JSON,
// but numbers are plain decimals that the grammar's number reader turns back into the same
// double, and a string shaped like a time literal is written as a multi-line string. The texts
// of time literals, units, casts, windows and interval bounds are quoted with the grammar's
// escapes (\" \\ \n \r \t), so that they read back unchanged.

#include <string>

#include "json/value.h"
#include "language/expression.h"

namespace tev::calm {

// Pure and total. Walks the tree with an explicit stack, so chains of any depth are safe.
std::string expression_to_dsl(const policy::Expression& expression);

// The same text, and whether every node it writes is of the shapes the grammar itself produces
// (plain_node, read_back.h), so that the text reads back without a parse: one walk for both.
struct CheckedText {
  std::string text;
  bool plain = true;
};
CheckedText expression_to_dsl_checked(const policy::Expression& expression);

// The text of a number literal: as the grammar's `number` reads it back, with no exponent (the
// grammar has none). Beyond what the decimal type holds (1e-300, 1e30) no such text exists,
// and the shortest digits are written all the same.
std::string number_text(const json::Value& number);

}  // namespace tev::calm
