#pragma once
// Ordering quantities across units: the right operand converted into the left one's unit
// through the process-wide unit registry.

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

}  // namespace tev::policy
