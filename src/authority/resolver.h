#pragma once
// Deciding a request: applicability of the environment's policies (candidates by structural
// predicates, then fact requirements and conditions with unknown handling), conflict
// resolution among the applicable ones (modality, priority, specificity), and the decision and
// trace records the decision ends in. `AuthorityEnvironment::resolve` runs the whole road.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "authority/clock.h"
#include "authority/config.h"
#include "authority/enums.h"
#include "authority/environment.h"
#include "authority/error.h"
#include "authority/fact.h"
#include "authority/fact_resolver.h"
#include "authority/pack.h"
#include "authority/request.h"
#include "authority/timestamp.h"
#include "json/typed.h"

namespace tev::authority {

// ---- Applicability ------------------------------------------------------------------------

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

enum class Outcome : std::uint8_t { Satisfied, ConditionsFailed, Unknown };

struct RequirementResolution {
  const FactRequirement* requirement = nullptr;
  std::optional<std::size_t> fact;  // index into the fact set of the satisfying fact
  bool satisfied() const { return fact.has_value(); }
};

// The working record of one candidate policy. It points at the policy (and its requirements)
// instead of copying them: they live in the environment, which outlives every decision.
struct PolicyEvaluation {
  const AuthorityPolicy* policy = nullptr;
  std::vector<RequirementResolution> requirements;
  Outcome outcome = Outcome::Satisfied;
  bool unknown_handling_applied = false;  // exactly when the outcome is Unknown
  std::optional<FinalDecision> configured_default;
  std::optional<UnknownDecision> unknown;

  // Satisfied, or unknown with a default other than NotApplicable.
  bool applicable() const;
};

// NotApplicable when the conditions failed; otherwise Deny for Prohibition, else Allow.
FinalDecision decision_for_modality(PolicyModality modality, bool conditions_failed);
// The configured default under unknown handling, else the modality's decision.
FinalDecision effective_decision(const PolicyEvaluation& evaluation);

// The request value an applies_to key is compared with: "action", "actor.id", "actor.role",
// "resource.id", "resource.type", else the metadata entry; null when absent.
json::Value request_value(const AuthorityRequest& request, std::string_view key);
// Every applies_to entry equals its request value (an empty applies_to matches everything).
bool policy_matches(const AuthorityPolicy& policy, const AuthorityRequest& request);
// Every policy of every pack that matches, packs and policies in order.
std::vector<const AuthorityPolicy*> find_candidates(const std::vector<AuthorityPack>& packs,
                                                    const AuthorityRequest& request);

// Whether a fact satisfies a requirement; `reference` is the time max_age counts back from.
// A max_age reaching beyond the representable instants still gives a verdict; a fact observed
// more than five minutes after `reference` fails every max_age.
bool satisfies(const FactEnvelope& fact, const FactRequirement& requirement,
               const support::UtcTime& reference);

// Requirements, then (when all are satisfied) conditions, then unknown handling. The result
// points into `policy`, which must outlive it. `index` indexes `facts`.
PolicyEvaluation evaluate_policy(const AuthorityPolicy& policy,
                                 const std::vector<FactEnvelope>& facts, const FactIndex& index,
                                 const UnknownHandlingConfig& unknown_handling,
                                 const support::UtcTime& reference);
PolicyEvaluation evaluate_policy(const AuthorityPolicy& policy,
                                 const std::vector<FactEnvelope>& facts,
                                 const UnknownHandlingConfig& unknown_handling,
                                 const support::UtcTime& reference);
PolicyEvaluation evaluate_policy(AuthorityPolicy&& policy, const std::vector<FactEnvelope>&,
                                 const UnknownHandlingConfig&, const support::UtcTime&) = delete;

// ---- Conflict resolution ------------------------------------------------------------------

struct ConflictResolutionStep {
  std::string step;
  std::string policy_id;  // one id, or several joined with ","
  std::string result;     // a FinalDecision text name or the stage's own text
};

using SpecificityScores = std::vector<std::pair<std::string, std::uint64_t>>;

// One (dimension, score) pair per profile dimension, in profile order: the applies_to keys
// equal to the dimension or below it ("actor" counts "actor.id"), plus, on the first
// "condition" pair, the number of `when` entries.
SpecificityScores score_specificity(const AuthorityPolicy& policy,
                                    const std::vector<std::string>& dimensions);
// The score of the first pair with that name; 0 when there is none.
std::uint64_t dimension_score(const SpecificityScores& scores, std::string_view dimension);

struct ConflictOutcome {
  FinalDecision decision = FinalDecision::Escalate;
  std::vector<ConflictResolutionStep> steps;  // in the order taken
};

// Chooses among the applicable evaluations (at least one, in candidate order). In strict mode
// incomparable specificity is a SpecificityConflict error instead of Escalate.
std::expected<ConflictOutcome, AuthorityError> resolve_conflict(
    const std::vector<const PolicyEvaluation*>& applicable, const SpecificityProfile& profile,
    bool strict_mode);

// ---- Decision and trace -------------------------------------------------------------------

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

  std::string to_json() const;
};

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
