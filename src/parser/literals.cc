/*
 * Turns parse-tree nodes into values: quoted and triple-quoted strings, names, 32- and 64-bit
 * integers, decimals, and annotation values as JSON. Plain strings are copied directly, and only
 * text with escapes or control characters goes through the JSON reader. Annotation values are read
 * recursively, with object literals and string arrays handled one child at a time. Failures are
 * returned as ParseError values, of the GrammarError or InvalidQuantity kind.
 */
#include "parser/literals.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "language/source_words.h"
#include "support/decimal.h"
#include "support/try.h"

namespace tev::parser {
namespace {

ParseError grammar(std::string text) { return GrammarError{std::move(text)}; }

// JSON forbids these bytes raw inside a string, so any of them sends a literal to the JSON reader.
bool is_json_control(unsigned char c) { return c < 0x20; }

// Decodes `quoted` (a JSON string token, quotes included) with the JSON reader, so that the
// accepted escapes and the failure description are the JSON module's own.
std::expected<std::string, std::string> decode_json_string(std::string_view quoted) {
  auto value = json::parse(quoted);
  if (!value) return std::unexpected(value.error().message());
  if (!value->is_string()) return std::unexpected(std::string("not a string"));
  return value->get_string();
}

// Optional sign, then decimal digits only; nothing for anything else or out of range.
template <class Int>
std::optional<Int> read_integer(std::string_view text) {
  // An empty text, or a sign with no digits after it, gives nothing.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate toward the negative side, which holds the larger magnitude.
  Int value = 0;
  for (char c : digits) {
    Int d = static_cast<Int>(c - '0');
    // Keeps value*10 - d from going below the minimum. For int32, after "214748364" the value is
    // -214748364; a final 8 passes because (min+8)/10 = -214748364, but a final 9 fails because
    // (min+9)/10 truncates to -214748363.
    if (value < (std::numeric_limits<Int>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart: "2147483648" reaches it and is rejected, while
    // "-2147483648" is accepted.
    if (value == std::numeric_limits<Int>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A-Z are folded; bytes at or above 0x80 must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  // Pure ASCII text skips ICU, and its result equals root-locale lowering.
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string lowercase_text(const ParseNode& node) { return lowercase(node.text()); }

std::string identifier_text(const ParseNode& node) { return std::string(node.text()); }

std::expected<std::string, ParseError> parse_name(const ParseNode& node) {
  auto children = node.children();
  // Only the first child is read; any later children are ignored.
  if (children.empty()) return std::unexpected(grammar("Expected inner token for name but got empty pair"));
  ParseNode inner = children.front();
  switch (inner.rule()) {
    case Rule::multiline_string:
      return parse_multiline_string(inner);
    case Rule::string_literal:
      return parse_string_literal(inner);
    default:
      return std::unexpected(grammar("Expected string or multiline string for name, got " +
                                     std::string(rule_name(inner.rule()))));
  }
}

std::expected<std::string, ParseError> parse_string_literal(const ParseNode& node) {
  std::string_view t = node.text();
  // A size above 1 stops a lone `"` from passing as both the opening and the closing quote.
  if (t.size() <= 1 || t.front() != '"' || t.back() != '"') {
    return std::unexpected(grammar("Invalid string literal: " + std::string(t)));
  }
  std::string_view content = t.substr(1, t.size() - 2);
  bool plain = true;
  for (char c : content) {
    if (c == '\\' || c == '"' || is_json_control(static_cast<unsigned char>(c))) {
      plain = false;
      break;
    }
  }
  // Without backslashes, inner quotes or control bytes there is nothing to decode, so the content,
  // including any non-ASCII bytes, is returned as it is.
  if (plain) return std::string(content);
  // The whole token, quotes included, is decoded as JSON.
  auto decoded = decode_json_string(t);
  if (!decoded) {
    return std::unexpected(grammar("Invalid string literal escape sequences: " + std::string(t) + " - " +
                                   decoded.error()));
  }
  return std::move(*decoded);
}

std::expected<std::string, ParseError> parse_multiline_string(const ParseNode& node) {
  std::string_view t = node.text();
  // A size above 5 stops `"""""` from passing with overlapping quotes; `""""""` gives empty
  // content.
  if (t.size() <= 5 || !t.starts_with("\"\"\"") || !t.ends_with("\"\"\"")) {
    return std::unexpected(grammar("Invalid multiline string: " + std::string(t)));
  }
  std::string_view content = t.substr(3, t.size() - 6);
  bool clean = true;
  for (char c : content) {
    auto u = static_cast<unsigned char>(c);
    // Raw newlines, carriage returns and tabs are allowed; any other control byte makes the string
    // fail.
    if (is_json_control(u) && c != '\n' && c != '\r' && c != '\t') {
      clean = false;
      break;
    }
  }
  if (clean) return std::string(content);
  // Only the description of the failure is wanted: escape what the content may hold, then let
  // the JSON reader find the control character.
  auto decoded = decode_json_string(policy::source_quoted(content));
  // The result is an error in both branches; when the quoted form decodes anyway, a generic reason
  // is used.
  std::string why = decoded ? std::string("control character in string") : decoded.error();
  return std::unexpected(
      grammar("Invalid multiline string escape sequences in '" + std::string(t) + "': " + why));
}

std::expected<support::Decimal, ParseError> parse_decimal(const ParseNode& node) {
  auto d = support::Decimal::parse(node.text());
  // Decimal failures are of the InvalidQuantity kind, unlike parse_integer's GrammarError.
  if (!d) return std::unexpected(InvalidQuantity{"Invalid decimal: " + std::string(node.text())});
  return *d;
}

std::expected<std::int32_t, ParseError> parse_number(const ParseNode& node) {
  auto v = read_integer<std::int32_t>(node.text());
  if (!v) return std::unexpected(InvalidQuantity{"Invalid number: " + std::string(node.text())});
  return *v;
}

std::expected<std::int64_t, ParseError> parse_integer(const ParseNode& node) {
  auto v = read_integer<std::int64_t>(node.text());
  if (!v) return std::unexpected(grammar("Invalid integer: " + std::string(node.text())));
  return *v;
}

std::expected<json::Value, ParseError> object_literal_to_json(const ParseNode& node) {
  json::Object members;
  auto children = node.children();
  // Children alternate key, value; an odd count leaves a key without a value.
  for (auto it = children.begin(); it != children.end(); ++it) {
    auto key = parse_string_literal(*it);
    TEV_TRY(key);
    ++it;
    if (it == children.end()) return std::unexpected(grammar("Expected value in object literal"));
    auto value = annotation_value_to_json(*it);
    TEV_TRY(value);
    // insert_or_assign makes a later duplicate key overwrite the earlier value.
    members.insert_or_assign(std::move(*key), std::move(*value));
  }
  return json::Value(std::move(members));
}

std::expected<json::Value, ParseError> annotation_value_to_json(const ParseNode& node) {
  switch (node.rule()) {
    case Rule::string_array: {
      json::Array items;
      for (ParseNode child : node.children()) {
        auto s = parse_string_literal(child);
        TEV_TRY(s);
        items.emplace_back(std::move(*s));
      }
      return json::Value(std::move(items));
    }
    case Rule::annotation_value: {
      auto children = node.children();
      if (children.empty()) return std::unexpected(grammar("Expected annotation value"));
      // A wrapping annotation_value node is skipped by reading its first child.
      return annotation_value_to_json(children.front());
    }
    case Rule::string_literal: {
      auto s = parse_string_literal(node);
      TEV_TRY(s);
      return json::Value(std::move(*s));
    }
    case Rule::number: {
      auto d = parse_decimal(node);
      TEV_TRY(d);
      // Numbers are read exactly as decimals, then stored as doubles.
      return json::Value(d->to_double());
    }
    case Rule::boolean:
      // Any boolean text other than "true" in some ASCII casing reads as false.
      return json::Value(equals_ignore_ascii_case(node.text(), "true"));
    case Rule::object_literal:
      return object_literal_to_json(node);
    default:
      return std::unexpected(grammar("Unexpected annotation value: " + std::string(node.text())));
  }
}

}  // namespace tev::parser
