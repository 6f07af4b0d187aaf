/*
 * Operators are mapped to their DSL spellings through tables indexed by enum value, and strings
 * are quoted in the DSL's string syntax.
 */
#include "policy/source_words.h"

#include <array>
#include <cstddef>

namespace tev::policy {
namespace {

// Each table must list its words in the order of the enum's declarators, since word() indexes by
// the enumerator's integer value.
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

// Only quote, backslash, newline, carriage return and tab are escaped, so a"b becomes "a\"b".
// Other bytes, other control characters included, are copied as they are.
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
  // The two extra bytes are for the surrounding quotes; escapes may still grow the string past
  // this size.
  out.reserve(text.size() + 2);
  append_source_quoted(out, text);
  return out;
}

}  // namespace tev::policy
