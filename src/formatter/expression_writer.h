#pragma once
// Expressions in the grammar's own syntax: operator words ("and", "=", "forall"), only the
// parentheses that precedence needs, literals as the parser reads them back. A tree that no
// source text produces (built from JSON or by expansion) has no grammar form; such a node is
// written as its display text, the most faithful line there is.

#include <string>

#include "language/expression.h"

namespace tev::formatter {

// Appends the source text of `expression` to `out`. Deep trees are written without recursion.
void write_expression_source(std::string& out, const policy::Expression& expression);

}  // namespace tev::formatter
