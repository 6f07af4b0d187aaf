// The chain of one operator being normalised: its operands, the steps that join two sides,
// and the vector road that merges two sides of a like size.
#include <algorithm>
#include <iterator>
#include <utility>

#include "language/normalize_chain_parts.h"

namespace tev::policy::normalizing {

Chain::Chain(BinaryOp op, bool canonical)
    : op_(op), dual_(op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And), canonical_(canonical) {}
Chain::~Chain() = default;
Chain::Chain(Chain&&) noexcept = default;
Chain& Chain::operator=(Chain&&) noexcept = default;

// Inlined: every operand that joins a chain passes here.
[[gnu::always_inline]] inline std::uint32_t Chain::push_item(Item&& it, const Sums* sums) {
  // sums_ is empty, or as long as the pool.
  const bool keep = sums != nullptr || !sums_.empty();
  if (keep && sums_.size() < pool_.size()) sums_.resize(pool_.size());
  it.summed = sums != nullptr;
  pool_.push_back(std::move(it));
  if (keep) sums_.push_back(sums != nullptr ? *sums : Sums{});
  return static_cast<std::uint32_t>(pool_.size() - 1);
}

std::uint32_t Chain::add(Box e, const Sums* sums) {
  const auto* b = e->get_if<E::Binary>();
  Item it;
  it.dual = b != nullptr && b->op == dual_;
  it.expr = std::move(e);
  return push_item(std::move(it), sums);
}

void Chain::reset(Summed e) {
  tree_.reset();
  index_.reset();
  pool_.clear();
  sums_.clear();
  order_.clear();
  incoming_.clear();
  dirty_.clear();
  shifted_ = 0;
  duals_ = 0;
  first_seq_ = 0;
  last_seq_ = -1;
  // A chain of the operator is taken apart; its operands' Sums come with it when it was folded
  // here.
  const auto* b = e.expr.get_if<E::Binary>();
  const bool link = b != nullptr && b->op == op_ && b->left && b->right;
  // One buffer per thread: most resets are of a single operand, once per step.
  static thread_local std::vector<Box> operands;
  operands.clear();
  take_operands(op_, std::move(e.expr), operands);
  count_visited(operands.size());
  const bool each = link && e.operands.size() == operands.size();
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const Sums* sums = each ? &e.operands[i] : !link && e.known ? &e.sums : nullptr;
    const std::uint32_t idx = add(std::move(operands[i]), sums);
    Item& it = pool_[idx];
    it.seq = ++last_seq_;
    it.alive = true;
    duals_ += it.dual;
    order_.push_back(idx);
  }
  // A folded chain read back has its operands in chain order; it is not taken to be sorted
  // or without equal neighbours (normalize_binary hands over trees that are not canonical).
  // Keys are computed when a merge first needs them; the sequence numbers keep the chain
  // order among equal keys.
  clean_ = order_.size() <= 1;
  sorted_ = order_.size() <= 1;
  if (operands.capacity() > 4096) {
    operands = std::vector<Box>();
  } else {
    operands.clear();
  }
}

void Chain::step(Summed summed) {
  if (!merges()) {
    combine_side(std::move(summed));
    return;
  }
  const E* single = single_item();
  const E& r = summed.expr;
  if (single != nullptr && is_identity(op_, *single)) {
    reset(std::move(summed));
    return;
  }
  if (is_identity(op_, r)) return;
  if ((single != nullptr && is_zero(op_, *single)) || is_zero(op_, r)) {
    reset(Summed{zero_of(op_)});
    return;
  }
  if (equals_expression(r)) return;
  if (const auto* rb = r.get_if<E::Binary>(); rb != nullptr && rb->op == dual_ &&
                                              ((rb->left && equals_expression(*rb->left)) ||
                                               (rb->right && equals_expression(*rb->right)))) {
    return;
  }
  if (single != nullptr && absorbs(r, *single, dual_)) {
    reset(std::move(summed));
    return;
  }
  combine_side(std::move(summed));
}

void Chain::combine_side(Summed&& summed) {
  if (size() == 0) {
    // The side may be the larger one, which a merge swaps in: a chain of its own.
    Chain other(op_, canonical_);
    other.order_only_ = order_only_;
    other.reset(std::move(summed));
    combine(other);
    return;
  }
  // Never the larger side (it holds what `summed` does: one operand, or a chain handed back
  // whole, which a merge moves in without a swap of the scratch itself when it is no larger).
  if (!scratch_) scratch_ = std::make_unique<Chain>(op_, canonical_);
  Chain& other = *scratch_;
  other.order_only_ = order_only_;
  other.reset(std::move(summed));
  if (other.size() > size()) {
    Chain whole(std::move(other));
    combine(whole);
    return;
  }
  combine(other);
}

void Chain::step_chain(Chain other) {
  if (other.size() < 2) {
    step(other.take_summed());
    return;
  }
  if (!merges()) {
    combine(other);
    return;
  }
  // A chain of two or more operands is no literal and no Binary of the dual operator.
  const E* single = single_item();
  if (single != nullptr && is_identity(op_, *single)) {
    *this = std::move(other);
    return;
  }
  if (single != nullptr && is_zero(op_, *single)) {
    reset(Summed{zero_of(op_)});
    return;
  }
  if (size() == other.size()) {
    flat();
    other.flat();
    bool equal = true;
    for (std::size_t i = 0; i < order_.size() && equal; ++i) {
      count_compared(1);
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
  combine(other);
}

E Chain::take() { return negated_ ? take_summed().expr : fold(nullptr, nullptr); }

Summed Chain::take_summed() {
  Summed out;
  out.known = true;
  out.expr = fold(&out.operands, &out.sums);
  if (out.operands.size() < 2) out.operands.clear();
  if (negated_) {
    negated_ = false;
    return normalizing::negate(std::move(out));
  }
  return out;
}

E Chain::fold(OperandSums* operand_sums, Sums* out) {
  flat();
  index_.reset();
  if (order_.empty()) return E();
  std::vector<Sums>* operands = out != nullptr ? &operand_sums->many() : nullptr;
  if (out != nullptr) operands->reserve(order_.size());
  count_visited(order_.size());
  E acc;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::uint32_t idx = order_[i];
    if (out != nullptr) {
      operands->push_back(sums(idx));
      *out = i == 0 ? operands->back() : binary_sums(op_, *out, operands->back());
    }
    Item& it = pool_[idx];
    acc = i == 0 ? it.expr.take() : E::Binary{op_, Box(std::move(acc)), std::move(it.expr)};
  }
  order_.clear();
  pool_.clear();
  sums_.clear();
  return acc;
}

bool Chain::only_identity() {
  const E* single = single_item();
  return single != nullptr && is_identity(op_, *single);
}

std::size_t Chain::size() const { return tree_ ? tree_->order.size() : order_.size(); }

const E* Chain::single_item() {
  if (size() != 1) return nullptr;
  flat();
  return item(0);
}

bool Chain::equals_expression(const E& e) {
  // Compared from the last operand back along e's left spine, so that a tree that is no such
  // chain, or one of another length, is told apart without reading the order through.
  const std::size_t n = size();
  auto from_the_end = [&](auto first, auto last) {
    const E* cur = &e;
    std::size_t left_to_go = n;
    for (auto it = first; it != last; ++it) {
      const E& x = *pool_[*it].expr;
      count_compared(1);
      if (--left_to_go == 0) return quick_equals(*cur, x);
      const auto* b = cur->get_if<E::Binary>();
      if (b == nullptr || b->op != op_ || !b->left || !b->right) return false;
      if (!quick_equals(*b->right, x)) return false;
      cur = b->left.get();
    }
    return false;
  };
  if (tree_) return from_the_end(tree_->order.rbegin(), tree_->order.rend());
  return from_the_end(order_.rbegin(), order_.rend());
}

void Chain::combine(Chain& other) {
  if (insert_small(other)) return;
  flat();
  other.flat();
  std::vector<std::size_t> fresh = merge_chain(other);
  if (merges()) {
    drop_repeats(fresh);
    if (duals_ > 0) {
      if (canonical_) {
        absorb_incoming(incoming_);
      } else {
        absorb_scan();
      }
    }
  }
  incoming_.clear();
}

// The operands of `other`, in its order, join the pool as this step's incoming operands, with
// places before every operand here when they are the left operand of the step and after them
// all when they are the right one: so left operands come before equal keys of right ones.
void Chain::take_over(Chain& other, bool other_is_left) {
  const auto m = static_cast<std::int64_t>(other.order_.size());
  count_shifted(other.order_.size());
  std::int64_t seq = other_is_left ? first_seq_ - m : last_seq_ + 1;
  if (other_is_left) {
    first_seq_ -= m;
  } else {
    last_seq_ += m;
  }
  for (std::uint32_t from : other.order_) {
    Item& it = other.pool_[from];
    it.seq = seq++;
    it.alive = true;
    duals_ += it.dual;
    const bool summed = it.summed;
    incoming_.push_back(push_item(std::move(it), summed ? &other.sums_[from] : nullptr));
    if (index_) index_add(incoming_.back());
  }
}

// The vector road. The operands of `other` (the right operand) join these (the left one): a
// merge by place, which is what a stable sort of the concatenation gives. The smaller side is moved into the
// larger one, so a long chain is not copied per link, whichever side it is on; its operands
// become the step's incoming ones. When they are few, their positions (ascending) are
// returned for the local passes, else nothing (the passes then scan everything).
std::vector<std::size_t> Chain::merge_chain(Chain& other) {
  // Each side is checked once after it was read back; merged results stay sorted. Places are
  // all distinct, so a plain sort by place is the stable sort by key.
  auto sort_side = [](Chain& c) {
    if (c.sorted_) return;
    auto by_place = [&](std::uint32_t a, std::uint32_t b) { return c.before(a, b); };
    count_visited(c.order_.size());
    if (!std::is_sorted(c.order_.begin(), c.order_.end(), by_place)) {
      std::sort(c.order_.begin(), c.order_.end(), by_place);
      c.clean_ = false;
    }
    c.sorted_ = true;
  };
  sort_side(*this);
  sort_side(other);
  const bool swapped = other.order_.size() > order_.size();
  if (swapped) std::swap(*this, other);  // `other` is now the smaller side
  take_over(other, swapped);
  const std::vector<std::uint32_t>& moved = incoming_;
  auto by_place = [&](std::uint32_t a, std::uint32_t b) { return before(a, b); };
  if (moved.size() > kLocalLimit) {
    std::vector<std::uint32_t> merged;
    merged.reserve(order_.size() + moved.size());
    std::merge(order_.begin(), order_.end(), moved.begin(), moved.end(),
               std::back_inserter(merged), by_place);
    order_ = std::move(merged);
    count_shifted(order_.size());
    shifted_ += order_.size();
    clean_ = false;
    return {};
  }
  const bool local = clean_;
  std::vector<std::size_t> positions;
  for (std::uint32_t idx : moved) {
    const auto pos = std::lower_bound(order_.begin(), order_.end(), idx, by_place);
    const auto at = static_cast<std::size_t>(pos - order_.begin());
    order_.insert(pos, idx);
    shifted_ += order_.size() - at;
    count_shifted(order_.size() - at);
    count_visited(positions.size());
    for (std::size_t& p : positions) {
      if (p >= at) ++p;
    }
    positions.push_back(at);
  }
  if (!local) {
    clean_ = false;
    return {};
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

void Chain::remove_marked(const std::vector<char>& drop) {
  count_visited(order_.size());
  std::size_t out = 0;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (drop[i]) {
      kill(order_[i]);
    } else {
      order_[out++] = order_[i];
    }
  }
  order_.resize(out);
}

// Drops every operand equal to its predecessor: only next to the new operands when the
// rest had no equal neighbours, else over the whole list.
void Chain::drop_repeats(const std::vector<std::size_t>& fresh) {
  const std::size_t n = order_.size();
  if (!clean_ || !dirty_.empty()) {
    // A pass over the whole order, paid for like the shifts of small steps: toward a tree,
    // whose steps need no such pass.
    shifted_ += n;
    count_visited(n);
    dirty_.clear();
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
    kill(order_[dropped[k]]);
    count_shifted(order_.size() - dropped[k]);
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(dropped[k]));
  }
}

void Chain::remove_dead(const std::vector<std::uint32_t>& dead) {
  if (dead.empty()) return;
  if (tree_) {
    for (std::uint32_t idx : dead) erase_item(idx);
    return;
  }
  // Operands that become neighbours may be equal. The compaction is a pass over the whole
  // order, paid for like the shifts of small steps: toward a tree, which erases in place.
  shifted_ += order_.size();
  count_visited(order_.size());
  std::size_t out = 0;
  bool gap = false;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::uint32_t idx = order_[i];
    if (!pool_[idx].alive) {
      gap = true;
      continue;
    }
    if (gap && out > 0 && clean_ && same_items(order_[out - 1], idx)) {
      dirty_.push_back(idx);
    }
    gap = false;
    order_[out++] = idx;
  }
  order_.resize(out);
}

// Absorption among the operands, scanning pairs (i, j > i) in order: when i absorbs j, j
// goes and the scan of i goes on; when j absorbs i, i goes and the scan moves to the next i.
// Only a Binary of the dual operator can absorb or be absorbed, so pairs of two other
// operands are skipped.
void Chain::absorb_scan() {
  const std::size_t n = order_.size();
  std::vector<char> dropped(n, 0);
  bool any = false;
  // Returns whether i was dropped.
  auto check = [&](std::size_t i, std::size_t j) {
    count_compared(1);
    if (absorbs(*item(i), *item(j), dual_)) {
      dropped[j] = 1;
      any = true;
    } else if (absorbs(*item(j), *item(i), dual_)) {
      dropped[i] = 1;
      any = true;
      return true;
    }
    return false;
  };
  auto dual_at = [&](std::size_t i) { return pool_[order_[i]].dual; };
  std::vector<std::size_t> duals;
  count_visited(n);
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
  if (!any) return;
  std::vector<std::uint32_t> dead;
  for (std::size_t i = 0; i < n; ++i) {
    if (dropped[i]) {
      dead.push_back(order_[i]);
      kill(order_[i]);
    }
  }
  remove_dead(dead);
}

}  // namespace tev::policy::normalizing
