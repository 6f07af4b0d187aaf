#include "language/normalize_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <set>
#include <unordered_set>
#include <utility>

namespace tev::policy::normalizing {

namespace {

// No pool position, no entry.
constexpr std::uint32_t kNone = UINT32_MAX;

// Up to this many new operands, their positions are tracked for the local passes, and a long
// chain takes them into its tree one by one.
constexpr std::size_t kLocalLimit = 8;
// From this many operands on, steps of few operands keep the order in a tree.
constexpr std::size_t kTreeFrom = 64;
// Below this many operands, absorbing pairs are looked for among all of them rather than
// through an index, which would cost more to build than the look.
constexpr std::size_t kIndexFrom = 32;

// Shape hashes to dense ids, in one flat array (open addressing, linear probing); ids are
// never taken back, so an operand joining a long chain costs a probe, not an allocation.
class KeyTable {
 public:
  void reserve(std::size_t keys) {
    if (keys * 2 > slots_.size()) rehash(std::max<std::size_t>(16, keys * 2));
  }

  // The id of `key`, made when missing: ids are given 0, 1, 2, ... in order.
  std::uint32_t id(std::uint64_t key) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    std::size_t i = start(key);
    for (; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].id;
    }
    slots_[i] = Slot{key, count_, true};
    return count_++;
  }

  // kNone when missing.
  std::uint32_t find(std::uint64_t key) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = start(key); slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].id;
    }
    return kNone;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = 0;
    bool used = false;
  };

  std::size_t start(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask_;
  }

  void rehash(std::size_t capacity) {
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

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t count_ = 0;
};

// The pool positions of the operands of one shape, in no order. An entry is erased by its
// position, which the last entry then takes over: `erase` returns that entry (else kNone) so
// that its owner can note the move.
struct Bucket {
  std::uint32_t first = kNone;
  std::vector<std::uint32_t> more;

  std::uint32_t insert(std::uint32_t entry) {
    if (first == kNone) {
      first = entry;
      return 0;
    }
    more.push_back(entry);
    return static_cast<std::uint32_t>(more.size());
  }

  std::uint32_t erase(std::uint32_t position) {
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

  std::size_t size() const { return first == kNone ? 0 : 1 + more.size(); }

  template <class F>
  void for_each(F&& f) const {
    if (first != kNone) f(first);
    for (std::uint32_t e : more) f(e);
  }
};

// From this many dual operands under one operand shape, a lookup that stops at a place keeps
// them by place as well, so that a clause absorbed again and again does not read them all.
constexpr std::size_t kOrderFrom = 16;

// From this many operands under one shape, an unequal newcomer makes the shape crowded.
constexpr std::size_t kCrowdFrom = 4;

}  // namespace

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

// The dual operands that have a direct operand of one shape: entries (a pool position and
// the side, left 0 or right 1, that the operand stands on) in no order, and, once a lookup that
// stops at a place has met many of them, their pool positions by place as well.
struct Chain::OperandBucket {
  Bucket entries;
  std::unique_ptr<std::set<std::uint32_t, ByPlace>> by_place;
};

// The operands in the order, for the absorption lookups: each by its own shape, and each dual
// operand by the shapes of its two direct operands (once when they agree).
struct Chain::Index {
  explicit Index(const View* view) : view(view) {}
  const View* view;
  KeyTable shapes;
  std::vector<Bucket> by_shape;
  KeyTable operands;
  std::vector<OperandBucket> by_operand;
  // Where each indexed operand's entries sit in their buckets (by pool position), so that
  // leaving costs no search.
  struct Places {
    std::uint32_t own = 0;
    std::uint32_t parts[2]{};
  };
  std::vector<Places> places;
  // Shapes under which unequal operands were seen: what they cover is keyed by whole hashes.
  std::unordered_set<std::uint64_t> crowded;

  OperandBucket& operand_bucket(std::uint64_t key) {
    const std::uint32_t id = operands.id(key);
    if (id == by_operand.size()) by_operand.emplace_back();
    return by_operand[id];
  }
};

Chain::Chain(BinaryOp op, bool canonical)
    : op_(op), dual_(op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And), canonical_(canonical) {}
Chain::~Chain() = default;
Chain::Chain(Chain&&) noexcept = default;
Chain& Chain::operator=(Chain&&) noexcept = default;

void Chain::reset(E e) {
  tree_.reset();
  index_.reset();
  pool_.clear();
  order_.clear();
  incoming_.clear();
  dirty_.clear();
  run_ = 0;
  duals_ = 0;
  first_seq_ = 0;
  last_seq_ = -1;
  std::vector<Box> operands;
  take_operands(op_, std::move(e), operands);
  for (auto& p : operands) {
    const std::uint32_t idx = add(std::move(p));
    Item& it = pool_[idx];
    it.seq = ++last_seq_;
    it.alive = true;
    duals_ += it.dual;
    order_.push_back(idx);
  }
  // A folded chain read back has its operands in chain order, but not necessarily without
  // equal neighbours, nor sorted: a negated != or == chain turned into its complement has
  // operands of the new operator that were sorted as single items. Keys are computed when
  // a merge first needs them; the sequence numbers keep the chain order among equal keys.
  clean_ = order_.size() <= 1;
  sorted_ = order_.size() <= 1;
}

void Chain::step(E r) {
  if (op_ != BinaryOp::And && op_ != BinaryOp::Or) {
    Chain other(op_, canonical_);
    other.reset(std::move(r));
    combine(other);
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
  if (single != nullptr && absorbs(r, *single, dual_)) {
    reset(std::move(r));
    return;
  }
  Chain other(op_, canonical_);
  other.reset(std::move(r));
  combine(other);
}

void Chain::step_chain(Chain other) {
  if (other.size() < 2) {
    step(other.take());
    return;
  }
  if (op_ != BinaryOp::And && op_ != BinaryOp::Or) {
    combine(other);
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
  combine(other);
}

E Chain::take() {
  flat();
  index_.reset();
  if (order_.empty()) return E();
  E acc = pool_[order_[0]].expr.take();
  for (std::size_t i = 1; i < order_.size(); ++i) {
    acc = E::Binary{op_, Box(std::move(acc)), std::move(pool_[order_[i]].expr)};
  }
  order_.clear();
  pool_.clear();
  return acc;
}

std::size_t Chain::size() const { return tree_ ? tree_->order.size() : order_.size(); }

const E* Chain::single_item() {
  if (size() != 1) return nullptr;
  flat();
  return item(0);
}

void Chain::tree_to_vector() {
  order_.assign(tree_->order.begin(), tree_->order.end());
  tree_.reset();
  run_ = 0;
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
  if (insert_few(other)) return;
  flat();
  other.flat();
  std::vector<std::size_t> fresh = merge_chain(other);
  if (op_ == BinaryOp::And || op_ == BinaryOp::Or) {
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

// A long chain that takes a few operands at a time (each link of a left- or right-nested
// chain) keeps its order in a tree, so that placing an operand costs a search, not a shift of
// the whole order. Building the tree costs an allocation per operand, so it is built only for
// a run of such steps long enough to pay for it; any other step goes back to order_ first.
bool Chain::insert_few(Chain& other) {
  const bool and_or = op_ == BinaryOp::And || op_ == BinaryOp::Or;
  const std::size_t mine = size();
  const std::size_t theirs = other.size();
  bool small_is_left = false;
  if (theirs <= kLocalLimit && mine >= kTreeFrom) {
    small_is_left = false;
  } else if (mine <= kLocalLimit && theirs >= kTreeFrom) {
    small_is_left = true;
  } else {
    run_ = 0;
    other.run_ = 0;
    return false;
  }
  Chain& big = small_is_left ? other : *this;
  if (!big.sorted_ || (and_or && (!canonical_ || !big.clean_))) {
    big.run_ = 0;
    return false;
  }
  if (!big.tree_ && ++big.run_ < std::max(kTreeFrom, big.size() / 16)) return false;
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
    order_.clear();
  }
  auto& order = tree_->order;
  using Iterator = decltype(Tree::order)::iterator;
  std::array<Iterator, kLocalLimit> placed;
  for (std::size_t k = 0; k < incoming_.size(); ++k) placed[k] = order.insert(incoming_[k]);
  if (op_ != BinaryOp::And && op_ != BinaryOp::Or) {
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
    if (at == order.begin() || !same_items(pool_[*std::prev(at)], pool_[*at])) {
      repeats[k] = kNone;
    }
  }
  for (std::size_t k = 0; k < incoming_.size(); ++k) {
    const auto at = placed[k];
    if (at != order.begin() && same_items(pool_[*std::prev(at)], pool_[*at])) {
      repeats.push_back(*at);
    }
    if (const auto after = std::next(at);
        after != order.end() && same_items(pool_[*at], pool_[*after])) {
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

// The operands of `other`, in its order, join the pool as this step's incoming operands, with
// places before every operand here when they are the left operand of the step and after them
// all when they are the right one: so left operands come before equal keys of right ones.
void Chain::take_over(Chain& other, bool other_is_left) {
  const auto m = static_cast<std::int64_t>(other.order_.size());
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
    incoming_.push_back(static_cast<std::uint32_t>(pool_.size()));
    pool_.push_back(std::move(it));
    if (index_) index_add(incoming_.back());
  }
}

// The operands of `other` (the right operand) join these (the left one): a merge by place,
// which is what a stable sort of the concatenation gives. The smaller side is moved into the
// larger one, so a long chain is not copied per link, whichever side it is on; its operands
// become the step's incoming ones. When they are few, their positions (ascending) are
// returned for the local passes, else nothing (the passes then scan everything).
std::vector<std::size_t> Chain::merge_chain(Chain& other) {
  // Each side is checked once after it was read back; merged results stay sorted. Places are
  // all distinct, so a plain sort by place is the stable sort by key.
  auto sort_side = [](Chain& c) {
    if (c.sorted_) return;
    auto by_place = [&](std::uint32_t a, std::uint32_t b) { return c.before(a, b); };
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
    clean_ = false;
    return {};
  }
  const bool local = clean_;
  std::vector<std::size_t> positions;
  for (std::uint32_t idx : moved) {
    const auto pos = std::lower_bound(order_.begin(), order_.end(), idx, by_place);
    const auto at = static_cast<std::size_t>(pos - order_.begin());
    order_.insert(pos, idx);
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
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(dropped[k]));
  }
}

const std::uint64_t* Chain::part_shapes(Item& it) {
  if (!it.parts_hashed) {
    const auto* b = it.expr->get_if<E::Binary>();
    it.parts[0] = b->left ? shape_hash(*b->left) : 0;
    it.parts[1] = b->right ? shape_hash(*b->right) : 0;
    it.parts_hashed = true;
  }
  return it.parts;
}

std::uint64_t Chain::index_key(const E& e, std::uint64_t shape) {
  if (!index_->crowded.contains(shape)) return shape;
  return whole_shape_hash(e) ^ 0x9e3779b97f4a7c15ULL;
}

// Operands whose first nodes agree but which differ deeper share their shape hash; past a few
// of them, a lookup would compare them one by one at every step. Their shape then counts as
// crowded, and what is indexed under it moves to keys that hash the whole expression.
void Chain::crowd(std::uint64_t shape) {
  index_->crowded.insert(shape);
  if (const std::uint32_t id = index_->shapes.find(shape); id != kNone) {
    const Bucket old = std::move(index_->by_shape[id]);
    index_->by_shape[id] = Bucket{};
    old.for_each([&](std::uint32_t x) {
      const std::uint32_t to = index_->shapes.id(index_key(*pool_[x].expr, shape));
      if (to == index_->by_shape.size()) index_->by_shape.emplace_back();
      index_->places[x].own = index_->by_shape[to].insert(x);
    });
  }
  if (const std::uint32_t id = index_->operands.find(shape); id != kNone) {
    const OperandBucket old = std::move(index_->by_operand[id]);
    index_->by_operand[id] = OperandBucket{};
    old.entries.for_each([&](std::uint32_t entry) {
      const std::uint32_t y = entry >> 1;
      const auto* b = pool_[y].expr->get_if<E::Binary>();
      const E& part = (entry & 1) == 0 ? *b->left : *b->right;
      OperandBucket& to = index_->operand_bucket(index_key(part, shape));
      index_->places[y].parts[entry & 1] = to.entries.insert(entry);
      if (to.by_place) to.by_place->insert(y);
    });
  }
}

void Chain::index_add(std::uint32_t idx) {
  view_->items = pool_.data();
  Item& it = pool_[idx];
  if (index_->places.size() <= idx) index_->places.resize(pool_.size());
  const std::uint64_t shape = hashed(it).shape;
  // Past a few operands under one shape, an unequal newcomer makes the shape crowded.
  if (const std::uint32_t id = index_->shapes.find(shape);
      id != kNone && !index_->crowded.contains(shape)) {
    const Bucket& bucket = index_->by_shape[id];
    if (bucket.size() >= kCrowdFrom && !quick_equals(*pool_[bucket.first].expr, *it.expr)) {
      crowd(shape);
    }
  }
  const std::uint32_t bucket = index_->shapes.id(index_key(*it.expr, shape));
  if (bucket == index_->by_shape.size()) index_->by_shape.emplace_back();
  index_->places[idx].own = index_->by_shape[bucket].insert(idx);
  if (!it.dual) return;
  const auto* b = it.expr->get_if<E::Binary>();
  const std::uint64_t* parts = part_shapes(it);
  for (std::uint32_t side = 0; side < 2; ++side) {
    const Box& part = side == 0 ? b->left : b->right;
    if (!part) continue;
    if (const std::uint32_t id = index_->operands.find(parts[side]);
        id != kNone && !index_->crowded.contains(parts[side])) {
      const Bucket& entries = index_->by_operand[id].entries;
      if (entries.size() >= kCrowdFrom) {
        const auto* first = pool_[entries.first >> 1].expr->get_if<E::Binary>();
        if (!quick_equals((entries.first & 1) == 0 ? *first->left : *first->right, *part)) {
          crowd(parts[side]);
        }
      }
    }
    OperandBucket& bucket = index_->operand_bucket(index_key(*part, parts[side]));
    index_->places[idx].parts[side] = bucket.entries.insert(idx << 1 | side);
    if (bucket.by_place) bucket.by_place->insert(idx);
  }
}

void Chain::index_remove(std::uint32_t idx) {
  view_->items = pool_.data();
  Item& it = pool_[idx];
  const std::uint32_t own = index_->places[idx].own;
  const std::uint32_t moved =
      index_->by_shape[index_->shapes.find(index_key(*it.expr, hashed(it).shape))].erase(own);
  if (moved != kNone) index_->places[moved].own = own;
  if (!it.dual) return;
  const auto* b = it.expr->get_if<E::Binary>();
  const std::uint64_t* parts = part_shapes(it);
  for (std::uint32_t side = 0; side < 2; ++side) {
    const Box& part = side == 0 ? b->left : b->right;
    if (!part) continue;
    OperandBucket& bucket =
        index_->by_operand[index_->operands.find(index_key(*part, parts[side]))];
    const std::uint32_t position = index_->places[idx].parts[side];
    const std::uint32_t moved = bucket.entries.erase(position);
    if (moved != kNone) index_->places[moved >> 1].parts[moved & 1] = position;
    if (bucket.by_place) bucket.by_place->erase(idx);
  }
}

// The scan goes over the operands in order, and for each one i over the later ones j:
// i absorbing j drops j, j absorbing i drops i and ends i's turn. Only pairs that absorb do
// anything, and with canonical sides each has an incoming operand in it, so those pairs,
// found through the index and replayed in the same order, give the scan's outcome.
struct Chain::Pair {
  std::uint32_t absorber;
  std::uint32_t absorbed;
  auto operator<=>(const Pair&) const = default;
};

void Chain::absorbing_pairs(const std::vector<std::uint32_t>& incoming,
                            std::vector<Pair>& pairs) {
  if (!index_ && size() < kIndexFrom) {
    auto look = [&](std::uint32_t x) {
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
    index_->shapes.reserve(size());
    index_->operands.reserve(2 * duals_);
    if (tree_) {
      for (std::uint32_t idx : tree_->order) index_add(idx);
    } else {
      for (std::uint32_t idx : order_) index_add(idx);
    }
  }
  // With few incoming operands, an operand x that absorbs s and that none of them absorbs is
  // sure to drop s at x's place or before it: the dual operands that s absorbs are then looked
  // for only before x.
  const bool few = incoming.size() <= kLocalLimit;
  auto absorbed_by_incoming = [&](std::uint32_t x) {
    return std::any_of(incoming.begin(), incoming.end(), [&](std::uint32_t t) {
      return t != x && pool_[t].alive && absorbs(*pool_[t].expr, *pool_[x].expr, dual_);
    });
  };
  for (std::uint32_t s : incoming) {
    Item& it = pool_[s];
    if (!it.alive) continue;
    std::uint32_t cutoff = kNone;
    if (it.dual) {
      // The operands equal to a direct operand of s.
      const auto* b = it.expr->get_if<E::Binary>();
      const std::uint64_t* parts = part_shapes(it);
      for (int k = 0; k < 2; ++k) {
        const Box* part = k == 0 ? &b->left : &b->right;
        if (!*part) continue;
        const std::uint32_t bucket = index_->shapes.find(index_key(**part, parts[k]));
        if (bucket == kNone) continue;
        index_->by_shape[bucket].for_each([&](std::uint32_t x) {
          if (x == s || !quick_equals(*pool_[x].expr, **part)) return;
          pairs.push_back({x, s});
          if (few && (cutoff == kNone || before(x, cutoff)) && !absorbed_by_incoming(x)) cutoff = x;
        });
      }
    }
    // The dual operands that have s as a direct operand (before the cutoff, when there is one).
    const std::uint32_t id = index_->operands.find(index_key(*it.expr, hashed(it).shape));
    if (id == kNone) continue;
    OperandBucket& bucket = index_->by_operand[id];
    auto consider = [&](std::uint32_t y) {
      if (y != s && absorbs(*it.expr, *pool_[y].expr, dual_)) pairs.push_back({s, y});
    };
    if (cutoff == kNone) {
      bucket.entries.for_each([&](std::uint32_t entry) { consider(entry >> 1); });
      continue;
    }
    if (!bucket.by_place && bucket.entries.size() >= kOrderFrom) {
      bucket.by_place = std::make_unique<std::set<std::uint32_t, ByPlace>>(ByPlace{view_.get()});
      bucket.entries.for_each([&](std::uint32_t entry) { bucket.by_place->insert(entry >> 1); });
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
}

void Chain::absorb_incoming(const std::vector<std::uint32_t>& incoming) {
  std::vector<Pair> pairs;
  absorbing_pairs(incoming, pairs);
  if (pairs.empty()) return;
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

void Chain::remove_dead(const std::vector<std::uint32_t>& dead) {
  if (dead.empty()) return;
  if (tree_) {
    for (std::uint32_t idx : dead) erase_item(idx);
    return;
  }
  // Operands that become neighbours may be equal.
  std::size_t out = 0;
  bool gap = false;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::uint32_t idx = order_[i];
    if (!pool_[idx].alive) {
      gap = true;
      continue;
    }
    if (gap && out > 0 && clean_ && same_items(pool_[order_[out - 1]], pool_[idx])) {
      dirty_.push_back(idx);
    }
    gap = false;
    order_[out++] = idx;
  }
  order_.resize(out);
}

void Chain::erase_item(std::uint32_t idx) {
  view_->items = pool_.data();
  auto& order = tree_->order;
  const auto after = order.erase(order.find(idx));
  if (clean_ && after != order.begin() && after != order.end() &&
      same_items(pool_[*std::prev(after)], pool_[*after])) {
    dirty_.push_back(*after);
  }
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
