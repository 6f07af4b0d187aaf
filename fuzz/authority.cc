// Authority decisions. An input of one or two parts (request, facts) is decided under a fixed
// environment whose only policy is a Permission that needs a "customer.verified" fact of class
// system_of_record. The one source registered with that class is "crm"; a second source,
// "sensor", may deliver the same path at a lower class, so that trust has somewhere to be
// borrowed from. No request and no facts may get an allow unless the facts hold that fact from
// "crm" as system_of_record. Three or more parts are configuration, request and facts, with no
// property beyond a clean end.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "authority/clock.h"
#include "authority/config.h"
#include "authority/environment.h"
#include "authority/fact.h"
#include "authority/plain_pack.h"
#include "authority/request.h"
#include "authority/request_decision.h"
#include "fuzz_support.h"
#include "json/canonical.h"
#include "support/rfc3339.h"

using namespace tev;
using namespace tev::authority;

namespace {

constexpr std::string_view kFixedConfig = R"({
  "resolver_semantics_version": "1.0.0",
  "specificity_profile": {"id": "default", "dimensions": ["actor", "resource", "condition"],
                          "scoring_rules": null, "hash": "profile-hash"},
  "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "deny"},
                       "obligation": {"default": "deny"}, "override_": {"default": "deny"}},
  "fact_sources": [
    {"id": "crm", "source_class": "system_of_record", "allowed_paths": ["customer"],
     "evidence_required": false, "signature_required": false, "max_response_latency_ms": 100},
    {"id": "sensor", "source_class": "runtime_observed", "allowed_paths": ["customer"],
     "evidence_required": false, "signature_required": false, "max_response_latency_ms": 100}
  ],
  "fact_transforms": [],
  "authority_packs": [
    {"id": "pack-a", "version": "1", "semantics_version": "1.0.0",
     "required_specificity_profile": "default", "hash": "pack-a-hash",
     "policies": [
       {"policy_id": "allow-verified", "modality": "Permission", "priority": 0,
        "applies_to": {}, "semantics_version": "1.0.0",
        "requires_fact": [{"fact_path": "customer.verified",
                           "allowed_source_classes": ["system_of_record"]}]}
     ]}
  ],
  "strict_mode": false,
  "compatibility_lowering_version": "1.0",
  "resolver_version": "0.1.0"
})";

// Decisions read the clock; a fixed one keeps a crashing input reproducible.
const Clock& fixed_clock() {
  static const Clock clock = [] {
    auto t = support::UtcTime::parse_rfc3339("2025-06-01T12:00:00+00:00");
    if (!t) fuzz::fail("the fixed instant parses");
    const support::UtcTime now = *t;
    return Clock([now] { return now; });
  }();
  return clock;
}

// A fresh environment per input: decisions append to the environment's evidence, which would
// otherwise grow over the whole run.
std::optional<AuthorityEnvironment> environment(std::string_view config_json) {
  auto config = AuthorityEnvironmentConfig::from_json(config_json);
  if (!config) return std::nullopt;
  auto env = AuthorityEnvironment::from_config(std::move(*config));
  if (!env || !env->validate()) return std::nullopt;
  return std::move(*env);
}

std::optional<Resolution> decide(const AuthorityEnvironment& env, std::string_view request_json,
                                 std::string_view facts_json, std::vector<FactEnvelope>& facts) {
  auto request = AuthorityRequest::from_json(request_json);
  if (!request) return std::nullopt;
  auto read = FactEnvelope::from_json(facts_json);
  if (!read) return std::nullopt;
  facts = std::move(*read);
  auto resolved = env.resolve(*request, facts, fixed_clock());
  if (!resolved) return std::nullopt;
  // The trace text against the record's codec through the plain writer.
  if (*resolved->trace_json != json::to_text(resolved->trace))
    fuzz::fail("the trace text is the record's compact text", *resolved->trace_json);
  return std::move(*resolved);
}

bool holds_required_fact(const std::vector<FactEnvelope>& facts) {
  return std::any_of(facts.begin(), facts.end(), [](const FactEnvelope& f) {
    return f.path == "customer.verified" && f.source_id == "crm" &&
           f.source_class == SourceClass::SystemOfRecord;
  });
}

}  // namespace

// Any part that the one-pass pack reader takes must read as the same pack through the record
// reader it stands in for.
void check_plain_pack(std::string_view text) {
  std::size_t consumed = 0;
  auto plain = read_plain_pack(text, consumed);
  if (!plain) return;
  auto record = json::from_text<AuthorityPack>(text.substr(0, consumed));
  if (!record || !(*record == *plain))
    fuzz::fail("a plain pack reads as the record reader reads it", std::string(text));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(data, size);
  for (std::string_view part : parts) check_plain_pack(part);
  std::vector<FactEnvelope> facts;
  if (parts.size() >= 3) {
    if (auto env = environment(parts[0])) (void)decide(*env, parts[1], parts[2], facts);
    return 0;
  }
  auto env = environment(kFixedConfig);
  if (!env) fuzz::fail("the fixed configuration builds and validates");
  auto resolved = decide(*env, parts[0], parts.size() > 1 ? parts[1] : "[]", facts);
  if (!resolved) return 0;
  const bool allowed = resolved->decision.final_decision == FinalDecision::Allow ||
                       resolved->trace.final_decision == FinalDecision::Allow;
  if (allowed && !holds_required_fact(facts))
    fuzz::fail("allow only with the required fact from the registered source",
               resolved->trace.to_json());
  (void)resolved->decision.to_json();
  return 0;
}
