#include "language/normalize_chain.h"

#include <algorithm>
#include <bit>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/writer.h"
#include "language/normalize_positions.h"
#include "language/normalize_work.h"
#include "language/traversal.h"
#include "support/debug_text.h"
#include "support/decimal.h"
#include "support/hash.h"

namespace tev::policy {

namespace normalizing {

bool quick_equals(const E& a, const E& b) {
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.get_if<E::Binary>()) {
    if (x->op != b.get_if<E::Binary>()->op) return false;
  } else if (const auto* v = a.get_if<E::Variable>()) {
    return v->name == b.get_if<E::Variable>()->name;
  }
  return same_as_written(a, b);
}

// Whole hashes agree with equality as written (same_as_written: trees equal as written hash
// equal), the equality every merge and lookup of the normaliser uses, so that operands it tells
// apart are told apart without a comparison. Each node mixes its own fields with its children's
// whole hashes, so a node built over children whose hashes are known is hashed in constant time
// (a literal in the time its JSON takes to read). A decimal goes in by its digits and scale, a
// floating number by its bits: 1.5 and 1.50, 0.0 and -0.0 hash apart, as they stay apart.
//
// The hashes steer the chain's lookups, so input must not be able to aim many unequal operands
// at one hash: everything is hashed under the process's random key (support::keyed_hash), the
// texts and the words that combine a node's fields with its children's hashes alike. Keying the
// texts alone would not do: a public combining step is as easy to invert as std::hash was, and
// numbers (an integer literal, a window's duration) reach it unhashed, so the hashes of whole
// subtrees could still be aimed.
namespace {

// A node's words, hashed as one keyed text; a node with more words than fit (a long JSON
// array) folds the words so far into one and goes on.
class Mix {
 public:
  void operator()(std::uint64_t v) {
    if (size_ == kWords) fold();
    words_[size_++] = v;
  }
  void text(std::string_view t) {
    (*this)(support::keyed_hash(t));
    bytes_ += t.size();
  }
  std::uint64_t finish() {
    count_hashed(bytes_ + 8 * size_);
    return support::keyed_hash(words_, 8 * size_);
  }

 private:
  static constexpr std::size_t kWords = 16;
  void fold() {
    bytes_ += sizeof words_;
    words_[0] = support::keyed_hash(words_, sizeof words_);
    size_ = 1;
  }
  std::uint64_t words_[kWords];
  std::size_t size_ = 0;
  std::uint64_t bytes_ = 0;
};

// A decimal as written: its digits, scale and sign. Operands are merged only when equal as
// written (1.5 and 1.50 stay two), so equal values written otherwise hash apart and never crowd
// one bucket.
void mix_decimal(const support::Decimal& d, Mix& mix) {
  const unsigned __int128 m = d.mantissa();
  mix(static_cast<std::uint64_t>(m));
  mix(static_cast<std::uint64_t>(m >> 64) | static_cast<std::uint64_t>(d.scale()) << 32 |
      static_cast<std::uint64_t>(d.is_negative()) << 40);
}

void mix_json(const json::Value& root, Mix& mix) {
  std::vector<const json::Value*> work{&root};
  while (!work.empty()) {
    const json::Value& v = *work.back();
    work.pop_back();
    mix(static_cast<std::uint64_t>(v.kind()));
    switch (v.kind()) {
      case json::Kind::Bool:
        mix(v.get_bool());
        break;
      case json::Kind::U64:
        mix(v.get_u64());
        break;
      case json::Kind::I64:
        mix(static_cast<std::uint64_t>(v.get_i64()));
        break;
      case json::Kind::F64: {
        mix(std::bit_cast<std::uint64_t>(v.get_f64()));  // 0.0 and -0.0 as written
        break;
      }
      case json::Kind::String:
        mix.text(v.get_string());
        break;
      case json::Kind::Array:
        mix(v.get_array().size());
        for (auto it = v.get_array().rbegin(); it != v.get_array().rend(); ++it) work.push_back(&*it);
        break;
      case json::Kind::Object:
        mix(v.get_object().size());
        for (auto it = v.get_object().rbegin(); it != v.get_object().rend(); ++it) {
          mix.text(it->first);
          work.push_back(&it->second);
        }
        break;
      default:
        break;
    }
  }
}

// The node's own fields, without its children.
void mix_node(const E& e, Mix& mix) {
  mix(static_cast<std::uint64_t>(e.kind()));
  std::visit(
      [&](const auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, E::Literal>) {
          mix_json(n.value, mix);
        } else if constexpr (std::is_same_v<T, E::QuantityLiteral>) {
          mix.text(n.unit);
          mix_decimal(n.value, mix);
        } else if constexpr (std::is_same_v<T, E::TimeLiteral>) {
          mix.text(n.text);
        } else if constexpr (std::is_same_v<T, E::IntervalLiteral>) {
          mix.text(n.start);
          mix.text(n.end);
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          mix.text(n.name);
        } else if constexpr (std::is_same_v<T, E::Binary> || std::is_same_v<T, E::Unary>) {
          mix(static_cast<std::uint64_t>(n.op));
        } else if constexpr (std::is_same_v<T, E::Cast>) {
          mix.text(n.target_type);
        } else if constexpr (std::is_same_v<T, E::MemberAccess>) {
          mix.text(n.object);
          mix.text(n.member);
        } else if constexpr (std::is_same_v<T, E::Quantifier>) {
          mix(static_cast<std::uint64_t>(n.quantifier));
          mix.text(n.variable);
        } else if constexpr (std::is_same_v<T, E::GroupBy>) {
          mix.text(n.variable);
          mix(n.filter.has_value());
        } else if constexpr (std::is_same_v<T, E::Aggregation>) {
          mix(static_cast<std::uint64_t>(n.function));
          mix(n.filter.has_value());
          if (n.field) mix.text(*n.field);
        } else if constexpr (std::is_same_v<T, E::AggregationComprehension>) {
          mix(static_cast<std::uint64_t>(n.function));
          mix.text(n.variable);
          mix(n.window.has_value());
          if (n.window) {
            mix(n.window->duration);
            mix.text(n.window->unit);
          }
          mix(n.target_unit.has_value());
          if (n.target_unit) mix.text(*n.target_unit);
        }
      },
      e.node);
}

// Post-order: each node from its children's hashes, kept on a stack.
class WholeHasher {
 public:
  Visit enter(const E&, Place) {
    counts_.push_back(0);
    return Visit::Children;
  }
  void leave(const E& e, Place) {
    const std::size_t n = counts_.back();
    counts_.pop_back();
    const std::uint64_t h =
        node_whole_hash(e, std::span<const std::uint64_t>(hashes_.end() - n, hashes_.end()));
    hashes_.resize(hashes_.size() - n);
    hashes_.push_back(h);
    if (!counts_.empty()) ++counts_.back();
  }
  std::uint64_t result() const { return hashes_.back(); }

 private:
  std::vector<std::size_t> counts_;
  std::vector<std::uint64_t> hashes_;
};

}  // namespace

std::uint64_t node_whole_hash(const E& node, std::span<const std::uint64_t> children) {
  Mix mix;
  mix_node(node, mix);
  for (std::uint64_t c : children) mix(c);
  return mix.finish();
}

// The words node_whole_hash gives these nodes, without a Mix: every node of the normaliser's
// output is hashed here.
std::uint64_t binary_whole_hash(BinaryOp op, std::uint64_t left, std::uint64_t right) {
  const std::uint64_t words[4] = {static_cast<std::uint64_t>(E::Kind::Binary),
                                  static_cast<std::uint64_t>(op), left, right};
  count_hashed(sizeof words);
  return support::keyed_hash(words, sizeof words);
}

std::uint64_t unary_whole_hash(UnaryOp op, std::uint64_t operand) {
  const std::uint64_t words[3] = {static_cast<std::uint64_t>(E::Kind::Unary),
                                  static_cast<std::uint64_t>(op), operand};
  count_hashed(sizeof words);
  return support::keyed_hash(words, sizeof words);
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

std::uint64_t whole_hash(const E& root) {
  if (is_leaf(root)) return node_whole_hash(root, {});
  WholeHasher hasher;
  walk_with(root, hasher);
  return hasher.result();
}

Sums binary_sums(BinaryOp op, const Sums& left, const Sums& right) {
  Sums s;
  s.parts[0] = left.whole;
  s.parts[1] = right.whole;
  s.whole = binary_whole_hash(op, left.whole, right.whole);
  return s;
}

Sums unary_sums(UnaryOp op, const Sums& operand) {
  Sums s;
  s.parts[0] = operand.whole;
  s.inner[0] = operand.parts[0];
  s.inner[1] = operand.parts[1];
  s.whole = unary_whole_hash(op, operand.whole);
  return s;
}

Sums operand_sums(const Sums& unary) {
  Sums s;
  s.whole = unary.parts[0];
  s.parts[0] = unary.inner[0];
  s.parts[1] = unary.inner[1];
  return s;
}

namespace {

// The whole hashes of e's direct operands, as Sums keeps them in `parts`.
void parts_of(const E& e, std::uint64_t (&parts)[2]) {
  if (const auto* b = e.get_if<E::Binary>(); b != nullptr && b->left && b->right) {
    parts[0] = whole_hash(*b->left);
    parts[1] = whole_hash(*b->right);
  } else if (const auto* u = e.get_if<E::Unary>(); u != nullptr && u->operand) {
    parts[0] = whole_hash(*u->operand);
  }
}

}  // namespace

Sums sums_of(const E& e) {
  Sums s;
  parts_of(e, s.parts);
  if (const auto* b = e.get_if<E::Binary>(); b != nullptr && b->left && b->right) {
    s.whole = binary_whole_hash(b->op, s.parts[0], s.parts[1]);
  } else if (const auto* u = e.get_if<E::Unary>(); u != nullptr && u->operand) {
    parts_of(*u->operand, s.inner);
    s.whole = unary_whole_hash(u->op, s.parts[0]);
  } else {
    s.whole = whole_hash(e);
  }
  return s;
}

bool absorbs(const E& x, const E& y, BinaryOp dual) {
  const auto* b = y.get_if<E::Binary>();
  if (b == nullptr || b->op != dual) return false;
  return (b->left && quick_equals(*b->left, x)) || (b->right && quick_equals(*b->right, x));
}

// Moves the operands of a chain of `op` out of `e`, left operands first. (Its own loop: it
// follows only links of one operator and takes them apart, which no whole-tree visit does.)
void take_operands(BinaryOp op, E e, std::vector<Box>& out) {
  std::vector<Box> stack;
  stack.push_back(Box(std::move(e)));
  while (!stack.empty()) {
    Box cur = std::move(stack.back());
    stack.pop_back();
    const auto* b = cur->get_if<E::Binary>();
    if (b != nullptr && b->op == op && b->left && b->right) {
      // The operands are held on (shared); the link itself goes when `cur` does.
      stack.push_back(b->right);
      stack.push_back(b->left);
    } else {
      out.push_back(std::move(cur));
    }
  }
}

}  // namespace normalizing

namespace {

using E = Expression;
using normalizing::quick_equals;

// The canonical key: each node as its kind's short name with its fields and children in
// parentheses, separated by ", ", an absent optional part written "None".
//
// A prefix stops at its limit wherever that falls, inside a literal's JSON, a name, a unit or
// a type too: a comparison asks for 128 bytes, and a literal of millions of characters under
// it must cost those bytes, not its whole JSON. Everything goes through `put`, which cuts.
class CanonicalKey {
 public:
  // Writes at least `limit` bytes of the key (exactly that many when it is cut) or all of it.
  CanonicalKey(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}

  bool cut() const { return cut_; }
  // The bytes made for the key, cut or not: what writing it cost.
  std::uint64_t offered() const { return offered_; }

  Visit enter(const E& e, Place at) {
    if (cut_ || out_.size() >= limit_) return Visit::Stop;
    // Every child but the first of its parent follows a separator.
    if (at.parent != nullptr && at.field != ChildField::Collection &&
        at.field != ChildField::Left && at.field != ChildField::Operand) {
      put(", ");
    }
    std::visit([&](const auto& n) { opening(n); }, e.node);
    return Visit::Children;
  }

  bool leave(const E& e, Place at) {
    if (cut_) return false;
    std::visit([&](const auto& n) { closing(n); }, e.node);
    if (at.parent != nullptr && at.field == ChildField::Collection) after_collection(*at.parent);
    return !cut_;
  }

 private:
  std::size_t room() const { return limit_ - out_.size(); }

  void put(std::string_view t) {
    if (cut_) return;
    offered_ += t.size();
    if (t.size() <= room()) {
      out_ += t;
      return;
    }
    out_.append(t.substr(0, room()));
    cut_ = true;
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  // A text as debug output quotes it. Each character is quoted on its own into at least as
  // many bytes as it has, so quoting the characters that cover the room gives its bytes.
  void put_quoted(std::string_view t) {
    if (cut_) return;
    std::size_t end = room();
    // Not inside a character: at most three continuation bytes follow its first.
    while (end < t.size() && end - room() < 4 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
    if (end >= t.size() || (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) {
      put(support::debug_quoted(t));
      return;
    }
    std::string start = support::debug_quoted(t.substr(0, end));
    start.pop_back();  // the closing quote: the text goes on
    put(start);
    cut_ = true;       // the room was full; what follows is cut
  }

  void put_json(const json::Value& v) {
    if (cut_) return;
    json::Writer w(json::Writer::Mode::compact);
    const bool whole = w.value_until(v, limit_ == std::string::npos ? UINT64_MAX : room());
    put(w.text());
    if (!whole) cut_ = true;
  }

  void put_optional(const std::optional<std::string>& t) { put(t ? std::string_view(*t) : "None"); }

  void opening(const E::Literal& n) {
    put("Lit(");
    put_json(n.value);
  }
  void opening(const E::QuantityLiteral& n) {
    put("Quant(");
    put(n.value.to_string());
    put(", ");
    put_quoted(n.unit);
  }
  void opening(const E::TimeLiteral& n) {
    put("Time(");
    put(n.text);
  }
  void opening(const E::IntervalLiteral& n) {
    put("Int(");
    put(n.start);
    put(", ");
    put(n.end);
  }
  void opening(const E::Variable& n) {
    put("Var(");
    put(n.name);
  }
  void opening(const E::GroupBy& n) {
    put("Group(");
    put(n.variable);
    put(", ");
  }
  void opening(const E::Binary& n) {
    put("Bin(");
    put(name(n.op));
    put(", ");
  }
  void opening(const E::Unary& n) {
    put("Un(");
    put(name(n.op));
    put(", ");
  }
  void opening(const E::Cast&) { put("Cast("); }
  void opening(const E::Quantifier& n) {
    put("Quant(");
    put(name(n.quantifier));
    put(", ");
    put(n.variable);
    put(", ");
  }
  void opening(const E::MemberAccess& n) {
    put("Mem(");
    put(n.object);
    put(", ");
    put(n.member);
  }
  void opening(const E::Aggregation& n) {
    put("Agg(");
    put(name(n.function));
    put(", ");
  }
  void opening(const E::AggregationComprehension& n) {
    put("AggComp(");
    put(name(n.function));
    put(", ");
    put(n.variable);
    put(", ");
  }

  void closing(const E::Cast& n) {
    put(", ");
    put_quoted(n.target_type);
    put(')');
  }
  void closing(const E::AggregationComprehension& n) {
    put(", ");
    put_optional(n.target_unit);
    put(')');
  }
  template <class T>
  void closing(const T&) {
    put(')');
  }

  // The fields and absent parts that stand between a collection and its next sibling.
  void after_collection(const E& parent) {
    if (const auto* g = parent.get_if<E::GroupBy>()) {
      if (!g->filter) put(", None");
    } else if (const auto* a = parent.get_if<E::Aggregation>()) {
      put(", ");
      put_optional(a->field);
      if (!a->filter) put(", None");
    } else if (const auto* c = parent.get_if<E::AggregationComprehension>()) {
      if (c->window) {
        put(", WindowSpec { duration: ");
        put(std::to_string(c->window->duration));
        put(", unit: ");
        put_quoted(c->window->unit);
        put(" }");
      } else {
        put(", None");
      }
    }
  }

  std::string& out_;
  std::size_t limit_;
  bool cut_ = false;
  std::uint64_t offered_ = 0;
};

}  // namespace

std::vector<const Expression*> flatten_chain(BinaryOp op, const Expression& expression) {
  std::vector<const Expression*> out;
  walk(expression, [&](const E& e) {
    const auto* b = e.get_if<E::Binary>();
    if (b != nullptr && b->op == op && b->left && b->right) return Visit::Children;
    out.push_back(&e);
    return Visit::Skip;
  });
  return out;
}

std::optional<Expression> absorb_operand(const Expression& x, const Expression& y, bool and_chain) {
  if (normalizing::absorbs(x, y, and_chain ? BinaryOp::Or : BinaryOp::And)) return x;
  return std::nullopt;
}

std::string canonical_key(const Expression& expression) {
  std::string out;
  canonical_key_prefix(expression, std::string::npos, out);
  return out;
}

bool canonical_key_prefix(const Expression& expression, std::size_t limit, std::string& out) {
  out.clear();
  CanonicalKey key(out, limit);
  const bool whole = walk_with(expression, key) && !key.cut();
  normalizing::count_hashed(key.offered());
  return whole;
}

namespace {

// Most keys of chain operands are short and read whole at once; a longer one is read in
// steps that grow fourfold, so a comparison costs about what the common prefix does.
constexpr std::size_t kFirstKeyBytes = 128;

void grow(const Expression& e, KeyPrefix& key) {
  const std::size_t limit = std::max(kFirstKeyBytes, key.text.size() * 4);
  key.complete = canonical_key_prefix(e, limit, key.text);
}

}  // namespace

int compare_keys(const Expression& a, KeyPrefix& key_a, const Expression& b, KeyPrefix& key_b) {
  // An empty prefix not yet read is grown like any exhausted one. Two keys alike in all that
  // was read are tried once for a tie before more is written: a walk of the trees that stops
  // where they differ costs no more than the keys' bytes up to there would.
  bool tried = false;
  while (true) {
    const std::string_view x = key_a.text;
    const std::string_view y = key_b.text;
    const std::size_t n = std::min(x.size(), y.size());
    if (const int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c;
    if (key_a.complete && key_b.complete) return x.size() < y.size() ? -1 : x.size() > y.size();
    // Equal so far: a whole key that ends here is the shorter one.
    if (key_a.complete && x.size() == n) return -1;
    if (key_b.complete && y.size() == n) return 1;
    if (!tried && n > 0 && !key_a.complete && !key_b.complete) {
      tried = true;
      // One canonical key is equality as written (decimals of one scale, floating zeros of one
      // sign): two equal operands would otherwise read their whole keys to learn that they tie.
      if (normalizing::same_as_written(a, b)) return 0;
    }
    if (!key_a.complete && x.size() == n) grow(a, key_a);
    if (!key_b.complete && y.size() == n) grow(b, key_b);
  }
}

bool normalize_operand_cmp(const Expression& a, const Expression& b) {
  KeyPrefix key_a;
  KeyPrefix key_b;
  return compare_keys(a, key_a, b, key_b) < 0;
}

}  // namespace tev::policy
