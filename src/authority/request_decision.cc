/*
 * Decides an authority request in stages: find_candidates keeps the packs' policies whose
 * applies_to predicates match the request, evaluate_policy checks each candidate's fact
 * requirements and `when` conditions against the resolved facts, and resolve_conflict narrows the
 * applicable evaluations by modality rank, then priority, then specificity dominance.
 * AuthorityEnvironment::resolve runs fact resolution and then these stages in that order, builds
 * the trace, hands its JSON text to the evidence sink and returns the decision. Evaluations hold
 * pointers into the policies and indexes into the fact vector, so both must outlive them. A
 * requirement no fact satisfies, or a condition whose fact is absent or null, makes the outcome
 * Unknown with the configured default.
 */
#include "authority/request_decision.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "support/same_text.h"
#include "support/try.h"
#include "support/uuid.h"

namespace tev::authority {

namespace {

// Nanoseconds as a 128-bit count: instants and durations within their bounds never overflow
// it, so max_age is compared exactly even when the threshold lies outside every date.
using Nanos = __int128;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
// How far past the reference time a fact may be observed and still count as fresh.
constexpr Nanos kFutureSkew = 5 * 60 * kNanosPerSecond;

// Seconds scaled and nanoseconds added in 128 bits, e.g. seconds 2 and nanos 5 give 2'000'000'005.
Nanos nanos_of(const support::UtcTime& t) { return Nanos(t.seconds) * kNanosPerSecond + t.nanos; }
Nanos nanos_of(const Duration& d) { return Nanos(d.seconds) * kNanosPerSecond + d.nanos; }

template <class T>
bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A missing requirement gives reason "missing" and class "caller_omission"; an unknown condition
// gives "unknown" and "availability_failure". fact_source_ids stays empty.
UnknownDecision unknown_record(const AuthorityPolicy& policy, FinalDecision default_result,
                               bool missing, std::vector<std::string> affected) {
  UnknownDecision u;
  u.policy_id = policy.policy_id;
  u.unknown_handling_applied = true;
  u.unknown_modality = policy.modality;
  u.unknown_default_result = default_result;
  u.unknown_reason = missing ? "missing" : "unknown";
  u.affected_fact_paths = std::move(affected);
  u.availability_classification = missing ? "caller_omission" : "availability_failure";
  return u;
}

}  // namespace

// ---- Applicability ------------------------------------------------------------------------

bool PolicyEvaluation::applicable() const {
  switch (outcome) {
    case Outcome::Satisfied: return true;
    case Outcome::ConditionsFailed: return false;
    case Outcome::Unknown:
      // An Unknown evaluation counts only with a configured default that is not NotApplicable,
      // e.g. a Deny default makes an unresolved prohibition take part in conflict resolution.
      return configured_default && *configured_default != FinalDecision::NotApplicable;
  }
  return false;
}

FinalDecision decision_for_modality(PolicyModality modality, bool conditions_failed) {
  if (conditions_failed) return FinalDecision::NotApplicable;
  // Obligation, Permission and Override all map to Allow.
  return modality == PolicyModality::Prohibition ? FinalDecision::Deny : FinalDecision::Allow;
}

FinalDecision effective_decision(const PolicyEvaluation& evaluation) {
  // The default wins only when unknown handling ran; a ConditionsFailed outcome gives
  // NotApplicable.
  if (evaluation.unknown_handling_applied && evaluation.configured_default)
    return *evaluation.configured_default;
  return decision_for_modality(evaluation.policy->modality,
                               evaluation.outcome == Outcome::ConditionsFailed);
}

json::Value request_value(const AuthorityRequest& request, std::string_view key) {
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
  };
  if (key == "action") return json::Value(request.operation);
  if (key == "actor.id") return json::Value(request.actor.id);
  if (key == "actor.role") return optional_text(request.actor.role);
  if (key == "resource.id") return optional_text(request.resource.id);
  if (key == "resource.type") return optional_text(request.resource.type);
  // Any other key is looked up in metadata as it stands, so a metadata entry named like a request
  // field is never reached.
  auto it = request.metadata.find(key);
  return it == request.metadata.end() ? json::Value() : it->second;
}

namespace {

// `expected == request_value(request, key)` without building the request value.
bool equals_request_value(const json::Value& expected, const AuthorityRequest& request,
                          std::string_view key) {
  auto text_equals = [&expected](std::string_view text) {
    // A text field matches only a string expectation; a number or object never equals it.
    const std::string* e = expected.as_string();
    return e != nullptr && support::same_text(*e, text);
  };
  auto optional_equals = [&](const std::optional<std::string>& text) {
    // An absent optional field matches only an expected null.
    return text ? text_equals(*text) : expected.is_null();
  };
  auto is = [key](std::string_view name) { return support::same_text(key, name); };
  if (is("action")) return text_equals(request.operation);
  if (is("actor.id")) return text_equals(request.actor.id);
  if (is("actor.role")) return optional_equals(request.actor.role);
  if (is("resource.id")) return optional_equals(request.resource.id);
  if (is("resource.type")) return optional_equals(request.resource.type);
  auto it = request.metadata.find(key);
  // An absent metadata key matches only an expected null; otherwise JSON value equality decides.
  return it == request.metadata.end() ? expected.is_null() : expected == it->second;
}

}  // namespace

bool policy_matches(const AuthorityPolicy& policy, const AuthorityRequest& request) {
  // The first predicate that differs ends the check; a policy with no predicates matches every
  // request.
  for (const auto& [key, expected] : policy.applies_to.predicates)
    if (!equals_request_value(expected, request, key)) return false;
  return true;
}

std::vector<const AuthorityPolicy*> find_candidates(const std::vector<AuthorityPack>& packs,
                                                    const AuthorityRequest& request) {
  std::size_t policies = 0;
  // Counting first lets the vector hold every policy without reallocating; the pointers refer into
  // `packs`, which must stay unchanged while they are used.
  for (const AuthorityPack& pack : packs) policies += pack.policies.size();
  std::vector<const AuthorityPolicy*> candidates;
  candidates.reserve(policies);
  for (const AuthorityPack& pack : packs)
    for (const AuthorityPolicy& policy : pack.policies)
      if (policy_matches(policy, request)) candidates.push_back(&policy);
  return candidates;
}

bool satisfies(const FactEnvelope& fact, const FactRequirement& req,
               const support::UtcTime& reference) {
  const SourceClass cls = fact.effective_class();
  if (!support::same_text(fact.path, req.fact_path)) return false;
  // An empty allowed_source_classes list admits no fact at all, whereas an empty
  // allowed_source_ids list below admits every source id.
  if (!contains(req.allowed_source_classes, cls)) return false;
  if (!req.allowed_source_ids.empty() && !contains(req.allowed_source_ids, fact.source_id))
    return false;
  if (req.evidence_ref_required && !fact.evidence_ref) return false;
  if (req.signature_required && !fact.signature) return false;
  // A requirement with a minimum confidence rejects a fact that carries no confidence.
  if (req.minimum_confidence && !(fact.confidence && *fact.confidence >= *req.minimum_confidence))
    return false;
  if (req.derived_from_source) {
    const auto& allowed = *req.derived_from_source;
    // With lineage every input class, mapped through input_class, must be allowed; without lineage
    // only a fact whose effective class is Derived fails.
    if (fact.lineage) {
      for (SourceClass input : fact.lineage->input_source_classes)
        if (!contains(allowed, fact.input_class(input))) return false;
    } else if (cls == SourceClass::Derived) {
      return false;
    }
  }
  if (req.max_age) {
    const Nanos observed = nanos_of(fact.observed_at);
    // With reference 1000 s and max_age 60 s, a fact observed before 940 s is too old and, below,
    // one after 1300 s is too far ahead.
    if (observed < nanos_of(reference) - nanos_of(*req.max_age)) return false;
    // A fact dated well after the reference time is no evidence of freshness: left alone, a
    // claimed far-future date would pass every age limit for good. The margin absorbs clock
    // skew between sources.
    if (observed > nanos_of(reference) + kFutureSkew) return false;
  }
  return true;
}

PolicyEvaluation evaluate_policy(const AuthorityPolicy& policy,
                                 const std::vector<FactEnvelope>& facts,
                                 const UnknownHandlingConfig& unknown_handling,
                                 const support::UtcTime& reference) {
  // Builds a FactIndex on every call; resolve uses the other overload to share one index across
  // all candidates.
  return evaluate_policy(policy, facts, FactIndex(facts), unknown_handling, reference);
}

PolicyEvaluation evaluate_policy(const AuthorityPolicy& policy,
                                 const std::vector<FactEnvelope>& facts, const FactIndex& index,
                                 const UnknownHandlingConfig& unknown_handling,
                                 const support::UtcTime& reference) {
  PolicyEvaluation e;
  e.policy = &policy;

  std::vector<std::string> missing;
  e.requirements.reserve(policy.requires_fact.size());
  for (const FactRequirement& req : policy.requires_fact) {
    RequirementResolution& r = e.requirements.emplace_back();
    r.requirement = &req;
    // The first indexed fact with the path that passes every check is kept; if none passes, r.fact
    // stays empty.
    for (std::uint32_t i : index.with_path(req.fact_path)) {
      if (satisfies(facts[i], req, reference)) {
        r.fact = i;
        break;
      }
    }
    // Two requirements on the same path that both fail list the path twice.
    if (!r.fact) missing.push_back(req.fact_path);
  }

  // Runs at most once per evaluation, so moving `missing` is safe; when called for a condition,
  // `missing` is empty and the record lists no paths.
  auto apply_unknown_handling = [&](bool is_missing) {
    const FinalDecision d = unknown_handling.default_for(policy.modality);
    e.outcome = Outcome::Unknown;
    e.unknown_handling_applied = true;
    e.configured_default = d;
    e.unknown = unknown_record(policy, d, is_missing, std::move(missing));
  };

  // Conditions are not read once any requirement lacks a fact, so a Missing record always comes
  // from requirements.
  if (!missing.empty()) {
    apply_unknown_handling(true);
    return e;
  }

  // A condition on a path that a requirement vetted reads the fact that passed the vetting,
  // not whichever fact comes first with that path (an untrusted caller copy, say). The first
  // requirement with a path is found by a scan while a policy has few, and through an index of
  // their paths once a scan for every condition would cost requirements times conditions.
  std::unordered_map<std::string_view, const RequirementResolution*> vetted;
  // try_emplace keeps the first requirement for each path, giving the same choice as the scan
  // below.
  if (policy.when && !policy.when->conditions.empty() &&
      e.requirements.size() > kScannedRequirements) {
    vetted.reserve(e.requirements.size());
    for (const RequirementResolution& r : e.requirements)
      vetted.try_emplace(r.requirement->fact_path, &r);
  }
  auto condition_fact = [&](const std::string& path) -> const FactEnvelope* {
    if (!vetted.empty()) {
      auto it = vetted.find(path);
      // Every requirement has a fact here, since an unsatisfied one returned earlier; a path no
      // requirement names falls back to the index's first fact.
      return it != vetted.end() ? &facts[*it->second->fact] : index.first(path);
    }
    for (const RequirementResolution& r : e.requirements)
      if (support::same_text(r.requirement->fact_path, path)) return &facts[*r.fact];
    return index.first(path);
  };

  bool failed = false, unknown = false;
  if (policy.when) {
    for (const auto& [path, expected] : policy.when->conditions) {
      const FactEnvelope* fact = condition_fact(path);
      // An absent or null fact is unknown, not failed, and the loop goes on so a later failing
      // condition still counts.
      if (fact == nullptr || fact->value.is_null()) {
        unknown = true;
        continue;
      }
      // An expectation of the form {"__neq": v} holds when the value differs from v; any other
      // expectation, objects included, needs equality.
      const json::Value* neq = expected.is_object() ? expected.find("__neq") : nullptr;
      const bool holds = neq ? !(fact->value == *neq) : fact->value == expected;
      if (!holds) failed = true;
    }
  }
  // A failed condition outranks unknown ones: one mismatch gives ConditionsFailed even if other
  // facts are absent.
  if (failed) {
    e.outcome = Outcome::ConditionsFailed;
  } else if (unknown) {
    apply_unknown_handling(false);
  } else {
    e.outcome = Outcome::Satisfied;
  }
  return e;
}

// ---- Conflict resolution ------------------------------------------------------------------

namespace {

int modality_rank(PolicyModality m) {
  switch (m) {
    // A higher rank wins; a modality outside the switch ranks 0.
    case PolicyModality::Override: return 5;
    case PolicyModality::Prohibition: return 4;
    case PolicyModality::Obligation: return 3;
    case PolicyModality::Permission: return 2;
  }
  return 0;
}

std::string join_ids(const std::vector<const PolicyEvaluation*>& policies) {
  std::size_t size = policies.size();
  // Reserves the ids' lengths plus one per policy, enough for the separators: "a" and "bc" give
  // "a,bc".
  for (const PolicyEvaluation* p : policies) size += p->policy->policy_id.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < policies.size(); ++i) {
    if (i > 0) out += ',';
    out += policies[i]->policy->policy_id;
  }
  return out;
}

ConflictResolutionStep decided(std::string step, const PolicyEvaluation& p) {
  // The step's result is the text name of the policy's effective decision.
  return {std::move(step), p.policy->policy_id,
          std::string(name(effective_decision(p)))};
}

}  // namespace

std::expected<ConflictOutcome, AuthorityError> resolve_conflict(
    const std::vector<const PolicyEvaluation*>& applicable, const SpecificityProfile& profile,
    bool strict_mode) {
  return resolve_conflict(applicable, Specificity(profile.dimensions), strict_mode);
}

std::expected<ConflictOutcome, AuthorityError> resolve_conflict(
    const std::vector<const PolicyEvaluation*>& applicable, const Specificity& specificity,
    bool strict_mode) {
  ConflictOutcome out;
  // `applicable` must not be empty; a single entry is decided with no modality step.
  if (applicable.size() == 1) {
    out.decision = effective_decision(*applicable.front());
    out.steps.push_back(decided("single_applicable", *applicable.front()));
    return out;
  }

  int top_rank = 0;
  for (const PolicyEvaluation* p : applicable)
    top_rank = std::max(top_rank, modality_rank(p->policy->modality));
  std::vector<const PolicyEvaluation*> kept;
  kept.reserve(applicable.size());
  for (const PolicyEvaluation* p : applicable)
    if (modality_rank(p->policy->modality) == top_rank) kept.push_back(p);
  out.steps.push_back(
      {"modality_precedence", join_ids(kept), "modality_rank=" + std::to_string(top_rank)});
  if (kept.size() == 1) {
    out.decision = effective_decision(*kept.front());
    out.steps.push_back(decided("modality_resolved", *kept.front()));
    return out;
  }

  // Starting from the first kept priority, not zero, keeps negative priorities correct: -3 and -1
  // give -1.
  std::int32_t top_priority = kept.front()->policy->priority;
  for (const PolicyEvaluation* p : kept) top_priority = std::max(top_priority, p->policy->priority);
  std::vector<const PolicyEvaluation*> prioritised;
  prioritised.reserve(kept.size());
  for (const PolicyEvaluation* p : kept)
    if (p->policy->priority == top_priority) prioritised.push_back(p);
  out.steps.push_back(
      {"priority_filter", join_ids(prioritised), "priority=" + std::to_string(top_priority)});
  if (prioritised.size() == 1) {
    out.decision = effective_decision(*prioritised.front());
    out.steps.push_back(decided("highest_priority", *prioritised.front()));
    return out;
  }

  // Policies with equal scores stand or fall together, so dominance is decided once per
  // distinct score list: many equally specific policies stay linear.
  std::map<SparseScores, std::uint32_t> distinct;
  // lists[k] points at a map key, which std::map never moves; list_of[i] is the list index of
  // prioritised[i]. Scores A, B, A give lists [A, B] and list_of [0, 1, 0].
  std::vector<const SparseScores*> lists;
  std::vector<std::uint32_t> list_of;
  list_of.reserve(prioritised.size());
  for (const PolicyEvaluation* p : prioritised) {
    auto [it, fresh] = distinct.try_emplace(specificity.scores(*p->policy),
                                            static_cast<std::uint32_t>(lists.size()));
    if (fresh) lists.push_back(&it->first);
    list_of.push_back(it->second);
  }
  const std::vector<bool> dominated = dominated_among(lists);
  std::vector<const PolicyEvaluation*> undominated;
  for (std::size_t i = 0; i < prioritised.size(); ++i)
    if (!dominated[list_of[i]]) undominated.push_back(prioritised[i]);
  if (undominated.size() == 1) {
    out.decision = effective_decision(*undominated.front());
    out.steps.push_back(decided("specificity_resolved", *undominated.front()));
    return out;
  }
  // Several undominated policies remain, and no decided step follows, so this step's comma-joined
  // ids are the last step's policy_id.
  out.steps.push_back({"specificity_incomparable", join_ids(undominated), "incomparable"});
  if (strict_mode)
    return std::unexpected(AuthorityError::make(
        AuthorityErrorCode::SpecificityConflict,
        "Incomparable specificity between '" + undominated[0]->policy->policy_id + "' and '" +
            undominated[1]->policy->policy_id + "'"));
  // Escalate in lenient mode; the returned steps end with the incomparable step.
  out.decision = FinalDecision::Escalate;
  return out;
}

std::expected<Resolution, AuthorityError> AuthorityEnvironment::resolve(
    const AuthorityRequest& request, std::vector<FactEnvelope> facts) const {
  return resolve(request, std::move(facts), system_clock());
}

std::expected<Resolution, AuthorityError> AuthorityEnvironment::resolve(
    const AuthorityRequest& request, std::vector<FactEnvelope> facts, const Clock& clock) const {
  // Fact resolution runs first; the index and every evaluation read its facts rather than the
  // caller's vector.
  auto phase = resolve_facts(*this, request, std::move(facts), clock);
  TEV_TRY(phase);
  const FactIndex index(phase->facts);

  const std::vector<const AuthorityPolicy*> candidates = find_candidates(packs_, request);
  std::vector<PolicyEvaluation> evaluations;
  std::vector<const PolicyEvaluation*> applicable;
  FinalDecision decision = FinalDecision::NotApplicable;
  std::string reason_code;
  std::vector<ConflictResolutionStep> steps;

  if (candidates.empty()) {
    reason_code = "no_applicable_policy";
  } else {
    evaluations.reserve(candidates.size());
    for (const AuthorityPolicy* policy : candidates) {
      // The clock is read for each candidate, so each policy's max_age is measured from the time
      // it was evaluated.
      const support::UtcTime reference = clock();
      evaluations.push_back(
          evaluate_policy(*policy, phase->facts, index, config_.unknown_handling, reference));
    }
    applicable.reserve(evaluations.size());
    for (const PolicyEvaluation& e : evaluations)
      if (e.applicable()) applicable.push_back(&e);
    if (applicable.empty()) {
      reason_code = "no_applicable_policy_after_evaluation";
    } else {
      auto conflict = resolve_conflict(applicable, specificity_, config_.strict_mode);
      TEV_TRY(conflict);
      decision = conflict->decision;
      steps = std::move(conflict->steps);
      // The reason word, "_by_", and the last step's policy id; after an Escalate that id is the
      // joined list, e.g. "p1,p2".
      reason_code = std::string(reason_word(decision)) + "_by_" + steps.back().policy_id;
    }
  }

  // One id serves as the trace's decision id, the decision's id and its trace_ref.
  const std::string decision_id = support::Uuid::v4().to_string();

  Resolution out;
  AuthorityTrace& trace = out.trace;
  trace.decision_id = decision_id;
  trace.request_id = request.request_id;
  std::vector<std::string> candidate_ids;
  candidate_ids.reserve(candidates.size());
  for (const AuthorityPolicy* p : candidates) candidate_ids.push_back(p->policy_id);
  trace.ir_hash = ir_hash(candidate_ids);
  fill_environment_members(trace);
  trace.action_request_hash = action_request_hash(request);
  trace.fact_envelopes.reserve(phase->facts.size());
  // trusted is judged from the fact's source_class field, while satisfies judged by
  // effective_class().
  for (const FactEnvelope& f : phase->facts)
    trace.fact_envelopes.push_back(
        {f.path, f.source_class, f.source_id,
         f.source_class != SourceClass::CallerSupplied &&
             f.source_class != SourceClass::UnknownSource});
  trace.fact_trust_decisions = std::move(phase->trust_decisions);
  trace.derived_fact_lineage = std::move(phase->derived_lineage);
  trace.candidate_policies = std::move(candidate_ids);
  trace.applicable_policies.reserve(applicable.size());
  for (const PolicyEvaluation* e : applicable)
    trace.applicable_policies.push_back(e->policy->policy_id);
  std::optional<std::string> hint;
  trace.unknown_decisions.reserve(static_cast<std::size_t>(
      std::count_if(evaluations.begin(), evaluations.end(),
                    [](const PolicyEvaluation& e) { return e.unknown.has_value(); })));
  // Unknown records move out of the evaluations, which are not read afterwards; the hint is the
  // first one found in candidate order.
  for (PolicyEvaluation& e : evaluations) {
    if (!e.unknown) continue;
    if (!hint && e.unknown->operator_action_hint) hint = e.unknown->operator_action_hint;
    trace.unknown_decisions.push_back(std::move(*e.unknown));
  }
  trace.conflict_resolution_steps = std::move(steps);
  trace.final_decision = decision;
  trace.claim_level = ClaimLevel::AuditBacked;
  // A further clock read, so created_at may be later than every evaluation's reference time.
  trace.created_at = Timestamp{clock()};

  // The sink keeps the text the caller receives, not a second copy of the record. An Allow is
  // high-impact: it is only confirmed once its trace is stored.
  out.trace_json = std::make_shared<const std::string>(trace.to_json(environment_members_));
  // Decisions other than Allow are still returned when the sink fails to append.
  if (!evidence_sink_->append(out.trace_json) && decision == FinalDecision::Allow)
    return std::unexpected(EvidenceSink::persistence_failure());

  AuthorityDecision& d = out.decision;
  d.decision_id = decision_id;
  d.request_id = request.request_id;
  d.final_decision = decision;
  d.reason_code = std::move(reason_code);
  d.trace_ref = decision_id;
  d.operator_action_hint = std::move(hint);
  return out;
}

}  // namespace tev::authority
