#pragma once
// Normalisation: a canonical form of an expression and its stable hash. The rewrite and
// negation live in normalize.cc, chain merging in normalize_chain.*, the hash in stable_hash.cc.
//
// Expressions that differ only in the order of commutative operands, the grouping of
// associative chains (AND, OR, +, *; a nested == or != keeps its grouping, since those two are
// associative over truth values only), a double negation or a negated comparison, boolean identities, repeated
// AND/OR operands or absorbed operands normalise to the same tree. Only the first two hold in a
// value position, where evaluation cannot read what the others take out; operands merge only
// when written alike; a simple aggregation's filter is kept as written (normalize_positions.h). The stable hash is XXH64
// (seed 0) over a fixed byte stream of the canonical tree: the same in every process.
//
// Pure functions: no graph, clock or global state; nothing fails. No pass recurses per level,
// so trees of any depth are safe. A chain of n operands, however it is nested and whatever
// clauses of the other operator it holds, normalises in O(n log n) key comparisons: operands
// that repeat or absorb one another are found by looking up their whole hashes, never by a scan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "language/expression.h"

namespace tev::policy {

// The canonical tree, built afresh; the input is not changed.
Expression normalize_expression(const Expression& expression);

// Simplifies one binary node whose operands are already canonical (identity, idempotence and
// absorption for AND/OR; flatten, sort and re-fold for AND, OR, +, *; the two operands in key
// order for == and !=).
Expression normalize_binary(BinaryOp op, Expression left, Expression right);

// The operands of a chain of `op`: left operands first, only nodes of `op` opened.
std::vector<const Expression*> flatten_chain(BinaryOp op, const Expression& expression);

// x when y is a Binary of the dual operator (OR for an AND chain, AND for an OR chain) with x
// as its direct left or right operand; nothing otherwise.
std::optional<Expression> absorb_operand(const Expression& x, const Expression& y, bool and_chain);

// A Literal holding exactly the JSON boolean true (false); nothing else counts.
bool is_true_literal(const Expression& expression);
bool is_false_literal(const Expression& expression);

// The text that orders chain operands, e.g. «Bin(And, Var(a), Var(b))», «Quant(1.50, "kg")».
std::string canonical_key(const Expression& expression);
// canonical_key(a) sorts byte-wise before canonical_key(b).
bool normalize_operand_cmp(const Expression& a, const Expression& b);

// The start of an operand's canonical key, read further only when a comparison needs more:
// the key of an operand holds its whole subtree, and the operands of nested chains would
// otherwise spell out the same subtrees again at every level.
struct KeyPrefix {
  std::string text;       // a prefix of canonical_key (all of it when `complete`)
  bool complete = false;  // else at least one more byte follows
};

// Writes the start of canonical_key(expression) into `out` (replacing what it held): exactly
// `limit` bytes of it, cut wherever they end (inside a literal or a name too), or the whole key
// when it is no longer; returns whether it wrote the whole key.
bool canonical_key_prefix(const Expression& expression, std::size_t limit, std::string& out);

// canonical_key(a) against canonical_key(b) byte-wise (<0, 0, >0), reading the keys only up to
// their first difference: each prefix is grown as far as the comparison needs and kept. Two
// operands whose keys tie are found so by comparing the trees, without writing the keys whole.
int compare_keys(const Expression& a, KeyPrefix& key_a, const Expression& b, KeyPrefix& key_b);

// An XXH64 state with seed 0.
class StableHasher {
 public:
  StableHasher();
  ~StableHasher();
  StableHasher(const StableHasher&) = delete;
  StableHasher& operator=(const StableHasher&) = delete;

  void update(std::string_view bytes);
  std::uint64_t digest();

 private:
  void flush();
  void* state_;
  std::string buffer_;  // batches the many small writes of one tree
};

// Feeds the byte stream of one tree into the hasher, depth first.
void hash_normalized(const Expression& expression, StableHasher& hasher);

// A canonical tree and its stable hash; built only by `create` and never changed.
class NormalizedExpression {
 public:
  // normalize_expression, then hash_normalized over the result.
  static NormalizedExpression create(const Expression& expression);

  const Expression& expression() const { return expression_; }
  std::uint64_t stable_hash() const { return hash_; }
  // The display text of the canonical tree.
  std::string to_string() const { return expression_.to_string(); }

  // Equal hashes and structurally equal trees.
  friend bool operator==(const NormalizedExpression& a, const NormalizedExpression& b) {
    return a.hash_ == b.hash_ && Expression::equals(a.expression_, b.expression_);
  }

 private:
  NormalizedExpression(Expression expression, std::uint64_t hash)
      : expression_(std::move(expression)), hash_(hash) {}
  Expression expression_;
  std::uint64_t hash_;
};

}  // namespace tev::policy
