#pragma once
// What a decision leaves behind: the AuthorityDecision returned to the caller and the
// AuthorityTrace kept as its evidence, the records inside the trace (fact trust verdicts,
// unknown handling, conflict resolution steps), their JSON forms, and the hash texts the trace
// carries. Records only: the phases that fill them live in fact_trust and request_decision.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authority/config.h"
#include "authority/enums.h"
#include "authority/fact.h"
#include "authority/inline_list.h"
#include "authority/request.h"
#include "authority/timestamp.h"
#include "json/typed.h"

namespace tev::authority {

// The verdict on one provided fact.
struct FactTrustDecision {
  std::string fact_path;
  // The registered source's class, or empty when the source is not registered.
  InlineList<SourceClass, 1> required_sources;
  SourceClass observed_source = SourceClass::UnknownSource;
  bool trusted = false;
  // "unregistered_source", "source_class_mismatch", "path_not_allowed",
  // "missing_evidence_ref", "missing_signature", "stale_fact" or "trusted".
  std::string reason;
  std::optional<std::string> evidence_ref;  // the fact's; absent for "missing_evidence_ref"
};

// What unknown handling did for one policy.
struct UnknownDecision {
  std::string policy_id;
  bool unknown_handling_applied = true;
  PolicyModality unknown_modality = PolicyModality::Permission;
  FinalDecision unknown_default_result = FinalDecision::Deny;
  std::string unknown_reason;  // "missing" (a requirement) or "unknown" (a condition)
  std::vector<std::string> affected_fact_paths;  // the unsatisfied requirements' paths
  std::vector<std::string> fact_source_ids;      // always empty
  // "caller_omission" for "missing", "availability_failure" for "unknown".
  std::string availability_classification;
  std::optional<std::string> operator_action_hint;  // never set by the resolver
};

struct ConflictResolutionStep {
  std::string step;
  std::string policy_id;  // one id, or several joined with ","
  std::string result;     // a FinalDecision text name or the stage's own text
};

struct TraceFact {
  std::string path;
  SourceClass source_class = SourceClass::UnknownSource;
  std::string source_id;
  bool trusted = false;  // neither caller_supplied nor unknown_source
};

// Defined for the trace format; the resolver never makes one.
struct CompatibilityLoweringDecision {
  std::string policy_id;
  std::string original_expression;
  bool lowered = false;
  std::optional<std::string> reason;
};

struct AuthorityTrace {
  std::string decision_id;
  std::string request_id;
  std::string ir_hash;
  std::vector<std::string> pack_hashes;
  std::string resolver_version;
  std::string resolver_semantics_version;
  std::string resolver_semantics_hash;
  std::string specificity_profile_id;
  std::string specificity_profile_hash;
  std::string specificity_profile_source = "environment";
  std::vector<std::string> specificity_profile_conflicts;
  std::string unknown_handling_config_hash;
  std::string compatibility_lowering_version;
  std::string action_request_hash;
  std::vector<TraceFact> fact_envelopes;
  std::vector<FactTrustDecision> fact_trust_decisions;
  std::vector<DerivedFactLineage> derived_fact_lineage;
  std::vector<std::string> candidate_policies;
  std::vector<std::string> applicable_policies;
  std::vector<std::string> incomparable_policies;
  std::vector<UnknownDecision> unknown_decisions;
  std::vector<CompatibilityLoweringDecision> compatibility_lowering_decisions;
  std::vector<ConflictResolutionStep> conflict_resolution_steps;
  FinalDecision final_decision = FinalDecision::NotApplicable;
  ClaimLevel claim_level = ClaimLevel::AuditBacked;
  std::optional<std::string> validation_suite_ref;  // written as null
  Timestamp created_at;

  // The compact text, members in declaration order: json::to_text(trace). Traces run to tens
  // of kilobytes, so the members that recur from one fact or verdict to the next are written
  // once and copied.
  std::string to_json() const;
  // The same text with the members every decision of one environment writes alike given as
  // written: `environment_members` must be environment_members_text of this trace.
  std::string to_json(std::string_view environment_members) const;
};

// The text to_json writes for pack_hashes through compatibility_lowering_version, leading
// comma included: an environment writes it once for all its decisions.
std::string environment_members_text(const AuthorityTrace& trace);

struct AuthorityDecision {
  std::string decision_id;
  std::string request_id;
  FinalDecision final_decision = FinalDecision::NotApplicable;
  std::string reason_code;
  std::string trace_ref;  // the decision id
  std::optional<std::string> operator_action_hint;

  std::string to_json() const;
};

struct Resolution {
  AuthorityTrace trace;
  AuthorityDecision decision;
  // trace.to_json(), written once: the evidence sink keeps this same text.
  std::shared_ptr<const std::string> trace_json;
};

// The hash texts of the trace.
std::string ir_hash(const std::vector<std::string>& candidate_ids);
std::string unknown_handling_config_hash(const UnknownHandlingConfig& config);
// request_id ":" actor.id ":" operation ":" the resource as a JSON object ("id", "type", then
// the attributes in byte order of their keys).
std::string action_request_text(const AuthorityRequest& request);
std::string action_request_hash(const AuthorityRequest& request);

}  // namespace tev::authority

namespace tev::json {

template <>
struct Codec<authority::FactTrustDecision> : Record<authority::FactTrustDecision> {
  using T = authority::FactTrustDecision;
  static constexpr std::string_view name = "FactTrustDecision";
  static constexpr auto members = std::tuple{
      member("fact_path", &T::fact_path),       member("required_sources", &T::required_sources),
      member("observed_source", &T::observed_source), member("trusted", &T::trusted),
      member("reason", &T::reason),             member("evidence_ref", &T::evidence_ref)};
};

template <>
struct Codec<authority::UnknownDecision> : Record<authority::UnknownDecision> {
  using T = authority::UnknownDecision;
  static constexpr std::string_view name = "UnknownDecision";
  static constexpr auto members = std::tuple{
      member("policy_id", &T::policy_id),
      member("unknown_handling_applied", &T::unknown_handling_applied),
      member("unknown_modality", &T::unknown_modality),
      member("unknown_default_result", &T::unknown_default_result),
      member("unknown_reason", &T::unknown_reason),
      member("affected_fact_paths", &T::affected_fact_paths),
      member("fact_source_ids", &T::fact_source_ids),
      member("availability_classification", &T::availability_classification),
      member("operator_action_hint", &T::operator_action_hint)};
};

template <>
struct Codec<authority::ConflictResolutionStep> : Record<authority::ConflictResolutionStep> {
  using T = authority::ConflictResolutionStep;
  static constexpr std::string_view name = "ConflictResolutionStep";
  static constexpr auto members = std::tuple{
      member("step", &T::step), member("policy_id", &T::policy_id), member("result", &T::result)};
};

template <>
struct Codec<authority::TraceFact> : Record<authority::TraceFact> {
  using T = authority::TraceFact;
  static constexpr std::string_view name = "TraceFact";
  static constexpr auto members =
      std::tuple{member("path", &T::path), member("source_class", &T::source_class),
                 member("source_id", &T::source_id), member("trusted", &T::trusted)};
};

template <>
struct Codec<authority::CompatibilityLoweringDecision>
    : Record<authority::CompatibilityLoweringDecision> {
  using T = authority::CompatibilityLoweringDecision;
  static constexpr std::string_view name = "CompatibilityLoweringDecision";
  static constexpr auto members = std::tuple{
      member("policy_id", &T::policy_id), member("original_expression", &T::original_expression),
      member("lowered", &T::lowered), member("reason", &T::reason)};
};

template <>
struct Codec<authority::AuthorityTrace> : Record<authority::AuthorityTrace> {
  using T = authority::AuthorityTrace;
  static constexpr std::string_view name = "AuthorityTrace";
  static constexpr auto members = std::tuple{
      member("decision_id", &T::decision_id),
      member("request_id", &T::request_id),
      member("ir_hash", &T::ir_hash),
      member("pack_hashes", &T::pack_hashes),
      member("resolver_version", &T::resolver_version),
      member("resolver_semantics_version", &T::resolver_semantics_version),
      member("resolver_semantics_hash", &T::resolver_semantics_hash),
      member("specificity_profile_id", &T::specificity_profile_id),
      member("specificity_profile_hash", &T::specificity_profile_hash),
      member("specificity_profile_source", &T::specificity_profile_source),
      member("specificity_profile_conflicts", &T::specificity_profile_conflicts),
      member("unknown_handling_config_hash", &T::unknown_handling_config_hash),
      member("compatibility_lowering_version", &T::compatibility_lowering_version),
      member("action_request_hash", &T::action_request_hash),
      member("fact_envelopes", &T::fact_envelopes),
      member("fact_trust_decisions", &T::fact_trust_decisions),
      member("derived_fact_lineage", &T::derived_fact_lineage),
      member("candidate_policies", &T::candidate_policies),
      member("applicable_policies", &T::applicable_policies),
      member("incomparable_policies", &T::incomparable_policies),
      member("unknown_decisions", &T::unknown_decisions),
      member("compatibility_lowering_decisions", &T::compatibility_lowering_decisions),
      member("conflict_resolution_steps", &T::conflict_resolution_steps),
      member("final_decision", &T::final_decision),
      member("claim_level", &T::claim_level),
      member("validation_suite_ref", &T::validation_suite_ref, null_when_none),
      member("created_at", &T::created_at)};
};

template <>
struct Codec<authority::AuthorityDecision> : Record<authority::AuthorityDecision> {
  using T = authority::AuthorityDecision;
  static constexpr std::string_view name = "AuthorityDecision";
  static constexpr auto members = std::tuple{
      member("decision_id", &T::decision_id),
      member("request_id", &T::request_id),
      member("final_decision", &T::final_decision),
      member("reason_code", &T::reason_code),
      member("trace_ref", &T::trace_ref),
      member("operator_action_hint", &T::operator_action_hint)};
};

}  // namespace tev::json
