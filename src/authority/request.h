#pragma once
// The request document: who asks to do what to which resource, with a free-form context.
// Reading checks form only; `validate` holds the admission checks of a decision.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "authority/error.h"
#include "authority/timestamp.h"
#include "json/typed.h"

namespace tev::authority {

struct ActorContext {
  std::string id;
  std::optional<std::string> role;
  std::vector<std::string> groups;  // kept, not consulted
  std::optional<std::string> service_account;
  std::optional<std::string> agent_identity;
};

// Every key other than id and type is an attribute. Attributes keep the order in which their
// keys first occur; a repeated key keeps its last value in that place.
struct ResourceRef {
  std::optional<std::string> id;  // an empty id counts as present
  std::optional<std::string> type;
  std::vector<std::pair<std::string, json::Value>> attributes;
};

struct AuthorityRequest {
  std::string request_id;
  ActorContext actor;
  std::string operation;
  ResourceRef resource;
  json::Value context;  // null when absent; only an object yields caller facts
  Timestamp requested_at;
  std::optional<std::string> correlation_id;
  std::optional<std::string> risk_class;
  // Looked up by the applies_to keys other than the fixed five; a repeated key keeps its last
  // value.
  std::map<std::string, json::Value, std::less<>> metadata;

  // One request document; white space may surround the object, nothing else.
  static json::Result<AuthorityRequest> from_json(std::string_view text);

  // Admission: request_id, actor.id and operation must not be empty (white space passes), and
  // the resource needs an id or a type. InvalidRequest on the first that fails.
  std::expected<void, AuthorityError> validate() const;
};

}  // namespace tev::authority

namespace tev::json {

template <>
struct Codec<authority::ActorContext> : Record<authority::ActorContext> {
  using T = authority::ActorContext;
  static constexpr std::string_view name = "ActorContext";
  static constexpr auto members = std::tuple{
      member("id", &T::id), member("role", &T::role), member("groups", &T::groups, defaulted),
      member("service_account", &T::service_account),
      member("agent_identity", &T::agent_identity)};
};

// An object only (no array form): id and type as optional text, every other key an attribute.
template <>
struct Codec<authority::ResourceRef> {
  static Status read(TextReader& r, authority::ResourceRef& out);
};

template <>
struct Codec<authority::AuthorityRequest> : Record<authority::AuthorityRequest> {
  using T = authority::AuthorityRequest;
  static constexpr std::string_view name = "AuthorityRequest";
  static constexpr auto members = std::tuple{
      member("request_id", &T::request_id),
      member("actor", &T::actor),
      member("operation", &T::operation),
      member("resource", &T::resource),
      member("context", &T::context, defaulted),
      member("requested_at", &T::requested_at),
      member("correlation_id", &T::correlation_id),
      member("risk_class", &T::risk_class),
      member("metadata", &T::metadata, defaulted)};
};

}  // namespace tev::json
