/*
 * Turns error codes and the facts of a failed read into message text. Syntax errors take the fixed
 * text of their code from code_text, while the data factories build their text at once through the
 * local make helper and leave line and column at 0, so the error carries no position. message()
 * appends the position only when one was attached later. one_of and the unexpected_* helpers
 * supply the phrases that factories and codecs embed in these texts.
 */
#include "json/error.h"

#include <cassert>

#include "json/value.h"
#include "support/debug_text.h"
#include "support/decimal.h"

namespace tev::json {

// Each syntax code returns the text shown beside it in error.h, and Error::syntax copies that text
// into the error.
std::string_view code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::eof_while_parsing_value: return "EOF while parsing a value";
    case ErrorCode::eof_while_parsing_list: return "EOF while parsing a list";
    case ErrorCode::eof_while_parsing_object: return "EOF while parsing an object";
    case ErrorCode::eof_while_parsing_string: return "EOF while parsing a string";
    case ErrorCode::expected_colon: return "expected `:`";
    case ErrorCode::expected_list_comma_or_end: return "expected `,` or `]`";
    case ErrorCode::expected_object_comma_or_end: return "expected `,` or `}`";
    case ErrorCode::expected_some_ident: return "expected ident";
    case ErrorCode::expected_some_value: return "expected value";
    case ErrorCode::invalid_escape: return "invalid escape";
    case ErrorCode::invalid_number: return "invalid number";
    case ErrorCode::number_out_of_range: return "number out of range";
    case ErrorCode::invalid_unicode_code_point: return "invalid unicode code point";
    case ErrorCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::key_must_be_a_string: return "key must be a string";
    case ErrorCode::lone_leading_surrogate_in_hex_escape:
      return "lone leading surrogate in hex escape";
    case ErrorCode::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case ErrorCode::trailing_comma: return "trailing comma";
    case ErrorCode::trailing_characters: return "trailing characters";
    case ErrorCode::recursion_limit_exceeded: return "recursion limit exceeded";
    // The data codes from invalid_type onward land here and get an empty view, because their text
    // is built by the factory that makes the error.
    default: return {};
  }
}

std::string Error::message() const {
  // An error still holding only a byte offset must first go through the reader's locate step; the
  // assert stops it being shown with the offset posing as a column.
  assert(!offset_only && "an error read from text is located before it is shown");
  if (!has_position()) return text;
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error Error::syntax(ErrorCode code) {
  Error e;
  e.code = code;
  e.text = std::string(code_text(code));
  return e;
}

namespace {
// Every data factory goes through here: it sets the code and the built text and leaves line and
// column at 0, so has_position() is false until reading from text positions the error.
Error make(ErrorCode code, std::string text) {
  Error e;
  e.code = code;
  e.text = std::move(text);
  return e;
}
}  // namespace

Error Error::invalid_type(std::string_view found, std::string_view what) {
  std::string t = "invalid type: ";
  t.append(found).append(", expected ").append(what);
  return make(ErrorCode::invalid_type, std::move(t));
}

Error Error::invalid_value(std::string_view found, std::string_view what) {
  std::string t = "invalid value: ";
  t.append(found).append(", expected ").append(what);
  return make(ErrorCode::invalid_value, std::move(t));
}

Error Error::invalid_length(std::uint64_t n, std::string_view what) {
  std::string t = "invalid length " + std::to_string(n) + ", expected ";
  t.append(what);
  return make(ErrorCode::invalid_length, std::move(t));
}

Error Error::missing_field(std::string_view key) {
  std::string t = "missing field `";
  t.append(key).append("`");
  return make(ErrorCode::missing_field, std::move(t));
}

Error Error::duplicate_field(std::string_view key) {
  std::string t = "duplicate field `";
  t.append(key).append("`");
  return make(ErrorCode::duplicate_field, std::move(t));
}

Error Error::unknown_field(std::string_view key, const std::string_view* names,
                           std::size_t count) {
  std::string t = "unknown field `";
  t.append(key).append("`, expected one of ");
  // Unlike unknown_variant, this always says "one of" and lists every declared key, so with names
  // a and b the text ends "expected one of `a`, `b`".
  for (std::size_t i = 0; i < count; ++i) {
    if (i) t.append(", ");
    t.append(1, '`').append(names[i]).append(1, '`');
  }
  return make(ErrorCode::unknown_field, std::move(t));
}

Error Error::unknown_variant(std::string_view text, const std::string_view* names,
                             std::size_t count) {
  std::string t = "unknown variant `";
  t.append(text).append("`, expected ").append(one_of(names, count));
  return make(ErrorCode::unknown_variant, std::move(t));
}

Error Error::custom(std::string text) { return make(ErrorCode::custom, std::move(text)); }

std::string one_of(const std::string_view* names, std::size_t count) {
  // The choice is phrased by count: no names, a single name, a pair joined by " or ", or three and
  // more listed after "one of " with commas.
  if (count == 0) return "no variants";
  std::string s;
  auto quoted = [&s](std::string_view n) { s.append(1, '`').append(n).append(1, '`'); };
  if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    s.append(" or ");
    quoted(names[1]);
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < count; ++i) {
      if (i) s.append(", ");
      quoted(names[i]);
    }
  }
  return s;
}

// The text shows exactly as debug output quotes it, escapes and all.
std::string unexpected_string(std::string_view s) { return "string " + support::debug_quoted(s); }

std::string unexpected_float(double d) { return "floating point `" + support::double_plain_text(d) + "`"; }

// Each kind maps to the phrase placed after "invalid type: "; a U64 of 5 gives "integer `5`", and
// a string takes its debug-quoted form with escapes.
std::string unexpected_text(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return "integer `" + std::to_string(v.get_u64()) + "`";
    case Kind::I64: return "integer `" + std::to_string(v.get_i64()) + "`";
    case Kind::F64: return unexpected_float(v.get_f64());
    case Kind::String: return unexpected_string(v.get_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only if the kind holds a value outside the enumerators the switch covers.
  return {};
}

}  // namespace tev::json
