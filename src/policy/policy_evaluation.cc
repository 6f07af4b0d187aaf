/*
 * Turns a policy into a satisfaction result. The JSON overload parses the policy and hands it to
 * the Policy overload. That overload refuses any aggregation standing in boolean position, runs
 * the prepared evaluator, and passes the truth value to evaluation_result, which builds a result
 * with at most one violation. Parse and evaluation failures are wrapped with a Kind, and message()
 * later prefixes the detail by that kind.
 */
#include "policy/policy_evaluation.h"

#include <utility>

#include "language/traversal.h"
#include "policy/prepared.h"
#include "support/try.h"

namespace tev::policy {

namespace {
using E = Expression;
}  // namespace

std::string_view to_string(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "Error";
    case Severity::Warning:
      return "Warning";
    case Severity::Info:
      return "Info";
  }
  // Reached only if `severity` holds a value outside the three enumerators; it then reads as
  // "Error".
  return "Error";
}

std::string PolicyEvaluationError::message() const {
  return (kind == Kind::InvalidPolicyJson ? "Invalid Policy JSON: " : "Policy evaluation error: ") +
         detail;
}

namespace {

// Whether the child in `at` stands where a truth value is expected.
bool boolean_place(Place at) {
  switch (at.parent->kind()) {
    case E::Kind::Binary: {
      const BinaryOp op = at.parent->get_if<E::Binary>()->op;
      return op == BinaryOp::And || op == BinaryOp::Or;
    }
    case E::Kind::Unary:
      return at.parent->get_if<E::Unary>()->op == UnaryOp::Not;
    default:  // quantifier and group-by: the filter and the condition
      return at.field == ChildField::Filter || at.field == ChildField::Condition;
  }
}

}  // namespace

std::expected<void, EngineError> check_boolean_context(const Expression& expression,
                                                       bool boolean_position) {
  bool found = false;
  walk(expression, [&](const E& e, Place at) {
    switch (e.kind()) {
      case E::Kind::Aggregation:
      case E::Kind::AggregationComprehension:
        // The root has no parent, so the caller decides whether it counts as boolean. Otherwise
        // the parent decides: SUM under NOT is found, while SUM as an operand of a comparison is
        // skipped.
        found = at.parent == nullptr ? boolean_position : boolean_place(at);
        // Stop ends the walk at the first hit. Skip leaves the aggregation's own filter and parts
        // unvisited, so nothing inside an aggregation is checked.
        return found ? Visit::Stop : Visit::Skip;
      case E::Kind::Binary:
      case E::Kind::Unary:
      case E::Kind::Quantifier:
      case E::Kind::GroupBy:
        // Only these kinds have boolean places, so only their children are descended into.
        return Visit::Children;
      default:  // nothing below a cast or a leaf is looked at
        return Visit::Skip;
    }
  });
  if (found) return std::unexpected(engine_error(EngineErrorKind::AggregationInBoolean));
  return {};
}

EvaluationResult evaluation_result(TruthValue outcome, const Policy& policy) {
  EvaluationResult result;
  if (outcome == TruthValue::True) {
    result.is_satisfied = true;
    result.is_satisfied_tristate = true;
    return result;
  }
  // A failed or unknown Permission is reported at Info; every other modality is reported at Error.
  const Severity severity =
      policy.modality == Modality::Permission ? Severity::Info : Severity::Error;
  if (outcome == TruthValue::False) {
    result.is_satisfied_tristate = false;
    result.violations.emplace_back(policy.name, "Policy '" + policy.name + "' was violated",
                                   severity);
  } else {
    result.violations.emplace_back(
        policy.name, "Policy '" + policy.name + "' evaluation is UNKNOWN (NULL)", severity);
  }
  return result;
}

std::expected<EvaluationResult, EngineError> evaluate_policy(const graph::Graph& graph,
                                                             const Policy& policy) {
  // The check runs before evaluation, so an aggregation in boolean position is reported as
  // AggregationInBoolean and not as whatever evaluating it would give.
  if (auto checked = check_boolean_context(policy.expression, true); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto outcome = evaluate_prepared(policy, graph);
  TEV_TRY(outcome);
  return evaluation_result(*outcome, policy);
}

std::expected<EvaluationResult, PolicyEvaluationError> evaluate_policy(
    const graph::Graph& graph, std::string_view policy_json) {
  using Kind = PolicyEvaluationError::Kind;
  auto policy = Policy::from_json(policy_json);
  if (!policy)
    return std::unexpected(
        PolicyEvaluationError{Kind::InvalidPolicyJson, policy.error().message()});
  auto result = evaluate_policy(graph, *policy);
  // Engine errors become the Evaluation kind and keep only their message text.
  if (!result)
    return std::unexpected(PolicyEvaluationError{Kind::Evaluation, result.error().message()});
  return std::move(*result);
}

}  // namespace tev::policy
