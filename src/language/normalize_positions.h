#pragma once
// Where an operand stands decides what normalising may do to it (shared by the normalisation
// files only).
//
// In a boolean position (the root, a quantifier's condition, a group-by's filter and condition,
// a comprehension's predicate) the value is a truth value, and every rewrite holds there. In a
// value position (an operand of any operator but AND, OR and NOT, a cast's operand, a group-by
// key, a comprehension's projection) evaluation reads only literals, member accesses and
// aggregations, and folds AND, OR and comparisons over literals but never a NOT: anything else
// there is unknown (an error in two-valued logic), so a rule that removes a node or drops an
// operand would give the normal form a value the expression has not. There operands are only
// put in order. A simple aggregation's filter drops the items it fails on without a word, so
// any rewrite that drops, moves or brings an error inside it changes the result: it is kept
// as written.

#include <cstdint>

#include "language/expression.h"

namespace tev::policy::normalizing {

enum class Position : std::uint8_t {
  Boolean,    // every rule
  Value,      // operands ordered and chains grouped, nothing removed
  AsWritten,  // copied untouched
};

// The position of `child`, a direct child of `parent`, when `parent` stands in `at`. (AND, OR
// and NOT pass their own position on; the collections of quantifiers, group-bys and
// aggregations are normalised as they always were.)
Position child_position(const Expression& parent, Position at, const Expression* child);

// Structural equality that also tells apart what evaluation tells apart: a double's JSON text
// (-0.0 and 0.0 are two groups) and a quantity's decimal text (1.0 kg and 1.00 kg are two
// texts to a two-valued ==). Two operands are merged only when this holds; it holds exactly
// when their canonical keys are equal, and implies equal whole hashes.
bool same_as_written(const Expression& a, const Expression& b);

}  // namespace tev::policy::normalizing
