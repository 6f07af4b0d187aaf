// Readers shared by the parse entry and the builders: each turns one parse-tree node into a
// value. String, name and annotation readers fail with GrammarError texts; the number readers
// name their error kind below.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"
#include "support/decimal.h"

namespace tev::parser {

// A `name` node: its multi-line or plain string, read by the matching reader.
std::expected<std::string, ParseError> parse_name(const ParseNode& node);

// A `string_literal` node: the text between the quotes with JSON string escapes resolved.
// "Invalid string literal: T" when the text is not quoted; "Invalid string literal escape
// sequences: T - why" when it does not decode as a JSON string (e.g. "\u{41}", a raw tab).
std::expected<std::string, ParseError> parse_string_literal(const ParseNode& node);

// A `multiline_string` node: the text between the triple quotes, verbatim.
std::expected<std::string, ParseError> parse_multiline_string(const ParseNode& node);

// The node's text, unchanged.
std::string identifier_text(const ParseNode& node);

// An `annotation_value` node or one of its alternatives, as a JSON value: strings, arrays of
// strings, numbers as doubles, booleans and objects with sorted keys.
std::expected<json::Value, ParseError> annotation_value_to_json(const ParseNode& node);

// An `object_literal` node; a repeated key keeps the last value.
std::expected<json::Value, ParseError> object_literal_to_json(const ParseNode& node);

// Optional sign and decimal digits within the signed 32-bit range, else InvalidQuantity
// "Invalid number: T".
std::expected<std::int32_t, ParseError> parse_number(const ParseNode& node);

// The decimal type's text reader, scale kept; else InvalidQuantity "Invalid decimal: T".
std::expected<support::Decimal, ParseError> parse_decimal(const ParseNode& node);

// Like parse_number with the signed 64-bit range; else GrammarError "Invalid integer: T".
std::expected<std::int64_t, ParseError> parse_integer(const ParseNode& node);

// The node's text in full Unicode lower case.
std::string lowercase_text(const ParseNode& node);

// Full Unicode lower-casing (root locale) of any text.
std::string lowercase(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace tev::parser
