/*
 * Out-of-line pieces of typed reading. They cover the nesting guard for reads from parsed Values,
 * helpers that build type errors and length messages, the text readers for numbers, unit and
 * variant names, and the non-template reads of bool, double, string and Value. Text reads first
 * call skip_ws to peek at the next byte without consuming it, and report the end of the text with
 * past_peek. They eat only the bytes they have recognised before handing the rest to the reader's
 * scalar parsers.
 */
#include "json/typed.h"

#include "support/try.h"

namespace tev::json {
namespace detail {

namespace {
// There is one counter per thread, so reads on separate threads do not add up.
thread_local int value_depth = 0;
}  // namespace

// The counter is raised before the comparison: the first guard makes it 1, and the 128th makes it
// 128, which reports exceeded. The destructor lowers it even for a guard that reported exceeded,
// so every guard must live until its read returns.
ValueDepth::ValueDepth() : exceeded_(++value_depth >= kDepthLimit) {}
ValueDepth::~ValueDepth() { --value_depth; }

Error invalid_type_of(const Value& v, std::string_view what) {
  return Error::invalid_type(unexpected_text(v), what);
}

// For n of 2 this appends " with 2 elements" to what.str(), and for n of 1 it appends " with 1
// element".
std::string length_what(What what, std::size_t n) {
  std::string s = what.str();
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

Result<Value> read_number_text(TextReader& r, std::string_view what) {
  auto peek = r.skip_ws();
  if (!peek) return std::unexpected(r.past_peek(ErrorCode::eof_while_parsing_value));
  // The minus is eaten here because parse_number(false) expects it gone. A leading digit is left
  // for parse_number(true) to read.
  if (*peek == '-') {
    r.eat();
    return r.parse_number(false);
  }
  if (*peek >= '0' && *peek <= '9') return r.parse_number(true);
  // Anything else, a string or a bracket included, becomes an invalid-type error that the reader
  // places after that value.
  return std::unexpected(r.invalid_type(what));
}

Status read_unit_text(TextReader& r) {
  auto peek = r.skip_ws();
  if (!peek) return fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  // Only null stands for unit.
  if (*peek != 'n') return fail(r.invalid_type("unit"));
  r.eat();
  return r.parse_ident("ull");
}

Result<std::size_t> variant_index(std::string_view text, const std::string_view* names,
                                  std::size_t count) {
  // Linear search in which the first equal name wins; a failure lists every name given.
  for (std::size_t i = 0; i < count; ++i)
    if (names[i] == text) return i;
  return std::unexpected(Error::unknown_variant(text, names, count));
}

Result<std::size_t> read_variant_text(TextReader& r, const std::string_view* names,
                                      std::size_t count) {
  auto peek = r.skip_ws();
  if (!peek) return std::unexpected(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek != '"') return std::unexpected(r.invalid_type("variant identifier"));
  r.eat();
  // The view may point into the reader's buffer, so it is matched at once, before any other string
  // is read.
  auto text = r.parse_string_borrowed();
  TEV_TRY(text);
  auto idx = variant_index(*text, names, count);
  // variant_index has no reader, so its error is positioned here, just past the closing quote.
  if (!idx) return std::unexpected(r.fix(std::move(idx.error())));
  return idx;
}

}  // namespace detail

Status Codec<bool>::read(TextReader& r, bool& out) {
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek == 't') {
    r.eat();
    // out is set before the rest of the keyword is checked, so "tx" fails with out already true.
    out = true;
    return r.parse_ident("rue");
  }
  if (*peek == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return detail::fail(r.invalid_type("a boolean"));
}

Status Codec<bool>::read(const Value& v, bool& out) {
  if (!v.is_bool()) return detail::fail(detail::invalid_type_of(v, "a boolean"));
  out = v.get_bool();
  return {};
}

Status Codec<double>::read(TextReader& r, double& out) {
  // Any number form is accepted, integers included, since read_number_text takes whatever
  // parse_number gives.
  auto n = detail::read_number_text(r, "f64");
  if (!n) return detail::fail(std::move(n.error()));
  out = *n->as_f64();
  return {};
}

Status Codec<double>::read(const Value& v, double& out) {
  auto d = v.as_f64();
  if (!d) return detail::fail(detail::invalid_type_of(v, "f64"));
  out = *d;
  return {};
}

Status Codec<std::string>::read(TextReader& r, std::string& out) {
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek != '"') return detail::fail(r.invalid_type("a string"));
  r.eat();
  auto text = r.parse_string_borrowed();
  if (!text) return detail::fail(std::move(text.error()));
  // The borrowed view lasts only until the next string is read, so it is copied into out here.
  out.assign(*text);
  return {};
}

Status Codec<std::string>::read(const Value& v, std::string& out) {
  const std::string* s = v.as_string();
  if (!s) return detail::fail(detail::invalid_type_of(v, "a string"));
  out = *s;
  return {};
}

Status Codec<Value>::read(TextReader& r, Value& out) {
  // parse_value counts the depth of whatever it nests.
  auto v = r.parse_value();
  if (!v) return detail::fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace tev::json
