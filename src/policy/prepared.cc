/*
 * Prepares the policy's expression into a node tree once, then runs its root with a runner sized
 * to the tree's slot count.
 */
#include "policy/prepared.h"

#include "policy/prepared/preparation.h"
#include "policy/prepared/runner.h"

namespace tev::policy {

std::expected<TruthValue, EngineError> evaluate_prepared(const Policy& policy,
                                                         const graph::Graph& graph) {
  const prepared::PreparedTree tree = prepared::prepare(policy.expression);
  return prepared::Runner(policy, graph, tree.slots).run(*tree.root);
}

}  // namespace tev::policy
