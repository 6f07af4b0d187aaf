/*
 * Reads and writes authority::Timestamp as a JSON string of RFC 3339 text. Errors from streamed
 * text are positioned at the reader, errors from a parsed Value are not, and writing emits
 * to_rfc3339.
 */
#include "authority/timestamp.h"

#include <string>

namespace tev::json {

namespace {
constexpr std::string_view kWhat = "an RFC 3339 formatted date and time string";

// The reason text, unpositioned, when the text is no date-time.
Status parse_into(std::string_view text, authority::Timestamp& out) {
  auto t = support::UtcTime::parse_rfc3339(text);
  if (!t) return detail::fail(Error::custom(std::string(t.error().message())));
  // Timestamp adds nothing to UtcTime, so assigning the base sets all of it.
  static_cast<support::UtcTime&>(out) = *t;
  return {};
}
}  // namespace

Status Codec<authority::Timestamp>::read(TextReader& r, authority::Timestamp& out) {
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  // A non-string token is a type error naming kWhat.
  if (*peek != '"') return detail::fail(r.invalid_type(kWhat));
  r.eat();
  auto text = r.parse_string_borrowed();
  if (!text) return detail::fail(std::move(text.error()));
  // r.fix positions parse_into's unpositioned error at the reader.
  if (auto st = parse_into(*text, out); !st) return detail::fail(r.fix(std::move(st.error())));
  return {};
}

Status Codec<authority::Timestamp>::read(const Value& v, authority::Timestamp& out) {
  const std::string* s = v.as_string();
  if (!s) return detail::fail(detail::invalid_type_of(v, kWhat));
  return parse_into(*s, out);
}

void Codec<authority::Timestamp>::write(Writer& w, const authority::Timestamp& t) {
  w.string(t.to_rfc3339());
}

}  // namespace tev::json
