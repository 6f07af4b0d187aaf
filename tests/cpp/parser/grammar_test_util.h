// Compact text forms of parse outcomes for the grammar's table tests.
//
// A node prints as rule[text] when it has no children and as rule(child child ...)
// otherwise. The single-child chains of the expression levels (expression down to
// primary_expr) are collapsed into the node that carries information, so «a» entered at
// `expression` prints as identifier[a]; a level whose only child is the same rule (the forms
// with "not" and with a prefix minus) and a primary_expr holding a parenthesised expression
// are kept. A failure prints as "L:C message".
#pragma once

#include <string>
#include <string_view>

#include "parser/grammar.h"

namespace tev::parser::testing {

std::string compact(ParseNode node, bool collapse = true);

// Parses `text` entering at `rule`: the compact tree of the root on success (followed by
// " | rest" when the match stopped before the end of the text), else "L:C message".
std::string outcome(Rule rule, std::string_view text, bool collapse = true);

}  // namespace tev::parser::testing
