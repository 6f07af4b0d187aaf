/*
 * Checks the policy expression in a boolean context, expands it against the graph and the policy's
 * namespace, then evaluates the expanded tree with three-valued or boolean logic as the graph
 * selects. The first error met is returned.
 */
#include "reference/plain_evaluation.h"

#include <utility>

#include "policy/evaluate.h"
#include "reference/expansion.h"
#include "support/try.h"

namespace tev::policy {

std::expected<EvaluationResult, EngineError> evaluate_policy_plain(const graph::Graph& graph,
                                                                   const Policy& policy) {
  const bool three_valued = graph.use_three_valued_logic();
  if (auto checked = check_boolean_context(policy.expression, true); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto expanded = expand_expression(policy.expression, ExpandContext(graph, policy.namespace_));
  TEV_TRY(expanded);
  if (three_valued) {
    auto outcome = evaluate_three_valued(*expanded, policy, graph);
    TEV_TRY(outcome);
    return evaluation_result(*outcome, policy);
  }
  auto outcome = evaluate_boolean(*expanded, policy, graph);
  TEV_TRY(outcome);
  // The boolean outcome is mapped onto True or False, so both modes build the same result type.
  return evaluation_result(*outcome ? TruthValue::True : TruthValue::False, policy);
}

}  // namespace tev::policy
