#pragma once
// Whether the text export writes for an expression comes back as that expression when import
// reads it with the grammar's expression rule. Export reads back every policy and metric text
// it writes, so that no document holds a text that import silently reads as something else
// ("note" as "not e", a literal null as the name null, 1e-300 as 0.0); only a tree whose every
// node is of the grammar's own shapes (plain_node) is spared the parse, its text reading back
// by the writer's design.
//
// Some differences are the text form itself and count as the same:
//  - numbers of the same value: the rule reads every number as a double, so 5 comes back as
//    5.0, while 2^63 + 1 (an integer no double holds) does not come back;
//  - a Negate over a number and the negative number: "-5" reads as Negate(5), and a negative
//    literal, or any run of negations over a number, is compared by its value; likewise a
//    quantity, compared by its value and unit, since expansion folds the two alike;
//  - a dotted Variable "a.b" and the MemberAccess a.b that its text spells;
//  - a TimeLiteral and the string literal of its text, since a quoted text is a time literal
//    exactly when it has the time shape.
// Any other difference (other names, another structure, another number) does not.

#include <string_view>

#include "language/expression.h"
#include "language/traversal.h"

namespace tev::calm {

// Equality of the two trees up to the differences above. Walks both trees with an explicit
// stack and stops at the first difference.
bool same_after_read_back(const policy::Expression& written, const policy::Expression& read);

// Whether `text`, the CALM text of `expression`, is safe to write: the expression rule either
// refuses it (import then fails loudly) or reads it as the same expression. Parses the text.
bool reads_back(const policy::Expression& expression, std::string_view text);

// Reading a text back costs a parse, several times what writing it costs, while most trees are
// of the shapes the grammar itself produces, whose texts read back by the writer's design. A
// node, where it sits, is of those shapes when it holds names that the grammar reads as those
// names wherever the writer puts them (ASCII, and where an operand stands none beginning with
// "not", "true" or "false"), collection words where only those are read, no null, array or
// object literal, no negative number or quantity, only numbers whose text the number reader
// turns back into them, and none of the forms that read back as others (an aggregation's
// filter, a comprehension's target unit).
bool plain_node(const policy::Expression& node, policy::Place at);

// Every node plain: then reads_back holds without a parse. The read-back tests and the calm
// fuzz target hold the one to the other.
bool plainly_reads_back(const policy::Expression& expression);

}  // namespace tev::calm
