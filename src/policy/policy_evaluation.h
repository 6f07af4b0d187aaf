#pragma once
// Policy evaluation: the road of one `graph.evaluate_policy(policy_json)`. The policy is read
// from JSON, an aggregation standing where a truth value is expected is refused, the
// expression is expanded against the graph and evaluated with the logic the graph's mode
// selects, and the outcome becomes a result with zero or one violation. The graph is only
// read; the policy is not added to it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "language/expression.h"
#include "language/policy.h"
#include "policy/engine_error.h"
#include "policy/evaluate.h"

namespace tev::policy {

enum class Severity : std::uint8_t { Error, Warning, Info };

// "Error", "Warning", "Info".
std::string_view to_string(Severity severity);

struct Violation {
  std::string name;  // the policy's name
  std::string message;
  Severity severity = Severity::Error;

  Violation(std::string name, std::string message, Severity severity)
      : name(std::move(name)), message(std::move(message)), severity(severity) {}
  friend bool operator==(const Violation&, const Violation&) = default;
};

struct EvaluationResult {
  bool is_satisfied = false;                  // false for false and for Null
  std::optional<bool> is_satisfied_tristate;  // nothing when the outcome was Null
  std::vector<Violation> violations;          // empty when satisfied, else exactly one
};

// Why evaluate_policy failed; message() carries the step's prefix.
struct PolicyEvaluationError {
  enum class Kind {
    InvalidPolicyJson,  // "Invalid Policy JSON: {detail}"
    Evaluation,         // "Policy evaluation error: {detail}"
  };
  Kind kind;
  std::string detail;

  std::string message() const;
};

// Refuses an Aggregation or AggregationComprehension in boolean position: `expression`
// itself when `boolean_position`, the operands of AND/OR/NOT, a quantifier's condition and a
// group-by's filter and condition. Casts and member accesses are not looked into.
std::expected<void, EngineError> check_boolean_context(const Expression& expression,
                                                       bool boolean_position);

// The outcome as a result: a violation "Policy '{name}' was violated" for false, "Policy
// '{name}' evaluation is UNKNOWN (NULL)" for Null; severity Info for a Permission, else Error.
EvaluationResult evaluation_result(TruthValue outcome, const Policy& policy);

// What follows reading a policy: check it, expand it, evaluate it in the graph's mode. Runs
// the prepared evaluator (prepared.h), which builds no expanded tree.
std::expected<EvaluationResult, EngineError> evaluate_policy(const graph::Graph& graph,
                                                             const Policy& policy);

// The whole road from policy JSON. The entry point of Graph.evaluate_policy.
std::expected<EvaluationResult, PolicyEvaluationError> evaluate_policy(
    const graph::Graph& graph, std::string_view policy_json);

}  // namespace tev::policy
