#pragma once
// Merging chains of one operator while normalising (shared by the normalisation files only):
// a left-nested chain of AND, OR, + or * is taken apart into its operands, which are merged,
// deduplicated, absorbed and sorted without re-flattening per link.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "language/expression.h"
#include "language/normalize.h"
#include "language/normalize_work.h"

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

// For AND (OR): the true (false) literal, which leaves the other operand as it is, and the
// false (true) literal, which decides the result; and that result.
inline bool is_identity(BinaryOp op, const E& x) {
  return op == BinaryOp::And ? is_true_literal(x) : is_false_literal(x);
}
inline bool is_zero(BinaryOp op, const E& x) {
  return op == BinaryOp::And ? is_false_literal(x) : is_true_literal(x);
}
inline E zero_of(BinaryOp op) { return E::Literal{json::Value(op != BinaryOp::And)}; }

// The operators whose two operands are put in key order, each node on its own: a == b and
// b == a are one comparison.
inline bool is_symmetric_op(BinaryOp op) {
  return op == BinaryOp::Equal || op == BinaryOp::NotEqual;
}

// same_as_written (normalize_positions.h) with the cheap root checks first: chain passes
// compare many operand pairs that differ at the root.
bool quick_equals(const E& a, const E& b);

// A node kind without children: literals, names and member accesses.
bool is_leaf(const E& e);

// Whole hashes: trees equal as written hash equal, so unequal operands are told apart without comparing
// them. A node's hash is made from its own fields and its children's hashes, so the normaliser,
// which builds trees bottom-up, carries them along with the trees it builds (`Sums`) instead of
// walking a subtree again at every level that holds it. They are keyed per process
// (support::keyed_hash), so that input cannot aim unequal operands at one hash: never store or
// show them, and never let an output depend on them.
std::uint64_t node_whole_hash(const E& node, std::span<const std::uint64_t> children);
std::uint64_t binary_whole_hash(BinaryOp op, std::uint64_t left, std::uint64_t right);
std::uint64_t unary_whole_hash(UnaryOp op, std::uint64_t operand);
// By a walk of the whole tree: for trees that come without their hashes.
std::uint64_t whole_hash(const E& root);

// What the absorption index keys an operand by, carried with it: its whole hash; a Binary's two
// direct operands' (`parts`); a Unary's operand's in parts[0] and, when that operand is a Binary,
// its two direct operands' (`inner`), so that taking a NOT off leaves a Binary with its parts.
struct Sums {
  std::uint64_t whole = 0;
  std::uint64_t parts[2]{};
  std::uint64_t inner[2]{};
};
// By walking `e`'s subtrees.
Sums sums_of(const E& e);
// The Sums of Binary{op, l, r} (Unary{op, x}) from those of its operands.
Sums binary_sums(BinaryOp op, const Sums& left, const Sums& right);
Sums unary_sums(UnaryOp op, const Sums& operand);
// A Unary's operand's Sums, from the Unary's.
Sums operand_sums(const Sums& unary);

// A tree as the normaliser hands it on: with its Sums when `known`, and, when it is a chain
// folded by Chain::take_summed, with each operand's Sums in chain order (`operands`), so that
// a chain that takes it apart again (the operand of NOT NOT, or the side a rule hands back) has
// them without walking the operands: a walk there would read the levels below at every level.
// The Sums of a folded chain's operands, in chain order: a pair's two in place, so that the
// many pairs of a tree cost no allocation; a longer chain's on the heap.
class OperandSums {
 public:
  std::size_t size() const { return many_.empty() ? two_count_ : many_.size(); }
  const Sums& operator[](std::size_t i) const { return many_.empty() ? two_[i] : many_[i]; }
  void set_pair(const Sums& left, const Sums& right) {
    two_[0] = left;
    two_[1] = right;
    two_count_ = 2;
    many_.clear();
  }
  void clear() {
    two_count_ = 0;
    many_.clear();
  }
  // The heap form, for a chain that folds its operands one by one.
  std::vector<Sums>& many() {
    two_count_ = 0;
    return many_;
  }

 private:
  Sums two_[2];
  std::size_t two_count_ = 0;
  std::vector<Sums> many_;
};

struct Summed {
  E expr;
  Sums sums{};
  bool known = false;
  OperandSums operands{};
};

// A tree's own Sums, worked out when it came without them: a leaf is handed on unhashed, since
// most leaves (those of +, * and comparisons) are never looked up.
inline const Sums& own_sums(Summed& s) {
  if (!s.known) {
    s.sums = sums_of(s.expr);
    s.known = true;
  }
  return s.sums;
}

// NOT over a normalised operand: a NOT taken off, a comparison flipped to its complement, else
// a NOT put on. The operands' Sums of a chain under it stay with it, for a NOT that takes it
// off again.
Summed negate(Summed x);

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
// This is exact because the equality of operands (same_as_written) is an equivalence: dropping "an operand equal to
// the one kept before it" is dropping an operand equal to its immediate predecessor, and a
// list without equal neighbours (`clean_`) can only gain them next to new operands or where
// absorption removed something.
//
// Absorption needs a Binary of the dual operator on one side, so a chain without one skips it.
// When both sides are canonical, the operands of each side are already free of absorbing
// pairs (each went through this same scan), so only pairs across the two sides can absorb,
// and each such pair has an operand of the smaller side in it. Those pairs are found through
// an index of whole hashes (every operand by its own, every dual operand by those of its two
// direct operands), and the scan is replayed over them alone, in the scan's order: the
// outcome is the full scan's, at a cost that follows the smaller side.
//
// Every operand has a place: its key, then a sequence number that orders equal keys as the
// stable sort of the concatenated operands would (left operands first). Places order the
// vector and the tree alike, and let the replay compare any two operands' positions.
//
// The order is a vector, or, for a long chain that takes small steps, a tree. The road of a
// step follows the sizes of its two sides: a side that is small beside the other is placed
// into the other's tree operand by operand (the duplicate pass only around what it placed);
// two sides of a like size are merged as vectors, at a cost their sizes share. A vector is
// turned into a tree once the small steps it took have shifted as much as the tree costs to
// build, so a chain that goes back to a vector for a large step soon regains its tree.
//
// THE COST LEDGER. Every pass over a chain, and what pays for it. "Entering" operands are those
// of a step's smaller side, "leaving" ones those that a duplicate or absorption drops; an operand
// leaves once. The work count (normalize_work.h) counts each pass where it happens, and
// policy_normalize_cost_test.cc holds a generated family of shapes to it.
//   - The walk (normalize.cc): every input node is a frame or a leaf once; a leaf's whole hash is
//     made when first asked, a node's from its children's carried Sums. Paid by the input.
//   - Take-apart (`reset` of a folded chain, take_operands): a chain is folded only where it
//     stops being one (an operand of another kind of node, a NOT that stays, a value position,
//     the result); a chain under NOT travels marked and unfolded, an identity beside a chain
//     hands it on unfolded, and a first child of the frame's operator becomes the frame's chain.
//     A folded chain is taken apart again only when a rule hands back one side as it is
//     (idempotence, absorption), and the side dropped held as many input nodes. Paid by the input.
//   - Fold (`fold`): once per chain that stops being one, over its operands. Paid by the
//     operands entering that chain (each entered it once).
//   - Merge of two sides of a like size (`merge_chain`, smaller side at least 1/8 of the larger):
//     O(n + m) <= 9m. Paid by the m entering operands; an operand is on the smaller side at most
//     log2(n) times, as the result is at least twice that side: O(n log n) in all.
//   - Index upkeep (`index_add`, `index_remove`, by-place sets): O(1) (a set O(log n)) per
//     operand entering or leaving; an index is built once per chain, over operands that entered.
//   - Entering the pool (`take_over`, `push_item`): O(1) per entering operand, its Sums beside
//     it once any operand has them. A step of one operand builds its side in the chain's kept
//     scratch chain (`combine_side`): a reset of that side, O(1).
//   - Small steps on the vector (`merge_chain` insertions, the whole-order duplicate pass,
//     `remove_dead`'s compaction): not paid by the step, so each adds its length to a credit
//     (`shifted_`); once the credit reaches kShiftsPerTreeEntry times the chain's size, the order
//     becomes a tree (O(n), paid by the credit). Between two like-size merges the uncredited work
//     is at most kShiftsPerTreeEntry + 1 times the size, paid by the merge that began the run.
//   - Tree steps (`insert_into_tree`, `erase_item`): O(log n) per entering or leaving operand, and
//     per operand that absorption left next to an equal one (one per leaving operand).
//   - Duplicate pass next to placed operands: O(1) per entering operand.
//   - Absorption lookups (`absorbing_pairs`): for each entering s, the buckets of its two direct
//     operands' whole hashes (buckets hold distinct operands: hashes follow the equality as
//     written that merges use, so one value written many ways hashes apart, and they are keyed
//     per process, so input cannot crowd them) and the bucket of dual operands that hold s. Every dual operand read
//     there is absorbed by s, unless s is absorbed first: then the lookup stops at the earliest
//     operand x that absorbs s (s stays until x's turn), and every operand read before x is
//     dropped by s. So each read is paid by an entering or a leaving operand. The replay sorts
//     the pairs found: O(p log p) for p reads.
//   - Key comparisons (`compare_keys`): a place reads both keys only as far as they agree, from a
//     128-byte prefix that grows fourfold; the key writer stops at its limit even inside a
//     literal, and two sides equal as written tie without writing more. So a comparison reads
//     at most 128 bytes plus four times what the two keys share, and a key is never written
//     twice to the same length: what two operands share is a subtree each holds.
// Summed over a chain of n operands however it is built: O(n log n) comparisons and O(n log n)
// element moves.
class Chain {
 public:
  // `canonical`: every expression given to reset and step is itself a normalised tree.
  Chain(BinaryOp op, bool canonical);
  ~Chain();
  Chain(Chain&&) noexcept;
  Chain& operator=(Chain&&) noexcept;

  // The chain of `e`'s operands alone. Sums that `e` does not bring are worked out when
  // first needed.
  void reset(Summed e);
  // normalize_binary(op, current, r).
  void step(Summed r);
  // The same step when the right operand is a whole canonical chain of this operator that was
  // never folded: its operands and keys are taken over as they are.
  void step_chain(Chain other);

  BinaryOp op() const { return op_; }
  // A chain under NOT travels as the chain, marked, until a NOT stays (it is folded then) or a
  // second NOT takes the mark off: folding it for the first NOT would make the level above
  // the second take apart what was folded, at every level. A marked chain joins no other.
  bool negated() const { return negated_; }
  void negate() { negated_ = !negated_; }
  // An AND or OR chain in a value position: its operands are only sorted, as those of + are,
  // none dropped for idempotence, absorption, an identity or a zero.
  void keep_every_operand() { order_only_ = true; }
  // The number of operands.
  std::size_t size() const;
  // Whether the chain is the identity of its operator alone (true for AND, false for OR).
  bool only_identity();
  // The folded chain (under NOT when marked); the chain is left empty.
  E take();
  // The same with its Sums and, unmarked, its operands' Sums.
  Summed take_summed();

 private:
  struct Item {
    Box expr;
    KeyPrefix key;
    std::int64_t seq = 0; // orders equal keys
    bool summed = false;  // its Sums are in sums_
    bool dual = false;   // a Binary of the dual operator
    bool alive = false;  // in the order
    bool incoming = false;  // one of the step's operands, while absorbing pairs are looked up
  };
  struct View;
  struct ByPlace;
  struct Tree;
  struct OperandBucket;
  struct Index;
  struct Pair;

  std::uint32_t add(Box e, const Sums* sums);
  // Appends an item to the pool, with its Sums when known.
  std::uint32_t push_item(Item&& it, const Sums* sums);
  E fold(OperandSums* operands, Sums* sums);
  const E* item(std::size_t position) const { return pool_[order_[position]].expr.get(); }
  // Whether pool entry a comes before pool entry b.
  bool before(std::uint32_t a, std::uint32_t b) { return place_less(pool_[a], pool_[b]); }
  static bool place_less(Item& a, Item& b) {
    count_compared(1);
    const int c = compare_keys(*a.expr, a.key, *b.expr, b.key);
    return c != 0 ? c < 0 : a.seq < b.seq;
  }
  // The pool entry's Sums, worked out when first needed. (They live beside the pool, made only
  // once some entry has them: the chains of +, * and of leaves never look an operand up, and
  // their pools stay the smaller for it.)
  const Sums& sums(std::uint32_t idx) {
    Item& it = pool_[idx];
    if (!it.summed) {
      if (sums_.empty()) sums_.resize(pool_.size());
      sums_[idx] = sums_of(*it.expr);
      it.summed = true;
    }
    return sums_[idx];
  }
  bool same(std::size_t p, std::size_t q) { return same_items(order_[p], order_[q]); }
  bool same_items(std::uint32_t p, std::uint32_t q) {
    count_compared(1);
    return sums(p).whole == sums(q).whole && quick_equals(*pool_[p].expr, *pool_[q].expr);
  }
  // Takes an operand out of the order's bookkeeping (the caller takes it out of the order).
  void kill(std::uint32_t idx) {
    Item& it = pool_[idx];
    if (!it.alive) return;
    it.alive = false;
    duals_ -= it.dual;
    if (index_) index_remove(idx);
  }

  const E* single_item();
  // Whether the current result, folded, equals `e`.
  bool equals_expression(const E& e);

  // Merge, then (AND, OR) the duplicate and absorption passes.
  void combine(Chain& other);
  // combine() with the side `summed` makes: a step of one operand then costs no allocation.
  void combine_side(Summed&& summed);
  // The operands of `other` join the pool as this step's incoming operands.
  void take_over(Chain& other, bool other_is_left);
  void remove_marked(const std::vector<char>& drop);
  void drop_repeats(const std::vector<std::size_t>& fresh);
  // Drops dead operands out of order_ (or the tree), noting equal operands made neighbours.
  void remove_dead(const std::vector<std::uint32_t>& dead);
  // The full scan, for operands that may absorb one another within a side.
  void absorb_scan();

  // The vector road (normalize_chain.cc): both sides as vectors, merged.
  std::vector<std::size_t> merge_chain(Chain& other);

  // The tree road (normalize_tree.cc). Places the smaller side into the larger one's tree when
  // it is small beside it and the tree is there or has been paid for; returns false, having
  // changed nothing, otherwise.
  bool insert_small(Chain& other);
  void insert_into_tree(Chain& small, bool small_is_left);
  void erase_item(std::uint32_t idx);
  // Back from the tree form to order_.
  void flat() {
    if (tree_) tree_to_vector();
  }
  void tree_to_vector();

  // The absorption index (normalize_index.cc).
  // The absorbing pairs that have an operand of `incoming` in them, replayed in scan order.
  void absorb_incoming(const std::vector<std::uint32_t>& incoming);
  // Those pairs, through the index (built first when missing) or, in a short chain without
  // one, by looking at every operand.
  void absorbing_pairs(const std::vector<std::uint32_t>& incoming, std::vector<Pair>& pairs);
  void index_add(std::uint32_t idx);
  void index_remove(std::uint32_t idx);

  // Whether the duplicate, absorption and literal rules of AND and OR apply.
  bool merges() const { return (op_ == BinaryOp::And || op_ == BinaryOp::Or) && !order_only_; }

  BinaryOp op_;
  BinaryOp dual_;
  bool canonical_;
  bool negated_ = false;
  bool order_only_ = false;
  std::vector<Item> pool_;
  std::vector<Sums> sums_;            // by pool position, once an entry has its Sums; else empty
  std::vector<std::uint32_t> order_;  // positions in pool_, in chain order (unless tree_)
  std::unique_ptr<View> view_;        // made with the first tree or index
  std::unique_ptr<Tree> tree_;        // the order instead of order_, when not null
  std::unique_ptr<Index> index_;      // built when absorption first needs it, then kept
  std::unique_ptr<Chain> scratch_;    // the side of a step, kept for its buffers
  std::size_t shifted_ = 0;           // entries moved by small steps on order_ since it was
                                      // last a tree: what a tree would have saved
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
