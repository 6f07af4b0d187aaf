#include "language/normalize.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "language/normalize_chain.h"
#include "language/rebuild.h"

namespace tev::policy {

namespace {

using E = Expression;
using normalizing::Chain;
using normalizing::is_chain_op;
using normalizing::is_symmetric_op;
using normalizing::Sums;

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

bool is_leaf(const E& e) {
  switch (e.kind()) {
    case E::Kind::Literal:
    case E::Kind::QuantityLiteral:
    case E::Kind::TimeLiteral:
    case E::Kind::IntervalLiteral:
    case E::Kind::Variable:
    case E::Kind::MemberAccess:
      return true;
    default:
      return false;
  }
}

// NOT over a normalised operand, with the Sums of the result.
E negate(E x, const Sums& sums, Sums& out) {
  if (auto* u = x.get_if<E::Unary>(); u != nullptr && u->op == UnaryOp::Not && u->operand) {
    out = normalizing::operand_sums(sums);
    return u->operand.take();
  }
  if (auto* b = x.get_if<E::Binary>()) {
    if (auto c = complement(b->op)) {
      b->op = *c;
      out = sums;
      out.whole = normalizing::binary_whole_hash(*c, sums.parts[0], sums.parts[1]);
      return x;
    }
  }
  out = normalizing::unary_sums(UnaryOp::Not, sums);
  return E::Unary{UnaryOp::Not, Box(std::move(x))};
}

bool is_link(const E& e, BinaryOp op) {
  const auto* b = e.get_if<E::Binary>();
  return b != nullptr && b->op == op && b->left && b->right;
}

// The rules for AND and OR that hand back an operand or a literal before the chain step:
// identity, the zero, idempotence and absorption of one operand by the other.
enum class Ruled { Left, Right, Zero };
std::optional<Ruled> and_or_rule(BinaryOp op, const E& left, const E& right) {
  const bool is_and = op == BinaryOp::And;
  auto identity = [&](const E& x) { return is_and ? is_true_literal(x) : is_false_literal(x); };
  auto zero = [&](const E& x) { return is_and ? is_false_literal(x) : is_true_literal(x); };
  if (identity(left)) return Ruled::Right;
  if (identity(right)) return Ruled::Left;
  if (zero(left) || zero(right)) return Ruled::Zero;
  if (E::equals(left, right)) return Ruled::Left;
  if (normalizing::absorbs(left, right, is_and ? BinaryOp::Or : BinaryOp::And)) return Ruled::Left;
  if (normalizing::absorbs(right, left, is_and ? BinaryOp::Or : BinaryOp::And)) return Ruled::Right;
  return std::nullopt;
}

E zero_of(BinaryOp op) { return E::Literal{json::Value(op != BinaryOp::And)}; }

// An operand with its Sums, as the normaliser hands it on.
struct Summed {
  E expr;
  Sums sums;
};

// Two operands in key order, the left one first on equal keys.
Summed ordered_pair(BinaryOp op, Summed left, Summed right) {
  KeyPrefix key_left;
  KeyPrefix key_right;
  if (compare_keys(right.expr, key_right, left.expr, key_left) < 0) std::swap(left, right);
  const Sums sums = normalizing::binary_sums(op, left.sums, right.sums);
  return {E::Binary{op, Box(std::move(left.expr)), Box(std::move(right.expr))}, sums};
}

// normalize_binary for two canonical operands, most often two leaves: when neither is itself a
// chain of the operator, the chain step is the two operands in key order, and no chain needs
// to be built.
Summed normalize_pair(BinaryOp op, Summed left, Summed right) {
  if (is_symmetric_op(op)) return ordered_pair(op, std::move(left), std::move(right));
  if (is_link(left.expr, op) || is_link(right.expr, op)) {
    Chain chain(op, true);
    chain.reset(std::move(left.expr), &left.sums);
    chain.step(std::move(right.expr), &right.sums);
    Summed out;
    out.expr = chain.take(&out.sums);
    return out;
  }
  if (op == BinaryOp::And || op == BinaryOp::Or) {
    if (auto ruled = and_or_rule(op, left.expr, right.expr)) {
      switch (*ruled) {
        case Ruled::Left:
          return left;
        case Ruled::Right:
          return right;
        case Ruled::Zero: {
          E zero = zero_of(op);
          const Sums sums = normalizing::sums_of(zero);
          return {std::move(zero), sums};
        }
      }
    }
  }
  return ordered_pair(op, std::move(left), std::move(right));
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

// One node being normalised. (Its own loop rather than a rebuild: a chain is merged link by
// link as its operands finish, which a node-at-a-time rewrite cannot express.) A
// chain-operator node takes its whole left spine of the same operator at once: the leftmost
// operand first, then each right operand from the bottom up. A single link whose right operand
// is no chain of its operator is a pair, done without one, unless it is itself an operand of a
// chain of its operator, which takes its operands over. Every finished node goes up with its
// Sums, so that no level hashes the levels below it again.
struct Frame {
  const E* node = nullptr;
  std::vector<const E*> kids;
  std::vector<E> done;
  std::vector<Sums> done_sums;
  std::size_t next = 0;
  std::vector<const E::Binary*> spine;  // top first
  std::optional<Chain> chain;
  bool started = false;
  bool pair = false;

  Frame(const E* e, std::optional<BinaryOp> within) : node(e) {
    const auto* b = e->get_if<E::Binary>();
    if (b != nullptr && is_chain_op(b->op) && b->left && b->right) {
      const BinaryOp op = b->op;
      const E* cur = e;
      while (const auto* cb = cur->get_if<E::Binary>()) {
        if (cb->op != op || !cb->left || !cb->right) break;
        spine.push_back(cb);
        cur = cb->left.get();
      }
      if (spine.size() == 1 && !is_link(*b->right, op) && within != op) {
        pair = true;
        kids = {b->left.get(), b->right.get()};
        return;
      }
      chain.emplace(op, true);
    } else if (b != nullptr && is_symmetric_op(b->op) && b->left && b->right) {
      pair = true;
      kids = {b->left.get(), b->right.get()};
    } else {
      kids = children(*e);
    }
  }

  const E* next_child() const {
    if (chain) {
      if (!started) return spine.back()->left.get();
      return next < spine.size() ? spine[spine.size() - 1 - next]->right.get() : nullptr;
    }
    return next < kids.size() ? kids[next] : nullptr;
  }

  // A child's chain of this frame's operator joins without being folded and read back.
  void accept(Chain value) {
    if (chain && started && value.op() == chain->op()) {
      chain->step_chain(std::move(value));
      ++next;
    } else {
      Summed folded;
      folded.expr = value.take(&folded.sums);
      accept(std::move(folded));
    }
  }

  void accept(Summed value) {
    if (chain) {
      if (!started) {
        chain->reset(std::move(value.expr), &value.sums);
        started = true;
      } else {
        chain->step(std::move(value.expr), &value.sums);
        ++next;
      }
    } else {
      done.push_back(std::move(value.expr));
      done_sums.push_back(value.sums);
      ++next;
    }
  }

  Summed finish() {
    if (pair) {
      return normalize_pair(node->get_if<E::Binary>()->op, {std::move(done[0]), done_sums[0]},
                            {std::move(done[1]), done_sums[1]});
    }
    Summed out;
    if (const auto* u = node->get_if<E::Unary>();
        u != nullptr && u->op == UnaryOp::Not && done.size() == 1) {
      out.expr = negate(std::move(done[0]), done_sums[0], out.sums);
      return out;
    }
    out.expr = with_children(*node, done);
    out.sums = rebuilt_sums(out.expr, done_sums);
    return out;
  }
};

}  // namespace

bool is_true_literal(const Expression& expression) { return expression.is_true_literal(); }
bool is_false_literal(const Expression& expression) { return expression.is_false_literal(); }

Expression normalize_binary(BinaryOp op, Expression left, Expression right) {
  if (is_symmetric_op(op)) {
    KeyPrefix key_left;
    KeyPrefix key_right;
    if (compare_keys(right, key_right, left, key_left) < 0) std::swap(left, right);
    return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  }
  if (!is_chain_op(op)) return E::Binary{op, Box(std::move(left)), Box(std::move(right))};
  if (op == BinaryOp::And || op == BinaryOp::Or) {
    // The identity, idempotence and absorption rules hand back an operand as it was given.
    if (auto ruled = and_or_rule(op, left, right)) {
      switch (*ruled) {
        case Ruled::Left:
          return left;
        case Ruled::Right:
          return right;
        case Ruled::Zero:
          return zero_of(op);
      }
    }
  }
  Chain chain(op, false);
  chain.reset(std::move(left));
  chain.step(std::move(right));
  return chain.take();
}

Expression normalize_expression(const Expression& expression) {
  if (is_leaf(expression)) return expression;
  std::vector<Frame> stack;
  stack.emplace_back(&expression, std::nullopt);
  std::optional<Summed> handed;
  std::optional<Chain> handed_chain;
  while (true) {
    if (handed) {
      stack.back().accept(std::move(*handed));
      handed.reset();
    } else if (handed_chain) {
      stack.back().accept(std::move(*handed_chain));
      handed_chain.reset();
    }
    const Expression* child = stack.back().next_child();
    if (child != nullptr) {
      if (is_leaf(*child)) {
        handed.emplace(Summed{*child, normalizing::sums_of(*child)});
      } else {
        const Frame& parent = stack.back();
        stack.emplace_back(child, parent.chain ? std::optional(parent.chain->op()) : std::nullopt);
      }
      continue;
    }
    Frame& done = stack.back();
    if (done.chain) {
      Chain out = std::move(*done.chain);
      stack.pop_back();
      if (stack.empty()) return out.take();
      handed_chain.emplace(std::move(out));
    } else {
      Summed out = done.finish();
      stack.pop_back();
      if (stack.empty()) return std::move(out.expr);
      handed = std::move(out);
    }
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
