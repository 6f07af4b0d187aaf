#pragma once
// Policy evaluation by the plain road: the whole expression expanded against the graph into one
// tree, then evaluated with the logic the graph's mode selects. The reference the product's
// prepared evaluator (policy/prepared.h) is held to, results and errors alike.

#include <expected>

#include "graph/graph.h"
#include "language/policy.h"
#include "policy/engine_error.h"
#include "policy/policy_evaluation.h"

namespace tev::policy {

// What evaluate_policy(graph, policy) gives, by the plain road.
std::expected<EvaluationResult, EngineError> evaluate_policy_plain(const graph::Graph& graph,
                                                                   const Policy& policy);

}  // namespace tev::policy
