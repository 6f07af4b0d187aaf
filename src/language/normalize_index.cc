// The absorption index of a Chain: which operands can absorb, or be absorbed by, the operands
// of a step, found by their whole hashes, and the scan's outcome replayed over those pairs.
#include <algorithm>

#include "language/normalize_chain_parts.h"

namespace tev::policy::normalizing {

void KeyTable::reserve(std::size_t keys) {
  if (keys * 2 > slots_.size()) rehash(std::max<std::size_t>(16, keys * 2));
}

std::uint32_t KeyTable::id(std::uint64_t key) {
  if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
  std::size_t i = start(key);
  for (; slots_[i].used; i = (i + 1) & mask_) {
    if (slots_[i].key == key) return slots_[i].id;
  }
  slots_[i] = Slot{key, count_, true};
  return count_++;
}

std::uint32_t KeyTable::find(std::uint64_t key) const {
  if (slots_.empty()) return kNone;
  for (std::size_t i = start(key); slots_[i].used; i = (i + 1) & mask_) {
    if (slots_[i].key == key) return slots_[i].id;
  }
  return kNone;
}

std::size_t KeyTable::start(std::uint64_t key) const {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask_;
}

void KeyTable::rehash(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::bit_ceil(capacity), Slot{});
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = start(s.key);
    while (slots_[i].used) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

std::uint32_t Bucket::insert(std::uint32_t entry) {
  if (first == kNone) {
    first = entry;
    return 0;
  }
  more.push_back(entry);
  return static_cast<std::uint32_t>(more.size());
}

std::uint32_t Bucket::erase(std::uint32_t position) {
  if (more.empty()) {
    first = kNone;
    return kNone;
  }
  const std::uint32_t last = more.back();
  more.pop_back();
  if (position == more.size() + 1) return kNone;  // it was the last one
  (position == 0 ? first : more[position - 1]) = last;
  return last;
}

void Chain::index_add(std::uint32_t idx) {
  view_->items = pool_.data();
  if (index_->places.size() <= idx) index_->places.resize(pool_.size());
  const Sums s = sums(idx);
  Item& it = pool_[idx];
  const std::uint32_t bucket = index_->wholes.id(s.whole);
  if (bucket == index_->by_whole.size()) index_->by_whole.emplace_back();
  index_->places[idx].own = index_->by_whole[bucket].insert(idx);
  if (!it.dual) return;
  for (std::uint32_t side = 0; side < 2; ++side) {
    OperandBucket& to = index_->operand_bucket(s.parts[side]);
    index_->places[idx].parts[side] = to.entries.insert(idx << 1 | side);
    if (to.by_place) to.by_place->insert(idx);
  }
}

void Chain::index_remove(std::uint32_t idx) {
  view_->items = pool_.data();
  const Sums s = sums(idx);
  Item& it = pool_[idx];
  const std::uint32_t own = index_->places[idx].own;
  const std::uint32_t moved = index_->by_whole[index_->wholes.find(s.whole)].erase(own);
  if (moved != kNone) index_->places[moved].own = own;
  if (!it.dual) return;
  for (std::uint32_t side = 0; side < 2; ++side) {
    OperandBucket& bucket = index_->by_operand[index_->operands.find(s.parts[side])];
    const std::uint32_t position = index_->places[idx].parts[side];
    const std::uint32_t moved_entry = bucket.entries.erase(position);
    if (moved_entry != kNone) index_->places[moved_entry >> 1].parts[moved_entry & 1] = position;
    if (bucket.by_place) bucket.by_place->erase(idx);
  }
}

// Only pairs that absorb do anything, and with canonical sides each has an incoming operand in
// it, so those pairs, found through the index and replayed in the same order, give the scan's
// outcome.
void Chain::absorbing_pairs(const std::vector<std::uint32_t>& incoming,
                            std::vector<Pair>& pairs) {
  if (!index_ && size() < kIndexFrom) {
    auto look = [&](std::uint32_t x) {
      count_visited(incoming.size());
      for (std::uint32_t s : incoming) {
        if (x == s || !pool_[s].alive) continue;
        if (absorbs(*pool_[s].expr, *pool_[x].expr, dual_)) pairs.push_back({s, x});
        if (absorbs(*pool_[x].expr, *pool_[s].expr, dual_)) pairs.push_back({x, s});
      }
    };
    if (tree_) {
      for (std::uint32_t x : tree_->order) look(x);
    } else {
      for (std::uint32_t x : order_) look(x);
    }
    return;
  }
  if (!view_) view_ = std::make_unique<View>();
  view_->items = pool_.data();
  if (!index_) {
    index_ = std::make_unique<Index>(view_.get());
    index_->wholes.reserve(size());
    index_->operands.reserve(2 * duals_);
    count_visited(size());
    if (tree_) {
      for (std::uint32_t idx : tree_->order) index_add(idx);
    } else {
      for (std::uint32_t idx : order_) index_add(idx);
    }
  }
  // An operand x that absorbs s and that no incoming operand absorbs is sure to drop s at x's
  // place or before it: the dual operands that s absorbs are then looked for only before x.
  // (Each side is free of absorbing pairs, so such an x is never incoming, and only an incoming
  // operand can take it out before its turn.) Whether one does is looked up by x's direct
  // operands, so that the cut-off costs the same for a step of any size.
  auto absorbed_by_incoming = [&](std::uint32_t x) {
    const auto* xb = pool_[x].expr->get_if<E::Binary>();
    if (xb == nullptr || xb->op != dual_) return false;
    const Sums xs = sums(x);
    for (int k = 0; k < 2; ++k) {
      const Box& part = k == 0 ? xb->left : xb->right;
      const std::uint32_t bucket = index_->wholes.find(xs.parts[k]);
      if (bucket == kNone || !part) continue;
      bool found = false;
      index_->by_whole[bucket].for_each([&](std::uint32_t t) {
        count_visited(1);
        if (!found && t != x && pool_[t].incoming && pool_[t].alive &&
            quick_equals(*pool_[t].expr, *part)) {
          found = true;
        }
      });
      if (found) return true;
    }
    return false;
  };
  for (std::uint32_t s : incoming) pool_[s].incoming = true;
  for (std::uint32_t s : incoming) {
    Item& it = pool_[s];
    if (!it.alive) continue;
    const Sums ss = sums(s);
    std::uint32_t cutoff = kNone;
    if (it.dual) {
      // The operands equal to a direct operand of s.
      const auto* b = it.expr->get_if<E::Binary>();
      for (int k = 0; k < 2; ++k) {
        const Box* part = k == 0 ? &b->left : &b->right;
        const std::uint32_t bucket = index_->wholes.find(ss.parts[k]);
        if (bucket == kNone) continue;
        index_->by_whole[bucket].for_each([&](std::uint32_t x) {
          count_visited(1);
          if (x == s || !quick_equals(*pool_[x].expr, **part)) return;
          pairs.push_back({x, s});
          if ((cutoff == kNone || before(x, cutoff)) && !absorbed_by_incoming(x)) cutoff = x;
        });
      }
    }
    // The dual operands that have s as a direct operand (before the cutoff, when there is one).
    const std::uint32_t id = index_->operands.find(ss.whole);
    if (id == kNone) continue;
    OperandBucket& bucket = index_->by_operand[id];
    auto consider = [&](std::uint32_t y) {
      count_visited(1);
      if (y != s && absorbs(*it.expr, *pool_[y].expr, dual_)) pairs.push_back({s, y});
    };
    if (cutoff == kNone) {
      bucket.entries.for_each([&](std::uint32_t entry) { consider(entry >> 1); });
      continue;
    }
    if (!bucket.by_place && bucket.entries.size() >= kOrderFrom) {
      bucket.by_place = std::make_unique<std::set<std::uint32_t, ByPlace>>(ByPlace{view_.get()});
      bucket.entries.for_each([&](std::uint32_t entry) { bucket.by_place->insert(entry >> 1); });
      count_visited(bucket.entries.size());
    }
    if (bucket.by_place) {
      for (std::uint32_t y : *bucket.by_place) {
        if (!before(y, cutoff)) break;
        consider(y);
      }
    } else {
      bucket.entries.for_each([&](std::uint32_t entry) {
        if (before(entry >> 1, cutoff)) consider(entry >> 1);
      });
    }
  }
  for (std::uint32_t s : incoming) pool_[s].incoming = false;
}

void Chain::absorb_incoming(const std::vector<std::uint32_t>& incoming) {
  std::vector<Pair> pairs;
  absorbing_pairs(incoming, pairs);
  if (pairs.empty()) return;
  count_visited(pairs.size());
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  // The operands in the pairs, by place; each pair is taken up in the turn of its earlier one.
  std::vector<std::uint32_t> involved;
  for (const Pair& p : pairs) {
    involved.push_back(p.absorber);
    involved.push_back(p.absorbed);
  }
  std::sort(involved.begin(), involved.end());
  involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
  std::vector<std::uint32_t> by_place = involved;
  std::sort(by_place.begin(), by_place.end(),
            [&](std::uint32_t a, std::uint32_t b) { return before(a, b); });
  std::vector<std::uint32_t> rank_of(involved.size());
  auto slot = [&](std::uint32_t idx) {
    return static_cast<std::size_t>(std::lower_bound(involved.begin(), involved.end(), idx) -
                                    involved.begin());
  };
  for (std::size_t r = 0; r < by_place.size(); ++r) {
    rank_of[slot(by_place[r])] = static_cast<std::uint32_t>(r);
  }
  struct Turn {
    std::uint32_t other;  // rank of the later operand
    bool drops_other;     // the earlier one absorbs it; else it absorbs the earlier one
  };
  std::vector<std::vector<Turn>> turns(by_place.size());
  for (const Pair& p : pairs) {
    const std::uint32_t a = rank_of[slot(p.absorber)];
    const std::uint32_t b = rank_of[slot(p.absorbed)];
    if (a < b) {
      turns[a].push_back({b, true});
    } else {
      turns[b].push_back({a, false});
    }
  }
  std::vector<char> dropped(by_place.size(), 0);
  for (std::size_t i = 0; i < by_place.size(); ++i) {
    if (dropped[i]) continue;
    std::sort(turns[i].begin(), turns[i].end(),
              [](const Turn& x, const Turn& y) { return x.other < y.other; });
    for (const Turn& t : turns[i]) {
      if (dropped[t.other]) continue;
      if (t.drops_other) {
        dropped[t.other] = 1;
      } else {
        dropped[i] = 1;
        break;
      }
    }
  }
  std::vector<std::uint32_t> dead;
  for (std::size_t r = 0; r < by_place.size(); ++r) {
    if (dropped[r]) {
      dead.push_back(by_place[r]);
      kill(by_place[r]);
    }
  }
  remove_dead(dead);
}

}  // namespace tev::policy::normalizing
