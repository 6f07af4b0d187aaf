#pragma once
// Evaluation of an expanded expression: the strict two-valued evaluator, which fails on
// anything it cannot decide, and the three-valued one, which turns most undecidable
// comparisons into Null. Both read the graph only; unit conversions take the unit registry's
// read lock for their own duration.
//
// AND, OR and NOT chains (an expanded quantifier over n elements is a left-nested chain of n
// links) are walked with an explicit stack. Both operands of AND and OR are always evaluated,
// left first; the first error stops evaluation.

#include <expected>
#include <string_view>

#include "graph/graph.h"
#include "language/expression.h"
#include "language/policy.h"
#include "policy/engine_error.h"

namespace tev::policy {

enum class TruthValue { True, False, Null };

// Only the policy's namespace is used (where MATCHES looks for patterns first).
std::expected<bool, EngineError> evaluate_boolean(const Expression& expression,
                                                  const Policy& policy, const graph::Graph& graph);
std::expected<TruthValue, EngineError> evaluate_three_valued(const Expression& expression,
                                                             const Policy& policy,
                                                             const graph::Graph& graph);

// The verdict of the evaluator the graph's mode selects, with pattern tests looking in
// `policy_namespace` first: strict evaluation's boolean, or whether three-valued evaluation
// gives True (Null does not count). Expansion asks it of the bodies that did not fold.
std::expected<bool, EngineError> evaluates_true(const Expression& expression,
                                                std::string_view policy_namespace,
                                                const graph::Graph& graph);

}  // namespace tev::policy
