#pragma once
// The one-line DSL text of a policy or metric expression that CALM documents carry under
// "tev:expression", written so that the grammar's expression rule reads it back.
//
// Unlike the display text (Expression::to_string) operators are lower-case words ("and", "=",
// "startswith", "count", " over last "); only a comprehension's " WHERE " stays upper case.
// Every Binary is parenthesised, quantifier conditions get a pair of their own, literals are
// compact JSON; the texts of time literals, units, casts, windows and interval bounds are
// quoted with the grammar's escapes (\" \\ \n \r \t), so that they read back unchanged.

#include <string>

#include "policy/expression.h"

namespace tev::calm {

// Pure and total. Walks the tree with an explicit stack, so chains of any depth are safe.
std::string expression_to_dsl(const policy::Expression& expression);

}  // namespace tev::calm
