/*
 * Writes an expression tree back as source text through policy::walk_with, which calls enter
 * before a node's children and leave after them, so the writer holds only the output string. enter
 * writes the separator a child needs within its parent (operator word, "where", ": "), an opening
 * parenthesis when the node binds looser than its place allows, and the node's opening text. leave
 * writes the closing text and, under the same level test, the closing parenthesis. A node without
 * a grammar form is written whole through to_string, and its children are skipped.
 */
#include "formatter/expression_writer.h"

#include <cmath>
#include <string_view>

#include "json/writer.h"
#include "language/source_words.h"
#include "language/traversal.h"
#include "support/decimal.h"

namespace tev::formatter {
namespace {

using policy::BinaryOp;
using policy::ChildField;
using policy::Expression;
using policy::Place;
using policy::Visit;
using Kind = Expression::Kind;

// Binding strength of the grammar's expression levels, loosest first.
enum Level : int {
  kOr = 1,
  kAnd,
  kNot,
  kComparison,
  kAdditive,
  kMultiplicative,
  kNegate,
  kCast,
  kPrimary,
};

// Every operator other than or, and, plus, minus, multiply and divide is a comparison.
int binary_level(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return kOr;
    case BinaryOp::And: return kAnd;
    case BinaryOp::Plus:
    case BinaryOp::Minus: return kAdditive;
    case BinaryOp::Multiply:
    case BinaryOp::Divide: return kMultiplicative;
    default: return kComparison;
  }
}

int level_of(const Expression& e) {
  switch (e.kind()) {
    case Kind::Binary: return binary_level(e.get_if<Expression::Binary>()->op);
    // not binds looser than comparisons, so "not a = b" reads as not (a = b); negation binds
    // tighter than multiplication.
    case Kind::Unary: return e.get_if<Expression::Unary>()->op == policy::UnaryOp::Not ? kNot : kNegate;
    case Kind::Cast: return kCast;
    default: return kPrimary;
  }
}

// The loosest level that stands in `at` without parentheses.
int min_level(Place at) {
  // The root stands bare at any level.
  if (at.parent == nullptr) return kOr;
  switch (at.parent->kind()) {
    case Kind::Binary: {
      const int level = binary_level(at.parent->get_if<Expression::Binary>()->op);
      // Comparisons never chain: both sides one level tighter. A flat list (a and b and c) is
      // a left-nested chain: operands on its left need no parentheses, those on the right do.
      if (level == kComparison) return kAdditive;
      // Example: in (a - b) - c the left child a - b has level kAdditive, which meets the minimum,
      // so it is written bare; as the right child in a - (b - c), the minimum is kAdditive + 1, so
      // it keeps its parentheses.
      return at.field == ChildField::Left ? level : level + 1;
    }
    // The operand of not or negation needs at least the operator's own level, so not (a and b)
    // keeps its parentheses because kAnd is below kNot.
    case Kind::Unary: return level_of(*at.parent);
    // A cast's operand must be primary, so a binary or unary operand of a cast is parenthesized.
    case Kind::Cast: return kPrimary;
    // Children of other nodes stand between their own delimiters and are never parenthesized,
    // since every level is at least kOr.
    default: return kOr;
  }
}

bool is_name(const policy::Box& child) { return child && child->kind() == Kind::Variable; }

// Collections are written as the name they hold; the simple aggregation has no filter and the
// comprehension no target unit in the grammar.
bool has_source_form(const Expression& e) {
  switch (e.kind()) {
    case Kind::GroupBy: return is_name(e.get_if<Expression::GroupBy>()->collection);
    case Kind::Quantifier: return is_name(e.get_if<Expression::Quantifier>()->collection);
    case Kind::Aggregation: {
      const auto& a = *e.get_if<Expression::Aggregation>();
      return !a.filter && is_name(a.collection);
    }
    case Kind::AggregationComprehension: {
      const auto& c = *e.get_if<Expression::AggregationComprehension>();
      return !c.target_unit && is_name(c.collection);
    }
    default: return true;
  }
}

class ExpressionWriter {
 public:
  explicit ExpressionWriter(std::string& out) : out_(out) {}

  Visit enter(const Expression& e, Place at) {
    // between writes the separator before this child; false means that nothing of the child is
    // written.
    if (at.parent != nullptr && !between(*at.parent, at.field, e)) return Visit::Skip;
    if (!has_source_form(e)) {
      out_ += e.to_string();
      return Visit::Skip;
    }
    // Example: "a or b" as the right operand of and has level kOr, below the minimum kAnd + 1, so
    // it is written "(a or b)".
    if (level_of(e) < min_level(at)) out_ += '(';
    std::visit([&](const auto& n) { opening(n); }, e.node);
    return Visit::Children;
  }

  void leave(const Expression& e, Place at) {
    std::visit([&](const auto& n) { closing(n); }, e.node);
    // This repeats the level test from enter, so a parenthesis opened there is closed here.
    if (level_of(e) < min_level(at)) out_ += ')';
  }

 private:
  void quoted(std::string_view text) { policy::append_source_quoted(out_, text); }

  // The text before `child` in `field` of `parent`; false when the child is left unwritten.
  bool between(const Expression& parent, ChildField field, const Expression& child) {
    if (const auto* b = parent.get_if<Expression::Binary>()) {
      if (field == ChildField::Right) {
        out_ += ' ';
        out_ += policy::source_word(b->op);
        out_ += ' ';
      }
    } else if (parent.kind() == Kind::GroupBy) {
      if (field == ChildField::Filter) out_ += " where ";
      if (field == ChildField::Key) out_ += ": ";
      if (field == ChildField::Condition) out_ += ") { ";
    } else if (parent.kind() == Kind::Quantifier) {
      // The matching ")" is written by the quantifier's closing method.
      if (field == ChildField::Condition) out_ += ": (";
    } else if (const auto* c = parent.get_if<Expression::AggregationComprehension>()) {
      if (field == ChildField::Predicate) {
        if (c->window) {
          // The window is written before the filter is decided, so it appears even in the form
          // without a where clause.
          out_ += " over last " + std::to_string(c->window->duration) + ' ';
          quoted(c->window->unit);
        }
        if (child.is_true_literal()) return false;  // the form without a filter
        out_ += " where ";
      }
      if (field == ChildField::Projection) out_ += ": ";
    }
    return true;
  }

  void write_literal(const json::Value& value) {
    switch (value.kind()) {
      case json::Kind::Bool: out_ += value.get_bool() ? "true" : "false"; return;
      case json::Kind::F64:
        // Negative, infinite and NaN values fall through to the JSON text at the end.
        if (std::isfinite(value.get_f64()) && !std::signbit(value.get_f64())) {
          const double d = value.get_f64();
          out_ += support::reading_back_text(d, support::double_plain_text(d));
          return;
        }
        break;
      case json::Kind::String: {
        const std::string& s = value.get_string();
        // Quoted, this text would come back as a timestamp; a triple-quoted string stays one.
        if (policy::has_time_shape(s)) {
          out_ += "\"\"\"" + s + "\"\"\"";
        } else {
          quoted(s);
        }
        return;
      }
      default: break;
    }
    // Values no source literal produces (null, arrays, objects, integers, negative numbers).
    out_ += json::to_string(value);
  }

  void opening(const Expression::Literal& n) { write_literal(n.value); }
  void opening(const Expression::QuantityLiteral& n) {
    out_ += n.value.to_string();
    out_ += ' ';
    quoted(n.unit);
  }
  void opening(const Expression::TimeLiteral& n) {
    // Written in plain quotes without escaping; a quoted text of time shape reads back as a time
    // literal, the converse of the string case above.
    out_ += '"';
    out_ += n.text;
    out_ += '"';
  }
  void opening(const Expression::IntervalLiteral& n) {
    out_ += "interval(";
    quoted(n.start);
    out_ += ", ";
    quoted(n.end);
    out_ += ')';
  }
  void opening(const Expression::Variable& n) { out_ += n.name; }
  void opening(const Expression::GroupBy& n) { out_ += "group_by(" + n.variable + " in "; }
  void opening(const Expression::Binary&) {}
  void opening(const Expression::Unary& n) {
    out_ += n.op == policy::UnaryOp::Not ? "not " : "-";
  }
  void opening(const Expression::Cast&) {}
  void opening(const Expression::Quantifier& n) {
    out_ += policy::source_word(n.quantifier);
    out_ += ' ' + n.variable + " in ";
  }
  void opening(const Expression::MemberAccess& n) { out_ += n.object + '.' + n.member; }
  void opening(const Expression::Aggregation& n) {
    out_ += policy::source_word(n.function);
    out_ += '(';
  }
  void opening(const Expression::AggregationComprehension& n) {
    out_ += policy::source_word(n.function);
    out_ += '(' + n.variable + " in ";
  }

  void closing(const Expression::GroupBy&) { out_ += " }"; }
  void closing(const Expression::Cast& n) {
    out_ += " as ";
    quoted(n.target_type);
  }
  void closing(const Expression::Quantifier&) { out_ += ')'; }
  void closing(const Expression::Aggregation& n) {
    // With field "price" and collection items, this gives "{function}(items.price)".
    if (n.field) out_ += '.' + *n.field;
    out_ += ')';
  }
  void closing(const Expression::AggregationComprehension&) { out_ += ')'; }
  // Leaves, Binary and Unary have no closing text.
  template <class Leaf>
  void closing(const Leaf&) {}

  std::string& out_;
};

}  // namespace

// Appends to out and never clears it.
void write_expression_source(std::string& out, const Expression& expression) {
  ExpressionWriter writer(out);
  policy::walk_with(expression, writer);
}

}  // namespace tev::formatter
