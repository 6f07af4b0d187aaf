#include "language/normalize_chain.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/writer.h"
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
  return E::equals(a, b);
}

// A hash that agrees with structural equality (equal trees hash equal), so that most unequal
// operand pairs are told apart without a full comparison. Decimals and nested JSON are left
// out of it rather than normalised, and so is everything past the first nodes of the tree: an
// operand that holds a whole nested chain is hashed in constant time, and equal trees still
// agree on their first nodes.
namespace {

template <std::size_t kShapeNodes>
std::uint64_t shape_hash_upto(const E& root) {
  std::size_t nodes = 0;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL + (h >> 29); };
  auto text = [&](std::string_view t) { mix(std::hash<std::string_view>{}(t)); };
  walk(root, [&](const E& e) {
    if (++nodes > kShapeNodes) return Visit::Stop;
    mix(static_cast<std::uint64_t>(e.kind()));
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, E::Literal>) {
            const json::Value& v = n.value;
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
                text(v.get_string());
                break;
              case json::Kind::Array:
                mix(v.get_array().size());
                break;
              case json::Kind::Object:
                mix(v.get_object().size());
                break;
              default:
                break;
            }
          } else if constexpr (std::is_same_v<T, E::QuantityLiteral>) {
            text(n.unit);
          } else if constexpr (std::is_same_v<T, E::TimeLiteral>) {
            text(n.text);
          } else if constexpr (std::is_same_v<T, E::IntervalLiteral>) {
            text(n.start);
            text(n.end);
          } else if constexpr (std::is_same_v<T, E::Variable>) {
            text(n.name);
          } else if constexpr (std::is_same_v<T, E::Binary> || std::is_same_v<T, E::Unary>) {
            mix(static_cast<std::uint64_t>(n.op));
          } else if constexpr (std::is_same_v<T, E::Cast>) {
            text(n.target_type);
          } else if constexpr (std::is_same_v<T, E::MemberAccess>) {
            text(n.object);
            text(n.member);
          } else if constexpr (std::is_same_v<T, E::Quantifier>) {
            mix(static_cast<std::uint64_t>(n.quantifier));
            text(n.variable);
          } else if constexpr (std::is_same_v<T, E::GroupBy>) {
            text(n.variable);
            mix(n.filter.has_value());
          } else if constexpr (std::is_same_v<T, E::Aggregation>) {
            mix(static_cast<std::uint64_t>(n.function));
            mix(n.filter.has_value());
            if (n.field) text(*n.field);
          } else if constexpr (std::is_same_v<T, E::AggregationComprehension>) {
            mix(static_cast<std::uint64_t>(n.function));
            text(n.variable);
            if (n.window) {
              mix(n.window->duration);
              text(n.window->unit);
            }
            if (n.target_unit) text(*n.target_unit);
          }
        },
        e.node);
    return Visit::Children;
  });
  return h;
}

}  // namespace

std::uint64_t shape_hash(const E& root) { return shape_hash_upto<16>(root); }
std::uint64_t whole_shape_hash(const E& root) { return shape_hash_upto<SIZE_MAX>(root); }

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
