/*
 * Reads a request's resource from text and holds the request's admission check. The resource
 * reader walks the object's keys once: id and type go to their own optional fields and may each
 * appear once, and every other key becomes an attribute. from_json leaves the rest of the request
 * to the generic record reader.
 */
#include "authority/request.h"

#include <cstddef>
#include <map>

#include "support/try.h"

namespace tev::json {

namespace {

using authority::ResourceRef;

Status resource_body(TextReader& r, ResourceRef& out) {
  bool first = true, seen_id = false, seen_type = false;
  std::string key;
  // Position of each attribute key, so a repeated key is found without a scan.
  std::map<std::string, std::size_t, std::less<>> position;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more) return detail::fail(std::move(more.error()));
    if (!*more) return {};
    // Points at the flag for id or type, or is null for an attribute key.
    bool* seen = key == "id" ? &seen_id : key == "type" ? &seen_type : nullptr;
    if (seen) {
      // A second id or type is refused, unlike a repeated attribute.
      if (*seen) return detail::fail(Error::duplicate_field(key));
      *seen = true;
      TEV_TRY(r.parse_colon());
      auto& field = key == "id" ? out.id : out.type;
      TEV_TRY(Codec<std::optional<std::string>>::read(r, field));
      continue;
    }
    TEV_TRY(r.parse_colon());
    auto v = r.parse_value();
    if (!v) return detail::fail(std::move(v.error()));
    // try_emplace keeps the index of the key's first place: keys a, b, a give attributes [a with
    // the second value, b].
    auto [it, fresh] = position.try_emplace(key, out.attributes.size());
    if (fresh) {
      out.attributes.emplace_back(key, std::move(*v));
    } else {
      out.attributes[it->second].second = std::move(*v);
    }
  }
}

}  // namespace

Status Codec<ResourceRef>::read(TextReader& r, ResourceRef& out) {
  // Cleared first, so no id, type or attribute from an earlier value of `out` survives.
  out = ResourceRef{};
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  if (*peek != '{') return detail::fail(r.invalid_type("struct ResourceRef"));
  TEV_TRY(r.enter());
  r.eat();
  Status body = resource_body(r, out);
  // leave runs even after a failed body, pairing the enter above; close_map then takes the body's
  // status.
  r.leave();
  return detail::close_map(r, std::move(body));
}

}  // namespace tev::json

namespace tev::authority {

json::Result<AuthorityRequest> AuthorityRequest::from_json(std::string_view text) {
  return json::from_text<AuthorityRequest>(text);
}

std::expected<void, AuthorityError> AuthorityRequest::validate() const {
  if (request_id.empty()) return std::unexpected(AuthorityError::invalid_request("request_id is required"));
  if (actor.id.empty()) return std::unexpected(AuthorityError::invalid_request("actor.id is required"));
  if (operation.empty()) return std::unexpected(AuthorityError::invalid_request("operation is required"));
  // Fails only when both are absent, so a resource with a type alone, or with an empty-string id,
  // passes.
  if (!resource.id && !resource.type)
    return std::unexpected(
        AuthorityError::invalid_request("resource must include at least id or type"));
  return {};
}

}  // namespace tev::authority
