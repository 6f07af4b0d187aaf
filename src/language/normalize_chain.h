#pragma once
// Merging chains of one operator while normalising (shared by the normalisation files only):
// a left-nested chain of AND, OR, + or * is taken apart into its operands, which are merged,
// deduplicated, absorbed and sorted without re-flattening per link.

#include <cstdint>
#include <memory>
#include <vector>

#include "language/expression.h"
#include "language/normalize.h"

namespace tev::policy::normalizing {

using E = Expression;

// The operators whose chains are flattened and sorted: they are associative over every value
// they take. (== and != are associative over truth values only: (x == 3) == true is not
// x == (3 == true) when x is 3, so their nested nodes keep their grouping.)
inline bool is_chain_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Plus:
    case BinaryOp::Multiply:
      return true;
    default:
      return false;
  }
}

// The operators whose two operands are put in key order, each node on its own: a == b and
// b == a are one comparison.
inline bool is_symmetric_op(BinaryOp op) {
  return op == BinaryOp::Equal || op == BinaryOp::NotEqual;
}

// Structural equality with the cheap root checks first: chain passes compare many operand
// pairs that differ at the root.
bool quick_equals(const E& a, const E& b);

// A hash that agrees with structural equality (equal trees hash equal), over the first 16
// nodes of the tree; and the same over the whole tree.
std::uint64_t shape_hash(const E& root);
std::uint64_t whole_shape_hash(const E& root);

// Whether x absorbs y: y is a Binary of `dual` with x as its direct left or right operand
// (absorb_operand without the copy of x).
bool absorbs(const E& x, const E& y, BinaryOp dual);

// Moves the operands of a chain of `op` out of `e`, left operands first.
void take_operands(BinaryOp op, E e, std::vector<Box>& out);

// The running result of one binary node after another over the same operator: the operands
// of the (virtual) left-nested chain with their keys, so that a chain of n operands is never
// re-flattened or re-folded per link. Each `step` gives what normalize_binary(op, current, r)
// gives, and `step_chain` what it gives when r is itself a chain of the operator.
//
// Per step, the duplicate and absorption passes look only at what the new operands can change.
// This is exact because structural equality is an equivalence: dropping "an operand equal to
// the one kept before it" is dropping an operand equal to its immediate predecessor, and a
// list without equal neighbours (`clean_`) can only gain them next to new operands or where
// absorption removed something.
//
// Absorption needs a Binary of the dual operator on one side, so a chain without one skips it.
// When both sides are canonical, the operands of each side are already free of absorbing
// pairs (each went through this same scan), so only pairs across the two sides can absorb,
// and each such pair has an operand of the smaller side in it. Those pairs are found through
// an index of shape hashes (every operand by its own shape, every dual operand by the shapes
// of its two direct operands), and the scan is replayed over them alone, in the scan's order:
// the outcome is the full scan's, at a cost that follows the smaller side.
//
// Every operand has a place: its key, then a sequence number that orders equal keys as the
// stable sort of the concatenated operands would (left operands first). Places order the
// vector and the tree alike, and let the replay compare any two operands' positions.
class Chain {
 public:
  // `canonical`: every expression given to reset and step is itself a normalised tree.
  Chain(BinaryOp op, bool canonical);
  ~Chain();
  Chain(Chain&&) noexcept;
  Chain& operator=(Chain&&) noexcept;

  // The chain of `e`'s operands alone.
  void reset(E e);
  // normalize_binary(op, current, r).
  void step(E r);
  // The same step when the right operand is a whole canonical chain of this operator that was
  // never folded: its operands and keys are taken over as they are.
  void step_chain(Chain other);

  BinaryOp op() const { return op_; }
  // The folded chain; the chain is left empty.
  E take();

 private:
  struct Item {
    Box expr;
    KeyPrefix key;
    std::int64_t seq = 0;         // orders equal keys
    std::uint64_t shape = 0;      // shape_hash(expr), once `hashed`
    std::uint64_t parts[2]{};     // a dual operand's direct operands' shapes, once `parts_hashed`
    bool hashed = false;
    bool parts_hashed = false;
    bool dual = false;   // a Binary of the dual operator
    bool alive = false;  // in the order
  };
  struct View;
  struct ByPlace;
  struct Tree;
  struct OperandBucket;
  struct Index;

  std::uint32_t add(Box e) {
    const auto* b = e->get_if<E::Binary>();
    Item it;
    it.dual = b != nullptr && b->op == dual_;
    it.expr = std::move(e);
    pool_.push_back(std::move(it));
    return static_cast<std::uint32_t>(pool_.size() - 1);
  }
  const E* item(std::size_t position) const { return pool_[order_[position]].expr.get(); }
  // Whether pool entry a comes before pool entry b.
  bool before(std::uint32_t a, std::uint32_t b) { return place_less(pool_[a], pool_[b]); }
  static bool place_less(Item& a, Item& b) {
    const int c = compare_keys(*a.expr, a.key, *b.expr, b.key);
    return c != 0 ? c < 0 : a.seq < b.seq;
  }
  // The item with its shape hash, computed when first needed.
  static const Item& hashed(Item& it) {
    if (!it.hashed) {
      it.shape = shape_hash(*it.expr);
      it.hashed = true;
    }
    return it;
  }
  bool same(std::size_t p, std::size_t q) { return same_items(pool_[order_[p]], pool_[order_[q]]); }
  static bool same_items(Item& p, Item& q) {
    return hashed(p).shape == hashed(q).shape && E::equals(*p.expr, *q.expr);
  }
  // Takes an operand out of the order's bookkeeping (the caller takes it out of the order).
  void kill(std::uint32_t idx) {
    Item& it = pool_[idx];
    if (!it.alive) return;
    it.alive = false;
    duals_ -= it.dual;
    if (index_) index_remove(idx);
  }

  std::size_t size() const;
  const E* single_item();
  // Back from the tree form to order_.
  void flat() {
    if (tree_) tree_to_vector();
  }
  void tree_to_vector();
  // Whether the current result, folded, equals `e`.
  bool equals_expression(const E& e);

  // Merge, then (AND, OR) the duplicate and absorption passes.
  void combine(Chain& other);
  // A few operands joining a long chain, placed one by one into its tree. Returns false,
  // having changed nothing, when the step is not of that kind.
  bool insert_few(Chain& other);
  void insert_into_tree(Chain& small, bool small_is_left);
  void take_over(Chain& other, bool other_is_left);
  std::vector<std::size_t> merge_chain(Chain& other);
  void remove_marked(const std::vector<char>& drop);
  void drop_repeats(const std::vector<std::size_t>& fresh);
  // The absorbing pairs that have an operand of `incoming` in them, replayed in scan order.
  void absorb_incoming(const std::vector<std::uint32_t>& incoming);
  struct Pair;
  // Those pairs, through the index (built first when missing) or, in a short chain without
  // one, by looking at every operand.
  void absorbing_pairs(const std::vector<std::uint32_t>& incoming, std::vector<Pair>& pairs);
  // The shapes of a dual operand's left and right operands, computed when first needed.
  static const std::uint64_t* part_shapes(Item& it);
  // The key an expression whose shape hash is `shape` has in the index: the shape hash, or,
  // once unequal operands were seen to share it, a hash of the whole expression.
  std::uint64_t index_key(const E& e, std::uint64_t shape);
  // Re-keys what the index holds under `shape` by whole hashes.
  void crowd(std::uint64_t shape);
  void index_add(std::uint32_t idx);
  void index_remove(std::uint32_t idx);
  // Drops dead operands out of order_ (or the tree), noting equal operands made neighbours.
  void remove_dead(const std::vector<std::uint32_t>& dead);
  void erase_item(std::uint32_t idx);
  // The full scan, for operands that may absorb one another within a side.
  void absorb_scan();

  BinaryOp op_;
  BinaryOp dual_;
  bool canonical_;
  std::vector<Item> pool_;
  std::vector<std::uint32_t> order_;  // positions in pool_, in chain order (unless tree_)
  std::unique_ptr<View> view_;        // made with the first tree or index
  std::unique_ptr<Tree> tree_;        // the order instead of order_, when not null
  std::unique_ptr<Index> index_;      // built when absorption first needs it, then kept
  std::size_t run_ = 0;               // steps of few operands in a row, while there is no tree_
  std::size_t duals_ = 0;             // dual operands in the order
  std::int64_t first_seq_ = 0;        // the smallest and largest sequence numbers given
  std::int64_t last_seq_ = -1;
  bool clean_ = true;                 // no two neighbours in the order are equal but those of
                                      // `dirty_`
  bool sorted_ = true;                // order_ is sorted by place
  std::vector<std::uint32_t> incoming_;  // pool positions of the current step's operands
  // Operands that absorption left next to an equal operand before them: the next step's
  // duplicate pass drops them (unless a new operand came between).
  std::vector<std::uint32_t> dirty_;
};

}  // namespace tev::policy::normalizing
