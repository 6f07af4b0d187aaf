/*
 * Evaluates prepared nodes by expanding them into expression trees, folding where operands turn
 * out literal, and handing what remains to the whole-tree evaluator. eval_plain serves opaque
 * nodes: it substitutes each recorded item into the source expression and expands it against the
 * graph and the policy's namespace. expand_operand rebuilds residual tests, logic chains,
 * negations and casts from their expanded operands. Along the way it folds pairs of literals
 * through fold_expanded and negates number or quantity literals; any other node is evaluated and
 * its value wrapped as a literal. evaluate_tree keeps an evaluation error on the outcome instead
 * of failing.
 */
#include "policy/prepared/runner.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/quantifier.h"

namespace tev::policy::prepared {

using E = Expression;
using TV = TruthValue;

bool Runner::eval_opaque(const Node& n, Outcome& out) {
  return eval_plain(*n.source, n.substitutions, out);
}

// Substitutions apply one after another, each to the result of the last. With none, the source
// expression is expanded as it stands.
bool Runner::eval_plain(const E& e,
                                  const std::vector<std::pair<int, std::string>>& substitutions,
                                  Outcome& out) {
  std::optional<E> substituted;
  for (const auto& [level, name] : substitutions) {
    const json::Value* stored = nullptr;
    // The item in the slot of the substitution's level is used whole. It is taken from where the
    // record stores it when it can be, else from a value built for it.
    const json::Value built = items_[static_cast<std::size_t>(level)].whole(graph_, &stored);
    substituted = substitute_variable(substituted ? *substituted : e, name,
                                      stored != nullptr ? *stored : built);
  }
  auto expanded = expand_expression(substituted ? *substituted : e,
                                    ExpandContext(graph_, policy_.namespace_));
  if (!expanded) return fail(std::move(expanded.error()));
  if (auto* lit = expanded->get_if<E::Literal>()) {
    out.set(std::move(lit->value));
    return true;
  }
  evaluate_tree(*expanded, out);
  return true;
}

bool Runner::eval_residual(const Node& n, Outcome& out) {
  // An operand that is neither a literal nor a leaf (a cast, test, negation or logic over them).
  auto built = [](const Node& k) { return !k.always_literal && k.kind != NodeKind::Leaf; };
  if (built(*n.kids[0]) || built(*n.kids[1])) {
    // An operand that may not come to a literal: the test's expansion is built whole.
    std::optional<E> expanded;
    if (!expand_operand(n, expanded)) return false;
    if (auto* lit = expanded->get_if<E::Literal>()) {
      out.set(std::move(lit->value));
    } else {
      evaluate_tree(*expanded, out);
    }
    return true;
  }
  Outcome sides[2];
  for (int i = 0; i < 2; ++i) {
    if (n.kids[i]->kind != NodeKind::Leaf && !eval(*n.kids[i], sides[i])) return false;
  }
  auto operand = [&](int i) -> E {
    if (n.kids[i]->kind == NodeKind::Leaf) return *n.kids[i]->source;
    return E::Literal{sides[i].value()};
  };
  // When both sides are evaluated, their literals are folded first. Folded::No means the pair does
  // not decide the test, so the binary is still built and evaluated, with leaf sides kept as their
  // source expressions.
  if (n.kids[0]->kind != NodeKind::Leaf && n.kids[1]->kind != NodeKind::Leaf) {
    auto folded = fold_literals(n.op, sides[0].value(), sides[1].value());
    if (!folded) return fail(std::move(folded.error()));
    if (*folded != Folded::No) {
      out.literal = true;
      out.ref = *folded == Folded::True ? &kTrue : *folded == Folded::False ? &kFalse : &kNull;
      return true;
    }
  }
  evaluate_tree(E::Binary{n.op, Box(operand(0)), Box(operand(1))}, out);
  return true;
}

// Two literal operands fold when fold_literals decides them: Folded::Null becomes a null literal,
// and True and False become boolean literals. An undecided pair, or any non-literal side, stays as
// a binary node over the two expansions.
bool Runner::fold_expanded(BinaryOp op, E left, E right, std::optional<E>& out) {
  const auto* l = left.get_if<E::Literal>();
  const auto* r = right.get_if<E::Literal>();
  if (l != nullptr && r != nullptr) {
    auto folded = fold_literals(op, l->value, r->value);
    if (!folded) return fail(std::move(folded.error()));
    if (*folded != Folded::No) {
      out.emplace(E::Literal{*folded == Folded::Null ? json::Value()
                                                     : json::Value(*folded == Folded::True)});
      return true;
    }
  }
  out.emplace(E::Binary{op, Box(std::move(left)), Box(std::move(right))});
  return true;
}

bool Runner::eval_leaf(const Node& n, Outcome& out) {
  evaluate_tree(*n.source, out);
  return true;
}

bool Runner::eval_cast(const Node& n, Outcome& out) {
  std::optional<E> expanded;
  if (!expand_operand(n, expanded)) return false;
  evaluate_tree(*expanded, out);
  return true;
}

bool Runner::expand_operand(const Node& k, std::optional<E>& out) {
  if (k.kind == NodeKind::Leaf) {
    out.emplace(*k.source);
    return true;
  }
  if (k.kind == NodeKind::Residual) {
    std::optional<E> sides[2];
    for (int i = 0; i < 2; ++i) {
      if (!expand_operand(*k.kids[i], sides[i])) return false;
    }
    // Both sides are expanded first, so a failure on either side ends the expansion before any
    // folding.
    return fold_expanded(k.op, std::move(*sides[0]), std::move(*sides[1]), out);
  }
  if (k.kind == NodeKind::Logic && !k.always_literal) {
    // Down the chain, each right operand folded onto what came before it.
    if (!expand_operand(*k.kids[0], out)) return false;
    for (std::size_t i = 1; i < k.kids.size(); ++i) {
      std::optional<E> right;
      if (!expand_operand(*k.kids[i], right)) return false;
      E left = std::move(*out);
      if (!fold_expanded(k.ops[i - 1], std::move(left), std::move(*right), out)) return false;
    }
    return true;
  }
  if (k.kind == NodeKind::Unary) {
    // A negation of a number or quantity literal folds; anything else stays.
    std::optional<E> operand;
    if (!expand_operand(*k.kids[0], operand)) return false;
    if (k.unary == UnaryOp::Negate) {
      if (const auto* l = operand->get_if<E::Literal>()) {
        // negated_number yields nothing for a literal that is not a number, which then stays under
        // the negation.
        if (auto negated = negated_number(l->value)) {
          out.emplace(E::Literal{std::move(*negated)});
          return true;
        }
      } else if (const auto* q = operand->get_if<E::QuantityLiteral>()) {
        out.emplace(E::QuantityLiteral{q->value.negated(), q->unit});
        return true;
      }
    }
    out.emplace(E::Unary{k.unary, Box(std::move(*operand))});
    return true;
  }
  if (k.kind == NodeKind::Cast) {
    std::optional<E> operand;
    if (!expand_operand(*k.kids[0], operand)) return false;
    out.emplace(E::Cast{Box(std::move(*operand)), k.source->get_if<E::Cast>()->target_type});
    return true;
  }
  // Any other kind is evaluated now, and its value stands in as a literal.
  Outcome side;
  if (!eval(k, side)) return false;
  out.emplace(E::Literal{side.value()});
  return true;
}

// An evaluation error does not fail the run. It is attached to the outcome with truth Null in
// three-valued mode or False in boolean mode, leaving the caller to decide whether it surfaces.
void Runner::evaluate_tree(const E& expanded, Outcome& out) {
  if (three_valued_) {
    auto v = evaluate_three_valued(expanded, policy_, graph_);
    if (!v) {
      out.set_truth(TV::Null, std::make_unique<EngineError>(std::move(v.error())));
    } else {
      out.set_truth(*v, nullptr);
    }
  } else {
    auto v = evaluate_boolean(expanded, policy_, graph_);
    if (!v) {
      out.set_truth(TV::False, std::make_unique<EngineError>(std::move(v.error())));
    } else {
      out.set_truth(truth(*v), nullptr);
    }
  }
}

}  // namespace tev::policy::prepared
