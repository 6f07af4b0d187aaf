#include "calm/export/read_back.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "calm/export/expression_text.h"
#include "calm/import/import.h"
#include "language/traversal.h"
#include "support/decimal.h"

namespace tev::calm {
namespace {

using policy::Expression;

// A number's exact value: an integer as sign and magnitude, so that negating one never
// overflows (-(-2^63) is 2^63), or a double.
struct Number {
  bool integer = false;
  bool negative = false;  // integers only; never set for zero
  std::uint64_t magnitude = 0;
  double d = 0;

  static Number of(const json::Value& v) {
    if (v.is_u64()) return {true, false, v.get_u64(), 0};
    // -(i + 1) fits even for the least i64; the 1 is added back unsigned.
    if (v.is_i64()) return {true, true, static_cast<std::uint64_t>(-(v.get_i64() + 1)) + 1, 0};
    return {false, false, 0, v.get_f64()};
  }

  void negate() {
    if (!integer) {
      d = -d;
    } else if (magnitude != 0) {
      negative = !negative;
    }
  }

  friend bool operator==(const Number& a, const Number& b) {
    if (a.integer && b.integer) return a.negative == b.negative && a.magnitude == b.magnitude;
    if (!a.integer && !b.integer) return a.d == b.d;
    const Number& i = a.integer ? a : b;
    const double d = a.integer ? b.d : a.d;
    if (i.magnitude == 0) return d == 0;
    if ((d < 0) != i.negative) return false;
    const double size = std::fabs(d);
    // 2^64 and above (and NaN) hold no u64; below it the cast is exact for whole values.
    if (!(size < 18446744073709551616.0) || size != std::floor(size)) return false;
    return static_cast<std::uint64_t>(size) == i.magnitude;
  }
};

bool is_number_literal(const Expression& e) {
  const auto* literal = e.get_if<Expression::Literal>();
  return literal != nullptr && literal->value.is_number();
}

// Walks `e` down a run of negations; whether their count is odd.
bool below_negations(const Expression*& e) {
  bool negated = false;
  for (;;) {
    const auto* unary = e->get_if<Expression::Unary>();
    if (unary == nullptr || unary->op != policy::UnaryOp::Negate || !unary->operand) return negated;
    negated = !negated;
    e = unary->operand.get();
  }
}

// The value of a number literal under any run of negations; nothing for any other tree.
std::optional<Number> folded_number(const Expression* e) {
  const bool negated = below_negations(e);
  if (!is_number_literal(*e)) return std::nullopt;
  Number n = Number::of(e->get_if<Expression::Literal>()->value);
  if (negated) n.negate();
  return n;
}

// The same for a quantity literal: its value negated as many times as the run, and its unit.
std::optional<Expression::QuantityLiteral> folded_quantity(const Expression* e) {
  const bool negated = below_negations(e);
  const auto* quantity = e->get_if<Expression::QuantityLiteral>();
  if (quantity == nullptr) return std::nullopt;
  return Expression::QuantityLiteral{negated ? quantity->value.negated() : quantity->value, quantity->unit};
}

// Whether the dotted name `name` is the text object.member.
bool spells(std::string_view name, const Expression::MemberAccess& access) {
  return name.size() == access.object.size() + 1 + access.member.size() &&
         name.starts_with(access.object) && name[access.object.size()] == '.' &&
         name.ends_with(access.member);
}

// The nodes of kinds A and B that x and y are, in either order; nulls when they are not.
template <class A, class B>
std::pair<const A*, const B*> either_way(const Expression& x, const Expression& y) {
  if (const A* a = x.get_if<A>(); a != nullptr && y.get_if<B>() != nullptr) return {a, y.get_if<B>()};
  if (const A* a = y.get_if<A>(); a != nullptr && x.get_if<B>() != nullptr) return {a, x.get_if<B>()};
  return {nullptr, nullptr};
}

enum class Step : std::uint8_t { Differ, Same, Children };

// One position of the two trees. Negations on both sides are walked down in step as ordinary
// nodes; a run of them is folded only where the other side holds a number, so each node is
// looked at a bounded number of times however long the run.
Step compare(const Expression& x, const Expression& y) {
  if (is_number_literal(x) || is_number_literal(y)) {
    const auto a = folded_number(&x);
    const auto b = folded_number(&y);
    return a && b && *a == *b ? Step::Same : Step::Differ;
  }
  // A negative quantity is written with a minus and reads back negated; expansion folds the
  // two alike.
  if (x.get_if<Expression::QuantityLiteral>() != nullptr || y.get_if<Expression::QuantityLiteral>() != nullptr) {
    const auto a = folded_quantity(&x);
    const auto b = folded_quantity(&y);
    return a && b && a->value == b->value && a->unit == b->unit ? Step::Same : Step::Differ;
  }
  if (auto [variable, access] = either_way<Expression::Variable, Expression::MemberAccess>(x, y); variable) {
    return spells(variable->name, *access) ? Step::Same : Step::Differ;
  }
  if (auto [time, literal] = either_way<Expression::TimeLiteral, Expression::Literal>(x, y); time) {
    const std::string* text = literal->value.as_string();
    return text != nullptr && *text == time->text ? Step::Same : Step::Differ;
  }
  return Expression::same_node(x, y) ? Step::Children : Step::Differ;
}

// ---- the grammar's own shapes ---------------------------------------------------------------

bool ascii_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool starts_with_word(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) | 0x20) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// A name where an operand stands. The grammar tries "not" and the booleans before a name, and
// matches them without a word boundary: "note" reads as not e, "trueish" as true and more.
bool plain_name(std::string_view name) {
  return ascii_identifier(name) && !starts_with_word(name, "not") &&
         !starts_with_word(name, "true") && !starts_with_word(name, "false");
}

constexpr std::string_view kCollections[] = {"flows", "entities", "resources", "instances", "relations"};

bool is_collection_word(std::string_view name) {
  for (std::string_view word : kCollections)
    if (name == word) return true;
  return false;
}

// The collection of a plain aggregation: a collection word, or a name that no collection word
// begins, since the grammar tries the words first, without a word boundary. Elsewhere only the
// words are read there, lower-cased.
bool plain_collection(std::string_view name, bool of_aggregation) {
  if (is_collection_word(name)) return true;
  if (!of_aggregation || !ascii_identifier(name)) return false;
  for (std::string_view word : kCollections)
    if (starts_with_word(name, word)) return false;
  return true;
}

// The grammar reads a number's digits as a decimal and then as a double. A negative number is
// left to the parse: "-5" reads as a negation, which a cast over it does not keep.
bool plain_number(const json::Value& value) {
  if (value.is_u64()) return value.get_u64() <= (std::uint64_t{1} << 53);
  if (!value.is_double()) return false;
  const double d = value.get_f64();
  if (!std::isfinite(d) || std::signbit(d)) return false;
  // A whole number below 2^49 is written with one fraction digit ("5.0"): digits below 2^53,
  // which any reading of decimals turns back into the number exactly.
  if (d < 0x1p49 && d == std::floor(d)) return true;
  return support::reads_back(number_text(value), d);
}

}  // namespace

bool plain_node(const Expression& e, policy::Place at) {
  if (at.field == policy::ChildField::Collection) {
    const auto* variable = e.get_if<Expression::Variable>();
    return variable != nullptr &&
           plain_collection(variable->name, at.parent->kind() == Expression::Kind::Aggregation);
  }
  switch (e.kind()) {
    case Expression::Kind::Literal: {
      const json::Value& value = e.get_if<Expression::Literal>()->value;
      return value.is_bool() || value.is_string() || plain_number(value);
    }
    case Expression::Kind::QuantityLiteral:
      return !e.get_if<Expression::QuantityLiteral>()->value.is_negative();
    case Expression::Kind::Variable: return plain_name(e.get_if<Expression::Variable>()->name);
    case Expression::Kind::MemberAccess: {
      const auto* access = e.get_if<Expression::MemberAccess>();
      return plain_name(access->object) && ascii_identifier(access->member);
    }
    case Expression::Kind::GroupBy: return ascii_identifier(e.get_if<Expression::GroupBy>()->variable);
    case Expression::Kind::Quantifier: return ascii_identifier(e.get_if<Expression::Quantifier>()->variable);
    case Expression::Kind::Aggregation: {
      // The grammar reads no filter in this form.
      const auto* a = e.get_if<Expression::Aggregation>();
      return !a->filter && (!a->field || ascii_identifier(*a->field));
    }
    case Expression::Kind::AggregationComprehension: {
      // A target unit reads back as a cast of the projection; a window as the grammar's number.
      const auto* c = e.get_if<Expression::AggregationComprehension>();
      return ascii_identifier(c->variable) && !c->target_unit &&
             (!c->window || c->window->duration <= std::numeric_limits<std::int32_t>::max());
    }
    case Expression::Kind::TimeLiteral:
    case Expression::Kind::IntervalLiteral:
    case Expression::Kind::Binary:
    case Expression::Kind::Unary:
    case Expression::Kind::Cast: return true;
  }
  return false;
}

bool plainly_reads_back(const Expression& expression) {
  return expression_to_dsl_checked(expression).plain;
}

bool same_after_read_back(const Expression& written, const Expression& read) {
  // Walks `written`, holding the node of `read` in the same place beside each of its nodes.
  std::vector<const Expression*> mirror;
  return policy::walk(
      written,
      [&](const Expression& x, policy::Place at) {
        const Expression* y = at.parent == nullptr ? &read : policy::child_at(*mirror.back(), at.field);
        switch (compare(x, *y)) {
          case Step::Differ: return policy::Visit::Stop;
          case Step::Same: return policy::Visit::Skip;
          case Step::Children: break;
        }
        mirror.push_back(y);
        return policy::Visit::Children;
      },
      [&](const Expression&) { mirror.pop_back(); });
}

bool reads_back(const Expression& expression, std::string_view text) {
  auto read = parse_standalone_expression(text);
  return !read || same_after_read_back(expression, *read);
}

}  // namespace tev::calm
