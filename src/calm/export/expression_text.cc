#include "calm/export/expression_text.h"

#include <string>
#include <string_view>

#include "calm/export/read_back.h"
#include "json/writer.h"
#include "language/expression_layout.h"
#include "language/source_words.h"
#include "support/decimal.h"

namespace tev::calm {
namespace {

using policy::Expression;

// A string literal is written as JSON text, which the grammar reads back as the same string,
// unless the text has the shape of a time literal: the grammar takes such a quoted text for
// one. Only a multi-line string of the source can hold such a text, and it is written as one
// again (verbatim; it cannot hold three quotes in a row or end with a quote, nor a control
// character but a line break or a tab, so it reads back the same).
std::string string_text(const std::string& text) {
  if (policy::has_time_shape(text) && text.find("\"\"\"") == std::string::npos && !text.ends_with('"')) {
    return "\"\"\"" + text + "\"\"\"";
  }
  return json::to_string(json::Value(text));
}

std::string literal_text(const json::Value& value) {
  if (value.is_double()) return number_text(value);
  if (const std::string* text = value.as_string()) return string_text(*text);
  return json::to_string(value);
}

// Operators that the grammar chains at one level, left to right, without parentheses: and;
// or; + and -; * and /. 0 for the comparisons, which never chain.
int chain_level(policy::BinaryOp op) {
  using policy::BinaryOp;
  switch (op) {
    case BinaryOp::And: return 1;
    case BinaryOp::Or: return 2;
    case BinaryOp::Plus:
    case BinaryOp::Minus: return 3;
    case BinaryOp::Multiply:
    case BinaryOp::Divide: return 4;
    default: return 0;
  }
}

bool is_unary(const Expression& e) { return e.kind() == Expression::Kind::Unary; }

// A binary that is the left operand of its parent on the same chain level: it goes inside the
// parent's parentheses, so that a chain of any length nests one level deep, as the grammar
// wrote it.
bool inside_chain(const Expression& e, policy::Place at) {
  const auto* b = e.get_if<Expression::Binary>();
  if (b == nullptr || at.parent == nullptr || at.field != policy::ChildField::Left) return false;
  const auto* parent = at.parent->get_if<Expression::Binary>();
  const int level = chain_level(b->op);
  return parent != nullptr && level != 0 && chain_level(parent->op) == level;
}

// An operand that is read back only inside parentheses of its own: a unary operand of a binary
// or a cast ("a = not b" leaves "b" over, "- x as t" negates the cast), a cast operand of a cast
// (the grammar takes one "as" per operand), and a "not" under a minus ("- not b" reads "not" as
// a name).
bool parenthesised(const Expression& e, policy::Place at) {
  if (at.parent == nullptr) return false;
  switch (at.parent->kind()) {
    case Expression::Kind::Binary: return is_unary(e);
    case Expression::Kind::Cast: return is_unary(e) || e.kind() == Expression::Kind::Cast;
    case Expression::Kind::Unary: {
      const auto* inner = e.get_if<Expression::Unary>();
      return at.parent->get_if<Expression::Unary>()->op == policy::UnaryOp::Negate && inner != nullptr &&
             inner->op == policy::UnaryOp::Not;
    }
    default: return false;
  }
}

// The expression text: the shared layout in the grammar's words, texts quoted with its
// escapes, and parentheses only where the grammar needs them.
class CalmText final : public policy::ExpressionLayout {
 public:
  // With `plain`, also notes whether every node written is of the grammar's own shapes.
  CalmText(std::string& out, bool* plain) : ExpressionLayout(out, kWords), plain_(plain) {}

 private:
  static constexpr Words kWords = {
      " where ",
      " over last ",
      " as ",
      [](policy::BinaryOp op) { return policy::source_word(op); },
      [](policy::UnaryOp op) { return policy::source_word(op); },
      [](policy::AggregateFunction f) { return policy::source_word(f); },
  };

  void quoted(std::string_view text) override { policy::append_source_quoted(out_, text); }

  void opening(const Expression& e, policy::Place at) override {
    if (plain_ != nullptr && *plain_) *plain_ = plain_node(e, at);
    if (parenthesised(e, at)) out_ += '(';
    if (const auto* n = e.get_if<Expression::Literal>()) {
      out_ += literal_text(n->value);
    } else if (const auto* q = e.get_if<Expression::QuantityLiteral>()) {
      out_ += q->value.to_string();
      out_ += ' ';
      quoted(q->unit);
    } else if (const auto* f = e.get_if<Expression::Quantifier>()) {
      out_ += policy::source_word(f->quantifier);
      out_ += ' ';
      out_ += f->variable;
      out_ += " in ";
    } else if (!inside_chain(e, at)) {
      ExpressionLayout::opening(e, at);
    }
  }

  bool between(const Expression& parent, policy::ChildField field, const Expression& child) override {
    if (parent.kind() == Expression::Kind::Quantifier) {
      if (field == policy::ChildField::Condition) out_ += ": (";
      return true;
    }
    return ExpressionLayout::between(parent, field, child);
  }

  void closing(const Expression& e, policy::Place at) override {
    if (e.kind() == Expression::Kind::Quantifier) {
      out_ += ')';
    } else if (const auto* a = e.get_if<Expression::Aggregation>(); a != nullptr && a->field && !a->filter) {
      out_ += " )";
    } else if (!inside_chain(e, at)) {
      ExpressionLayout::closing(e, at);
    }
    if (parenthesised(e, at)) out_ += ')';
  }

  bool* plain_;
};

}  // namespace

// A whole number keeps a fraction digit ("100000000000000000000.0") so that it reads back as
// a floating-point number, not as an integer.
std::string number_text(const json::Value& number) {
  std::string text = json::to_string(number);
  if (!number.is_double()) return text;
  std::string out = support::reading_back_text(number.get_f64(), text);
  if (out != text && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string expression_to_dsl(const Expression& expression) {
  std::string out;
  CalmText(out, nullptr).write(expression);
  return out;
}

CheckedText expression_to_dsl_checked(const Expression& expression) {
  CheckedText out;
  CalmText(out.text, &out.plain).write(expression);
  return out;
}

}  // namespace tev::calm
