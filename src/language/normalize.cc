#include "language/normalize.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "language/normalize_chain.h"
#include "language/normalize_positions.h"
#include "language/rebuild.h"

namespace tev::policy {

namespace {

using E = Expression;
using normalizing::Chain;
using normalizing::is_chain_op;
using normalizing::is_identity;
using normalizing::is_leaf;
using normalizing::is_symmetric_op;
using normalizing::Position;
using normalizing::Sums;
using normalizing::Summed;
using normalizing::zero_of;
using normalizing::negate;

std::optional<BinaryOp> complement(BinaryOp op) {
  switch (op) {
    case BinaryOp::Equal:
      return BinaryOp::NotEqual;
    case BinaryOp::NotEqual:
      return BinaryOp::Equal;
    case BinaryOp::GreaterThan:
      return BinaryOp::LessThanOrEqual;
    case BinaryOp::LessThan:
      return BinaryOp::GreaterThanOrEqual;
    case BinaryOp::GreaterThanOrEqual:
      return BinaryOp::LessThan;
    case BinaryOp::LessThanOrEqual:
      return BinaryOp::GreaterThan;
    default:
      return std::nullopt;
  }
}

bool is_link(const E& e, BinaryOp op) {
  const auto* b = e.get_if<E::Binary>();
  return b != nullptr && b->op == op && b->left && b->right;
}

// The rules for AND and OR that hand back an operand or a literal before the chain step:
// identity, the zero, idempotence and absorption of one operand by the other.
enum class Ruled { Left, Right, Zero };
std::optional<Ruled> and_or_rule(BinaryOp op, const E& left, const E& right) {
  const BinaryOp dual = op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And;
  if (is_identity(op, left)) return Ruled::Right;
  if (is_identity(op, right)) return Ruled::Left;
  if (normalizing::is_zero(op, left) || normalizing::is_zero(op, right)) return Ruled::Zero;
  if (normalizing::quick_equals(left, right)) return Ruled::Left;
  if (normalizing::absorbs(left, right, dual)) return Ruled::Left;
  if (normalizing::absorbs(right, left, dual)) return Ruled::Right;
  return std::nullopt;
}

// What the rule gives: one of the operands as it was given, or the zero made by `zero`.
template <class T, class Zero>
T ruled_result(Ruled ruled, T& left, T& right, Zero&& zero) {
  switch (ruled) {
    case Ruled::Left:
      return std::move(left);
    case Ruled::Right:
      return std::move(right);
    case Ruled::Zero:
      break;
  }
  return zero();
}

// Two operands in key order, the left one first on equal keys. (Operands are taken by
// reference and moved once, into the node: a pair is the commonest node of all.)
Summed ordered_pair(BinaryOp op, Summed& left, Summed& right) {
  const bool swap = normalize_operand_cmp(right.expr, left.expr);
  Summed& first = swap ? right : left;
  Summed& second = swap ? left : right;
  Summed out;
  out.known = true;
  const Sums& a = normalizing::own_sums(first);
  const Sums& b = normalizing::own_sums(second);
  out.sums = normalizing::binary_sums(op, a, b);
  // As a chain of two, for a chain of the same operator that takes it apart.
  if (is_chain_op(op)) out.operands.set_pair(a, b);
  out.expr = E::Binary{op, Box(std::move(first.expr)), Box(std::move(second.expr))};
  return out;
}

// normalize_binary for two canonical operands, most often two leaves, neither of them a chain
// of the operator: the chain step is then the two operands in key order, and no chain needs
// to be built.
Summed normalize_pair(BinaryOp op, Summed& left, Summed& right) {
  if (op == BinaryOp::And || op == BinaryOp::Or) {
    if (auto ruled = and_or_rule(op, left.expr, right.expr)) {
      return ruled_result(*ruled, left, right, [&] {
        Summed zero{zero_of(op)};
        zero.sums = normalizing::sums_of(zero.expr);
        zero.known = true;
        return zero;
      });
    }
  }
  return ordered_pair(op, left, right);
}

// The Sums of a node rebuilt over children whose Sums are known.
Sums rebuilt_sums(const E& node, const std::vector<Sums>& kids) {
  if (const auto* b = node.get_if<E::Binary>(); b != nullptr && kids.size() == 2) {
    return normalizing::binary_sums(b->op, kids[0], kids[1]);
  }
  if (const auto* u = node.get_if<E::Unary>(); u != nullptr && kids.size() == 1) {
    return normalizing::unary_sums(u->op, kids[0]);
  }
  std::vector<std::uint64_t> wholes;
  wholes.reserve(kids.size());
  for (const Sums& k : kids) wholes.push_back(k.whole);
  Sums out;
  out.whole = normalizing::node_whole_hash(node, wholes);
  return out;
}

// NOT NOT x normalises to what x does: NOT of a normal form is undone by a second NOT (a NOT
// taken off is put back, a comparison flipped is flipped back). Skipping the pair lets a chain
// under it join the chain above as it is, where two NOTs would fold it and take it apart.
const E* without_double_not(const E* e) {
  while (true) {
    const auto* u = e->get_if<E::Unary>();
    if (u == nullptr || u->op != UnaryOp::Not || !u->operand) return e;
    const auto* v = u->operand->get_if<E::Unary>();
    if (v == nullptr || v->op != UnaryOp::Not || !v->operand) return e;
    e = v->operand.get();
  }
}

// One node being normalised. (Its own loop rather than a rebuild: a chain is merged link by
// link as its operands finish, which a node-at-a-time rewrite cannot express.) A
// chain-operator node takes its whole left spine of the same operator at once: the leftmost
// operand first, then each right operand from the bottom up. A single link whose right operand
// is no chain of its operator is a pair, done without one, unless it is itself an operand of a
// chain of its operator, which takes its operands over. Every finished node goes up with its
// Sums, so that no level hashes the levels below it again.
//
// A chain goes up unfolded as long as it may still join a chain of its operator: from a pair
// of its operator, and from an AND or OR node where all beside it are the identity (x AND
// true). Folding it there would make the chain above take apart, at every level, what was
// folded for it.
struct Frame {
  // Chains are held on the heap: they travel from frame to frame, and a finished operand or a
  // frame should cost a pointer for the chain it may not have.
  using ChainPtr = std::unique_ptr<Chain>;

  // A finished child: a tree, or a chain of two or more operands not yet folded. (A chain of
  // one operand is that operand, which may be anything, a chain of another operator included.)
  struct Operand {
    Summed value;
    ChainPtr chain;

    static Operand of(ChainPtr c) {
      if (c->size() < 2) return Operand{c->take_summed(), nullptr};
      return Operand{{}, std::move(c)};
    }
    // The tree, the chain folded when there is one.
    Summed& folded() {
      if (chain) {
        value = chain->take_summed();
        chain.reset();
      }
      return value;
    }
  };

  const E* node = nullptr;
  std::vector<const E*> kids;  // a pair reads its two from the node
  std::vector<Operand> done;
  std::size_t next = 0;
  std::vector<const E::Binary*> spine;  // top first
  ChainPtr chain;
  ChainPtr held;  // the chain's only operand so far but identities, not yet folded
  bool started = false;
  bool pair = false;
  bool two = false;
  Position position = Position::Boolean;

  // Whether the rules that remove a node or drop an operand apply here (normalize_positions.h).
  bool rewrites() const { return position == Position::Boolean; }
  const E* past_double_not(const E* e) const {
    return normalizing::child_position(*node, position, e) == Position::Boolean
               ? without_double_not(e)
               : e;
  }
  // An AND or OR chain of this frame's position.
  ChainPtr new_chain(BinaryOp op) const {
    auto c = std::make_unique<Chain>(op, true);
    if (!rewrites()) c->keep_every_operand();
    return c;
  }

  Frame(const E* e, std::optional<BinaryOp> within, Position at) : node(e), position(at) {
    normalizing::count_visited(1);
    const auto* b = e->get_if<E::Binary>();
    if (b != nullptr && is_chain_op(b->op) && b->left && b->right) {
      const BinaryOp op = b->op;
      const E* cur = e;
      while (const auto* cb = cur->get_if<E::Binary>()) {
        if (cb->op != op || !cb->left || !cb->right) break;
        spine.push_back(cb);
        normalizing::count_visited(1);
        cur = past_double_not(cb->left.get());
      }
      if (spine.size() == 1 && !is_link(*past_double_not(b->right.get()), op) && within != op) {
        pair = true;
        done.reserve(2);
        return;
      }
      chain = new_chain(op);
    } else if (b != nullptr && is_symmetric_op(b->op) && b->left && b->right) {
      pair = true;
      done.reserve(2);
    } else if (b != nullptr && b->left && b->right) {
      two = true;  // a comparison and the like: its two children are read from the node
      done.reserve(2);
    } else {
      kids = children(*e);
      done.reserve(kids.size());
    }
  }

  const E* next_child() const {
    if (chain) {
      if (!started) return spine.back()->left.get();
      return next < spine.size() ? spine[spine.size() - 1 - next]->right.get() : nullptr;
    }
    if (pair || two) {
      const auto* b = node->get_if<E::Binary>();
      return next == 0 ? b->left.get() : next == 1 ? b->right.get() : nullptr;
    }
    return next < kids.size() ? kids[next] : nullptr;
  }

  bool and_or() const {
    return chain && (chain->op() == BinaryOp::And || chain->op() == BinaryOp::Or) && rewrites();
  }

  // A NOT that may come off (in a value position it stays, and folds the chain under it).
  bool is_not() const {
    const auto* u = node->get_if<E::Unary>();
    return u != nullptr && u->op == UnaryOp::Not && rewrites();
  }

  void accept(ChainPtr value) {
    if (!chain) {
      // A pair keeps it for finish(), and a NOT marks it; any other node folds it.
      if (pair) {
        done.push_back(Operand{{}, std::move(value)});
      } else if (is_not()) {
        value->negate();
        done.push_back(Operand{{}, std::move(value)});
      } else {
        done.push_back(Operand{value->take_summed(), nullptr});
      }
      ++next;
      return;
    }
    const bool joins = value->op() == chain->op() && !value->negated();
    if (joins && !started) {
      // A first child that is a chain of this frame's operator becomes the frame's chain, as
      // later ones join it: folding it here would have the next operand take it apart again.
      chain = std::move(value);
      started = true;
    } else if (joins) {
      // A child's chain of this frame's operator joins without being folded and read back.
      materialize();
      chain->step_chain(std::move(*value));
      ++next;
    } else if (and_or() && !held && (!started || chain->only_identity())) {
      held = std::move(value);
      if (started) ++next;
      started = true;
    } else {
      accept(value->take_summed());
    }
  }

  // The held chain becomes the chain's single operand.
  void materialize() {
    if (!held) return;
    Summed folded = held->take_summed();
    held.reset();
    chain->reset(std::move(folded));
  }

  void accept(Summed&& value) {
    if (!chain) {
      done.push_back(Operand{std::move(value), nullptr});
      ++next;
      return;
    }
    if (held && is_identity(chain->op(), value.expr)) {  // beside the held chain, an identity changes nothing
      ++next;
      return;
    }
    materialize();
    if (!started) {
      chain->reset(std::move(value));
      started = true;
    } else {
      chain->step(std::move(value));
      ++next;
    }
  }

  // The result: a tree, or a chain that may still join one of its operator above.
  Operand finish() {
    if (chain) return Operand::of(std::move(held ? held : chain));
    if (pair) return finish_pair(node->get_if<E::Binary>()->op);
    // A marked chain under a NOT: the NOT is the mark.
    if (is_not() && done.size() == 1 && done[0].chain) return std::move(done[0]);
    if (is_not() && done.size() == 1) {
      return Operand{negate(std::move(done[0].folded())), nullptr};
    }
    if (two) {
      const BinaryOp op = node->get_if<E::Binary>()->op;
      Summed& left = done[0].folded();
      Summed& right = done[1].folded();
      Operand out;
      out.value.known = true;
      out.value.sums =
          normalizing::binary_sums(op, normalizing::own_sums(left), normalizing::own_sums(right));
      out.value.expr = E::Binary{op, Box(std::move(left.expr)), Box(std::move(right.expr))};
      return out;
    }
    std::vector<E> kids_done;
    std::vector<Sums> kid_sums;
    kids_done.reserve(done.size());
    kid_sums.reserve(done.size());
    for (Operand& d : done) {
      Summed& value = d.folded();
      kid_sums.push_back(normalizing::own_sums(value));  // before the tree moves out
      kids_done.push_back(std::move(value.expr));
    }
    Operand out;
    out.value.known = true;
    out.value.expr = with_children(*node, kids_done);
    out.value.sums = rebuilt_sums(out.value.expr, kid_sums);
    return out;
  }

  Operand finish_pair(BinaryOp op) {
    Operand& left = done[0];
    Operand& right = done[1];
    if ((op == BinaryOp::And || op == BinaryOp::Or) && rewrites()) {
      // An identity beside a chain hands it on as it is.
      auto identity = [&](const Operand& x) { return !x.chain && is_identity(op, x.value.expr); };
      if (identity(left) && right.chain) return std::move(right);
      if (identity(right) && left.chain) return std::move(left);
    }
    // A side that is a chain of the pair's operator takes the other side over, and the chain
    // goes up unfolded.
    auto of_op = [&](const Operand& x) {
      return x.chain && x.chain->op() == op && !x.chain->negated();
    };
    auto link = [&](const Operand& x) { return of_op(x) || (!x.chain && is_link(x.value.expr, op)); };
    if (is_chain_op(op) && (link(left) || link(right))) {
      ChainPtr c;
      if (of_op(left)) {
        c = std::move(left.chain);
      } else {
        c = new_chain(op);
        c->reset(std::move(left.folded()));
      }
      if (of_op(right)) {
        c->step_chain(std::move(*right.chain));
      } else {
        c->step(std::move(right.folded()));
      }
      return Operand::of(std::move(c));
    }
    if (!rewrites()) return Operand{ordered_pair(op, left.folded(), right.folded()), nullptr};
    return Operand{normalize_pair(op, left.folded(), right.folded()), nullptr};
  }
};

}  // namespace

Summed normalizing::negate(Summed x) {
  Summed out;
  normalizing::own_sums(x);
  out.known = true;
  out.operands = std::move(x.operands);
  if (auto* u = x.expr.get_if<E::Unary>(); u != nullptr && u->op == UnaryOp::Not && u->operand) {
    out.sums = normalizing::operand_sums(x.sums);
    out.expr = u->operand.take();
    return out;
  }
  if (auto* b = x.expr.get_if<E::Binary>()) {
    if (auto c = complement(b->op)) {
      b->op = *c;
      out.sums = x.sums;
      out.sums.whole = normalizing::binary_whole_hash(*c, x.sums.parts[0], x.sums.parts[1]);
      out.expr = std::move(x.expr);
      return out;
    }
  }
  out.sums = normalizing::unary_sums(UnaryOp::Not, x.sums);
  out.expr = E::Unary{UnaryOp::Not, Box(std::move(x.expr))};
  return out;
}


bool is_true_literal(const Expression& expression) { return expression.is_true_literal(); }
bool is_false_literal(const Expression& expression) { return expression.is_false_literal(); }

Expression normalize_binary(BinaryOp op, Expression left, Expression right) {
  if (is_symmetric_op(op)) {
    if (normalize_operand_cmp(right, left)) std::swap(left, right);
    return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  }
  if (!is_chain_op(op)) return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  if (op == BinaryOp::And || op == BinaryOp::Or) {
    // The identity, idempotence and absorption rules hand back an operand as it was given.
    if (auto ruled = and_or_rule(op, left, right)) {
      return ruled_result(*ruled, left, right, [&] { return zero_of(op); });
    }
  }
  Chain chain(op, false);
  chain.reset(Summed{std::move(left)});
  chain.step(Summed{std::move(right)});
  return chain.take();
}

Expression normalize_expression(const Expression& expression) {
  const Expression* root = without_double_not(&expression);
  if (is_leaf(*root)) return *root;
  std::vector<Frame> stack;
  stack.emplace_back(root, std::nullopt, Position::Boolean);
  // What the last finished child hands to its parent: a tree, or a chain not yet folded.
  Frame::Operand handed;
  bool handing = false;
  while (true) {
    if (handing) {
      if (handed.chain) {
        stack.back().accept(std::move(handed.chain));
      } else {
        stack.back().accept(std::move(handed.value));
      }
      handing = false;
    }
    const Expression* child = stack.back().next_child();
    if (child != nullptr) {
      const Frame& parent = stack.back();
      const Position at = normalizing::child_position(*parent.node, parent.position, child);
      if (at == Position::Boolean) child = without_double_not(child);
      if (is_leaf(*child) || at == Position::AsWritten) {
        // Handed on unhashed: most leaves are never looked up.
        normalizing::count_visited(1);
        handed.value.expr = *child;
        handed.value.known = false;
        handed.value.operands.clear();
        handing = true;
      } else {
        stack.emplace_back(child, parent.chain ? std::optional(parent.chain->op()) : std::nullopt,
                           at);
      }
      continue;
    }
    handed = stack.back().finish();
    stack.pop_back();
    if (stack.empty()) return handed.chain ? handed.chain->take() : std::move(handed.value.expr);
    handing = true;
  }
}

NormalizedExpression NormalizedExpression::create(const Expression& expression) {
  Expression canonical = normalize_expression(expression);
  StableHasher hasher;
  hash_normalized(canonical, hasher);
  const std::uint64_t hash = hasher.digest();
  return NormalizedExpression(std::move(canonical), hash);
}

}  // namespace tev::policy
