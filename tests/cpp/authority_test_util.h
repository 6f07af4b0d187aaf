/*
 * Shared fixtures for the authority tests. JSON texts for one pack, one fact source and one
 * transform are appended into base_config, so each list holds exactly one entry at index 0.
 * source0, transform0, pack0 and policy0 reach into those entries, and tests edit them in place
 * before turning the value back into text. Each helper that reads text records any failure with a
 * nonfatal EXPECT and then returns a default value, so the test keeps running. Decisions run
 * against a clock pinned to now().
 */
#pragma once
// Shared fixtures of the authority tests: a valid configuration and a way to edit it as a
// parsed value before writing it back to text.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "authority/clock.h"
#include "authority/environment.h"
#include "authority/fact.h"
#include "authority/request.h"
#include "json/reader.h"
#include "json/typed.h"
#include "support/rfc3339.h"

namespace tev::authority::testing {

// A single Permission policy at priority 0, applied to the action read.
inline constexpr std::string_view kPack = R"({
  "id": "pack-a", "version": "1", "semantics_version": "1.0.0",
  "required_specificity_profile": "default", "hash": "pack-a-hash",
  "policies": [
    {"policy_id": "allow-read", "modality": "Permission", "priority": 0,
     "applies_to": {"action": "read"}, "semantics_version": "1.0.0"}
  ]
})";

// The source id crm and the allowed path customer match what the source_id and path of the request
// tests' facts refer to.
inline constexpr std::string_view kSource = R"({
  "id": "crm", "source_class": "system_of_record", "allowed_paths": ["customer"],
  "evidence_required": false, "signature_required": false, "max_response_latency_ms": 100
})";

// Reads customer.tier only from system_of_record sources and writes tier. Every purity flag is
// false.
inline constexpr std::string_view kTransform = R"({
  "id": "tier", "version": "1", "hash": "tier-hash",
  "inputs": [{"fact_path": "customer.tier", "source_classes": ["system_of_record"]}],
  "output": {"fact_path": "tier"},
  "purity": {"network_access": false, "filesystem_access": false, "clock_access": false,
             "random_access": false, "side_effects": false, "global_state_access": false},
  "determinism_tests": []
})";

inline json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  // On a parse failure, returns a default-constructed Value, so a caller goes on editing that
  // value instead of stopping.
  return v ? std::move(*v) : json::Value();
}

inline json::Value base_config() {
  json::Value c = parsed(R"({
    "resolver_semantics_version": "1.0.0",
    "specificity_profile": {"id": "default", "dimensions": ["actor", "resource", "condition"],
                            "scoring_rules": null, "hash": "profile-hash"},
    "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "deny"},
                         "obligation": {"default": "deny"}, "override_": {"default": "deny"}},
    "fact_sources": [],
    "fact_transforms": [],
    "authority_packs": [],
    "strict_mode": false,
    "compatibility_lowering_version": "1.0",
    "resolver_version": "0.1.0"
  })");
  // The three lists start empty in the text and get their one entry each here. The index-0
  // shorthands below depend on exactly that.
  c.as_object()->at("fact_sources").as_array()->push_back(parsed(kSource));
  c.as_object()->at("fact_transforms").as_array()->push_back(parsed(kTransform));
  c.as_object()->at("authority_packs").as_array()->push_back(parsed(kPack));
  return c;
}

// The member `key` of an object value (created null when absent).
inline json::Value& at(json::Value& v, std::string_view key) {
  return (*v.as_object())[std::string(key)];
}
// The element `i` of an array value.
inline json::Value& at(json::Value& v, std::size_t i) { return (*v.as_array())[i]; }

// Shorthands into base_config(): the first source, transform, pack and its first policy.
inline json::Value& source0(json::Value& c) { return at(at(c, "fact_sources"), 0); }
// Like source0, this needs base_config's shape; with an empty list, index 0 is out of range.
inline json::Value& transform0(json::Value& c) { return at(at(c, "fact_transforms"), 0); }
inline json::Value& pack0(json::Value& c) { return at(at(c, "authority_packs"), 0); }
inline json::Value& policy0(json::Value& c) { return at(at(pack0(c), "policies"), 0); }

inline std::string text_of(const json::Value& v) { return json::to_text(v); }

// ---- Decisions ----------------------------------------------------------------------------

inline support::UtcTime utc(std::string_view text) {
  // On a parse failure, returns a default-constructed UtcTime after recording the failure.
  auto t = support::UtcTime::parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? *t : support::UtcTime{};
}
// The time every decision of the resolver tests runs at, unless a test says otherwise.
inline constexpr std::string_view kNowText = "2025-06-01T12:00:00+00:00";
inline support::UtcTime now() { return utc(kNowText); }
// The default argument is evaluated on each call. The lambda captures t by value, so the clock
// returns the same instant every time it is called.
inline Clock fixed_clock(support::UtcTime t = now()) {
  return [t] { return t; };
}
// The instant `seconds` away from now().
inline std::string now_plus(std::int64_t seconds) {
  support::UtcTime t = now();
  // Shifts the seconds field directly, and a negative count moves back in time. For example,
  // now_plus(60) describes 12:01:00 on the same day.
  t.seconds += seconds;
  return t.to_rfc3339();
}

// requested_at is one minute before now().
inline json::Value base_request() {
  return parsed(R"({"request_id": "r1", "actor": {"id": "alice", "role": "clerk"},
                    "operation": "read", "resource": {"id": "doc-1", "type": "document"},
                    "requested_at": "2025-06-01T11:59:00Z"})");
}

inline AuthorityRequest request_of(const json::Value& v) {
  // from_json takes text, so an edited Value goes through text_of first.
  auto r = AuthorityRequest::from_json(text_of(v));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : AuthorityRequest{};
}

// A provided fact observed now.
inline json::Value fact(std::string_view path, json::Value value, std::string_view source_id,
                        std::string_view source_class) {
  // observed_at equals now(), so a fact from here is neither older nor newer than the fixed clock.
  json::Value f = parsed(R"({"observed_at": "2025-06-01T12:00:00Z"})");
  at(f, "path") = path;
  at(f, "value") = std::move(value);
  at(f, "source_id") = source_id;
  at(f, "source_class") = source_class;
  return f;
}

inline std::vector<FactEnvelope> facts_of(const json::Array& facts) {
  // The array is wrapped in a Value so that it can be written out and read back as one document.
  auto r = FactEnvelope::from_json(text_of(json::Value(facts)));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : std::vector<FactEnvelope>{};
}

// Built, and validated unless asked not to.
inline std::expected<AuthorityEnvironment, AuthorityError> environment_of(const json::Value& config,
                                                                          bool validate = true) {
  // Builds the environment in two stages, reading the config and then building the environment. If
  // the config cannot be read, the result is an environment error "unreadable". A failed validate
  // is only recorded, and the built environment is still returned.
  auto c = AuthorityEnvironmentConfig::from_json(text_of(config));
  EXPECT_TRUE(c.has_value()) << c.error().message();
  if (!c) return std::unexpected(AuthorityError::environment("unreadable"));
  auto env = AuthorityEnvironment::from_config(std::move(*c));
  EXPECT_TRUE(env.has_value()) << env.error().message();
  if (env && validate) {
    auto v = env->validate();
    EXPECT_TRUE(v.has_value()) << v.error().message();
  }
  return env;
}

}  // namespace tev::authority::testing
