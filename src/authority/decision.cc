#include "authority/decision.h"

#include <algorithm>
#include <utility>

#include "json/canonical.h"
#include "support/hash.h"

namespace tev::authority {

// Traces run to many kilobytes per decision: written by the buffered road.
std::string AuthorityTrace::to_json() const { return json::to_compact_text(*this); }
std::string AuthorityDecision::to_json() const { return json::to_compact_text(*this); }

std::string ir_hash(const std::vector<std::string>& candidate_ids) {
  return support::xxh64_hex(json::to_text(candidate_ids));
}

std::string unknown_handling_config_hash(const UnknownHandlingConfig& config) {
  return support::xxh64_hex(json::to_text(config));
}

std::string action_request_text(const AuthorityRequest& request) {
  json::Writer resource;
  resource.begin_object();
  if (request.resource.id) {
    resource.key("id");
    resource.string(*request.resource.id);
  }
  if (request.resource.type) {
    resource.key("type");
    resource.string(*request.resource.type);
  }
  // Attributes in byte order of their keys, so one request hashes alike however its
  // attributes were ordered.
  std::vector<const std::pair<std::string, json::Value>*> attributes;
  attributes.reserve(request.resource.attributes.size());
  for (const auto& attribute : request.resource.attributes) attributes.push_back(&attribute);
  std::sort(attributes.begin(), attributes.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* attribute : attributes) {
    resource.key(attribute->first);
    resource.value(attribute->second);
  }
  resource.end_object();
  std::string text = request.request_id;
  text.append(":").append(request.actor.id).append(":").append(request.operation).append(":");
  text.append(resource.text());
  return text;
}

std::string action_request_hash(const AuthorityRequest& request) {
  return support::xxh64_hex(action_request_text(request));
}

}  // namespace tev::authority
