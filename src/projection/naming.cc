/*
 * Converts free text into proto identifiers. UTF-8 is decoded into code points with ICU, each one
 * is classified by its Unicode properties, and only what the identifier rules allow is written
 * back. Type names take two passes: Unicode pieces are capitalised and joined, then everything
 * outside ASCII letters, digits and '_' is removed, so a piece can vanish after being capitalised.
 * Field names lower-case upper-case letters and put '_' at case changes and separators.
 */
#include "projection/naming.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tev::projection {
namespace {

// Code points of UTF-8 text; a malformed byte becomes U+FFFD, which is no letter or digit.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT sets c negative for a malformed sequence and still moves i past it, so the loop
    // always advances.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buffer, n, U8_MAX_LENGTH, c, error);
  // When U8_APPEND cannot encode c, nothing is appended and the code point is dropped.
  if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Alphabetic, or a number of any kind (Nd, Nl, No).
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The full upper-case mapping of one code point (one to three code points).
void append_upper(std::string& out, UChar32 c) {
  UChar source[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(source, n, c);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale string selects root casing rules, so the result does not depend on the
  // process locale. On failure, including an overflow of the eight units, the code point is kept
  // unchanged.
  const std::int32_t m = u_strToUpper(upper, 8, source, n, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (std::int32_t i = 0; i < m;) {
    UChar32 u;
    U16_NEXT(upper, i, m, u);
    append_utf8(out, u);
  }
}

constexpr std::array<std::string_view, 22> kReservedWords = {
    "syntax", "package", "message", "service", "rpc",    "enum",   "import", "option",
    "returns", "stream", "reserved", "bool",   "string", "bytes",  "double", "float",
    "int32",  "int64",  "uint32",  "uint64",  "true",   "false"};

}  // namespace

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  UChar32 first;
  U8_NEXT(s, i, length, first);
  std::string out;
  if (first < 0) {
    // A malformed first sequence is copied through as its raw bytes, and nothing is upper-cased.
    out.append(text.substr(0, static_cast<std::size_t>(i)));
  } else {
    append_upper(out, first);
  }
  out.append(text.substr(static_cast<std::size_t>(i)));
  return out;
}

std::string to_proto_type_name(std::string_view text) {
  const auto points = code_points(text);
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) joined += capitalize_first(piece);
    piece.clear();
  };
  for (UChar32 c : points) {
    if (is_alphanumeric(c)) {
      append_utf8(piece, c);
    } else {
      flush();
    }
  }
  flush();
  // Text made only of separators, such as "--", has no pieces.
  if (joined.empty()) return "TevUnnamed";

  const auto joined_points = code_points(joined);
  std::string name;
  // "über" capitalises to "Über"; Ü is no ASCII letter, so "Tev" goes in front, and then Ü is
  // removed, giving "Tevber".
  if (!is_ascii_letter(joined_points.front()) && joined_points.front() != '_') name = "Tev";
  for (UChar32 c : joined_points) {
    if (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_') name.push_back(char(c));
  }
  if (name.empty()) return "TevUnnamed";

  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The comparison ignores ASCII case, so "String" becomes "TevString".
  for (std::string_view word : kReservedWords)
    if (lower == word) return "Tev" + name;
  return name;
}

std::string to_proto_field_name(std::string_view text) {
  const auto points = code_points(text);
  std::string out;
  bool previous_upper = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const UChar32 c = points[i];
    const bool upper = u_hasBinaryProperty(c, UCHAR_UPPERCASE);
    if (upper) {
      // A '_' goes only where an upper-case letter follows a non-upper-case one: "userID" gives
      // user_ then i, and D follows an upper-case letter, giving "user_id".
      if (i != 0 && !previous_upper) out.push_back('_');
      // The simple mapping is the first character of the full one (İ: "i" + U+0307).
      append_utf8(out, u_tolower(c));
    } else if (is_alphanumeric(c)) {
      append_utf8(out, c);
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
    previous_upper = upper;
  }
  // Text that is empty, or made only of separators, gives the empty string.
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

ScalarType proto_type_for_json(const json::Value& value) {
  if (value.is_bool()) return ScalarType::Bool;
  // Integers are tested before doubles, so an integer value maps to int64, not double.
  if (value.is_integer()) return ScalarType::Int64;
  if (value.is_double()) return ScalarType::Double;
  return ScalarType::String;
}

}  // namespace tev::projection
