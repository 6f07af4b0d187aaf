#pragma once
// Deciding a request: applicability of the environment's policies (candidates by structural
// predicates, then fact requirements and conditions with unknown handling), conflict
// resolution among the applicable ones (modality, priority, specificity). The records a
// decision ends in are in authority/decision.h. `AuthorityEnvironment::resolve` runs the whole
// road.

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
#include "authority/decision.h"
#include "authority/enums.h"
#include "authority/environment.h"
#include "authority/error.h"
#include "authority/fact.h"
#include "authority/fact_trust.h"
#include "authority/inline_list.h"
#include "authority/pack.h"
#include "authority/request.h"
#include "authority/specificity.h"
#include "authority/timestamp.h"
#include "json/typed.h"

namespace tev::authority {

// ---- Applicability ------------------------------------------------------------------------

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
  InlineList<RequirementResolution, 2> requirements;  // one per requirement, in order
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

// Up to this many requirements of a policy, a condition finds the requirement with its path
// by a scan; beyond it, through an index of their paths.
inline constexpr std::size_t kScannedRequirements = 8;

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

struct ConflictOutcome {
  FinalDecision decision = FinalDecision::Escalate;
  std::vector<ConflictResolutionStep> steps;  // in the order taken
};

// Chooses among the applicable evaluations (at least one, in candidate order), their
// specificity scored by `specificity` (authority/specificity.h). In strict mode incomparable
// specificity is a SpecificityConflict error instead of Escalate.
std::expected<ConflictOutcome, AuthorityError> resolve_conflict(
    const std::vector<const PolicyEvaluation*>& applicable, const Specificity& specificity,
    bool strict_mode);
// The same over the profile's dimensions, each policy scored on the spot.
std::expected<ConflictOutcome, AuthorityError> resolve_conflict(
    const std::vector<const PolicyEvaluation*>& applicable, const SpecificityProfile& profile,
    bool strict_mode);

}  // namespace tev::authority
