#pragma once
// Merging chains of one operator while normalising (shared by the normalisation files only):
// a left-nested chain of AND, OR, ==, !=, + or * is taken apart into its operands, which are
// merged, deduplicated, absorbed and sorted without re-flattening per link.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "language/expression.h"
#include "language/normalize.h"

namespace tev::policy::normalizing {

using E = Expression;

// The operators whose chains are flattened and sorted.
inline bool is_chain_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Plus:
    case BinaryOp::Multiply:
      return true;
    default:
      return false;
  }
}

// Structural equality with the cheap root checks first: chain passes compare many operand
// pairs that differ at the root.
bool quick_equals(const E& a, const E& b);

// A hash that agrees with structural equality (equal trees hash equal).
std::uint64_t shape_hash(const E& root);

// Moves the operands of a chain of `op` out of `e`, left operands first.
void take_operands(BinaryOp op, E e, std::vector<Box>& out);

// The running result of one binary node after another over the same operator: the operands
// of the (virtual) left-nested chain with their keys, so that a chain of n operands is never
// re-flattened or re-folded per link. Each `step` gives what normalize_binary(op, current, r)
// gives.
//
// Per step, the duplicate and absorption passes look only at what the new operands can change.
// This is exact because structural equality is an equivalence: dropping "an operand equal to
// the one kept before it" is dropping an operand equal to its immediate predecessor, and a
// list without equal neighbours (`clean_`) can only gain them next to new operands or where
// absorption removed something. Absorption needs a Binary of the dual operator on one side,
// so a chain without one (`duals_` == 0) skips it. When both sides are canonical
// (`canonical_`), the operands of each side are already free of absorbing pairs (each went
// through this same scan), so only pairs across the two sides need looking at.
class Chain {
 public:
  // `canonical`: every expression given to reset and step is itself a normalised tree.
  Chain(BinaryOp op, bool canonical)
      : op_(op), dual_(op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And), canonical_(canonical) {}

  void reset(E e) {
    flat();
    for (std::uint32_t idx : order_) pool_[idx].alive = false;
    order_.clear();
    duals_ = 0;
    std::vector<Box> operands;
    take_operands(op_, std::move(e), operands);
    for (auto& p : operands) {
      const std::uint32_t idx = add(std::move(p));
      order_.push_back(idx);
      pool_[idx].alive = true;
      duals_ += pool_[idx].dual;
    }
    // A folded chain read back has its operands in chain order, but not necessarily without
    // equal neighbours, nor sorted: a negated != or == chain turned into its complement has
    // operands of the new operator that were sorted as single items. Keys are computed when
    // a merge first needs them.
    clean_ = order_.size() <= 1;
    sorted_ = order_.size() <= 1;
  }

  void step(E r) {
    if (op_ != BinaryOp::And && op_ != BinaryOp::Or) {
      Chain other(op_, canonical_);
      other.reset(std::move(r));
      combine(std::move(other));
      return;
    }
    const bool is_and = op_ == BinaryOp::And;
    const E* single = single_item();
    auto identity = [&](const E& x) { return is_and ? is_true_literal(x) : is_false_literal(x); };
    auto zero = [&](const E& x) { return is_and ? is_false_literal(x) : is_true_literal(x); };
    if (single != nullptr && identity(*single)) {
      reset(std::move(r));
      return;
    }
    if (identity(r)) return;
    if ((single != nullptr && zero(*single)) || zero(r)) {
      reset(E::Literal{json::Value(!is_and)});
      return;
    }
    if (equals_expression(r)) return;
    if (const auto* rb = r.get_if<E::Binary>(); rb != nullptr && rb->op == dual_ &&
                                                ((rb->left && equals_expression(*rb->left)) ||
                                                 (rb->right && equals_expression(*rb->right)))) {
      return;
    }
    if (single != nullptr) {
      if (const auto* lb = single->get_if<E::Binary>();
          lb != nullptr && lb->op == dual_ &&
          ((lb->left && E::equals(*lb->left, r)) || (lb->right && E::equals(*lb->right, r)))) {
        reset(std::move(r));
        return;
      }
    }
    Chain other(op_, canonical_);
    other.reset(std::move(r));
    combine(std::move(other));
  }

  // The same step when the right operand is a whole canonical chain of this operator that was
  // never folded: its operands and keys are taken over as they are.
  void step_chain(Chain other) {
    if (other.size() < 2) {
      step(other.take());
      return;
    }
    if (op_ != BinaryOp::And && op_ != BinaryOp::Or) {
      combine(std::move(other));
      return;
    }
    // A chain of two or more operands is no literal and no Binary of the dual operator.
    const bool is_and = op_ == BinaryOp::And;
    const E* single = single_item();
    if (single != nullptr && (is_and ? is_true_literal(*single) : is_false_literal(*single))) {
      *this = std::move(other);
      return;
    }
    if (single != nullptr && (is_and ? is_false_literal(*single) : is_true_literal(*single))) {
      reset(E::Literal{json::Value(!is_and)});
      return;
    }
    if (size() == other.size()) {
      flat();
      other.flat();
      bool equal = true;
      for (std::size_t i = 0; i < order_.size() && equal; ++i) {
        equal = quick_equals(*item(i), *other.item(i));
      }
      if (equal) return;
    }
    if (single != nullptr) {
      if (const auto* lb = single->get_if<E::Binary>();
          lb != nullptr && lb->op == dual_ &&
          ((lb->left && other.equals_expression(*lb->left)) ||
           (lb->right && other.equals_expression(*lb->right)))) {
        *this = std::move(other);
        return;
      }
    }
    combine(std::move(other));
  }

  BinaryOp op() const { return op_; }

  E take() {
    flat();
    if (order_.empty()) return E();
    E acc = pool_[order_[0]].expr.take();
    for (std::size_t i = 1; i < order_.size(); ++i) {
      acc = E::Binary{op_, Box(std::move(acc)), std::move(pool_[order_[i]].expr)};
    }
    order_.clear();
    pool_.clear();
    return acc;
  }

 private:
  struct Item {
    Box expr;
    KeyPrefix key;
    std::uint64_t shape = 0;
    bool hashed = false;    // `shape` is set
    bool dual = false;      // a Binary of the dual operator
    bool incoming = false;  // came with the operand of the current step
    bool alive = false;     // in the order
  };

  // The tree form of the order: pool positions in key order. It lives on the heap and reads
  // the pool through `items`, which the chain points at its pool before each use, so that
  // neither moving the chain nor growing the pool leaves the comparator behind.
  struct Tree;
  struct ByKey {
    const Tree* tree;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      return key_less(tree->items[a], tree->items[b]);
    }
  };
  struct Tree {
    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    Item* items = nullptr;
    std::multiset<std::uint32_t, ByKey> order{ByKey{this}};
  };

  // Up to this many new operands, their positions are tracked for the local passes.
  static constexpr std::size_t kLocalLimit = 8;
  // From this many operands on, one-operand steps keep the order in a tree.
  static constexpr std::size_t kTreeFrom = 64;

  std::uint32_t add(Box e) {
    const auto* b = e->get_if<E::Binary>();
    const bool dual = b != nullptr && b->op == dual_;
    const auto idx = static_cast<std::uint32_t>(pool_.size());
    pool_.push_back(Item{std::move(e), {}, 0, false, dual, false, false});
    if (dual) dual_pool_.push_back(idx);
    return idx;
  }
  const E* item(std::size_t position) const { return pool_[order_[position]].expr.get(); }
  // The key order of two pool entries.
  bool less(std::uint32_t a, std::uint32_t b) { return key_less(pool_[a], pool_[b]); }
  static bool key_less(Item& a, Item& b) { return compare_keys(*a.expr, a.key, *b.expr, b.key) < 0; }
  // The item with its shape hash, computed when first needed.
  const Item& hashed(Item& it) {
    if (!it.hashed) {
      it.shape = shape_hash(*it.expr);
      it.hashed = true;
    }
    return it;
  }
  bool same(std::size_t p, std::size_t q) { return same_items(pool_[order_[p]], pool_[order_[q]]); }
  bool same_items(Item& p, Item& q) {
    const Item& a = hashed(p);
    const Item& b = hashed(q);
    return a.shape == b.shape && E::equals(*a.expr, *b.expr);
  }

  std::size_t size() const { return tree_ ? tree_->order.size() : order_.size(); }
  const E* single_item() {
    if (size() != 1) return nullptr;
    flat();
    return item(0);
  }

  // Back from the tree form to order_.
  void flat() {
    if (!tree_) return;
    order_.assign(tree_->order.begin(), tree_->order.end());
    tree_.reset();
    run_ = 0;
  }

  // Whether the current result, folded, equals `e`.
  bool equals_expression(const E& e) {
    if (size() > 1) {
      const auto* b = e.get_if<E::Binary>();
      if (b == nullptr || b->op != op_ || !b->left || !b->right) return false;
      flat();
    }
    std::size_t k = order_.size() - 1;
    const E* cur = &e;
    while (k > 0) {
      const auto* b = cur->get_if<E::Binary>();
      if (b == nullptr || b->op != op_ || !b->left || !b->right) return false;
      if (!quick_equals(*b->right, *item(k))) return false;
      cur = b->left.get();
      --k;
    }
    return quick_equals(*cur, *item(0));
  }

  // Merge, then (AND, OR) the duplicate and absorption passes.
  void combine(Chain other) {
    if (insert_one(other)) return;
    flat();
    other.flat();
    std::vector<std::size_t> fresh = merge_chain(std::move(other));
    if (op_ == BinaryOp::And || op_ == BinaryOp::Or) {
      drop_repeats(fresh);
      if (duals_ > 0) {
        if (canonical_ && incoming_.size() == 1 && !pool_[incoming_[0]].dual) {
          if (pool_[incoming_[0]].alive) absorb_into(incoming_[0]);
        } else {
          absorb();
        }
      }
    }
    for (std::uint32_t idx : incoming_) pool_[idx].incoming = false;
    incoming_.clear();
  }

  // A long chain that takes one operand at a time (each link of a left-nested chain) keeps its
  // order in a tree, so that placing an operand costs a search, not a shift of the whole
  // order. The step does what merge_chain and the local passes do for one operand: placed after
  // equal keys, dropped when equal to the operand before it, the one after it dropped when
  // equal to it, then the dual operands it absorbs. Anything else goes back to order_ first.
  // Returns false, having done nothing, when the step is not of that kind.
  bool insert_one(Chain& other) {
    const bool and_or = op_ == BinaryOp::And || op_ == BinaryOp::Or;
    if (size() < kTreeFrom || other.tree_ || other.order_.size() != 1 || !clean_ || !sorted_) {
      run_ = 0;
      return false;
    }
    Item& incoming = other.pool_[other.order_[0]];
    if (and_or && (incoming.dual || (duals_ > 0 && !canonical_))) {
      run_ = 0;
      return false;
    }
    // Building the tree costs an allocation per operand, so it is built only for a run of
    // one-operand steps long enough to pay for it (a dual operand now and then ends a run).
    if (!tree_ && ++run_ < std::max(kTreeFrom, size() / 16)) return false;
    const auto idx = static_cast<std::uint32_t>(pool_.size());
    pool_.push_back(std::move(incoming));
    Item& it = pool_.back();
    it.alive = true;
    it.incoming = false;
    if (!tree_) {
      tree_ = std::make_unique<Tree>();
      tree_->items = pool_.data();
      for (std::uint32_t i : order_) tree_->order.insert(tree_->order.end(), i);
      order_.clear();
    } else {
      tree_->items = pool_.data();
    }
    auto& order = tree_->order;
    const auto at = order.insert(idx);
    if (!and_or) return true;
    const bool repeats_before = at != order.begin() && same_items(pool_[*std::prev(at)], it);
    const auto after = std::next(at);
    if (after != order.end() && same_items(it, pool_[*after])) {
      pool_[*after].alive = false;
      duals_ -= pool_[*after].dual;
      order.erase(after);
    }
    if (repeats_before) {
      it.alive = false;
      order.erase(at);
      return true;
    }
    if (duals_ > 0) absorb_into(idx);
    return true;
  }

  // The operands of `other` (the right operand) join these (the left one): a stable merge by
  // key, left operands first among equal keys, which is what a stable sort of the
  // concatenation gives. The smaller side is moved into the larger one, so a long chain is
  // not copied per link, whichever side it is on. The smaller side's operands are marked
  // incoming; when there are few, their positions (ascending) are returned for the local
  // passes, else nothing (the passes then scan everything).
  std::vector<std::size_t> merge_chain(Chain other) {
    // Each side is checked once after it was read back; merged results stay sorted.
    auto sort_side = [](Chain& c) {
      if (c.sorted_) return;
      auto by_key = [&](std::uint32_t a, std::uint32_t b) { return c.less(a, b); };
      if (!std::is_sorted(c.order_.begin(), c.order_.end(), by_key)) {
        std::stable_sort(c.order_.begin(), c.order_.end(), by_key);
        c.clean_ = false;
      }
      c.sorted_ = true;
    };
    sort_side(*this);
    sort_side(other);
    const bool swapped = other.order_.size() > order_.size();
    if (swapped) std::swap(*this, other);  // `other` is now the smaller side
    std::vector<std::uint32_t> moved;
    moved.reserve(other.order_.size());
    for (std::uint32_t from : other.order_) {
      Item& it = other.pool_[from];
      it.incoming = true;
      it.alive = true;
      duals_ += it.dual;
      const auto idx = static_cast<std::uint32_t>(pool_.size());
      pool_.push_back(std::move(it));
      if (pool_[idx].dual) dual_pool_.push_back(idx);
      moved.push_back(idx);
      incoming_.push_back(idx);
    }
    auto by_key = [&](std::uint32_t a, std::uint32_t b) { return less(a, b); };
    if (moved.size() > kLocalLimit) {
      std::vector<std::uint32_t> merged;
      merged.reserve(order_.size() + moved.size());
      if (swapped) {
        std::merge(moved.begin(), moved.end(), order_.begin(), order_.end(),
                   std::back_inserter(merged), by_key);
      } else {
        std::merge(order_.begin(), order_.end(), moved.begin(), moved.end(),
                   std::back_inserter(merged), by_key);
      }
      order_ = std::move(merged);
      clean_ = false;
      return {};
    }
    const bool local = clean_;
    std::vector<std::size_t> positions;
    auto place = [&](std::uint32_t idx, std::vector<std::uint32_t>::iterator pos) {
      const auto at = static_cast<std::size_t>(pos - order_.begin());
      order_.insert(pos, idx);
      for (std::size_t& p : positions) {
        if (p >= at) ++p;
      }
      positions.push_back(at);
    };
    if (swapped) {
      // Left operands go before equal keys; placed last first, they keep their own order.
      for (std::size_t k = moved.size(); k-- > 0;) {
        place(moved[k], std::lower_bound(order_.begin(), order_.end(), moved[k], by_key));
      }
    } else {
      for (std::uint32_t idx : moved) {
        place(idx, std::upper_bound(order_.begin(), order_.end(), idx, by_key));
      }
    }
    if (!local) {
      clean_ = false;
      return {};
    }
    std::sort(positions.begin(), positions.end());
    return positions;
  }

  void remove_marked(const std::vector<char>& drop) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (drop[i]) {
        duals_ -= pool_[order_[i]].dual;
        pool_[order_[i]].alive = false;
      } else {
        order_[out++] = order_[i];
      }
    }
    order_.resize(out);
  }

  // Drops every operand equal to its predecessor: only next to the new operands when the
  // rest had no equal neighbours, else over the whole list.
  void drop_repeats(const std::vector<std::size_t>& fresh) {
    const std::size_t n = order_.size();
    if (!clean_) {
      std::vector<char> drop(n, 0);
      bool any = false;
      for (std::size_t i = 1; i < n; ++i) {
        if (same(i - 1, i)) {
          drop[i] = 1;
          any = true;
        }
      }
      if (any) remove_marked(drop);
      clean_ = true;
      return;
    }
    std::vector<std::size_t> dropped;
    for (std::size_t p : fresh) {
      for (std::size_t i : {p, p + 1}) {
        if (i == 0 || i >= n) continue;
        if (!dropped.empty() && dropped.back() == i) continue;
        if (same(i - 1, i)) dropped.push_back(i);
      }
    }
    if (dropped.empty()) return;
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    for (std::size_t k = dropped.size(); k-- > 0;) {
      duals_ -= pool_[order_[dropped[k]]].dual;
      pool_[order_[dropped[k]]].alive = false;
      order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(dropped[k]));
    }
  }

  // Absorption when the step brought one operand q that is no dual Binary, into a canonical
  // chain: q itself can never be absorbed, operands already there do not absorb one another,
  // so exactly the dual operands that have q as a direct operand go, whatever the scan order.
  void absorb_into(std::uint32_t q) {
    const bool is_and = op_ == BinaryOp::And;
    std::vector<std::uint32_t> live;
    std::vector<std::uint32_t> gone;
    for (std::uint32_t d : dual_pool_) {
      if (!pool_[d].alive) continue;
      live.push_back(d);
      if (absorb_operand(*pool_[q].expr, *pool_[d].expr, is_and)) gone.push_back(d);
    }
    dual_pool_ = std::move(live);
    for (std::uint32_t d : gone) erase_item(d);
  }

  void erase_item(std::uint32_t idx) {
    if (tree_) {
      tree_->items = pool_.data();
      auto& order = tree_->order;
      auto [lo, hi] = order.equal_range(idx);
      auto it = std::find(lo, hi, idx);
      if (it == hi) it = std::find(order.begin(), order.end(), idx);  // keys always agree
      const auto after = order.erase(it);
      pool_[idx].alive = false;
      duals_ -= pool_[idx].dual;
      if (clean_ && after != order.begin() && after != order.end() &&
          same_items(pool_[*std::prev(after)], pool_[*after])) {
        clean_ = false;
      }
      return;
    }
    auto by_key = [&](std::uint32_t a, std::uint32_t b) { return less(a, b); };
    auto [lo, hi] = std::equal_range(order_.begin(), order_.end(), idx, by_key);
    auto it = std::find(lo, hi, idx);
    if (it == hi) it = std::find(order_.begin(), order_.end(), idx);  // keys always agree
    const auto p = static_cast<std::size_t>(it - order_.begin());
    order_.erase(it);
    pool_[idx].alive = false;
    duals_ -= pool_[idx].dual;
    if (clean_ && p > 0 && p < order_.size() && same(p - 1, p)) clean_ = false;
  }

  // Absorption among the operands, scanning pairs (i, j > i) in order: when i absorbs j, j
  // goes and the scan of i goes on; when j absorbs i, i goes and the scan moves to the next i.
  // Only a Binary of the dual operator can absorb or be absorbed, so pairs of two other
  // operands are skipped; with canonical sides, so are pairs from the same side.
  void absorb() {
    const bool is_and = op_ == BinaryOp::And;
    const std::size_t n = order_.size();
    std::vector<char> dropped(n, 0);
    bool any = false;
    // Returns whether i was dropped.
    auto check = [&](std::size_t i, std::size_t j) {
      if (absorb_operand(*item(i), *item(j), is_and)) {
        dropped[j] = 1;
        any = true;
      } else if (absorb_operand(*item(j), *item(i), is_and)) {
        dropped[i] = 1;
        any = true;
        return true;
      }
      return false;
    };
    auto dual_at = [&](std::size_t i) { return pool_[order_[i]].dual; };
    if (!canonical_) {
      std::vector<std::size_t> duals;
      for (std::size_t i = 0; i < n; ++i) {
        if (dual_at(i)) duals.push_back(i);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (dropped[i]) continue;
        if (!dual_at(i)) {
          for (std::size_t j : duals) {
            if (j > i && !dropped[j] && check(i, j)) break;
          }
          continue;
        }
        for (std::size_t j = i + 1; j < n; ++j) {
          if (!dropped[j] && check(i, j)) break;
        }
      }
    } else {
      // The smaller side is walked in full; of the larger one only its dual operands.
      std::size_t incoming = 0;
      for (std::size_t i = 0; i < n; ++i) incoming += pool_[order_[i]].incoming;
      const bool small_flag = incoming <= n - incoming;
      auto in_small = [&](std::size_t i) { return pool_[order_[i]].incoming == small_flag; };
      std::vector<std::size_t> small, large_duals;
      bool small_has_dual = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (in_small(i)) {
          small.push_back(i);
          small_has_dual = small_has_dual || dual_at(i);
        } else if (dual_at(i)) {
          large_duals.push_back(i);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (dropped[i]) continue;
        if (!in_small(i)) {
          if (!dual_at(i) && !small_has_dual) continue;
          for (auto it = std::upper_bound(small.begin(), small.end(), i); it != small.end(); ++it) {
            if (!dropped[*it] && check(i, *it)) break;
          }
        } else if (dual_at(i)) {
          for (std::size_t j = i + 1; j < n; ++j) {
            if (!dropped[j] && !in_small(j) && check(i, j)) break;
          }
        } else {
          for (auto it = std::upper_bound(large_duals.begin(), large_duals.end(), i);
               it != large_duals.end(); ++it) {
            if (!dropped[*it]) check(i, *it);  // i is no dual operand: it cannot be absorbed
          }
        }
      }
    }
    if (!any) return;
    // Operands that become neighbours may be equal.
    std::size_t last_kept = n;
    bool gap = false;
    for (std::size_t i = 0; i < n && clean_; ++i) {
      if (dropped[i]) {
        gap = true;
        continue;
      }
      if (gap && last_kept != n && same(last_kept, i)) clean_ = false;
      last_kept = i;
      gap = false;
    }
    remove_marked(dropped);
  }

  BinaryOp op_;
  BinaryOp dual_;
  std::vector<Item> pool_;
  std::vector<std::uint32_t> order_;  // positions in pool_, in chain order (unless tree_)
  std::unique_ptr<Tree> tree_;        // the order instead of order_, when not null
  std::size_t run_ = 0;               // one-operand steps in a row, while there is no tree_
  std::size_t duals_ = 0;             // dual operands in order_
  bool clean_ = true;                 // no two neighbours in order_ are equal
  bool sorted_ = true;                // order_ is sorted by key
  bool canonical_;
  std::vector<std::uint32_t> dual_pool_;  // pool positions of dual operands (dead ones too)
  std::vector<std::uint32_t> incoming_;   // pool positions of the current step's operands
};

}  // namespace tev::policy::normalizing
