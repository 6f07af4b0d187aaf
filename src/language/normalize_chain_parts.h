#pragma once
// The inner parts of a Chain that its three source files share: normalize_chain.cc (the chain
// and its vector road), normalize_tree.cc (the tree road) and normalize_index.cc (the
// absorption index).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "language/normalize_chain.h"

namespace tev::policy::normalizing {

// No pool position, no entry.
inline constexpr std::uint32_t kNone = UINT32_MAX;

// Up to this many new operands, their positions are tracked for the local passes of the
// vector road.
inline constexpr std::size_t kLocalLimit = 8;
// From this many operands on, a chain that takes small steps keeps its order in a tree.
inline constexpr std::size_t kTreeFrom = 64;
// A side is small beside the other when it holds at most this share of it: placing it
// operand by operand then costs less than a merge of the two.
inline constexpr std::size_t kSmallShare = 8;
// A vector is made a tree once small steps have shifted this many entries per operand: a
// shift costs a copy of four bytes, a tree entry an allocation and a few comparisons.
inline constexpr std::size_t kShiftsPerTreeEntry = 8;
// Below this many operands, absorbing pairs are looked for among all of them rather than
// through an index, which would cost more to build than the look.
inline constexpr std::size_t kIndexFrom = 32;
// From this many dual operands under one operand hash, a lookup that stops at a place keeps
// them by place as well, so that a clause absorbed again and again does not read them all.
inline constexpr std::size_t kOrderFrom = 16;

// Whole hashes to dense ids, in one flat array (open addressing, linear probing); ids are
// never taken back, so an operand joining a long chain costs a probe, not an allocation.
class KeyTable {
 public:
  void reserve(std::size_t keys);
  // The id of `key`, made when missing: ids are given 0, 1, 2, ... in order.
  std::uint32_t id(std::uint64_t key);
  // kNone when missing.
  std::uint32_t find(std::uint64_t key) const;

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = 0;
    bool used = false;
  };
  std::size_t start(std::uint64_t key) const;
  void rehash(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t count_ = 0;
};

// The pool positions of the operands of one hash, in no order. An entry is erased by its
// position, which the last entry then takes over: `erase` returns that entry (else kNone) so
// that its owner can note the move.
struct Bucket {
  std::uint32_t first = kNone;
  std::vector<std::uint32_t> more;

  std::uint32_t insert(std::uint32_t entry);
  std::uint32_t erase(std::uint32_t position);
  std::size_t size() const { return first == kNone ? 0 : 1 + more.size(); }
  template <class F>
  void for_each(F&& f) const {
    if (first != kNone) f(first);
    for (std::uint32_t e : more) f(e);
  }
};

// What the orders by place read the pool through: the chain points it at its pool before each
// use, so that neither moving the chain nor growing the pool leaves a comparator behind. It
// lives on the heap, made with the first tree or index.
struct Chain::View {
  Item* items = nullptr;
};

struct Chain::ByPlace {
  const View* view;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    return place_less(view->items[a], view->items[b]);
  }
};

// The tree form of the order: pool positions by place. Places are all distinct; a multiset
// places a new entry with one comparison fewer than a set.
struct Chain::Tree {
  explicit Tree(const View* view) : order(ByPlace{view}) {}
  std::multiset<std::uint32_t, ByPlace> order;
};

// The dual operands that have a direct operand of one whole hash: entries (a pool position and
// the side, left 0 or right 1, that the operand stands on) in no order, and, once a lookup that
// stops at a place has met many of them, their pool positions by place as well.
struct Chain::OperandBucket {
  Bucket entries;
  std::unique_ptr<std::set<std::uint32_t, ByPlace>> by_place;
};

// The operands in the order, for the absorption lookups: each by its own whole hash, and each
// dual operand by those of its two direct operands. Unequal operands share a bucket only when
// their hashes collide, so a lookup compares what it finds once, however alike the operands.
struct Chain::Index {
  explicit Index(const View* view) : view(view) {}
  const View* view;
  KeyTable wholes;
  std::vector<Bucket> by_whole;
  KeyTable operands;
  std::vector<OperandBucket> by_operand;
  // Where each indexed operand's entries sit in their buckets (by pool position), so that
  // leaving costs no search.
  struct Places {
    std::uint32_t own = 0;
    std::uint32_t parts[2]{};
  };
  std::vector<Places> places;

  OperandBucket& operand_bucket(std::uint64_t key) {
    const std::uint32_t id = operands.id(key);
    if (id == by_operand.size()) by_operand.emplace_back();
    return by_operand[id];
  }
};

// The scan goes over the operands in order, and for each one i over the later ones j:
// i absorbing j drops j, j absorbing i drops i and ends i's turn.
struct Chain::Pair {
  std::uint32_t absorber;
  std::uint32_t absorbed;
  auto operator<=>(const Pair&) const = default;
};

}  // namespace tev::policy::normalizing
