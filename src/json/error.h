#pragma once
// Errors of the JSON module: syntax errors of the reader, data errors of typed reading, and the
// position (" at line L column C") that reading from text attaches.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tev::json {

class Value;

enum class ErrorCode : std::uint8_t {
  // Syntax: the fixed texts of the reader.
  eof_while_parsing_value,   // "EOF while parsing a value"
  eof_while_parsing_list,    // "EOF while parsing a list"
  eof_while_parsing_object,  // "EOF while parsing an object"
  eof_while_parsing_string,  // "EOF while parsing a string"
  expected_colon,            // "expected `:`"
  expected_list_comma_or_end,    // "expected `,` or `]`"
  expected_object_comma_or_end,  // "expected `,` or `}`"
  expected_some_ident,       // "expected ident"
  expected_some_value,       // "expected value"
  invalid_escape,            // "invalid escape"
  invalid_number,            // "invalid number"
  number_out_of_range,       // "number out of range"
  invalid_unicode_code_point,  // "invalid unicode code point" (malformed UTF-8 in a string)
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit_exceeded,
  // Data: the text is built when the error is made (see the factories below).
  invalid_type,
  invalid_value,
  invalid_length,
  unknown_variant,
  missing_field,
  duplicate_field,
  unknown_field,
  custom,
};

// The fixed text of a syntax code; empty for the data codes.
std::string_view code_text(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::custom;
  // Reading from text first gives an error only the byte offset of its position (in `column`,
  // `line` still 0); the entry point that reports it works out line and column from the
  // offset (TextReader::locate). Counting lines scans the text from its start, and a reader
  // that tries one form of a value and then another drops an error for every try that fails:
  // counting for each would make such a document cost the square of its length.
  bool offset_only = false;
  std::string text;        // the message without position
  std::uint64_t line = 0;  // 0: no position (errors of values, and a few of typed reading)
  std::uint64_t column = 0;

  bool has_position() const { return line != 0 || offset_only; }
  // The full message: text, then " at line L column C" when positioned. An error read from
  // text is located first.
  std::string message() const;

  static Error syntax(ErrorCode code);
  // "invalid type: {found}, expected {what}"
  static Error invalid_type(std::string_view found, std::string_view what);
  // "invalid value: {found}, expected {what}"
  static Error invalid_value(std::string_view found, std::string_view what);
  // "invalid length {n}, expected {what}"
  static Error invalid_length(std::uint64_t n, std::string_view what);
  // "unknown variant `{text}`, expected {one of the names}"
  static Error unknown_variant(std::string_view text, const std::string_view* names,
                               std::size_t count);
  static Error missing_field(std::string_view key);    // "missing field `{key}`"
  static Error duplicate_field(std::string_view key);  // "duplicate field `{key}`"
  // "unknown field `{key}`, expected one of `a`, `b`": the declared keys in order.
  static Error unknown_field(std::string_view key, const std::string_view* names,
                             std::size_t count);
  static Error custom(std::string text);               // any other text, e.g. a converter's
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// How a message names what was met: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"" (quoted with escapes), "sequence", "map".
std::string unexpected_text(const Value& value);
std::string unexpected_string(std::string_view s);  // "string \"...\""
std::string unexpected_float(double d);              // "floating point `...`"

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

}  // namespace tev::json
