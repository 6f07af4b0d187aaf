/*
 * Gives the source-text words of operators, quantifiers and aggregate functions, quotes text as a
 * source string literal, and checks the shape of time text.
 */
#include "language/source_words.h"

#include <array>
#include <cstddef>

namespace tev::policy {
namespace {

// Each table is indexed by the enumeration's value, so its words must stay in the enumerators'
// order.
constexpr std::array<std::string_view, kBinaryOpCount> kBinaryWords = {
    "and", "or", "=", "!=", ">", "<", ">=", "<=", "+", "-",
    "*", "/", "contains", "startswith", "endswith", "matches", "has_role", "before", "after",
    "during"};
constexpr std::array<std::string_view, kUnaryOpCount> kUnaryWords = {"not", "-"};
constexpr std::array<std::string_view, kQuantifierCount> kQuantifierWords = {
    "forall", "exists", "exists_unique"};
constexpr std::array<std::string_view, kAggregateFunctionCount> kFunctionWords = {
    "count", "sum", "min", "max", "avg"};

template <class E>
std::string_view word(const auto& words, E value) {
  return words[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view source_word(BinaryOp op) { return word(kBinaryWords, op); }
std::string_view source_word(UnaryOp op) { return word(kUnaryWords, op); }
std::string_view source_word(Quantifier quantifier) { return word(kQuantifierWords, quantifier); }
std::string_view source_word(AggregateFunction function) { return word(kFunctionWords, function); }

// Only the quote, backslash, newline, carriage return and tab are escaped, and every other byte is
// copied as it is; so a"b becomes "a\"b" inside its surrounding quotes.
void append_source_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string source_quoted(std::string_view text) {
  std::string out;
  // The two extra bytes are for the quotes; escapes can still grow the string beyond this.
  out.reserve(text.size() + 2);
  append_source_quoted(out, text);
  return out;
}

// Accepts text whose first 19 characters fit the pattern, with any digit standing for d, followed
// by exactly Z or a six-character offset (sign, two digits, colon, two digits). Fractional seconds
// make the rest match neither, so such text fails, and digit values are not range-checked.
bool has_time_shape(std::string_view text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  const std::string_view zone = text.substr(kShape.size());
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) &&
         is_digit(zone[2]) && zone[3] == ':' && is_digit(zone[4]) && is_digit(zone[5]);
}

}  // namespace tev::policy
