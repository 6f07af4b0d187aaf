#pragma once
// Comparing quantities across units through the process-wide unit registry. The orderings
// convert the right operand into the left one's unit; equality converts each side into the
// other's unit, so that it does not depend on which operand stands first.

#include <expected>
#include <optional>
#include <utility>

#include "graph/graph.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "policy/quantity.h"
#include "support/decimal.h"

namespace tev::policy {

// Strict ordering of two operands read as quantities; the right one is converted into the
// left one's unit.
std::expected<bool, EngineError> compare_quantities(BinaryOp op, const Expression& left,
                                                    const Expression& right,
                                                    const graph::Graph& graph);

// Two readings as comparable decimals (the right converted into the left's unit), or nothing
// when they cannot be compared. Fails only on a poisoned registry lock.
std::expected<std::optional<std::pair<support::Decimal, support::Decimal>>, EngineError>
convert_quantity(const std::optional<Quantity>& left, const std::optional<Quantity>& right);

// Whether two readings are equal, for the three-valued == and !=; nothing when they cannot be
// compared, under the same rules as convert_quantity. Two units apart, the two are equal when
// each converted into the other's unit equals it; a conversion that fails either way leaves
// them not comparable. Fails only on a poisoned registry lock.
//
// Why both directions: a conversion rounds at scale 28, so converting only the right side lets
// the order decide (1e-28 g rounds to 0 kg, but 0 kg is exactly 0 g). Asking both directions is
// symmetric by construction and keeps every answer on which the two orders already agreed. When
// both conversions succeed and disagree, one of them rounded away a difference below its last
// digit, so the two are not equal. That is also what "not comparable" would give here: two
// quantities with different unit symbols are unequal as JSON values. != stays the exact
// complement of == whenever this gives an answer.
std::expected<std::optional<bool>, EngineError> equal_quantities(
    const std::optional<Quantity>& left, const std::optional<Quantity>& right);

}  // namespace tev::policy
