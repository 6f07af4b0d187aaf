#pragma once
// Policy evaluation without the trees the plain road builds. The plain road (expand, then evaluate)
// substitutes every item into a copy of the body, builds the whole expanded tree and only then
// evaluates it. Here a policy's expression is prepared once: variables become slots read from item
// views, constant comparisons are folded, and each quantifier runs its prepared body per item into
// a running Kleene AND/OR that keeps two error slots, the first expansion error and the first
// evaluation error. Since the plain road reports any expansion error before any evaluation error,
// and both in the order it meets them, the two slots give the same outcome without the chain.
// EXISTS UNIQUE holds a judged body's error back the same way, and a filtered group-by a key's
// error while the later items are filtered, so each keeps its single pass.
//
// A test folding cannot decide (quantities, times, MATCHES, HAS_ROLE), a cast, what expansion
// leaves as it is (quantity, time and interval literals, names no scope binds), and a test or cast
// over FORALL or EXISTS (the chain of its bodies) are built as the small tree expansion would
// leave, from the prepared operands, and evaluated by the evaluator of the graph's mode. Past the
// depth limit, tests, negations and casts are rebuilt and folded on a stack of their own. Nothing
// is substituted into a copy of the tree: the plain road is only the reference (a test-support
// library, tests/cpp/reference), and every outcome, results and errors alike, is its.
//
// The parts, in prepared/: the node tree (node.h), preparation (preparation.h), what a node comes
// to (outcome.h) and the runner (runner.h) with one file per node family.

#include <expected>
#include <optional>

#include "graph/graph.h"
#include "language/policy.h"
#include "policy/engine_error.h"
#include "policy/evaluate.h"

namespace tev::policy {

// The outcome of expanding and evaluating `policy.expression` in the graph's mode (strict outcomes
// are True or False): what expanding it over the graph and then evaluate_boolean or
// evaluate_three_valued would give.
std::expected<TruthValue, EngineError> evaluate_prepared(const Policy& policy,
                                                         const graph::Graph& graph);

}  // namespace tev::policy
