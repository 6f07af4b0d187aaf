/*
 * Reads JSON text into Value trees and, through TextReader, provides the steps that record readers
 * build on: whitespace, literals, numbers, strings, keys and the separators between items. Each
 * step reads forward from index_. On failure it returns an Error that carries only a byte offset,
 * which parse() and other callers turn into a line and column once, through locate(). A string
 * with no escape is borrowed from the text; any other string is decoded into scratch_, which a
 * later string or number may overwrite. enter() and leave() bound the nesting of containers, and
 * skip_value() walks a value without building it, keeping the open brackets in a byte stack
 * instead of recursing.
 */
#include "json/reader.h"

#include <bit>

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "json/number.h"
#include "support/try.h"

namespace tev::json {
namespace {

// These are the four JSON whitespace bytes; form feed and vertical tab are not among them.
bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 for any other byte, which hex4 reports as
// a bad escape.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends a code point as one to four UTF-8 bytes. For example 0xE9 gives 0xC3 (0xC0|3) and then
// 0xA9 (0x80|0x29). The escape decoder only passes values up to 0x10FFFF that lie outside the
// surrogate range.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 (no overlongs, surrogates or
// code points above U+10FFFF).
std::size_t utf8_len(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  // Bytes below 0xC2 cannot start a sequence: 0x80 to 0xBF are continuation bytes, and 0xC0 or
  // 0xC1 could only encode ASCII in overlong form.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (n >= 2 && (s[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    // After 0xE0 a second byte below 0xA0 would encode a code point that fits in two bytes; after
    // 0xED one of 0xA0 or more would encode a UTF-16 surrogate.
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] >= 0xA0) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80)
      return 0;
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one from 0x90 up would
    // exceed U+10FFFF.
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// u64 accumulation that stops where the next digit would overflow.
bool overflows_u64(std::uint64_t acc, unsigned digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The test runs before multiplying. Here max / 10 is 1844674407370955161 and max % 10 is 5, so
  // an accumulator of that value takes a last digit up to 5, while 6 overflows.
  return acc >= max / 10 && (acc > max / 10 || digit > max % 10);
}
bool overflows_i32(std::int32_t acc, int digit) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  return acc >= max / 10 && (acc > max / 10 || digit > max % 10);
}

Status fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace

// Parses exactly one value and requires that only whitespace follows it. Either error gets its
// line and column here, from the offset it carries.
Result<Value> parse(std::string_view text) {
  TextReader r(text);
  auto v = r.parse_value();
  if (!v) return std::unexpected(r.locate(std::move(v.error())));
  if (auto end = r.end(); !end) return std::unexpected(r.locate(std::move(end.error())));
  return v;
}

// Returns the first byte that is not whitespace, without consuming it, or nullopt at the end of
// the text.
std::optional<unsigned char> TextReader::skip_ws_slow() {
  // Indentation comes in long runs of spaces: eight at a time where they are.
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  const std::size_t n = text_.size();
  while (index_ < n) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (!is_ws(c)) return c;
    ++index_;
    // After one whitespace byte, whole words of eight spaces are skipped at once. A word holding
    // any other byte falls back to the byte test above.
    std::uint64_t w;
    while (index_ + 8 <= n && (std::memcpy(&w, text_.data() + index_, 8), w == kSpaces)) index_ += 8;
  }
  return std::nullopt;
}

// Records only the byte offset, stored in column with offset_only set, so no line counting happens
// while reading; locate() converts it later.
Error TextReader::position(Error e, std::size_t index) const {
  e.offset_only = true;
  e.line = 0;
  e.column = index;
  return e;
}

Error TextReader::locate(Error e) const {
  if (!e.offset_only) return e;
  const std::size_t index = e.column;
  e.offset_only = false;
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const char* p = text_.data();
  const char* end = p + index;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', end - q))) != nullptr;
       ++q) {
    ++line;
    line_start = static_cast<std::size_t>(q - p) + 1;
  }
  e.line = line;
  e.column = index - line_start;
  return e;
}

Error TextReader::here(ErrorCode code) const { return position(Error::syntax(code), index_); }

// Used when the offending byte was only peeked: the position names the byte after it, clamped so
// it never passes the end of the text.
Error TextReader::past_peek(ErrorCode code) const {
  return position(Error::syntax(code), std::min(text_.size(), index_ + 1));
}

// Gives a position only to an error that has none yet, using the place where the reader stands
// now.
Error TextReader::fix(Error e) const {
  if (e.has_position()) return e;
  return position(std::move(e), index_);
}

// Spends one level of the nesting budget; the call that brings it to zero fails. With a budget of
// 3, two nested containers pass and the third fails.
Status TextReader::enter() {
  if (--remaining_depth_ == 0) return fail(past_peek(ErrorCode::recursion_limit_exceeded));
  return {};
}

// Matches the rest of a keyword whose first byte the caller has already consumed. A differing byte
// is consumed before the error, so the position falls just after it.
Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail(here(ErrorCode::eof_while_parsing_value));
    char c = text_[index_++];
    if (c != expected) return fail(here(ErrorCode::expected_some_ident));
  }
  return {};
}

// Called with the reader on the first digit, any minus sign already consumed. Integers that fit
// are kept exact: non-negative ones as unsigned, negative ones as signed 64-bit.
Result<Value> TextReader::parse_number(bool positive) {
  std::size_t start = index_;
  if (at_end()) return std::unexpected(here(ErrorCode::eof_while_parsing_value));
  unsigned char c = static_cast<unsigned char>(text_[index_++]);
  std::uint64_t significand = 0;
  // A leading zero may not be followed by another digit, so 01 is refused, while 0, 0.5 and 0e1 go
  // on.
  if (c == '0') {
    if (!at_end() && is_digit(static_cast<unsigned char>(text_[index_])))
      return std::unexpected(past_peek(ErrorCode::invalid_number));
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    while (!at_end() && is_digit(static_cast<unsigned char>(text_[index_]))) {
      unsigned d = static_cast<unsigned char>(text_[index_]) - '0';
      // Past the u64 range the whole literal is read as a double. With no dot or exponent it is
      // tagged long_integer, so 18446744073709551616 becomes a long integer held as a double.
      if (overflows_u64(significand, d)) {
        auto f = finish_double(positive, start);
        TEV_TRY(f);
        const bool integer = text_.substr(start, index_ - start).find_first_of(".eE") == std::string_view::npos;
        return integer ? Value::long_integer(*f) : Value(*f);
      }
      ++index_;
      significand = significand * 10 + d;
    }
  } else {
    return std::unexpected(here(ErrorCode::invalid_number));
  }
  // A dot or exponent after the integer digits makes the number a double, which finish_double
  // converts from the literal's start.
  if (!at_end() && (text_[index_] == '.' || text_[index_] == 'e' || text_[index_] == 'E')) {
    auto f = finish_double(positive, start);
    TEV_TRY(f);
    return Value(*f);
  }
  if (positive) return Value(significand);
  // Minus zero stays a double, since no integer can hold its sign.
  if (significand == 0) return Value(-0.0);
  // A magnitude up to 2^63 fits int64. For -9223372036854775808, the unsigned 0 - 2^63 is 2^63,
  // which converts to the int64 minimum. Larger magnitudes become long integers.
  if (significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return Value::long_integer(-static_cast<double>(significand));
  return Value(static_cast<std::int64_t>(0 - significand));
}

// Scans the rest of a number whose integer digits start at `start` (the reader stands somewhere
// inside them) and converts the whole literal with correct rounding.
Result<double> TextReader::finish_double(bool positive, std::size_t start) {
  auto peek_digit = [&] { return !at_end() && is_digit(static_cast<unsigned char>(text_[index_])); };
  while (peek_digit()) ++index_;
  std::size_t int_end = index_;
  std::size_t frac_begin = index_, frac_end = index_;
  if (!at_end() && text_[index_] == '.') {
    ++index_;
    frac_begin = index_;
    while (peek_digit()) ++index_;
    frac_end = index_;
    // A dot needs at least one digit after it: 1. fails, and is reported as end of input when
    // nothing follows.
    if (frac_begin == frac_end) {
      if (at_end()) return std::unexpected(past_peek(ErrorCode::eof_while_parsing_value));
      return std::unexpected(past_peek(ErrorCode::invalid_number));
    }
  }
  auto all_zero = [&](std::size_t b, std::size_t e) {
    return text_.substr(b, e - b).find_first_not_of('0') == std::string_view::npos;
  };
  // A literal whose digits are all zero is zero whatever its exponent, so an oversized exponent
  // yields zero below instead of an error.
  const bool zero = all_zero(start, int_end) && all_zero(frac_begin, frac_end);
  // Each fraction digit lowers the decimal exponent by one: for 1.50e3, exp10 starts at -2 and
  // ends at 1, the value being 150 x 10^1.
  std::int64_t exp10 = -static_cast<std::int64_t>(frac_end - frac_begin);

  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    bool positive_exp = true;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) {
      positive_exp = text_[index_] == '+';
      ++index_;
    }
    if (at_end()) return std::unexpected(here(ErrorCode::eof_while_parsing_value));
    unsigned char c = static_cast<unsigned char>(text_[index_++]);
    if (!is_digit(c)) return std::unexpected(here(ErrorCode::invalid_number));
    std::int32_t exp = c - '0';
    while (peek_digit()) {
      int d = text_[index_] - '0';
      ++index_;
      if (overflows_i32(exp, d)) {
        // An exponent beyond i32: infinite unless the value is zero or shrinks.
        if (!zero && positive_exp) return std::unexpected(here(ErrorCode::number_out_of_range));
        while (peek_digit()) ++index_;
        return positive ? 0.0 : -0.0;
      }
      exp = exp * 10 + d;
    }
    exp10 += positive_exp ? exp : -static_cast<std::int64_t>(exp);
  }
  if (zero) return positive ? 0.0 : -0.0;
  {
    // The literal (checked above) is in from_chars' own syntax; only out-of-range results need
    // the careful path below.
    double d = 0;
    // from_chars sees the digits without the sign, which positive restores. A failure or an
    // infinity leaves the decision to the exact path below.
    auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + index_, d);
    if (ec == std::errc() && ptr == text_.data() + index_ &&
        d != std::numeric_limits<double>::infinity())
      return positive ? d : -d;
  }

  // Significant digits: integer and fraction digits without leading zeros.
  std::string& digits = scratch_;
  digits.clear();
  digits.append(text_.substr(start, int_end - start));
  digits.append(text_.substr(frac_begin, frac_end - frac_begin));
  // For 0.000123, the digits 0 and 000123 join as 0000123; dropping the leading zeros leaves 123
  // with exp10 -6.
  digits.erase(0, digits.find_first_not_of('0'));
  std::size_t last = digits.find_last_not_of('0');
  // Trailing zeros move into the exponent: 150 with exp10 1 becomes 15 with exp10 2, which gives k
  // = 4.
  exp10 += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.resize(last + 1);
  // value = 0.digits x 10^k
  std::int64_t k = exp10 + static_cast<std::int64_t>(digits.size());
  // Doubles end near 1.8e308 and the smallest subnormal is near 4.9e-324. So k above 310 must
  // overflow and k below -330 must round to zero, and the exponent written below stays short.
  if (k > 310) return std::unexpected(here(ErrorCode::number_out_of_range));
  if (k < -330) return positive ? 0.0 : -0.0;
  // The rebuilt literal is the significant digits, an e and exp10, such as 15e2 for 1500.
  digits += 'e';
  digits += std::to_string(exp10);
  double d = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // Underflow with k at most zero reads as zero; overflow, or an infinite result, is out of range.
  if (ec == std::errc::result_out_of_range) {
    if (k > 0) return std::unexpected(here(ErrorCode::number_out_of_range));
    d = 0.0;
  } else if (ec != std::errc() || d == std::numeric_limits<double>::infinity()) {
    return std::unexpected(here(ErrorCode::number_out_of_range));
  }
  return positive ? d : -d;
}

// Reads exactly four hex digits, most significant first, so 00e9 gives 0xE9.
Result<std::uint16_t> TextReader::hex4() {
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(here(ErrorCode::eof_while_parsing_string));
    int v = hex_val(static_cast<unsigned char>(text_[index_++]));
    if (v < 0) return std::unexpected(here(ErrorCode::invalid_escape));
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

Status TextReader::parse_escape(std::string& out) {
  if (at_end()) return fail(here(ErrorCode::eof_while_parsing_string));
  char c = text_[index_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail(here(ErrorCode::invalid_escape));
  }
  auto n = hex4();
  if (!n) return fail(std::move(n.error()));
  // A trailing surrogate with no leading one before it is refused; values outside both surrogate
  // ranges are written out directly.
  if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(here(ErrorCode::lone_leading_surrogate_in_hex_escape));
  if (*n < 0xD800 || *n > 0xDBFF) {
    push_utf8(out, *n);
    return {};
  }
  // A leading surrogate needs "\u" and a trailing one right after it.
  for (char expected : {'\\', 'u'}) {
    if (at_end()) return fail(here(ErrorCode::eof_while_parsing_string));
    if (text_[index_++] != expected) return fail(here(ErrorCode::unexpected_end_of_hex_escape));
  }
  auto n2 = hex4();
  if (!n2) return fail(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(here(ErrorCode::lone_leading_surrogate_in_hex_escape));
  // Joins the pair: for D83D and DE00, (0x3D << 10 | 0x200) + 0x10000 gives 0x1F600.
  push_utf8(out, ((static_cast<std::uint32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
  return {};
}

Status TextReader::parse_string(std::string& out) { return scan_string(out, false); }

// Returns a view into the text itself when the string holds only plain bytes up to its closing
// quote. Otherwise it decodes from the same start into scratch_, and that view lasts only until
// scratch_ is next used.
Result<std::string_view> TextReader::borrow_string() {
  const std::size_t start = index_;
  const std::size_t i = start + plain_run(start);
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  if (i < n && s[i] == '"') {
    index_ = i + 1;
    return std::string_view(text_.data() + start, i - start);
  }
  scratch_.clear();
  TEV_TRY(scan_string(scratch_, false));
  return std::string_view(scratch_);
}

// `skipping`: the text is only checked; a control character is then reported where it stands.
Status TextReader::scan_string(std::string& out, bool skipping) {
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  // run marks the start of the bytes not yet copied to out; they are appended in one piece when
  // the scan stops.
  std::size_t run = index_;
  for (;;) {
    // Eight plain bytes at a time: none of them a quote, a backslash, a control or non-ASCII.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (index_ + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + index_, 8);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t backslash = w ^ (kOnes * '\\');
      // Each term marks a byte with its high bit: a quote, a backslash, a byte below 0x20, or a
      // byte already 0x80 or above. A flagged word only hands over to the byte loop below, which
      // decides each byte itself.
      const std::uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                    ((w - kOnes * 0x20) & ~w) | w;
      if (special & kHighs) break;
      index_ += 8;
    }
    while (index_ < n) {
      unsigned char c = s[index_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      // Non-ASCII bytes must form a well-formed UTF-8 sequence; the error is placed one byte past
      // the sequence's first byte.
      if (c >= 0x80) {
        std::size_t len = utf8_len(s + index_, n - index_);
        if (len == 0) {
          ++index_;
          return fail(here(ErrorCode::invalid_unicode_code_point));
        }
        index_ += len;
      } else {
        ++index_;
      }
    }
    if (index_ >= n) return fail(here(ErrorCode::eof_while_parsing_string));
    if (!skipping) out.append(text_.data() + run, index_ - run);
    unsigned char c = s[index_];
    // When only checking, a control byte is reported at its own offset. When decoding, it is
    // consumed first and reported one past it.
    if (c < 0x20 && skipping) return fail(here(ErrorCode::control_character_while_parsing_string));
    ++index_;
    if (c == '"') return {};
    if (c != '\\') return fail(here(ErrorCode::control_character_while_parsing_string));
    // When only checking, out is emptied before each escape, so scratch_ holds at most what one
    // escape adds.
    if (skipping) out.clear();
    TEV_TRY(parse_escape(out));
    run = index_;
  }
}

// Dispatches on the first byte after whitespace. Literals are recognised by their first letter,
// and parse_ident checks the rest.
Result<Value> TextReader::parse_value() {
  auto peek = skip_ws();
  if (!peek) return std::unexpected(past_peek(ErrorCode::eof_while_parsing_value));
  switch (*peek) {
    case 'n':
      eat();
      TEV_TRY(parse_ident("ull"));
      return Value();
    case 't':
      eat();
      TEV_TRY(parse_ident("rue"));
      return Value(true);
    case 'f':
      eat();
      TEV_TRY(parse_ident("alse"));
      return Value(false);
    case '-':
      eat();
      return parse_number(false);
    case '"': {
      eat();
      auto s = borrow_string();
      TEV_TRY(s);
      // The Value owns a copy, since the borrowed view may point into the text or into scratch_.
      return Value(std::string(*s));
    }
    case '[': {
      // enter() runs before the bracket is consumed, so a depth error points just past the opening
      // bracket.
      TEV_TRY(enter());
      eat();
      Array a;
      bool first = true;
      // An error in the body is held here so that leave() pairs with the enter() above whichever
      // way the loop ends.
      Status body;
      for (;;) {
        auto more = next_element(first);
        if (!more) {
          body = fail(std::move(more.error()));
          break;
        }
        if (!*more) break;
        auto v = parse_value();
        if (!v) {
          body = fail(std::move(v.error()));
          break;
        }
        a.push_back(std::move(*v));
      }
      leave();
      TEV_TRY(body);
      // After the loop reports no further item, end_seq takes the closing bracket or reports what
      // stands there.
      TEV_TRY(end_seq());
      return Value(std::move(a));
    }
    case '{': {
      Object o;
      TEV_TRY(parse_object(o));
      return Value(std::move(o));
    }
    default:
      if (is_digit(*peek)) return parse_number(true);
      return std::unexpected(past_peek(ErrorCode::expected_some_value));
  }
}

// Reads an object into o, with the reader on its opening brace. Keys are borrowed, so each is
// copied into the map before its value is read.
Status TextReader::parse_object(Object& o) {
  TEV_TRY(enter());
  eat();
  bool first = true;
  std::string_view key;
  for (;;) {
    auto more = next_key_borrowed(first, key);
    TEV_TRY(more);
    if (!*more) break;
    // The entry is placed before the value is read, which may reuse the key's buffer; a
    // repeated key keeps the last value unless repeats are refused.
    auto at = o.lower_bound(key);
    // lower_bound finds both an existing key and the hint for inserting a new one, so each key
    // costs one search.
    if (at == o.end() || at->first != key) {
      at = o.emplace_hint(at, std::string(key), Value());
    } else if (refuse_repeated_keys_) {
      // Where a record reports it: past the key, and past a closing brace that follows it.
      Error repeated = Error::duplicate_field(key);
      leave();
      pass_end_map();
      return fail(fix(std::move(repeated)));
    }
    TEV_TRY(parse_colon());
    auto v = parse_value();
    TEV_TRY(v);
    at->second = std::move(*v);
  }
  leave();
  return end_map();
}

// Checks one value and moves past it without building anything, giving the same kinds of errors as
// parse_value. Nesting lives in stack rather than in recursion.
Status TextReader::skip_value() {
  // Open containers as their bracket bytes; a byte per level keeps 10 MB of '[' cheap.
  std::string stack;
  for (;;) {
    // One value.
    auto peek = skip_ws();
    if (!peek) return fail(past_peek(ErrorCode::eof_while_parsing_value));
    bool opened = false;
    switch (*peek) {
      case 'n': eat(); if (auto st = parse_ident("ull"); !st) return st; break;
      case 't': eat(); if (auto st = parse_ident("rue"); !st) return st; break;
      case 'f': eat(); if (auto st = parse_ident("alse"); !st) return st; break;
      case '-': {
        eat();
        if (auto n = parse_number(false); !n) return fail(std::move(n.error()));
        break;
      }
      case '"': {
        eat();
        TEV_TRY(scan_string(scratch_, true));
        break;
      }
      case '[':
      case '{':
        // With limit_skipped_depth_ set, this applies the budget enter() uses. With
        // remaining_depth_ 3, the third nested opening fails, since stack.size() + 1 reaches 3.
        if (limit_skipped_depth_ && stack.size() + 1 >= static_cast<std::size_t>(remaining_depth_)) {
          return fail(past_peek(ErrorCode::recursion_limit_exceeded));
        }
        stack += static_cast<char>(*peek);
        eat();
        opened = true;
        break;
      default:
        if (is_digit(*peek)) {
          if (auto n = parse_number(true); !n) return fail(std::move(n.error()));
          break;
        }
        return fail(past_peek(ErrorCode::expected_some_value));
    }
    // After the value (or just inside a new container): close what ends here, then position
    // before the next value.
    bool accept_comma = !opened;
    // A scalar outside any container is the whole value.
    if (!opened && stack.empty()) return {};
    // accept_comma is false only just after an opening bracket, where no comma may come yet; a
    // closing bracket there ends an empty container.
    for (;;) {
      char frame = stack.back();
      auto c = skip_ws();
      if (!c) {
        return fail(past_peek(frame == '[' ? ErrorCode::eof_while_parsing_list
                                           : ErrorCode::eof_while_parsing_object));
      }
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      // A closing bracket must match the innermost open one; after it, a comma or a further
      // closing bracket may follow.
      if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return fail(past_peek(frame == '[' ? ErrorCode::expected_list_comma_or_end
                                           : ErrorCode::expected_object_comma_or_end));
      }
      // Just after an opening bracket, any other byte starts the first item, which the next pass
      // of the outer loop reads.
      break;
    }
    // Inside an object each item is a key and a colon before its value.
    if (stack.back() == '{') {
      auto c = skip_ws();
      if (!c) return fail(past_peek(ErrorCode::eof_while_parsing_object));
      if (*c != '"') return fail(past_peek(ErrorCode::key_must_be_a_string));
      eat();
      TEV_TRY(scan_string(scratch_, true));
      TEV_TRY(parse_colon());
    }
  }
}

// Builds the error for a value of the wrong type. The value is read just far enough to name it,
// and the error is placed after it. Containers are named by their opening byte alone and not
// consumed. A malformed value returns its own syntax error instead.
Error TextReader::invalid_type(std::string_view what) {
  auto peek = skip_ws();
  unsigned char c = peek ? *peek : 0;
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (auto st = parse_ident("ull"); !st) return std::move(st.error());
      found = "null";
      break;
    case 't':
      eat();
      if (auto st = parse_ident("rue"); !st) return std::move(st.error());
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto st = parse_ident("alse"); !st) return std::move(st.error());
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (auto st = parse_string(s); !st) return std::move(st.error());
      found = unexpected_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') eat();
        auto n = parse_number(c != '-');
        if (!n) return std::move(n.error());
        found = unexpected_text(*n);
        break;
      }
      return past_peek(ErrorCode::expected_some_value);
  }
  return fix(Error::invalid_type(found, what));
}

// Shared start of an array element or object entry. It returns nullopt when the closing byte comes
// next, without consuming it; otherwise it returns the byte that starts the item, after any comma.
// Two items with no comma between them are an error.
Result<std::optional<unsigned char>> TextReader::item_start(bool& first, char close, ErrorCode eof,
                                                            ErrorCode comma_or_end) {
  auto peek = skip_ws();
  if (!peek) return std::unexpected(past_peek(eof));
  if (*peek == close) return std::nullopt;
  if (*peek == ',' && !first) {
    eat();
    peek = skip_ws();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(past_peek(comma_or_end));
  }
  if (!peek) return std::unexpected(past_peek(ErrorCode::eof_while_parsing_value));
  return peek;
}

Result<bool> TextReader::next_element_general(bool& first) {
  std::optional<unsigned char> peek;
  TEV_TRY_ASSIGN(peek, item_start(first, ']', ErrorCode::eof_while_parsing_list,
                                  ErrorCode::expected_list_comma_or_end));
  if (!peek) return false;
  // A comma followed straight by the closing bracket is a trailing comma.
  if (*peek == ']') return std::unexpected(past_peek(ErrorCode::trailing_comma));
  return true;
}

// Steps past the comma (or the opening of the first key) and the key's opening quote.
// False at the end of the object.
Result<bool> TextReader::key_start(bool& first) {
  std::optional<unsigned char> peek;
  TEV_TRY_ASSIGN(peek, item_start(first, '}', ErrorCode::eof_while_parsing_object,
                                  ErrorCode::expected_object_comma_or_end));
  if (!peek) return false;
  if (*peek == '"') {
    eat();
    return true;
  }
  if (*peek == '}') return std::unexpected(past_peek(ErrorCode::trailing_comma));
  return std::unexpected(past_peek(ErrorCode::key_must_be_a_string));
}

// Like next_key_general, but the key is decoded into the caller's string, so it outlives later
// reads.
Result<bool> TextReader::next_key(bool& first, std::string& key) {
  bool more = false;
  TEV_TRY_ASSIGN(more, key_start(first));
  if (!more) return false;
  key.clear();
  TEV_TRY(parse_string(key));
  return true;
}

Result<bool> TextReader::next_key_general(bool& first, std::string_view& key) {
  bool more = false;
  TEV_TRY_ASSIGN(more, key_start(first));
  if (!more) return false;
  TEV_TRY_ASSIGN(key, borrow_string());
  return true;
}

Status TextReader::parse_colon_general() {
  auto peek = skip_ws();
  if (!peek) return fail(past_peek(ErrorCode::eof_while_parsing_object));
  if (*peek != ':') return fail(past_peek(ErrorCode::expected_colon));
  eat();
  return {};
}

// Expects an array's closing bracket. A comma there is a trailing comma when a closing bracket
// follows it; anything else is trailing characters.
Status TextReader::end_seq() {
  auto peek = skip_ws();
  if (!peek) return fail(past_peek(ErrorCode::eof_while_parsing_list));
  if (*peek == ']') {
    eat();
    return {};
  }
  if (*peek == ',') {
    eat();
    auto next = skip_ws();
    if (next && *next == ']') return fail(past_peek(ErrorCode::trailing_comma));
  }
  return fail(past_peek(ErrorCode::trailing_characters));
}

// Steps past a closing bracket, or past a comma and the whitespace after it, without reporting
// anything.
void TextReader::pass_end_seq() {
  auto peek = skip_ws();
  if (peek && *peek == ']') {
    eat();
  } else if (peek && *peek == ',') {
    eat();
    skip_ws();
  }
}

void TextReader::pass_end_map() {
  auto peek = skip_ws();
  if (peek && *peek == '}') eat();
}

Status TextReader::end_map() {
  auto peek = skip_ws();
  if (!peek) return fail(past_peek(ErrorCode::eof_while_parsing_object));
  if (*peek == '}') {
    eat();
    return {};
  }
  if (*peek == ',') return fail(past_peek(ErrorCode::trailing_comma));
  return fail(past_peek(ErrorCode::trailing_characters));
}

// Only whitespace may follow the top value.
Status TextReader::end() {
  if (skip_ws()) return fail(past_peek(ErrorCode::trailing_characters));
  return {};
}

}  // namespace tev::json
