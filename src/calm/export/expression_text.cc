#include "calm/export/expression_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "policy/expression_layout.h"
#include "policy/source_words.h"
#include "support/decimal.h"

namespace tev::calm {
namespace {

using policy::Expression;

using policy::source_quoted;

// The plain decimal 0.digits x 10^point, with ".0" after a whole number as the JSON library
// writes it.
std::string plain_decimal(bool negative, std::string_view digits, int point) {
  std::string out = support::plain_decimal_digits(negative, digits, point);
  if (point > 0 && static_cast<std::size_t>(point) >= digits.size()) out += ".0";
  return out;
}

// Whether the grammar's number reader (the decimal type, then its conversion) gives `d` back.
bool reads_back(const std::string& text, double d) {
  auto decimal = support::Decimal::parse(text);
  return decimal && decimal->to_double() == d;
}

// A number as the grammar's `number` reads it back: the JSON library's text where the number
// reader (the decimal type, then its conversion to a double) turns it into the same double.
// The grammar has no exponent form, and the reader keeps at most 28 fraction digits and
// rounds in a way of its own, so for any other number (1e20, 1.5e-7, and the rare long
// fraction whose shortest round-trip digits convert to a neighbouring double) the text is the
// plain decimal with the fewest significant digits that reads back: for each length, the
// digits rounded to nearest, then cut off, are tried through the reader itself.
std::string number_text(const json::Value& number) {
  std::string text = json::to_string(number);
  if (!number.is_double()) return text;
  const double d = number.get_f64();
  const bool exponent_form = text.find('e') != std::string::npos;
  if (!exponent_form && reads_back(text, d)) return text;
  constexpr int kMaxDigits = 29;  // all a decimal's mantissa holds
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::scientific,
                                     kMaxDigits);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string all_digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') all_digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const bool negative = std::signbit(d);
  // Trailing zeros stay in each candidate: the reader's rounding depends on how many fraction
  // digits it is given.
  for (int length = 1; length <= kMaxDigits; ++length) {
    const std::string cut = all_digits.substr(0, static_cast<std::size_t>(length));
    if (all_digits[static_cast<std::size_t>(length)] >= '5') {
      std::string rounded = cut;
      int point = exponent + 1;
      std::size_t i = rounded.size();
      while (i > 0 && rounded[i - 1] == '9') rounded[--i] = '0';
      if (i == 0) {  // all nines: one more integer digit
        rounded.front() = '1';
        ++point;
      } else {
        ++rounded[i - 1];
      }
      if (std::string plain = plain_decimal(negative, rounded, point); reads_back(plain, d)) return plain;
    }
    if (std::string plain = plain_decimal(negative, cut, exponent + 1); reads_back(plain, d)) return plain;
  }
  // Beyond the reader's range (a magnitude of 2^96 or more, or below its smallest step): the
  // shortest round-trip digits, laid out plainly all the same.
  if (!exponent_form) return text;
  text = support::double_plain_text(d);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the grammar would read `text` between double quotes as a time literal: four digits,
// "-", two, "-", two, "T", two, ":", two, ":", two, then "Z" or a sign, two digits, ":" and two.
bool has_time_shape(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !is_ascii_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  const std::string_view zone = text.substr(kShape.size());
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_ascii_digit(zone[1]) &&
         is_ascii_digit(zone[2]) && zone[3] == ':' && is_ascii_digit(zone[4]) && is_ascii_digit(zone[5]);
}

// A string literal is written as JSON text, which the grammar reads back as the same string,
// unless the text has the shape of a time literal: the grammar takes such a quoted text for
// one. Only a multi-line string of the source can hold such a text, and it is written as one
// again (verbatim; it cannot hold three quotes in a row or end with a quote, nor a control
// character but a line break or a tab, so it reads back the same).
std::string string_text(const std::string& text) {
  if (has_time_shape(text) && text.find("\"\"\"") == std::string::npos && !text.ends_with('"')) {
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
  explicit CalmText(std::string& out) : ExpressionLayout(out, kWords) {}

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
};

}  // namespace

std::string expression_to_dsl(const Expression& expression) {
  std::string out;
  CalmText(out).write(expression);
  return out;
}

}  // namespace tev::calm
