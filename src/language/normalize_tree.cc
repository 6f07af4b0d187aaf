// The tree road of a Chain: a side that is small beside the other is placed into the other's
// order operand by operand, so that a step costs about what its own operands do.
#include <algorithm>
#include <iterator>

#include "language/normalize_chain_parts.h"

namespace tev::policy::normalizing {

// A long chain that takes small steps keeps its order in a tree, so that placing an operand
// costs a search, not a shift of the whole order. Building the tree costs an allocation per
// operand, so the vector keeps the order until the shifts of its small steps have paid for
// one; a step of two sides of a like size goes back to the vector.
bool Chain::insert_small(Chain& other) {
  const bool and_or = merges();
  const std::size_t mine = size();
  const std::size_t theirs = other.size();
  const bool small_is_left = mine < theirs;
  Chain& big = small_is_left ? other : *this;
  const std::size_t small = small_is_left ? mine : theirs;
  const std::size_t large = small_is_left ? theirs : mine;
  if (large < kTreeFrom || small * kSmallShare > large) return false;
  if (!big.sorted_ || (and_or && (!canonical_ || !big.clean_))) return false;
  if (!big.tree_ && big.shifted_ < kShiftsPerTreeEntry * large) return false;
  if (small_is_left) std::swap(*this, other);
  insert_into_tree(other, small_is_left);
  return true;
}

// Each new operand is placed by its place, then (AND, OR) what merge_chain and the local
// passes do for it: dropped when equal to the operand before it, the one after it dropped
// when equal to it, then the absorbing pairs it is in.
void Chain::insert_into_tree(Chain& small, bool small_is_left) {
  small.flat();
  incoming_.clear();
  take_over(small, small_is_left);
  if (!view_) view_ = std::make_unique<View>();
  view_->items = pool_.data();
  if (!tree_) {
    tree_ = std::make_unique<Tree>(view_.get());
    for (std::uint32_t i : order_) tree_->order.insert(tree_->order.end(), i);
    count_shifted(order_.size());
    order_.clear();
  }
  auto& order = tree_->order;
  using Iterator = decltype(Tree::order)::iterator;
  std::vector<Iterator> placed;
  placed.reserve(incoming_.size());
  for (std::uint32_t idx : incoming_) placed.push_back(order.insert(idx));
  if (!merges()) {
    incoming_.clear();
    return;
  }
  // Marked on the order as it stands, before anything goes: the neighbours of each new
  // operand, and the operands that absorption left next to an equal one.
  std::vector<std::uint32_t>& repeats = dirty_;
  const std::size_t dirty = repeats.size();
  for (std::size_t k = 0; k < dirty; ++k) {
    if (!pool_[repeats[k]].alive) {
      repeats[k] = kNone;
      continue;
    }
    const auto at = order.find(repeats[k]);
    if (at == order.begin() || !same_items(*std::prev(at), *at)) {
      repeats[k] = kNone;
    }
  }
  for (const Iterator& at : placed) {
    if (at != order.begin() && same_items(*std::prev(at), *at)) {
      repeats.push_back(*at);
    }
    if (const auto after = std::next(at);
        after != order.end() && same_items(*at, *after)) {
      repeats.push_back(*after);
    }
  }
  if (repeats.size() > 1) {
    std::sort(repeats.begin(), repeats.end());
    repeats.erase(std::unique(repeats.begin(), repeats.end()), repeats.end());
  }
  for (std::uint32_t idx : repeats) {
    if (idx == kNone) continue;
    order.erase(order.find(idx));
    kill(idx);
  }
  repeats.clear();
  if (duals_ > 0) absorb_incoming(incoming_);
  incoming_.clear();
}

void Chain::erase_item(std::uint32_t idx) {
  view_->items = pool_.data();
  auto& order = tree_->order;
  const auto after = order.erase(order.find(idx));
  if (clean_ && after != order.begin() && after != order.end() &&
      same_items(*std::prev(after), *after)) {
    dirty_.push_back(*after);
  }
}

void Chain::tree_to_vector() {
  order_.assign(tree_->order.begin(), tree_->order.end());
  count_shifted(order_.size());
  tree_.reset();
  shifted_ = 0;
}

}  // namespace tev::policy::normalizing
