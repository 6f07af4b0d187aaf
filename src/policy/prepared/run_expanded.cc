/*
 * Expands prepared nodes back into expression trees and evaluates whatever does not reduce to a
 * literal. expand_operand turns a node into an expression: leaves are copied from their source;
 * residual tests, logic chains, negations and casts are rebuilt from their expanded operands and
 * folded; quantifiers become an unfolded chain over their items; any other node is evaluated and
 * wrapped as a literal. The eval_ methods build on it and pass a non-literal result to
 * evaluate_tree. Every step returns false on failure, carrying the first error up.
 */
#include "policy/prepared/runner.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "language/traversal.h"

namespace tev::policy::prepared {

using E = Expression;
using TV = TruthValue;

bool Runner::eval_expand(const Node& n, Outcome& out) {
  std::optional<E> expanded;
  if (!expand_tree(n, expanded)) return false;
  take_expansion(*expanded, out);
  return true;
}

// A literal expansion is taken as the value itself. Only a tree that still holds unresolved parts
// goes to the full evaluator.
void Runner::take_expansion(E& expanded, Outcome& out) {
  if (auto* lit = expanded.get_if<E::Literal>()) {
    out.set(std::move(lit->value));
  } else {
    evaluate_tree(expanded, out);
  }
}

// Rebuilds a copy of the node's source. Nodes that fold around operands are descended into and
// folded on the way back. Every other subtree is replaced by the expansion of the node's next kid,
// so the kids must be stored in the order rebuild reaches those subtrees.
bool Runner::expand_tree(const Node& n, std::optional<E>& out) {
  std::size_t next = 0;
  auto rebuilt = rebuild(
      E(*n.source),
      [](const E& e) { return folds_around_operands(e) ? Visit::Children : Visit::SkipChildren; },
      [&](E e) -> std::expected<E, EngineError> {
        if (folds_around_operands(e)) return fold_node(std::move(e));
        std::optional<E> leaf;
        if (!expand_operand(*n.kids[next++], leaf)) {
          // The failed expansion left its error in expansion_error_. It is moved into the
          // rebuild's result and handed to fail below.
          return std::unexpected(std::move(*expansion_error_));
        }
        return std::move(*leaf);
      });
  if (!rebuilt) return fail(std::move(rebuilt.error()));
  out.emplace(std::move(*rebuilt));
  return true;
}

bool Runner::eval_residual(const Node& n, Outcome& out) {
  // An operand that is neither a literal nor a leaf (a cast, test, negation or logic over them).
  auto built = [](const Node& k) { return !k.always_literal && k.kind != NodeKind::Leaf; };
  if (built(*n.kids[0]) || built(*n.kids[1])) {
    // An operand that may not come to a literal: the test's expansion is built whole.
    std::optional<E> expanded;
    if (!expand_operand(n, expanded)) return false;
    take_expansion(*expanded, out);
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

bool Runner::folded(std::expected<E, EngineError> fold, std::optional<E>& out) {
  if (!fold) return fail(std::move(fold.error()));
  out.emplace(std::move(*fold));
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
    // Both sides are expanded before folding, so a failing right side fails the operand whatever
    // the left holds.
    return folded(fold_binary(k.op, std::move(*sides[0]), std::move(*sides[1])), out);
  }
  if (k.kind == NodeKind::Logic && !k.always_literal) {
    // Down the chain, each right operand folded onto what came before it.
    if (!expand_operand(*k.kids[0], out)) return false;
    for (std::size_t i = 1; i < k.kids.size(); ++i) {
      std::optional<E> right;
      if (!expand_operand(*k.kids[i], right)) return false;
      E left = std::move(*out);
      if (!folded(fold_binary(k.ops[i - 1], std::move(left), std::move(*right)), out)) return false;
    }
    return true;
  }
  if (k.kind == NodeKind::Unary) {
    std::optional<E> operand;
    if (!expand_operand(*k.kids[0], operand)) return false;
    out.emplace(fold_unary(E::Unary{k.unary, Box(std::move(*operand))}));
    return true;
  }
  if (k.kind == NodeKind::Quant && !k.unique) {
    // The chain expansion builds, unfolded: true AND each body for FORALL, false OR each for
    // EXISTS.
    E chain = E::Literal{json::Value(k.all)};
    const bool read = each_item(k, [&](const ItemView& item) {
      // The item goes into its level's slot before its body is expanded, since the body's atoms
      // read it from there.
      items_[static_cast<std::size_t>(k.level)] = item;
      std::optional<E> body;
      if (!expand_operand(*k.kids[0], body)) return false;
      // For example, FORALL over items a and b with bodies Ba and Bb gives ((true AND Ba) AND Bb).
      // An empty collection leaves the bare literal true, or false for EXISTS.
      chain = E::Binary{k.all ? BinaryOp::And : BinaryOp::Or, Box(std::move(chain)),
                        Box(std::move(*body))};
      return true;
    });
    if (!read) return false;
    out.emplace(std::move(chain));
    return true;
  }
  if (k.kind == NodeKind::Expand) return expand_tree(k, out);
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
// three-valued mode or False in boolean mode.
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
