#include "policy/evaluate.h"

#include <string>
#include <vector>

#include "json/writer.h"
#include "policy/runtime_value.h"
#include "support/rfc3339.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;
using TV = TruthValue;
using Result = std::expected<TV, EngineError>;

std::unexpected<EngineError> fail(K kind, std::string a = {}, std::string b = {},
                                  std::string c = {}) {
  return std::unexpected(engine_error(kind, std::move(a), std::move(b), std::move(c)));
}

TV truth(bool b) { return b ? TV::True : TV::False; }

bool is_logical(const E& e) {
  if (const auto* b = e.get_if<E::Binary>()) return b->op == BinaryOp::And || b->op == BinaryOp::Or;
  return e.get_if<E::Unary>() != nullptr;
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

bool text_test(BinaryOp op, const std::string& a, const std::string& b) {
  if (op == BinaryOp::Contains) return a.find(b) != std::string::npos;
  if (op == BinaryOp::StartsWith) return a.starts_with(b);
  return a.ends_with(b);
}

bool ordered(BinaryOp op, const support::Decimal& a, const support::Decimal& b) {
  switch (op) {
    case BinaryOp::GreaterThan:
      return a > b;
    case BinaryOp::LessThan:
      return a < b;
    case BinaryOp::GreaterThanOrEqual:
      return a >= b;
    default:
      return a <= b;
  }
}

const E& operand(const Box& b) {
  static const E kNull;
  return b ? *b : kNull;
}

// ---- strict ------------------------------------------------------------------------------

Result strict_binary(const E::Binary& b, std::string_view ns, const graph::Graph& graph) {
  const E& left = operand(b.left);
  const E& right = operand(b.right);
  const BinaryOp op = b.op;
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    auto l = resolve_runtime_value(left, graph);
    if (!l) return std::unexpected(std::move(l.error()));
    auto r = resolve_runtime_value(right, graph);
    if (!r) return std::unexpected(std::move(r.error()));
    return truth((*l == *r) == (op == BinaryOp::Equal));
  }
  if (is_ordering(op)) {
    auto v = compare_quantities(op, left, right, graph);
    if (!v) return std::unexpected(std::move(v.error()));
    return truth(*v);
  }
  if (is_arithmetic(op)) return fail(K::ArithmeticInBoolean);
  if (op == BinaryOp::HasRole) {
    auto v = evaluate_has_role(left, right, graph);
    if (!v) return std::unexpected(std::move(v.error()));
    return truth(*v);
  }
  auto l = string_operand(left, graph);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = string_operand(right, graph);
  if (!r) return std::unexpected(std::move(r.error()));
  if (is_text_test(op)) return truth(text_test(op, *l, *r));
  if (op == BinaryOp::Matches) {
    auto v = evaluate_matches(*l, *r, ns, graph);
    if (!v) return std::unexpected(std::move(v.error()));
    return truth(*v);
  }
  // Before, After, During.
  auto lt = support::UtcTime::parse_rfc3339(*l);
  if (!lt)
    return fail(K::LeftTimestamp, *l, std::string(support::rfc3339_error_message(lt.error())));
  auto rt = support::UtcTime::parse_rfc3339(*r);
  if (!rt) {
    return fail(K::RightTimestamp, *r, std::string(support::rfc3339_error_message(rt.error())));
  }
  if (op == BinaryOp::During) return fail(K::DuringUnsupported);
  return truth(op == BinaryOp::Before ? *lt < *rt : *lt > *rt);
}

Result strict_leaf(const E& e, std::string_view ns, const graph::Graph& graph) {
  switch (e.index()) {
    case 0: {
      const json::Value& v = e.get_if<E::Literal>()->value;
      if (v.is_bool()) return truth(v.get_bool());
      return fail(K::ExpectedBooleanLiteral, json::to_string(v));
    }
    case 1:
      return fail(K::QuantityInBoolean);
    case 2:
      return fail(K::TimeInBoolean);
    case 3:
      return fail(K::IntervalInBoolean);
    case 4:
      return fail(K::UnexpandedVariable, e.get_if<E::Variable>()->name);
    case 5:
      return fail(K::UnexpandedGroupBy);
    case 6:
      return strict_binary(*e.get_if<E::Binary>(), ns, graph);
    case 8: {
      auto v = resolve_runtime_value(e, graph);
      if (!v) return std::unexpected(std::move(v.error()));
      if (v->is_bool()) return truth(v->get_bool());
      return fail(K::CastNotBoolean, json::to_string(*v));
    }
    case 9:
      return fail(K::UnexpandedQuantifier);
    case 10: {
      auto v = resolve_runtime_value(e, graph);
      if (!v) return std::unexpected(std::move(v.error()));
      if (v->is_bool()) return truth(v->get_bool());
      const auto* m = e.get_if<E::MemberAccess>();
      return fail(K::MemberNotBoolean, m->object, m->member, json_debug(*v));
    }
    case 11:
      return fail(K::UnexpandedAggregation);
    default:
      return fail(K::UnexpandedComprehension);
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

std::optional<Quantity> reading_or_none(const json::Value& v) {
  auto q = parse_quantity_object(v);
  return q ? *q : std::nullopt;
}

Result tv_binary(const E::Binary& b, std::string_view ns, const graph::Graph& graph) {
  const E& left = operand(b.left);
  const E& right = operand(b.right);
  const BinaryOp op = b.op;
  if (is_arithmetic(op)) return fail(K::ArithmeticInBoolean);
  if (op == BinaryOp::During) return fail(K::DuringUnsupported);
  if (op == BinaryOp::HasRole) {
    auto v = evaluate_has_role(left, right, graph);
    if (!v) return std::unexpected(std::move(v.error()));
    return truth(*v);
  }
  auto values = resolve_both(left, right, graph);
  if (!values || values->first.is_null() || values->second.is_null()) return TV::Null;
  const json::Value& l = values->first;
  const json::Value& r = values->second;
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    const bool want_equal = op == BinaryOp::Equal;
    auto lq = parse_quantity_object(l);
    auto rq = parse_quantity_object(r);
    if (lq && rq) {
      auto pair = convert_quantity(*lq, *rq);
      if (!pair) return std::unexpected(std::move(pair.error()));
      if (*pair) return truth(((*pair)->first == (*pair)->second) == want_equal);
    }
    if (l.is_number() || r.is_number()) return TV::Null;
    return truth((l == r) == want_equal);
  }
  if (is_ordering(op)) {
    auto pair = convert_quantity(reading_or_none(l), reading_or_none(r));
    if (!pair) return std::unexpected(std::move(pair.error()));
    if (!*pair) return TV::Null;
    return truth(ordered(op, (*pair)->first, (*pair)->second));
  }
  if (!l.is_string() || !r.is_string()) return TV::Null;
  if (is_text_test(op)) return truth(text_test(op, l.get_string(), r.get_string()));
  if (op == BinaryOp::Matches) {
    auto v = evaluate_matches(l.get_string(), r.get_string(), ns, graph);
    if (!v) return std::unexpected(std::move(v.error()));
    return truth(*v);
  }
  // Before, After.
  auto lt = support::UtcTime::parse_rfc3339(l.get_string());
  auto rt = support::UtcTime::parse_rfc3339(r.get_string());
  if (!lt || !rt) return TV::Null;
  return truth(op == BinaryOp::Before ? *lt < *rt : *lt > *rt);
}

Result tv_leaf(const E& e, std::string_view ns, const graph::Graph& graph) {
  switch (e.index()) {
    case 0: {
      const json::Value& v = e.get_if<E::Literal>()->value;
      return v.is_bool() ? truth(v.get_bool()) : TV::Null;
    }
    case 1:
      return fail(K::QuantityToBoolean);
    case 2:
      return fail(K::TimeToBoolean);
    case 3:
      return fail(K::IntervalToBoolean);
    case 4:
      return fail(K::UnexpandedVariable, e.get_if<E::Variable>()->name);
    case 5:
      return fail(K::UnexpandedGroupBy);
    case 6:
      return tv_binary(*e.get_if<E::Binary>(), ns, graph);
    case 8:
    case 10: {
      auto v = resolve_runtime_value(e, graph);
      if (!v) return std::unexpected(std::move(v.error()));
      return v->is_bool() ? truth(v->get_bool()) : TV::Null;
    }
    case 9:
      return fail(K::UnexpandedQuantifier);
    default:
      return fail(K::AggregationInBoolean);
  }
}

TV kleene_and(TV a, TV b) {
  if (a == TV::False || b == TV::False) return TV::False;
  if (a == TV::Null || b == TV::Null) return TV::Null;
  return TV::True;
}
TV kleene_or(TV a, TV b) {
  if (a == TV::True || b == TV::True) return TV::True;
  if (a == TV::Null || b == TV::Null) return TV::Null;
  return TV::False;
}

// Post-order over AND/OR/NOT/negation nodes with an explicit stack; every other node is a leaf
// decided by `leaf`. Strict results only ever hold True or False, where Kleene's rules agree
// with two-valued logic.
struct LogicFrame {
  const E* node;
  TV values[2];
  int done = 0;
};

template <class Leaf>
Result run(const E& root, Leaf&& leaf) {
  using Frame = LogicFrame;
  if (!is_logical(root)) return leaf(root);
  std::vector<Frame> stack{Frame{&root, {}, 0}};
  std::optional<TV> handed;
  while (true) {
    Frame& f = stack.back();
    if (handed) {
      f.values[f.done++] = *handed;
      handed.reset();
    }
    const E* child = nullptr;
    if (const auto* b = f.node->get_if<E::Binary>()) {
      if (f.done < 2) child = f.done == 0 ? &operand(b->left) : &operand(b->right);
    } else if (f.done < 1) {
      child = &operand(f.node->get_if<E::Unary>()->operand);
    }
    if (child != nullptr) {
      if (is_logical(*child)) {
        stack.push_back(Frame{child, {}, 0});
      } else {
        auto v = leaf(*child);
        if (!v) return v;
        handed = *v;
      }
      continue;
    }
    TV out;
    if (const auto* b = f.node->get_if<E::Binary>()) {
      out = b->op == BinaryOp::And ? kleene_and(f.values[0], f.values[1])
                                   : kleene_or(f.values[0], f.values[1]);
    } else {
      if (f.node->get_if<E::Unary>()->op == UnaryOp::Negate) return fail(K::NegateInBoolean);
      out = f.values[0] == TV::Null ? TV::Null : truth(f.values[0] == TV::False);
    }
    stack.pop_back();
    if (stack.empty()) return out;
    handed = out;
  }
}

}  // namespace

std::expected<bool, EngineError> evaluate_boolean(const Expression& expression,
                                                  const Policy& policy, const graph::Graph& graph) {
  auto v = run(expression, [&](const E& e) { return strict_leaf(e, policy.namespace_, graph); });
  if (!v) return std::unexpected(std::move(v.error()));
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
  auto v = graph.use_three_valued_logic()
               ? run(expression, [&](const E& e) { return tv_leaf(e, ns, graph); })
               : run(expression, [&](const E& e) { return strict_leaf(e, ns, graph); });
  if (!v) return std::unexpected(std::move(v.error()));
  return *v == TV::True;
}

}  // namespace tev::policy
