/*
 * Decides the truth of an already expanded expression. One post-order walk, run, handles AND, OR,
 * NOT and negation itself and passes every other node to a leaf function. strict_leaf fails on
 * anything that is not plainly true or false, while tv_leaf turns comparisons that cannot resolve,
 * or that meet null, into Null. Leaf values are pushed on a stack, and each logical node replaces
 * its operands' values with the combined one, leaving the root's value on top. The public entry
 * points differ only in which leaf function they pass and how they read that value.
 */
#include "policy/evaluate.h"

#include <string>
#include <vector>

#include "json/writer.h"
#include "policy/folding.h"
#include "language/traversal.h"
#include "policy/role_and_pattern.h"
#include "policy/runtime_value.h"
#include "policy/unit_comparison.h"
#include "support/rfc3339.h"
#include "support/try.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using TV = TruthValue;
using Result = std::expected<TV, EngineError>;

TV truth(bool b) { return b ? TV::True : TV::False; }

// A node whose value combines its operands' (an operand box is empty only in a moved-from
// tree; such a node is left to the leaf rules).
bool is_logical(const E& e) {
  if (const auto* b = e.get_if<E::Binary>()) {
    return (b->op == BinaryOp::And || b->op == BinaryOp::Or) && b->left && b->right;
  }
  if (const auto* u = e.get_if<E::Unary>()) return static_cast<bool>(u->operand);
  return false;
}

bool is_arithmetic(BinaryOp op) {
  return op == BinaryOp::Plus || op == BinaryOp::Minus || op == BinaryOp::Multiply ||
         op == BinaryOp::Divide;
}
bool is_ordering(BinaryOp op) {
  return op == BinaryOp::GreaterThan || op == BinaryOp::LessThan ||
         op == BinaryOp::GreaterThanOrEqual || op == BinaryOp::LessThanOrEqual;
}
bool is_text_test(BinaryOp op) {
  return op == BinaryOp::Contains || op == BinaryOp::StartsWith || op == BinaryOp::EndsWith;
}

// A shared static default expression stands in for an empty box, so a reference can always be
// returned.
const E& operand(const Box& b) {
  static const E kNull;
  return b ? *b : kNull;
}

// ---- strict ------------------------------------------------------------------------------

Result strict_binary(const E::Binary& b, std::string_view ns, const graph::Graph& graph) {
  const E& left = operand(b.left);
  const E& right = operand(b.right);
  const BinaryOp op = b.op;
  // Strict equality compares the two resolved JSON values as they are; unlike the three-valued
  // path, it does not compare quantities by unit.
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    auto l = resolve_runtime_value(left, graph);
    TEV_TRY(l);
    auto r = resolve_runtime_value(right, graph);
    TEV_TRY(r);
    return truth((*l == *r) == (op == BinaryOp::Equal));
  }
  if (is_ordering(op)) {
    auto v = compare_quantities(op, left, right, graph);
    TEV_TRY(v);
    return truth(*v);
  }
  // An arithmetic node standing where a truth value is needed is an error.
  if (is_arithmetic(op)) return engine_failure(K::ArithmeticInBoolean);
  if (op == BinaryOp::HasRole) {
    auto v = evaluate_has_role(left, right, graph);
    TEV_TRY(v);
    return truth(*v);
  }
  // Every remaining operator needs both operands as strings, and a failure on either side is
  // returned before the operator is examined.
  auto l = string_operand(left, graph);
  TEV_TRY(l);
  auto r = string_operand(right, graph);
  TEV_TRY(r);
  if (is_text_test(op)) return truth(*compare_texts(op, *l, *r));
  if (op == BinaryOp::Matches) {
    auto v = evaluate_matches(*l, *r, ns, graph);
    TEV_TRY(v);
    return truth(*v);
  }
  // Before, After, During.
  auto lt = support::UtcTime::parse_rfc3339(*l);
  if (!lt)
    return engine_failure(K::LeftTimestamp, *l, std::string(lt.error().message()));
  auto rt = support::UtcTime::parse_rfc3339(*r);
  if (!rt) {
    return engine_failure(K::RightTimestamp, *r, std::string(rt.error().message()));
  }
  if (op == BinaryOp::During) return engine_failure(K::DuringUnsupported);
  // After means the left instant is strictly later, so equal instants are neither Before nor
  // After.
  return truth(op == BinaryOp::Before ? *lt < *rt : *lt > *rt);
}

Result strict_leaf(const E& e, std::string_view ns, const graph::Graph& graph) {
  switch (e.kind()) {
    // Only a boolean literal has a truth value; any other literal fails, and its JSON text goes
    // into the message.
    case E::Kind::Literal: {
      const json::Value& v = e.get_if<E::Literal>()->value;
      if (v.is_bool()) return truth(v.get_bool());
      return engine_failure(K::ExpectedBooleanLiteral, json::to_string(v));
    }
    case E::Kind::QuantityLiteral:
      return engine_failure(K::QuantityInBoolean);
    case E::Kind::TimeLiteral:
      return engine_failure(K::TimeInBoolean);
    case E::Kind::IntervalLiteral:
      return engine_failure(K::IntervalInBoolean);
    // A variable, group_by, quantifier or aggregation reaching this point means expansion did not
    // replace it.
    case E::Kind::Variable:
      return engine_failure(K::UnexpandedVariable, e.get_if<E::Variable>()->name);
    case E::Kind::GroupBy:
      return engine_failure(K::UnexpandedGroupBy);
    case E::Kind::Binary:
      return strict_binary(*e.get_if<E::Binary>(), ns, graph);
    case E::Kind::Cast: {
      auto v = resolve_runtime_value(e, graph);
      TEV_TRY(v);
      if (v->is_bool()) return truth(v->get_bool());
      return engine_failure(K::CastNotBoolean, json::to_string(*v));
    }
    case E::Kind::Quantifier:
      return engine_failure(K::UnexpandedQuantifier);
    case E::Kind::MemberAccess: {
      auto v = resolve_runtime_value(e, graph);
      TEV_TRY(v);
      if (v->is_bool()) return truth(v->get_bool());
      const auto* m = e.get_if<E::MemberAccess>();
      return engine_failure(K::MemberNotBoolean, m->object, m->member, json_debug(*v));
    }
    case E::Kind::Aggregation:
      return engine_failure(K::UnexpandedAggregation);
    // Every kind not named above reports as an unexpanded comprehension.
    default:
      return engine_failure(K::UnexpandedComprehension);
  }
}

// ---- three-valued ------------------------------------------------------------------------

// Both operands resolved; nothing when either fails.
std::optional<std::pair<json::Value, json::Value>> resolve_both(const E& left, const E& right,
                                                                const graph::Graph& graph) {
  auto l = resolve_runtime_value(left, graph);
  if (!l) return std::nullopt;
  auto r = resolve_runtime_value(right, graph);
  if (!r) return std::nullopt;
  return std::pair{std::move(*l), std::move(*r)};
}

// A value that fails to parse as a quantity reads the same as one that is not a quantity at all.
std::optional<Quantity> reading_or_none(const json::Value& v) {
  auto q = parse_quantity_object(v);
  return q ? *q : std::nullopt;
}

Result tv_binary(const E::Binary& b, std::string_view ns, const graph::Graph& graph) {
  const E& left = operand(b.left);
  const E& right = operand(b.right);
  const BinaryOp op = b.op;
  // Arithmetic and During fail before any operand is resolved, so they stay errors here rather
  // than becoming Null.
  if (is_arithmetic(op)) return engine_failure(K::ArithmeticInBoolean);
  if (op == BinaryOp::During) return engine_failure(K::DuringUnsupported);
  if (op == BinaryOp::HasRole) {
    auto v = evaluate_has_role(left, right, graph);
    TEV_TRY(v);
    return truth(*v);
  }
  auto values = resolve_both(left, right, graph);
  // A resolution failure, or a JSON null, on either side makes the comparison Null rather than an
  // error.
  if (!values || values->first.is_null() || values->second.is_null()) return TV::Null;
  const json::Value& l = values->first;
  const json::Value& r = values->second;
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    const bool want_equal = op == BinaryOp::Equal;
    auto lq = parse_quantity_object(l);
    auto rq = parse_quantity_object(r);
    // When both sides are quantity objects and equal_quantities can decide, its answer stands;
    // otherwise the plain rules below apply.
    if (lq && rq) {
      auto equal = equal_quantities(*lq, *rq);
      TEV_TRY(equal);
      if (*equal) return truth(**equal == want_equal);
    }
    // Once the quantity path has not decided, a numeric value on either side gives Null; only
    // non-numeric values are compared as plain JSON.
    if (l.is_number() || r.is_number()) return TV::Null;
    return truth((l == r) == want_equal);
  }
  if (is_ordering(op)) {
    // Each side is read as a quantity where it parses as one; when convert_quantity yields no
    // pair, the ordering is Null.
    auto pair = convert_quantity(reading_or_none(l), reading_or_none(r));
    TEV_TRY(pair);
    if (!*pair) return TV::Null;
    return truth(*compare_numbers(op, (*pair)->first, (*pair)->second));
  }
  // Text, pattern and time operators need two strings; any other types give Null.
  if (!l.is_string() || !r.is_string()) return TV::Null;
  if (is_text_test(op)) return truth(*compare_texts(op, l.get_string(), r.get_string()));
  if (op == BinaryOp::Matches) {
    auto v = evaluate_matches(l.get_string(), r.get_string(), ns, graph);
    TEV_TRY(v);
    return truth(*v);
  }
  // Before, After.
  auto lt = support::UtcTime::parse_rfc3339(l.get_string());
  auto rt = support::UtcTime::parse_rfc3339(r.get_string());
  if (!lt || !rt) return TV::Null;
  return truth(op == BinaryOp::Before ? *lt < *rt : *lt > *rt);
}

Result tv_leaf(const E& e, std::string_view ns, const graph::Graph& graph) {
  switch (e.kind()) {
    case E::Kind::Literal: {
      const json::Value& v = e.get_if<E::Literal>()->value;
      // A non-boolean literal is Null here, whereas the strict leaf fails on it.
      return v.is_bool() ? truth(v.get_bool()) : TV::Null;
    }
    case E::Kind::QuantityLiteral:
      return engine_failure(K::QuantityToBoolean);
    case E::Kind::TimeLiteral:
      return engine_failure(K::TimeToBoolean);
    case E::Kind::IntervalLiteral:
      return engine_failure(K::IntervalToBoolean);
    case E::Kind::Variable:
      return engine_failure(K::UnexpandedVariable, e.get_if<E::Variable>()->name);
    case E::Kind::GroupBy:
      return engine_failure(K::UnexpandedGroupBy);
    case E::Kind::Binary:
      return tv_binary(*e.get_if<E::Binary>(), ns, graph);
    case E::Kind::Cast:
    // A cast or member value that is not boolean reads as Null, but a resolution error still
    // fails.
    case E::Kind::MemberAccess: {
      auto v = resolve_runtime_value(e, graph);
      TEV_TRY(v);
      return v->is_bool() ? truth(v->get_bool()) : TV::Null;
    }
    case E::Kind::Quantifier:
      return engine_failure(K::UnexpandedQuantifier);
    default:
      return engine_failure(K::AggregationInBoolean);
  }
}

// False dominates, then Null: Null AND False is False, while Null AND True is Null.
TV kleene_and(TV a, TV b) {
  if (a == TV::False || b == TV::False) return TV::False;
  if (a == TV::Null || b == TV::Null) return TV::Null;
  return TV::True;
}
// True dominates, then Null: Null OR True is True, while Null OR False is Null.
TV kleene_or(TV a, TV b) {
  if (a == TV::True || b == TV::True) return TV::True;
  if (a == TV::Null || b == TV::Null) return TV::Null;
  return TV::False;
}

// AND, OR, NOT and negation combine their operands' values post-order; every other node is
// decided by `leaf`. Strict results only ever hold True or False, where Kleene's rules agree
// with two-valued logic.
template <class Leaf>
Result run(const E& root, Leaf&& leaf) {
  // Holds one entry per finished subtree; combining pops the right operand's value and overwrites
  // the left's in place.
  std::vector<TV> values;
  std::optional<EngineError> error;
  walk(
      root,
      [&](const E& e) {
        // Logical nodes are opened; any other node, even a comparison with children, is decided
        // whole by leaf, and its subtree is skipped.
        if (is_logical(e)) return Visit::Children;
        auto v = leaf(e);
        if (!v) {
          error = std::move(v.error());
          // Stop ends the walk at the first failing leaf, and the saved error is what the function
          // returns.
          return Visit::Stop;
        }
        values.push_back(*v);
        return Visit::Skip;
      },
      [&](const E& e) {
        // When a logical node is left, its operands' values are on top of the stack, with the
        // right operand's value last.
        if (const auto* b = e.get_if<E::Binary>()) {
          const TV right = values.back();
          values.pop_back();
          values.back() = b->op == BinaryOp::And ? kleene_and(values.back(), right)
                                                 : kleene_or(values.back(), right);
          return true;
        }
        // Negation is a unary node, so it passes is_logical and is refused only here, after its
        // operand has already been evaluated.
        if (e.get_if<E::Unary>()->op == UnaryOp::Negate) {
          error = engine_error(K::NegateInBoolean);
          return false;
        }
        // NOT keeps Null and swaps True and False.
        values.back() = values.back() == TV::Null ? TV::Null : truth(values.back() == TV::False);
        return true;
      });
  // The error is checked first because a stopped walk may leave the value stack empty.
  if (error) return std::unexpected(std::move(*error));
  return values.back();
}

}  // namespace

std::expected<bool, EngineError> evaluate_boolean(const Expression& expression,
                                                  const Policy& policy, const graph::Graph& graph) {
  auto v = run(expression, [&](const E& e) { return strict_leaf(e, policy.namespace_, graph); });
  TEV_TRY(v);
  return *v == TV::True;
}

std::expected<TruthValue, EngineError> evaluate_three_valued(const Expression& expression,
                                                             const Policy& policy,
                                                             const graph::Graph& graph) {
  return run(expression, [&](const E& e) { return tv_leaf(e, policy.namespace_, graph); });
}

std::expected<bool, EngineError> evaluates_true(const Expression& expression,
                                                std::string_view policy_namespace,
                                                const graph::Graph& graph) {
  const std::string_view ns = policy_namespace;
  // Makes the same mode-based choice of leaf function as evaluate_policy_plain, but takes the
  // namespace directly rather than a Policy.
  auto v = graph.use_three_valued_logic()
               ? run(expression, [&](const E& e) { return tv_leaf(e, ns, graph); })
               : run(expression, [&](const E& e) { return strict_leaf(e, ns, graph); });
  TEV_TRY(v);
  // A three-valued Null counts as not true.
  return *v == TV::True;
}

}  // namespace tev::policy
