// Authority decisions per second on a small environment: two packs of five policies, one
// source, one transform, a request with context and two provided facts; and the heap one
// environment holds after many decisions, its evidence sink included.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "authority/environment.h"
#include "authority/request_decision.h"

namespace {

using namespace tev::authority;

constexpr std::string_view kConfig = R"({
  "resolver_semantics_version": "1.0.0",
  "specificity_profile": {"id": "default", "dimensions": ["actor", "resource", "condition"],
                          "scoring_rules": null, "hash": "profile-hash"},
  "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "escalate"},
                       "obligation": {"default": "deny"}, "override_": {"default": "not_applicable"}},
  "fact_sources": [{"id": "crm", "source_class": "system_of_record",
                    "allowed_paths": ["customer"], "evidence_required": true,
                    "signature_required": false, "max_response_latency_ms": 50}],
  "fact_transforms": [{"id": "tier", "version": "1", "hash": "t",
    "inputs": [{"fact_path": "customer.tier", "source_classes": ["system_of_record"]}],
    "output": {"fact_path": "tier"},
    "purity": {"network_access": false, "filesystem_access": false, "clock_access": false,
               "random_access": false, "side_effects": false, "global_state_access": false},
    "determinism_tests": []}],
  "authority_packs": [
    {"id": "base", "version": "1", "semantics_version": "1.0.0",
     "required_specificity_profile": "default", "hash": "base-hash", "policies": [
      {"policy_id": "read", "modality": "Permission", "priority": 0,
       "applies_to": {"action": "read"}, "semantics_version": "1.0.0"},
      {"policy_id": "read-docs", "modality": "Permission", "priority": 0,
       "applies_to": {"action": "read", "resource.type": "document"},
       "when": {"channel": "web"}, "semantics_version": "1.0.0"},
      {"policy_id": "gold-only", "modality": "Permission", "priority": 0,
       "applies_to": {"action": "read", "actor.role": "clerk"},
       "requires_fact": [{"fact_path": "tier", "allowed_source_classes": ["system_of_record"],
                          "max_age": [4000000000, 0]}],
       "when": {"tier": "gold"}, "semantics_version": "1.0.0"},
      {"policy_id": "no-delete", "modality": "Prohibition", "priority": 5,
       "applies_to": {"action": "delete"}, "semantics_version": "1.0.0"},
      {"policy_id": "region", "modality": "Obligation", "priority": 1,
       "applies_to": {"region": "eu"}, "semantics_version": "1.0.0"}]},
    {"id": "ops", "version": "1", "semantics_version": "1.0.0",
     "required_specificity_profile": "default", "hash": "ops-hash", "policies": [
      {"policy_id": "break-glass", "modality": "Override", "priority": 9,
       "applies_to": {"actor.role": "admin"}, "override_spec": {"permits": "all"},
       "semantics_version": "1.0.0"},
      {"policy_id": "audit", "modality": "Permission", "priority": 0,
       "applies_to": {"action": "audit"}, "semantics_version": "1.0.0"}]}],
  "strict_mode": false,
  "compatibility_lowering_version": "1.0",
  "resolver_version": "0.1.0"
})";

constexpr std::string_view kRequest = R"({"request_id": "r1",
  "actor": {"id": "alice", "role": "clerk"}, "operation": "read",
  "resource": {"id": "doc-1", "type": "document", "owner": "bob"},
  "context": {"channel": "web", "session": {"ip": "10.0.0.1", "mfa": true}},
  "requested_at": "2025-06-01T12:00:00Z"})";

// The requirement's max_age spans a century, so these observation times pass whenever the
// benchmark runs.
constexpr std::string_view kFacts = R"([
  {"path": "customer.tier", "value": "gold", "source_class": "system_of_record",
   "source_id": "crm", "observed_at": "2025-01-01T00:00:00Z", "evidence_ref": "ev-1"},
  {"path": "customer.name", "value": "Acme", "source_class": "attested",
   "source_id": "crm", "observed_at": "2025-01-01T00:00:00Z"}])";

std::unique_ptr<AuthorityEnvironment> environment() {
  auto env = AuthorityEnvironment::from_config(*AuthorityEnvironmentConfig::from_json(kConfig));
  auto out = std::make_unique<AuthorityEnvironment>(std::move(*env));
  (void)out->validate();
  return out;
}

// The resolver alone: records in, records out.
void BM_AuthorityResolve(benchmark::State& state) {
  const AuthorityRequest request = *AuthorityRequest::from_json(kRequest);
  const std::vector<FactEnvelope> facts = *FactEnvelope::from_json(kFacts);
  auto env = environment();
  for (auto _ : state) {
    auto r = env->resolve(request, facts);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// The road a Python call takes on a kept environment: read both documents, resolve, write
// the trace and the decision.
void BM_AuthorityEvaluateJson(benchmark::State& state) {
  auto env = environment();
  for (auto _ : state) {
    auto request = AuthorityRequest::from_json(kRequest);
    auto facts = FactEnvelope::from_json(kFacts);
    auto r = env->resolve(*request, std::move(*facts));
    const std::string& trace = *r->trace_json;
    std::string decision = r->decision.to_json();
    benchmark::DoNotOptimize(trace);
    benchmark::DoNotOptimize(decision);
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer: reading the request document alone, the floor of any decision.
void BM_AuthorityReadRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto request = AuthorityRequest::from_json(kRequest);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap one environment holds (configuration, registries, packs and evidence sink) once
// its sink is full, and again after 100,000 decisions: a bounded sink keeps the two equal.
// The figures are counters; the time is that of the whole run.
void BM_AuthorityEnvironmentMemory(benchmark::State& state) {
  const AuthorityRequest request = *AuthorityRequest::from_json(kRequest);
  const std::vector<FactEnvelope> facts = *FactEnvelope::from_json(kFacts);
  constexpr int kDecisions = 100'000;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto env = environment();
    const std::size_t built = heap_in_use() - before;
    std::size_t full = 0;
    for (int i = 1; i <= kDecisions; ++i) {
      auto r = env->resolve(request, facts);
      benchmark::DoNotOptimize(r);
      if (i == static_cast<int>(EvidenceSink::kCapacity)) full = heap_in_use() - before;
    }
    const std::size_t after = heap_in_use() - before;
    state.counters["built_bytes"] = static_cast<double>(built);
    state.counters["full_sink_bytes"] = static_cast<double>(full);
    state.counters["after_100k_bytes"] = static_cast<double>(after);
    state.counters["sink_traces"] = static_cast<double>(env->evidence_sink().size());
  }
}

}  // namespace

BENCHMARK(BM_AuthorityEnvironmentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuthorityResolve);
BENCHMARK(BM_AuthorityEvaluateJson);
BENCHMARK(BM_AuthorityReadRequest);
