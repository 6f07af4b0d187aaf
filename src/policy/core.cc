/*
 * Drives a policy to its verdict. The expression is first checked for aggregations standing where
 * a truth value is needed, then evaluated, and the truth value becomes an EvaluationResult with at
 * most one violation. The plain path expands the expression and picks the strict or three-valued
 * evaluator by the graph's mode. The other path passes the checked policy to evaluate_prepared.
 * The JSON entry point parses the policy first and tags either failure with a kind that picks the
 * message prefix.
 */
#include "policy/core.h"

#include <utility>

#include "policy/prepared.h"
#include "policy/quantifier.h"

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
  // Reached only for a value outside the three enumerators; such a value reads as Error.
  return "Error";
}

std::string PolicyEvaluationError::message() const {
  return (kind == Kind::InvalidPolicyJson ? "Invalid Policy JSON: " : "Policy evaluation error: ") +
         detail;
}

std::expected<void, EngineError> check_boolean_context(const Expression& expression,
                                                       bool boolean_position) {
  // Each entry pairs a node with whether its parent needs a truth value there. Only aggregations
  // are rejected, and only in such a position. Kinds not matched below are not descended into.
  std::vector<std::pair<const E*, bool>> stack{{&expression, boolean_position}};
  // Pushed in reverse so that children are checked in field order.
  auto push = [&](std::initializer_list<std::pair<const E*, bool>> kids) {
    for (auto it = std::rbegin(kids); it != std::rend(kids); ++it) {
      if (it->first != nullptr) stack.push_back(*it);
    }
  };
  while (!stack.empty()) {
    auto [e, boolean] = stack.back();
    stack.pop_back();
    if (e->get_if<E::Aggregation>() != nullptr ||
        e->get_if<E::AggregationComprehension>() != nullptr) {
      // Example: COUNT(x) AND y fails, because AND makes both operands truth positions, while
      // COUNT(x) > 0 passes, because a comparison's operands are value positions.
      if (boolean) return std::unexpected(engine_error(EngineErrorKind::AggregationInBoolean));
    } else if (const auto* b = e->get_if<E::Binary>()) {
      const bool logical = b->op == BinaryOp::And || b->op == BinaryOp::Or;
      push({{b->left.get(), logical}, {b->right.get(), logical}});
    } else if (const auto* u = e->get_if<E::Unary>()) {
      push({{u->operand.get(), u->op == UnaryOp::Not}});
    } else if (const auto* q = e->get_if<E::Quantifier>()) {
      // The collection is a value position and the condition a truth position; group_by's filter
      // and condition are likewise truth positions and its key a value.
      push({{q->collection.get(), false}, {q->condition.get(), true}});
    } else if (const auto* g = e->get_if<E::GroupBy>()) {
      push({{g->collection.get(), false},
            {g->filter ? g->filter->get() : nullptr, true},
            {g->key.get(), false},
            {g->condition.get(), true}});
    }
  }
  return {};
}

EvaluationResult evaluation_result(TruthValue outcome, const Policy& policy) {
  EvaluationResult result;
  if (outcome == TruthValue::True) {
    result.is_satisfied = true;
    result.is_satisfied_tristate = true;
    return result;
  }
  // A failed or undecided permission is reported at Info; every other modality is reported at
  // Error.
  const Severity severity =
      policy.modality == Modality::Permission ? Severity::Info : Severity::Error;
  // Only a definite False sets the tristate field to false; for Null it keeps the value the result
  // was built with, and the violation text says UNKNOWN.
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

std::expected<EvaluationResult, EngineError> evaluate_policy_plain(const graph::Graph& graph,
                                                                   const Policy& policy) {
  const bool three_valued = graph.use_three_valued_logic();
  if (auto checked = check_boolean_context(policy.expression, true); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Expansion has to come first, because both evaluators fail on variables, quantifiers, group_by
  // nodes and aggregations that are still unexpanded.
  auto expanded = expand_expression(policy.expression, ExpandContext(graph, policy.namespace_));
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  if (three_valued) {
    auto outcome = evaluate_three_valued(*expanded, policy, graph);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return evaluation_result(*outcome, policy);
  }
  auto outcome = evaluate_boolean(*expanded, policy, graph);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Strict evaluation gives only true or false, so this path never reports UNKNOWN.
  return evaluation_result(*outcome ? TruthValue::True : TruthValue::False, policy);
}

std::expected<EvaluationResult, EngineError> evaluate_policy(const graph::Graph& graph,
                                                             const Policy& policy) {
  if (auto checked = check_boolean_context(policy.expression, true); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The expression is not expanded here; evaluate_prepared takes the whole policy along with the
  // graph.
  auto outcome = evaluate_prepared(policy, graph);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return evaluation_result(*outcome, policy);
}

std::expected<EvaluationResult, PolicyEvaluationError> evaluate_policy(
    const graph::Graph& graph, std::string_view policy_json) {
  using Kind = PolicyEvaluationError::Kind;
  auto policy = Policy::from_json(policy_json);
  // Parse and evaluation failures keep their own messages and are only tagged with the kind that
  // picks the prefix message() adds.
  if (!policy)
    return std::unexpected(
        PolicyEvaluationError{Kind::InvalidPolicyJson, policy.error().message()});
  auto result = evaluate_policy(graph, *policy);
  if (!result)
    return std::unexpected(PolicyEvaluationError{Kind::Evaluation, result.error().message()});
  return std::move(*result);
}

}  // namespace tev::policy
