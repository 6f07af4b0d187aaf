#include "language/normalize_chain.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/writer.h"
#include "language/normalize_positions.h"
#include "language/traversal.h"
#include "support/debug_text.h"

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

// Whole hashes agree with structural equality (equal trees hash equal), so that unequal
// operands are told apart without a comparison. Each node mixes its own fields with its
// children's whole hashes, so a node built over children whose hashes are known is hashed in
// constant time (a literal in the time its JSON takes to read). Decimals are left out rather
// than normalised (1.0 and 1.00 are equal), and so is the sign of a floating zero.
namespace {

constexpr std::uint64_t kSeed = 0xcbf29ce484222325ULL;

struct Mix {
  std::uint64_t h = kSeed;
  void operator()(std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL + (h >> 29); }
  void text(std::string_view t) { (*this)(std::hash<std::string_view>{}(t)); }
};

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
        const double d = v.get_f64();
        mix(d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d));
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
          if (n.window) {
            mix(n.window->duration);
            mix.text(n.window->unit);
          }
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
  return mix.h;
}

std::uint64_t binary_whole_hash(BinaryOp op, std::uint64_t left, std::uint64_t right) {
  Mix mix;
  mix(static_cast<std::uint64_t>(E::Kind::Binary));
  mix(static_cast<std::uint64_t>(op));
  mix(left);
  mix(right);
  return mix.h;
}

std::uint64_t unary_whole_hash(UnaryOp op, std::uint64_t operand) {
  Mix mix;
  mix(static_cast<std::uint64_t>(E::Kind::Unary));
  mix(static_cast<std::uint64_t>(op));
  mix(operand);
  return mix.h;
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

std::string opt_text(const std::optional<std::string>& t) { return t ? *t : std::string("None"); }

// The canonical key: each node as its kind's short name with its fields and children in
// parentheses, separated by ", ", an absent optional part written "None".
class CanonicalKey {
 public:
  // Stops before the first node that would start past `limit` bytes.
  CanonicalKey(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}

  Visit enter(const E& e, Place at) {
    if (out_.size() >= limit_) return Visit::Stop;
    // Every child but the first of its parent follows a separator.
    if (at.parent != nullptr && at.field != ChildField::Collection &&
        at.field != ChildField::Left && at.field != ChildField::Operand) {
      out_ += ", ";
    }
    std::visit([&](const auto& n) { opening(n); }, e.node);
    return Visit::Children;
  }

  void leave(const E& e, Place at) {
    std::visit([&](const auto& n) { closing(n); }, e.node);
    if (at.parent != nullptr && at.field == ChildField::Collection) after_collection(*at.parent);
  }

 private:
  void opening(const E::Literal& n) { out_ += "Lit(" + json::to_string(n.value); }
  void opening(const E::QuantityLiteral& n) {
    out_ += "Quant(" + n.value.to_string() + ", " + support::debug_quoted(n.unit);
  }
  void opening(const E::TimeLiteral& n) { out_ += "Time(" + n.text; }
  void opening(const E::IntervalLiteral& n) { out_ += "Int(" + n.start + ", " + n.end; }
  void opening(const E::Variable& n) { out_ += "Var(" + n.name; }
  void opening(const E::GroupBy& n) { out_ += "Group(" + n.variable + ", "; }
  void opening(const E::Binary& n) { out_ += "Bin(" + std::string(name(n.op)) + ", "; }
  void opening(const E::Unary& n) { out_ += "Un(" + std::string(name(n.op)) + ", "; }
  void opening(const E::Cast&) { out_ += "Cast("; }
  void opening(const E::Quantifier& n) {
    out_ += "Quant(" + std::string(name(n.quantifier)) + ", " + n.variable + ", ";
  }
  void opening(const E::MemberAccess& n) { out_ += "Mem(" + n.object + ", " + n.member; }
  void opening(const E::Aggregation& n) { out_ += "Agg(" + std::string(name(n.function)) + ", "; }
  void opening(const E::AggregationComprehension& n) {
    out_ += "AggComp(" + std::string(name(n.function)) + ", " + n.variable + ", ";
  }

  void closing(const E::Cast& n) { out_ += ", " + support::debug_quoted(n.target_type) + ")"; }
  void closing(const E::AggregationComprehension& n) {
    out_ += ", " + opt_text(n.target_unit) + ")";
  }
  template <class T>
  void closing(const T&) {
    out_ += ')';
  }

  // The fields and absent parts that stand between a collection and its next sibling.
  void after_collection(const E& parent) {
    if (const auto* g = parent.get_if<E::GroupBy>()) {
      if (!g->filter) out_ += ", None";
    } else if (const auto* a = parent.get_if<E::Aggregation>()) {
      out_ += ", " + opt_text(a->field);
      if (!a->filter) out_ += ", None";
    } else if (const auto* c = parent.get_if<E::AggregationComprehension>()) {
      if (c->window) {
        out_ += ", WindowSpec { duration: " + std::to_string(c->window->duration) +
                ", unit: " + support::debug_quoted(c->window->unit) + " }";
      } else {
        out_ += ", None";
      }
    }
  }

  std::string& out_;
  std::size_t limit_;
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
  return walk_with(expression, key);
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
  // An empty prefix not yet read is grown like any exhausted one.
  while (true) {
    const std::string_view x = key_a.text;
    const std::string_view y = key_b.text;
    const std::size_t n = std::min(x.size(), y.size());
    if (const int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c;
    if (key_a.complete && key_b.complete) return x.size() < y.size() ? -1 : x.size() > y.size();
    // Equal so far: a whole key that ends here is the shorter one.
    if (key_a.complete && x.size() == n) return -1;
    if (key_b.complete && y.size() == n) return 1;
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
