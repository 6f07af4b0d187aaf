// Deciding requests: candidates, requirements, conditions and unknown handling; conflict
// resolution; the decision and trace records and the evidence sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "authority/request_decision.h"
#include "authority/specificity.h"
#include "authority_test_util.h"
#include "json/canonical.h"
#include "reference/authority_reference.h"
#include "support/hash.h"

namespace tev::authority {
namespace {

using namespace testing;
using V = json::Value&;

// A policy of the given modality that applies to every request; `extra` merges more keys.
json::Value policy(std::string_view id, std::string_view modality, std::string_view extra = "{}") {
  // Priority 0 and an empty applies_to make the policy apply to every request. Every policy
  // carries an override_spec, whatever its modality.
  json::Value p = parsed(R"({"priority": 0, "applies_to": {}, "semantics_version": "1.0.0",
                            "override_spec": {"permits": "all"}})");
  at(p, "policy_id") = id;
  at(p, "modality") = modality;
  const json::Value more = parsed(extra);
  // Each key of `extra` replaces or adds a top-level key. An `applies_to` or `when` in `extra`
  // therefore replaces the whole object; it does not merge into it.
  for (const auto& [k, v] : more.get_object()) at(p, k) = v;
  return p;
}

// On a read failure the test is marked failed and a default policy is returned, so the caller can
// go on without checking.
AuthorityPolicy policy_of(const json::Value& v) {
  auto p = json::from_value<AuthorityPolicy>(v);
  EXPECT_TRUE(p.has_value()) << p.error().message();
  return p ? std::move(*p) : AuthorityPolicy{};
}

// Converts one fact value through facts_of and takes its only element.
FactEnvelope fact_of(const json::Value& v) { return facts_of({v}).at(0); }

FactRequirement requirement_of(std::string_view text) {
  auto r = json::from_value<FactRequirement>(parsed(text));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : FactRequirement{};
}

// base_config() with the given policies in its one pack.
json::Value config_with(json::Array policies) {
  json::Value c = base_config();
  // Replaces the policies of the first pack of base_config; all other members stay as base_config
  // gives them.
  at(pack0(c), "policies") = std::move(policies);
  return c;
}

// ---- Applicability ------------------------------------------------------------------------

TEST(AuthorityApplicability, StructuralPredicates) {
  // applies_to is the policy's predicate map, edit_request changes the base request before
  // matching, and matches is the expected verdict.
  struct Case {
    std::string_view applies_to;
    std::function<void(V)> edit_request;
    bool matches;
  } cases[] = {
      {"{}", [](V) {}, true},
      {R"({"action": "read", "actor.id": "alice"})", [](V) {}, true},
      {R"({"action": "write"})", [](V) {}, false},
      {R"({"action": "READ"})", [](V) {}, false},
      {R"({"actor.role": "clerk", "resource.id": "doc-1", "resource.type": "document"})",
       [](V) {}, true},
      {R"({"actor.role": null})", [](V) {}, false},
      {R"({"actor.role": null})", [](V r) { at(r, "actor").as_object()->erase("role"); }, true},
      {R"({"actor.role": "clerk"})", [](V r) { at(r, "actor").as_object()->erase("role"); },
       false},
      {R"({"resource.id": null})", [](V r) { at(at(r, "resource"), "id") = nullptr; }, true},
      {R"({"tenant": "acme"})", [](V r) { at(r, "metadata") = parsed(R"({"tenant": "acme"})"); },
       true},
      {R"({"tenant": "acme"})", [](V) {}, false},
      {R"({"tenant": null})", [](V) {}, true},
      {R"({"level": 1})", [](V r) { at(r, "metadata") = parsed(R"({"level": 1.0})"); }, false},
      {R"({"level": 1})", [](V r) { at(r, "metadata") = parsed(R"({"level": 1})"); }, true},
      {R"({"tags": ["a", {"b": 1}]})",
       [](V r) { at(r, "metadata") = parsed(R"({"tags": ["a", {"b": 1}]})"); }, true},
      // Resource attributes are not looked up.
      {R"({"owner": "bob"})", [](V r) { at(at(r, "resource"), "owner") = "bob"; }, false},
      {R"({"action": 5})", [](V) {}, false},
  };
  // Each case starts from a fresh base request and a fresh always-applying policy, with only
  // applies_to replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applies_to);
    json::Value r = base_request();
    c.edit_request(r);
    json::Value p = policy("p", "Permission");
    at(p, "applies_to") = parsed(c.applies_to);
    // Worked from the table: a null predicate matches a key that is absent or null. Metadata
    // supplies keys outside actor and resource. Integer 1 does not equal 1.0. A predicate value of
    // another type never matches.
    EXPECT_EQ(policy_matches(policy_of(p), request_of(r)), c.matches);
  }
}

TEST(AuthorityApplicability, RequirementTests) {
  // Fact paths here are "customer", the fact_path the loop fills in when a requirement has none.
  const FactEnvelope crm = fact_of(fact("customer", "gold", "crm", "system_of_record"));
  const FactEnvelope caller = [] {
    FactEnvelope f = fact_of(fact("customer", "gold", "caller", "caller_supplied"));
    return f;
  }();
  // Takes the fact by value, so each case edits its own copy and crm stays unchanged for later
  // cases.
  auto with = [](FactEnvelope f, std::function<void(FactEnvelope&)> edit) {
    edit(f);
    return f;
  };
  // The lineage's effective trust is Attested, so the derived fact built from it is judged as
  // attested and not by its own Derived class.
  DerivedFactLineage attested_input{"t", "1", "h", {"a"}, {SourceClass::Attested},
                                    SourceClass::Attested, false};
  // derived is crm with class Derived and the attested lineage attached.
  const FactEnvelope derived = with(crm, [&](FactEnvelope& f) {
    f.source_class = SourceClass::Derived;
    f.lineage = attested_input;
  });
  struct Case {
    std::string_view what;
    FactEnvelope fact;
    std::string requirement;
    // The max_age cases are named as worked ages: stepping back 61 s and then setting nanos to
    // half a second gives 60.5 s. That is half a second past [60,0] but within [60,500000000]. An
    // age of exactly 60 s still passes, so the bound is inclusive.
    bool satisfied;
  } cases[] = {
      {"class allowed", crm, R"({"allowed_source_classes": ["system_of_record"]})", true},
      {"other path", crm,
       R"({"fact_path": "customer.tier", "allowed_source_classes": ["system_of_record"]})",
       false},
      {"empty class list", crm, R"({"allowed_source_classes": []})", false},
      {"caller fact, caller not allowed", caller,
       R"({"allowed_source_classes": ["system_of_record"]})", false},
      {"caller fact, caller allowed", caller,
       R"({"allowed_source_classes": ["caller_supplied"]})", true},
      {"source listed", crm,
       R"({"allowed_source_classes": ["system_of_record"], "allowed_source_ids": ["x", "crm"]})",
       true},
      {"caller not listed", caller,
       R"({"allowed_source_classes": ["caller_supplied"], "allowed_source_ids": ["crm"]})",
       false},
      {"caller listed", caller,
       R"({"allowed_source_classes": ["caller_supplied"], "allowed_source_ids": ["caller"]})",
       true},
      {"evidence missing", crm,
       R"({"allowed_source_classes": ["system_of_record"], "evidence_ref_required": true})",
       false},
      {"evidence present", with(crm, [](FactEnvelope& f) { f.evidence_ref = "e"; }),
       R"({"allowed_source_classes": ["system_of_record"], "evidence_ref_required": true})",
       true},
      {"signature missing", crm,
       R"({"allowed_source_classes": ["system_of_record"], "signature_required": true})", false},
      {"signature present", with(crm, [](FactEnvelope& f) { f.signature = ""; }),
       R"({"allowed_source_classes": ["system_of_record"], "signature_required": true})", true},
      {"no confidence", crm,
       R"({"allowed_source_classes": ["system_of_record"], "minimum_confidence": 0.8})", false},
      {"confidence at the minimum", with(crm, [](FactEnvelope& f) { f.confidence = 0.8; }),
       R"({"allowed_source_classes": ["system_of_record"], "minimum_confidence": 0.8})", true},
      {"confidence below", with(crm, [](FactEnvelope& f) { f.confidence = 0.79; }),
       R"({"allowed_source_classes": ["system_of_record"], "minimum_confidence": 0.8})", false},
      {"lineage class stands for the fact", derived,
       R"({"allowed_source_classes": ["attested"]})", true},
      {"lineage class, derived not enough", derived,
       R"({"allowed_source_classes": ["derived"]})", false},
      {"derived input not allowed", derived,
       R"({"allowed_source_classes": ["attested"], "derived_from_source": ["system_of_record"]})",
       false},
      {"derived input allowed", derived,
       R"({"allowed_source_classes": ["attested"], "derived_from_source": ["attested"]})", true},
      {"no lineage, not derived", crm,
       R"({"allowed_source_classes": ["system_of_record"], "derived_from_source": []})", true},
      {"no lineage but derived",
       with(crm, [](FactEnvelope& f) { f.source_class = SourceClass::Derived; }),
       R"({"allowed_source_classes": ["derived"], "derived_from_source": ["derived"]})", false},
      {"observed exactly max_age ago",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds -= 60; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [60, 0]})", true},
      {"observed 61 seconds ago",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds -= 61; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [60, 0]})", false},
      {"half a second too old",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds -= 61; f.observed_at.nanos = 500000000; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [60, 0]})", false},
      {"within a fractional max_age",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds -= 61; f.observed_at.nanos = 500000000; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [60, 500000000]})", true},
      {"negative max_age asks for the future", crm,
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [-60, 0]})", false},
      // Clock skew: up to five minutes ahead still counts as fresh, a moment more does not,
      // whatever max_age allows.
      {"five minutes ahead", with(crm, [](FactEnvelope& f) { f.observed_at.seconds += 300; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [60, 0]})", true},
      {"a nanosecond past five minutes ahead",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds += 300; f.observed_at.nanos += 1; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [9223372036854775, 807000000]})",
       false},
      {"ahead but within the skew, negative max_age",
       with(crm, [](FactEnvelope& f) { f.observed_at.seconds += 120; }),
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [-60, 0]})", true},
      // Thresholds beyond every representable date still give a verdict.
      {"greatest max_age", crm,
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [9223372036854775, 807000000]})",
       true},
      {"least max_age", crm,
       R"({"allowed_source_classes": ["system_of_record"], "max_age": [-9223372036854776, 193000000]})",
       false},
  };
  // Cases are taken by non-const reference, but only read.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value req = parsed(c.requirement);
    // A requirement without fact_path gets "customer", so the "other path" case naming
    // customer.tier fails against facts at "customer".
    if (!req.find("fact_path")) at(req, "fact_path") = "customer";
    // The requirement is written back to text and read again, so it goes through the same typed
    // reader as a pack would.
    EXPECT_EQ(satisfies(c.fact, requirement_of(text_of(req)), now()), c.satisfied);
  }
}

// Gives each modality a different default (deny, escalate, reject, allow), so a test can tell
// which modality's default was used. Only the permission default varies.
UnknownHandlingConfig defaults(std::string_view permission = "deny") {
  json::Value u = parsed(R"({"permission": {"default": "deny"}, "prohibition": {"default": "escalate"},
                             "obligation": {"default": "reject"}, "override_": {"default": "allow"}})");
  at(at(u, "permission"), "default") = permission;
  return *json::from_value<UnknownHandlingConfig>(u);
}

// Each requirement takes the first fact in list order that passes it. The first requirement
// accepts only system_of_record and so takes fact 1. The second also accepts caller_supplied and
// so takes fact 0.
TEST(AuthorityApplicability, FirstPassingFactSatisfiesARequirement) {
  json::Value p = policy("p", "Permission", R"({"requires_fact": [
      {"fact_path": "customer", "allowed_source_classes": ["system_of_record"]},
      {"fact_path": "customer", "allowed_source_classes": ["caller_supplied", "system_of_record"]}]})");
  std::vector<FactEnvelope> facts = {
      fact_of(fact("customer", 1, "caller", "caller_supplied")),
      fact_of(fact("customer", 2, "crm", "system_of_record"))};
  const AuthorityPolicy held = policy_of(p);
  PolicyEvaluation e = evaluate_policy(held, facts, defaults(), now());
  EXPECT_EQ(e.outcome, Outcome::Satisfied);
  ASSERT_EQ(e.requirements.size(), 2u);
  // requirements[i].fact is an index into the facts vector.
  EXPECT_EQ(e.requirements[0].fact, 1u);
  EXPECT_EQ(e.requirements[1].fact, 0u);
  EXPECT_TRUE(e.applicable());
  EXPECT_EQ(effective_decision(e), FinalDecision::Allow);
  EXPECT_FALSE(e.unknown.has_value());
}

TEST(AuthorityApplicability, ConditionsAndUnknownHandling) {
  // "tier" appears twice, gold first and silver later. "flag" holds null. "nowhere", "absent" and
  // "gone" have no fact.
  const std::vector<FactEnvelope> facts = {
      fact_of(fact("tier", "gold", "crm", "system_of_record")),
      fact_of(fact("flag", nullptr, "crm", "system_of_record")),
      fact_of(fact("count", 1, "crm", "system_of_record")),
      fact_of(fact("tier", "silver", "crm", "system_of_record")),
  };
  // "tier" is satisfied but "absent" and "gone" are not. The unknown record lists only the
  // unsatisfied paths, in requirement order, and the failing `when` is never reached.
  const std::string require_missing =
      R"("requires_fact": [{"fact_path": "absent", "allowed_source_classes": ["attested"]},
                           {"fact_path": "tier", "allowed_source_classes": ["system_of_record"]},
                           {"fact_path": "gone", "allowed_source_classes": ["attested"]}])";
  struct Case {
    std::string_view what;
    std::string modality;
    std::string extra;
    Outcome outcome;
    // Absent when no unknown record is expected; otherwise it is "unknown" or "missing".
    std::optional<std::string> reason;     // of the unknown record
    std::vector<std::string> affected;
  } cases[] = {
      {"no when", "Permission", "{}", Outcome::Satisfied, {}, {}},
      {"empty when", "Permission", R"({"when": {}})", Outcome::Satisfied, {}, {}},
      {"equal", "Permission", R"({"when": {"tier": "gold", "count": 1}})", Outcome::Satisfied, {}, {}},
      {"first fact with the path decides", "Permission", R"({"when": {"tier": "silver"}})",
       Outcome::ConditionsFailed, {}, {}},
      {"integer against float", "Permission", R"({"when": {"count": 1.0}})",
       Outcome::ConditionsFailed, {}, {}},
      {"neq other string", "Permission", R"({"when": {"tier": {"__neq": "silver", "x": 1}}})",
       Outcome::Satisfied, {}, {}},
      {"neq same string", "Permission", R"({"when": {"tier": {"__neq": "gold"}}})",
       Outcome::ConditionsFailed, {}, {}},
      {"neq on a null fact", "Permission", R"({"when": {"flag": {"__neq": "gold"}}})",
       Outcome::Unknown, "unknown", {}},
      {"object without __neq is compared whole", "Permission",
       R"({"when": {"tier": {"neq": "silver"}}})", Outcome::ConditionsFailed, {}, {}},
      {"null expected, null fact", "Permission", R"({"when": {"flag": null}})", Outcome::Unknown,
       "unknown", {}},
      {"no fact", "Prohibition", R"({"when": {"nowhere": 1}})", Outcome::Unknown, "unknown", {}},
      {"failed wins over unknown", "Permission", R"({"when": {"nowhere": 1, "tier": "x"}})",
       Outcome::ConditionsFailed, {}, {}},
      {"missing requirement skips the conditions", "Obligation",
       "{" + require_missing + R"(, "when": {"tier": "never"}})", Outcome::Unknown, "missing",
       {"absent", "gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AuthorityPolicy held = policy_of(policy("p", c.modality, c.extra));
    PolicyEvaluation e = evaluate_policy(held, facts, defaults(), now());
    EXPECT_EQ(e.outcome, c.outcome);
    // Unknown handling is applied exactly when the outcome is Unknown, and the record exists
    // exactly when a reason is expected.
    EXPECT_EQ(e.unknown_handling_applied, c.outcome == Outcome::Unknown);
    EXPECT_EQ(e.unknown.has_value(), c.reason.has_value());
    if (c.outcome == Outcome::ConditionsFailed) {
      EXPECT_FALSE(e.applicable());
      EXPECT_EQ(effective_decision(e), FinalDecision::NotApplicable);
    }
    if (!e.unknown) continue;
    const UnknownDecision& u = *e.unknown;
    EXPECT_EQ(u.policy_id, "p");
    EXPECT_TRUE(u.unknown_handling_applied);
    EXPECT_EQ(name(u.unknown_modality), c.modality);
    EXPECT_EQ(u.unknown_default_result, *e.configured_default);
    EXPECT_EQ(u.unknown_reason, *c.reason);
    EXPECT_EQ(u.affected_fact_paths, c.affected);
    EXPECT_TRUE(u.fact_source_ids.empty());
    // Missing requirements are classed as caller_omission; unknown conditions are classed as
    // availability_failure.
    EXPECT_EQ(u.availability_classification,
              *c.reason == "missing" ? "caller_omission" : "availability_failure");
    EXPECT_FALSE(u.operator_action_hint.has_value());
    // Under unknown handling the effective decision is the configured default for the policy's
    // modality, as defaults() sets it.
    EXPECT_EQ(effective_decision(e), *e.configured_default);
  }
}

// A condition reads the fact that the first requirement with its path accepted, and a path no
// requirement names reads the first fact with it: so with few requirements, and with enough
// that they are found through an index of their paths.
TEST(AuthorityApplicability, AConditionReadsTheFactOfTheFirstRequirementWithItsPath) {
  // "tier" comes first as silver from the caller and then as gold from crm. "free" is named by no
  // requirement, so a condition on it reads the first fact with that path.
  const std::vector<FactEnvelope> facts = {
      fact_of(fact("tier", "silver", "caller", "caller_supplied")),
      fact_of(fact("tier", "gold", "crm", "system_of_record")),
      fact_of(fact("other", 1, "crm", "system_of_record")),
      fact_of(fact("free", 2, "crm", "system_of_record")),
  };
  // "other" pads the requirement list; every padding copy is satisfied by the crm fact at "other".
  const std::string other = R"({"fact_path": "other", "allowed_source_classes": ["system_of_record"]})";
  const std::string by_crm = R"({"fact_path": "tier", "allowed_source_classes": ["system_of_record"]})";
  const std::string by_caller = R"({"fact_path": "tier", "allowed_source_classes": ["caller_supplied"]})";
  // With crm first, the tier condition reads gold and the policy is satisfied. With the caller
  // requirement first, it reads silver and the conditions fail, even though both requirements
  // pass. The padding runs the same check with the index in use.
  for (std::size_t padding : {std::size_t{0}, kScannedRequirements}) {
    for (bool crm_first : {true, false}) {
      SCOPED_TRACE(std::to_string(padding) + (crm_first ? " crm first" : " caller first"));
      std::string requirements;
      for (std::size_t i = 0; i < padding; ++i) requirements += other + ",";
      requirements += crm_first ? by_crm + "," + by_caller : by_caller + "," + by_crm;
      const AuthorityPolicy held = policy_of(policy(
          "p", "Permission",
          R"({"when": {"tier": "gold", "other": 1, "free": 2}, "requires_fact": [)" + requirements + "]}"));
      ASSERT_EQ(held.requires_fact.size(), padding + 2);
      const PolicyEvaluation e = evaluate_policy(held, facts, defaults(), now());
      EXPECT_EQ(e.outcome, crm_first ? Outcome::Satisfied : Outcome::ConditionsFailed);
    }
  }
}

// With no facts, `when` {"x": 1} is unknown, so the outcome comes from the modality's default. A
// not_applicable default makes the policy inapplicable but still keeps its unknown record.
TEST(AuthorityApplicability, DefaultsPerModality) {
  const std::vector<FactEnvelope> none;
  struct Case {
    std::string modality, permission_default;
    FinalDecision decision;
    bool applicable;
  } cases[] = {
      {"Permission", "deny", FinalDecision::Deny, true},
      {"Permission", "not_applicable", FinalDecision::NotApplicable, false},
      {"Prohibition", "deny", FinalDecision::Escalate, true},
      {"Obligation", "deny", FinalDecision::Reject, true},
      {"Override", "deny", FinalDecision::Allow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modality + "/" + c.permission_default);
    const AuthorityPolicy held = policy_of(policy("p", c.modality, R"({"when": {"x": 1}})"));
    PolicyEvaluation e = evaluate_policy(held, none, defaults(c.permission_default), now());
    EXPECT_EQ(e.configured_default, c.decision);
    EXPECT_EQ(effective_decision(e), c.decision);
    EXPECT_EQ(e.applicable(), c.applicable);
    EXPECT_TRUE(e.unknown.has_value());  // kept even when not applicable
  }
  // With false, Prohibition maps to Deny and Obligation and Override map to Allow. With true,
  // Prohibition gives NotApplicable.
  EXPECT_EQ(decision_for_modality(PolicyModality::Prohibition, false), FinalDecision::Deny);
  EXPECT_EQ(decision_for_modality(PolicyModality::Obligation, false), FinalDecision::Allow);
  EXPECT_EQ(decision_for_modality(PolicyModality::Override, false), FinalDecision::Allow);
  EXPECT_EQ(decision_for_modality(PolicyModality::Prohibition, true),
            FinalDecision::NotApplicable);
}

// ---- Conflict resolution ------------------------------------------------------------------

// A satisfied evaluation of `p`, or one under unknown handling with `unknown_default`.
PolicyEvaluation evaluation(const json::Value& p,
                            std::optional<FinalDecision> unknown_default = std::nullopt) {
  // Evaluations point at their policy; these stay put for the whole test run.
  static std::deque<AuthorityPolicy> held;
  // Without unknown_default the evaluation keeps its default-constructed outcome, which the tests
  // treat as satisfied.
  PolicyEvaluation e;
  // A deque's emplace_back leaves references to earlier elements valid, unlike a vector's, so
  // every stored policy pointer stays usable across cases.
  e.policy = &held.emplace_back(policy_of(p));
  if (unknown_default) {
    e.outcome = Outcome::Unknown;
    e.unknown_handling_applied = true;
    e.configured_default = unknown_default;
  }
  return e;
}

// Profile id "default" with no scoring rules and hash "h"; only the dimensions vary.
SpecificityProfile profile(std::vector<std::string> dimensions) {
  return {"default", std::move(dimensions), nullptr, "h"};
}

std::string steps_text(const std::vector<ConflictResolutionStep>& steps) {
  std::string out;
  // Each step is written as "step(ids)=result " with a trailing space, which the expected strings
  // include.
  for (const auto& s : steps) out += s.step + "(" + s.policy_id + ")=" + s.result + " ";
  return out;
}

// From the expected steps, the modality ranks are Permission 2, Obligation 3, Prohibition 4 and
// Override 5, and the rank comes from the modality even under unknown handling. The highest
// priority is kept next. Only then is specificity compared by dominance; undominated ties
// escalate.
TEST(AuthorityConflict, Stages) {
  const std::vector<std::string> actor_resource = {"actor", "resource"};
  struct Case {
    std::string_view what;
    std::vector<PolicyEvaluation> applicable;
    std::vector<std::string> dimensions;
    FinalDecision decision;
    std::string steps;
  };
  // Shortens policy() for the table below.
  auto P = [](std::string_view id, std::string_view modality, std::string_view extra = "{}") {
    return policy(id, modality, extra);
  };
  Case cases[] = {
      {"single",
       {evaluation(P("a", "Prohibition"))},
       actor_resource,
       FinalDecision::Deny,
       "single_applicable(a)=Deny "},
      {"single under unknown handling",
       {evaluation(P("a", "Permission"), FinalDecision::Reject)},
       actor_resource,
       FinalDecision::Reject,
       "single_applicable(a)=Reject "},
      {"prohibition over permission",
       {evaluation(P("perm", "Permission")), evaluation(P("pro", "Prohibition"))},
       actor_resource,
       FinalDecision::Deny,
       "modality_precedence(pro)=modality_rank=4 modality_resolved(pro)=Deny "},
      {"override over prohibition",
       {evaluation(P("pro", "Prohibition")), evaluation(P("ovr", "Override"))},
       actor_resource,
       FinalDecision::Allow,
       "modality_precedence(ovr)=modality_rank=5 modality_resolved(ovr)=Allow "},
      {"rank from the modality under unknown handling",
       {evaluation(P("perm", "Permission"), FinalDecision::Deny), evaluation(P("obl", "Obligation"))},
       actor_resource,
       FinalDecision::Allow,
       "modality_precedence(obl)=modality_rank=3 modality_resolved(obl)=Allow "},
      {"highest priority",
       {evaluation(P("a", "Permission", R"({"priority": 10})")),
        evaluation(P("b", "Permission", R"({"priority": -3})"))},
       actor_resource,
       FinalDecision::Allow,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a)=priority=10 "
       "highest_priority(a)=Allow "},
      {"equal negative priorities, incomparable",
       {evaluation(P("a", "Permission", R"({"priority": -3})")),
        evaluation(P("b", "Permission", R"({"priority": -3})"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a,b)=priority=-3 "
       "specificity_incomparable(a,b)=incomparable "},
      {"more specific wins",
       {evaluation(P("b", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("a", "Permission",
                     R"({"applies_to": {"actor.id": "alice", "resource.type": "document"}})"))},
       actor_resource,
       FinalDecision::Allow,
       "modality_precedence(b,a)=modality_rank=2 priority_filter(b,a)=priority=0 "
       "specificity_resolved(a)=Allow "},
      {"different dimensions are incomparable",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("b", "Permission", R"({"applies_to": {"resource.type": "document"}})"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a,b)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
      {"conditions count on the condition dimension",
       {evaluation(P("plain", "Permission")),
        evaluation(P("cond", "Permission", R"({"when": {"x": 1, "y": 2}})"))},
       {"condition", "actor"},
       FinalDecision::Allow,
       "modality_precedence(plain,cond)=modality_rank=2 priority_filter(plain,cond)=priority=0 "
       "specificity_resolved(cond)=Allow "},
      {"conditions do not count without the dimension",
       {evaluation(P("plain", "Permission")),
        evaluation(P("cond", "Permission", R"({"when": {"x": 1, "y": 2}})"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(plain,cond)=modality_rank=2 priority_filter(plain,cond)=priority=0 "
       "specificity_incomparable(plain,cond)=incomparable "},
      {"no dimensions: always incomparable",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("b", "Permission"))},
       {},
       FinalDecision::Escalate,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a,b)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
      {"chain keeps only the top",
       {evaluation(P("c", "Prohibition")),
        evaluation(P("b", "Prohibition", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("a", "Prohibition",
                     R"({"applies_to": {"actor.id": "alice", "actor.role": "clerk"}})"))},
       actor_resource,
       FinalDecision::Deny,
       "modality_precedence(c,b,a)=modality_rank=4 priority_filter(c,b,a)=priority=0 "
       "specificity_resolved(a)=Deny "},
      {"two undominated of three",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("c", "Permission")),
        evaluation(P("b", "Permission", R"({"applies_to": {"resource.id": "doc-1"}})"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(a,c,b)=modality_rank=2 priority_filter(a,c,b)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
      {"a key counts only on whole segments",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actors": 1}})")),
        evaluation(P("b", "Permission", R"({"applies_to": {"actor": 1}})"))},
       {"actor"},
       FinalDecision::Allow,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a,b)=priority=0 "
       "specificity_resolved(b)=Allow "},
      {"equal scores stand together",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("c", "Permission")),
        evaluation(P("b", "Permission", R"({"applies_to": {"actor.role": "clerk"}})")),
        evaluation(P("d", "Permission"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(a,c,b,d)=modality_rank=2 priority_filter(a,c,b,d)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
      {"a repeated dimension is compared once",
       {evaluation(P("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})")),
        evaluation(P("b", "Permission", R"({"applies_to": {"resource.id": "doc-1"}})"))},
       {"actor", "resource", "actor"},
       FinalDecision::Escalate,
       "modality_precedence(a,b)=modality_rank=2 priority_filter(a,b)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
      {"both allow still escalate",
       {evaluation(P("a", "Obligation")), evaluation(P("b", "Obligation"))},
       actor_resource,
       FinalDecision::Escalate,
       "modality_precedence(a,b)=modality_rank=3 priority_filter(a,b)=priority=0 "
       "specificity_incomparable(a,b)=incomparable "},
  };
  // Collects pointers into the case's own evaluations and resolves with strict mode off, so
  // incomparable sets give Escalate and not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const PolicyEvaluation*> applicable;
    for (const PolicyEvaluation& e : c.applicable) applicable.push_back(&e);
    auto out = resolve_conflict(applicable, profile(c.dimensions), false);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->decision, c.decision);
    EXPECT_EQ(steps_text(out->steps), c.steps);
  }
}

// a scores (1,0) and b scores (0,1) on actor and resource. c's only key is "action", so it scores
// (0,0) and is dominated by both. The error therefore names a and b, the undominated pair.
TEST(AuthorityConflict, StrictModeRefusesIncomparableSpecificity) {
  PolicyEvaluation a = evaluation(policy("a", "Permission", R"({"applies_to": {"actor.id": "x"}})"));
  PolicyEvaluation b = evaluation(policy("b", "Permission", R"({"applies_to": {"resource.id": "y"}})"));
  PolicyEvaluation c = evaluation(policy("c", "Permission", R"({"applies_to": {"action": "z"}})"));
  auto out = resolve_conflict({&a, &b, &c}, profile({"actor", "resource"}), true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "[SpecificityConflict] Incomparable specificity between 'a' and 'b'");
  EXPECT_FALSE(out.error().hint || out.error().retryable);
  // A single applicable policy passes strict mode even with no dimensions, since nothing is
  // compared.
  EXPECT_TRUE(resolve_conflict({&a}, profile({}), true).has_value());
}

TEST(AuthorityConflict, SpecificityScores) {
  // Worked scores: "actor" counts actor.id and actor.role, giving 2. "condition" counts the two
  // `when` keys, giving 2. "resource" counts the key "resource", giving 1. The repeated
  // "condition" scores 0. "action.x" scores 0, because "action" is not under "action.x".
  AuthorityPolicy p = policy_of(policy(
      "p", "Permission",
      R"({"applies_to": {"actor.id": 1, "actor.role": 2, "resource": 3, "action": 4},
          "when": {"a": 1, "b": 2}})"));
  const std::vector<std::string> dimensions = {"actor", "condition", "resource", "condition",
                                               "action.x"};
  // The dense scores keep one entry per listed dimension, repeats included, in profile order.
  SpecificityScores s = score_specificity(p, dimensions);
  EXPECT_EQ(s, (SpecificityScores{{"actor", 2}, {"condition", 2}, {"resource", 1},
                                  {"condition", 0}, {"action.x", 0}}));
  EXPECT_EQ(dimension_score(s, "condition"), 2u);
  EXPECT_EQ(dimension_score(s, "missing"), 0u);
  // Kept sparse, by the number of each distinct dimension: "action.x" (3) scores nothing.
  EXPECT_EQ(Specificity(dimensions).scores(p), (SparseScores{{0, 2}, {1, 2}, {2, 1}}));
  // An empty `when` is present and adds nothing; an absent one adds nothing either.
  p.when = ConditionPredicates{};
  // An empty `when` counts as present but contributes zero conditions.
  EXPECT_EQ(dimension_score(score_specificity(p, {"condition"}), "condition"), 0u);
  EXPECT_EQ(Specificity({"condition"}).scores(p), SparseScores{});
}

// Random policies under random profiles (repeated, nested and empty dimension names): the
// sparse scores are the rule's scores on each distinct dimension, dominance between them is
// dominance between the full lists, and the lists found dominated are those some other
// dominates.
TEST(AuthorityConflict, SparseScoresAgreeWithTheRule) {
  // A fixed seed keeps the 200 rounds the same on every run.
  std::mt19937 rng(61);
  // The names include an empty name, nested paths, a leading dot and "actors", to exercise
  // whole-segment and repeated-dimension scoring.
  const std::vector<std::string> names = {"actor", "actor.id", "resource", "condition", "",
                                          "a", "a.b", ".x", "condition.k", "actors"};
  auto pick = [&] { return names[rng() % names.size()]; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> dimensions;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) dimensions.push_back(pick());
    std::vector<AuthorityPolicy> policies;
    for (int k = 0; k < 4; ++k) {
      AuthorityPolicy p;
      for (int n = static_cast<int>(rng() % 4); n > 0; --n)
        p.applies_to.predicates[pick() + (rng() % 2 ? ".z" : "")] = 1;
      if (rng() % 2) {
        p.when = ConditionPredicates{};
        for (int n = static_cast<int>(rng() % 3); n > 0; --n) p.when->conditions[pick()] = 1;
      }
      policies.push_back(std::move(p));
    }
    const Specificity specificity(dimensions);
    std::vector<SparseScores> distinct;
    // Only distinct score lists are compared; dominated_among is checked against pairwise
    // dominates on each of them.
    for (const AuthorityPolicy& a : policies)
      if (std::find(distinct.begin(), distinct.end(), specificity.scores(a)) == distinct.end())
        distinct.push_back(specificity.scores(a));
    std::vector<const SparseScores*> lists;
    for (const SparseScores& l : distinct) lists.push_back(&l);
    const std::vector<bool> dominated = dominated_among(lists);
    for (std::size_t b = 0; b < distinct.size(); ++b) {
      bool by_pairs = false;
      for (const SparseScores& a : distinct) by_pairs = by_pairs || dominates(a, distinct[b]);
      EXPECT_EQ(dominated[b], by_pairs);
    }
    for (const AuthorityPolicy& a : policies) {
      // distinct_scores gives one dense entry per distinct dimension; the sparse pairs, expanded
      // with zeros, must equal it.
      const std::vector<std::uint64_t> dense = distinct_scores(a, dimensions);
      std::vector<std::uint64_t> from_sparse(dense.size(), 0);
      for (const auto& [d, n] : specificity.scores(a)) from_sparse.at(d) = n;
      EXPECT_EQ(from_sparse, dense);
      for (const AuthorityPolicy& b : policies)
        EXPECT_EQ(dominates(specificity.scores(a), specificity.scores(b)),
                  dominates_dense(dense, distinct_scores(b, dimensions)));
    }
  }
}

// A profile's scores are worked out when its environment is built; a decision reads them.
TEST(AuthorityConflict, AnEnvironmentKeepsEachPolicysScores) {
  json::Value c = config_with(
      {policy("plain", "Permission"),
       policy("specific", "Permission", R"({"applies_to": {"actor.id": "alice"}})")});
  // The repeated "actor" is scored once, and "specific" still outscores "plain" on it.
  at(at(c, "specificity_profile"), "dimensions") = parsed(R"(["actor", "actor", "resource"])");
  auto env = environment_of(c);
  ASSERT_TRUE(env.has_value());
  auto r = env->resolve(request_of(base_request()), {}, fixed_clock());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->decision.reason_code, "allowed_by_specific");
}

// ---- Decision and trace -------------------------------------------------------------------

struct Decided {
  // The resolution, with its trace and decision parsed back to values for member lookups.
  Resolution r;
  json::Value trace, decision;
};

std::expected<Decided, AuthorityError> decide(const AuthorityEnvironment& env,
                                              const json::Value& request,
                                              const json::Array& facts = {}) {
  // fixed_clock makes created_at and the other time readings repeatable across runs.
  auto r = env.resolve(request_of(request), facts_of(facts), fixed_clock());
  if (!r) return std::unexpected(r.error());
  // Every decision's trace text against the record's codec through the plain writer, which
  // neither writes the environment's members from kept text nor copies recurring members.
  EXPECT_EQ(*r->trace_json, json::to_text(r->trace));
  // Parsing the writers' output back checks that the text is valid JSON and lets the tests look up
  // members by name.
  Decided d{*r, parsed(r->trace.to_json()), parsed(r->decision.to_json())};
  return d;
}

// candidates are the policies whose applies_to matches; applicable are those left after
// evaluation. unknown_records and steps are the counts expected in the trace.
TEST(AuthorityDecision, Outcomes) {
  struct Case {
    std::string_view what;
    json::Array policies;
    std::string decision, reason_code;
    std::vector<std::string> candidates, applicable;
    std::size_t unknown_records, steps;
  } cases[] = {
      {"no policy matches",
       {policy("w", "Permission", R"({"applies_to": {"action": "write"}})")},
       "not_applicable", "no_applicable_policy", {}, {}, 0, 0},
      {"every candidate's conditions fail",
       {policy("a", "Permission", R"({"when": {"customer": "x"}})"),
        policy("b", "Override", R"({"when": {"missing": "x"}, "priority": 1})")},
       "not_applicable", "no_applicable_policy_after_evaluation", {"a", "b"}, {}, 1, 0},
      {"unknown default not_applicable",
       {policy("a", "Override", R"({"when": {"missing": 1}})")},
       "not_applicable", "no_applicable_policy_after_evaluation", {"a"}, {}, 1, 0},
      {"single permission",
       {policy("only", "Permission")}, "allow", "allowed_by_only", {"only"}, {"only"}, 0, 1},
      {"incomparable permissions",
       {policy("a", "Permission"), policy("w", "Permission", R"({"applies_to": {"action": "write"}})"),
        policy("b", "Permission")},
       "escalate", "escalated_by_a,b", {"a", "b"}, {"a", "b"}, 0, 3},
      {"unknown default reject",
       {policy("o", "Obligation", R"({"when": {"missing": 1}})")},
       "reject", "rejected_by_o", {"o"}, {"o"}, 1, 1},
      {"prohibition wins",
       {policy("p", "Permission"), policy("d", "Prohibition")},
       "deny", "denied_by_d", {"p", "d"}, {"p", "d"}, 0, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value config = config_with(c.policies);
    // Obligation now defaults to reject and Override to not_applicable. The context customer "y"
    // becomes a caller fact, so `when` {"customer": "x"} fails and a `when` on "missing" is
    // unknown.
    at(at(at(config, "unknown_handling"), "obligation"), "default") = "reject";
    at(at(at(config, "unknown_handling"), "override_"), "default") = "not_applicable";
    at(config, "fact_sources") = json::Array{};
    json::Value request = base_request();
    at(request, "context") = parsed(R"({"customer": "y"})");
    auto env = environment_of(config);
    ASSERT_TRUE(env.has_value());
    auto d = decide(*env, request);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(at(d->decision, "final_decision"), json::Value(c.decision));
    EXPECT_EQ(at(d->trace, "final_decision"), json::Value(c.decision));
    EXPECT_EQ(at(d->decision, "reason_code"), json::Value(c.reason_code));
    std::vector<std::string> candidates = d->r.trace.candidate_policies;
    EXPECT_EQ(candidates, c.candidates);
    EXPECT_EQ(d->r.trace.applicable_policies, c.applicable);
    EXPECT_EQ(d->r.trace.unknown_decisions.size(), c.unknown_records);
    EXPECT_EQ(d->r.trace.conflict_resolution_steps.size(), c.steps);
    // ir_hash is the xxh64 hex of the candidate ids written as a JSON array, so it depends only on
    // which policies matched and in what order.
    EXPECT_EQ(d->r.trace.ir_hash, support::xxh64_hex(text_of(json::to_value(c.candidates))));
  }
}

TEST(AuthorityDecision, TraceAndDecisionJson) {
  json::Value config = base_config();  // source crm, transform tier: customer.tier -> tier
  json::Value second = parsed(kPack);
  at(second, "id") = "pack-b";
  at(second, "hash") = "pack-b-hash";
  // needs-tier outranks allow-read by priority 5. "unknown" has an unknown condition and a
  // not_applicable default, so it is a candidate but never applicable.
  at(second, "policies") = json::Array{
      // A derived fact is judged by its lineage's trust, not by the class derived.
      policy("needs-tier", "Permission", R"({"requires_fact": [{"fact_path": "tier",
          "allowed_source_classes": ["system_of_record"]}], "priority": 5})"),
      policy("unknown", "Prohibition", R"({"when": {"nowhere": 1}})")};
  at(config, "authority_packs").as_array()->push_back(second);
  at(at(at(config, "unknown_handling"), "prohibition"), "default") = "not_applicable";
  auto env = environment_of(config);
  ASSERT_TRUE(env.has_value());

  json::Value request = base_request();
  at(request, "context") = parsed(R"({"channel": "web"})");
  at(at(request, "resource"), "owner") = "bob";
  json::Value tier = fact("customer.tier", "gold", "crm", "system_of_record");
  at(tier, "evidence_ref") = "ev-1";
  // The tier fact carries evidence, which the trust decision echoes. "other" comes from the
  // unregistered source "nobody", so it is untrusted with no required sources.
  auto d = decide(*env, request, {tier, fact("other", 1, "nobody", "attested")});
  ASSERT_TRUE(d.has_value()) << d.error().message();

  const std::string id = d->r.decision.decision_id;
  // 36 characters with '4' at index 14 is the layout of a version-4 UUID. The same id is used as
  // the decision's trace_ref.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(d->decision, parsed(R"({"decision_id": ")" + id + R"(", "request_id": "r1",
      "final_decision": "allow", "reason_code": "allowed_by_needs-tier", "trace_ref": ")" + id +
                                 R"("})"));
  EXPECT_EQ(d->r.decision.to_json(),
            R"({"decision_id":")" + id + R"(","request_id":"r1","final_decision":"allow",)" +
                R"("reason_code":"allowed_by_needs-tier","trace_ref":")" + id + R"("})");

  const std::string unknown_handling =
      R"({"permission":{"default":"deny"},"prohibition":{"default":"not_applicable"},)"
      R"("obligation":{"default":"deny"},"override_":{"default":"deny"}})";
  // Every member is written in a fixed order with compact text. The unknown-handling hash covers
  // the config written in permission, prohibition, obligation, override_ order. The request hash
  // covers "request_id:actor:operation:resource JSON".
  const std::string expected =
      R"({"decision_id":")" + id + R"(","request_id":"r1",)" +
      R"("ir_hash":")" + support::xxh64_hex(R"(["allow-read","needs-tier","unknown"])") + R"(",)" +
      R"("pack_hashes":["pack-a-hash","pack-b-hash"],"resolver_version":"0.1.0",)" +
      R"("resolver_semantics_version":"1.0.0","resolver_semantics_hash":")" +
      support::xxh64_hex("1.0.0") + R"(",)" +
      R"("specificity_profile_id":"default","specificity_profile_hash":"profile-hash",)"
      R"("specificity_profile_source":"environment","specificity_profile_conflicts":[],)"
      R"("unknown_handling_config_hash":")" + support::xxh64_hex(unknown_handling) + R"(",)" +
      R"("compatibility_lowering_version":"1.0","action_request_hash":")" +
      support::xxh64_hex(R"(r1:alice:read:{"id":"doc-1","type":"document","owner":"bob"})") +
      R"(",)" +
      R"("fact_envelopes":[{"path":"channel","source_class":"caller_supplied","source_id":"caller","trusted":false},)"
      R"({"path":"customer.tier","source_class":"system_of_record","source_id":"crm","trusted":true},)"
      R"({"path":"tier","source_class":"derived","source_id":"tier@1","trusted":true}],)"
      R"("fact_trust_decisions":[{"fact_path":"customer.tier","required_sources":["system_of_record"],)"
      R"("observed_source":"system_of_record","trusted":true,"reason":"trusted","evidence_ref":"ev-1"},)"
      R"({"fact_path":"other","required_sources":[],"observed_source":"attested","trusted":false,)"
      R"("reason":"unregistered_source"}],)"
      R"("derived_fact_lineage":[{"transform_id":"tier","transform_version":"1","transform_hash":"tier-hash",)"
      R"("input_fact_paths":["customer.tier"],"input_source_classes":["system_of_record"],)"
      R"("effective_trust":"system_of_record","trust_upgrade_applied":false}],)"
      R"("candidate_policies":["allow-read","needs-tier","unknown"],)"
      R"("applicable_policies":["allow-read","needs-tier"],"incomparable_policies":[],)"
      R"("unknown_decisions":[{"policy_id":"unknown","unknown_handling_applied":true,)"
      R"("unknown_modality":"Prohibition","unknown_default_result":"not_applicable",)"
      R"("unknown_reason":"unknown","affected_fact_paths":[],"fact_source_ids":[],)"
      R"("availability_classification":"availability_failure"}],)"
      R"("compatibility_lowering_decisions":[],)"
      R"("conflict_resolution_steps":[{"step":"modality_precedence","policy_id":"allow-read,needs-tier",)"
      R"("result":"modality_rank=2"},{"step":"priority_filter","policy_id":"needs-tier","result":"priority=5"},)"
      R"({"step":"highest_priority","policy_id":"needs-tier","result":"Allow"}],)"
      R"("final_decision":"allow","claim_level":"AuditBacked","validation_suite_ref":null,)"
      R"("created_at":"2025-06-01T12:00:00+00:00"})";
  EXPECT_EQ(d->r.trace.to_json(), expected);
  // The text handed out is the one the sink keeps.
  EXPECT_EQ(*d->r.trace_json, expected);
  // The sink holds exactly one trace, and it is the same text the resolution returned.
  EXPECT_EQ(env->evidence_sink().traces<std::string>(), std::vector<std::string>{expected});
}

// What the resolver never fills in, and strings that need escapes, written alike by the
// trace's writer and the record's codec through the plain writer.
TEST(AuthorityDecision, TraceTextMatchesTheRecordCodecOnEveryMember) {
  // Holds a quote, a backslash, a newline, a control byte, a slash, UTF-8 é and U+2028, so every
  // escape rule of both writers is exercised.
  const std::string odd = "q\"b\\c\n\x01/\xc3\xa9\xe2\x80\xa8 long enough to pass eight";
  AuthorityTrace t;
  t.decision_id = odd;
  t.request_id = "";
  t.pack_hashes = {"a", odd, ""};
  t.specificity_profile_source = odd;
  t.specificity_profile_conflicts = {odd};
  // Neighbours that share, then differ in, each member between path and evidence.
  t.fact_envelopes = {{odd, SourceClass::Derived, "x", true},  {"a", SourceClass::Derived, "x", true},
                      {"b", SourceClass::Derived, "y", true},  {"c", SourceClass::Derived, "y", false},
                      {"d", SourceClass::Attested, "y", false}, {"p", SourceClass::UnknownSource, odd, false}};
  t.fact_trust_decisions = {
      {odd, {SourceClass::Attested}, SourceClass::ManualApproval, true, "trusted", odd},
      {"a", {SourceClass::Attested}, SourceClass::ManualApproval, true, "trusted", std::nullopt},
      {"b", {SourceClass::Derived}, SourceClass::ManualApproval, true, "trusted", "e"},
      {"c", {SourceClass::Derived}, SourceClass::Attested, true, "trusted", "e"},
      {"d", {SourceClass::Derived}, SourceClass::Attested, false, "trusted", "e"},
      {"e", {SourceClass::Derived}, SourceClass::Attested, false, odd, "e"},
      {"p", {}, SourceClass::RuntimeObserved, false, "unregistered_source", std::nullopt},
      {"q", {SourceClass::Derived}, SourceClass::Attested, false, odd, "e"}};
  t.derived_fact_lineage = {{odd, "1", "h", {odd, "b"}, {SourceClass::Attested, SourceClass::Derived},
                             SourceClass::Attested, true}};
  t.candidate_policies = {odd, "b"};
  t.applicable_policies = {odd};
  t.incomparable_policies = {"x", odd};
  UnknownDecision u;
  u.policy_id = odd;
  u.unknown_modality = PolicyModality::Override;
  u.unknown_default_result = FinalDecision::Reject;
  u.affected_fact_paths = {odd};
  u.fact_source_ids = {"s"};
  u.operator_action_hint = odd;
  t.unknown_decisions = {u, UnknownDecision{}};
  t.compatibility_lowering_decisions = {{odd, odd, true, odd}, {"p", "e", false, std::nullopt}};
  t.conflict_resolution_steps = {{odd, "a,b", odd}};
  t.final_decision = FinalDecision::Allow;
  t.claim_level = ClaimLevel::FormallyProven;
  t.validation_suite_ref = odd;
  t.created_at = Timestamp{{1, 5}};
  // Checked both with the environment members written fresh and with them passed in as precomputed
  // text, and again with validation_suite_ref unset and on an empty trace.
  EXPECT_EQ(t.to_json(), json::to_text(t));
  EXPECT_EQ(t.to_json(environment_members_text(t)), json::to_text(t));
  t.validation_suite_ref.reset();
  EXPECT_EQ(t.to_json(), json::to_text(t));
  EXPECT_EQ(AuthorityTrace{}.to_json(), json::to_text(AuthorityTrace{}));
}

TEST(AuthorityDecision, HashesAndIdsAcrossDecisions) {
  auto env = environment_of(base_config());
  ASSERT_TRUE(env.has_value());
  json::Value request = base_request();
  at(at(request, "resource"), "owner") = "bob";
  auto first = decide(*env, request);
  // The second decision reads the system clock, so its created_at differs from the fixed clock's;
  // the hashes, which do not depend on time, must match.
  auto second = env->resolve(request_of(request), {});  // the system clock
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->r.trace.decision_id, second->trace.decision_id);
  EXPECT_EQ(second->trace.decision_id, second->decision.trace_ref);
  EXPECT_EQ(first->r.trace.ir_hash, second->trace.ir_hash);
  EXPECT_EQ(first->r.trace.resolver_semantics_hash, second->trace.resolver_semantics_hash);
  EXPECT_EQ(first->r.trace.unknown_handling_config_hash,
            second->trace.unknown_handling_config_hash);
  EXPECT_EQ(first->r.trace.action_request_hash, second->trace.action_request_hash);
  EXPECT_NE(first->r.trace.created_at, second->trace.created_at);
  // Both decisions, including the one without a fixed clock, stored their traces.
  EXPECT_EQ(env->evidence_sink().size(), 2u);

  // The resource text holds the keys it has: here only a type.
  json::Value typed = base_request();
  at(typed, "resource") = parsed(R"({"type": "document"})");
  EXPECT_EQ(action_request_text(request_of(typed)), R"(r1:alice:read:{"type":"document"})");
  // Attributes in byte order of their keys, whatever order they came in; null type is no type.
  for (std::string_view resource : {R"({"n": 1.5, "id": "", "type": null, "a": [true], "n": 2, "B": 0})",
                                    R"({"B": 0, "a": [true], "n": 2, "id": ""})"}) {
    SCOPED_TRACE(resource);
    auto attributed = AuthorityRequest::from_json(
        R"({"request_id": "r1", "actor": {"id": "alice"}, "operation": "read", "resource": )" +
        std::string(resource) + R"(, "requested_at": "2025-06-01T11:59:00Z"})");
    ASSERT_TRUE(attributed.has_value());
    // id is written first, then the other attributes in byte order: "B" (0x42) before "a" and "n".
    // Of the repeated "n", the later value 2 is kept.
    EXPECT_EQ(action_request_text(*attributed), R"(r1:alice:read:{"id":"","B":0,"a":[true],"n":2})");
  }
  // ir_hash is the xxh64 hex of the ids as JSON text, including empty lists, empty strings and
  // strings that need escapes.
  for (const std::vector<std::string>& ids : std::vector<std::vector<std::string>>{
           {}, {""}, {"a"}, {"a", "b c", "0123456789abcdef"}, {"plain", "q\"uote", "tab\t"}})
    EXPECT_EQ(ir_hash(ids), support::xxh64_hex(json::to_text(ids)));
}

TEST(AuthorityDecision, CreatedAtTakesItsOwnReading) {
  json::Value config = config_with({policy("a", "Permission"), policy("b", "Prohibition")});
  auto env = environment_of(config);
  ASSERT_TRUE(env.has_value());
  support::UtcTime t = now();
  int readings = 0;
  // Each reading returns the current t and then advances it by 250 ms, so the readings fall at +0,
  // +250, +500 and +750 ms.
  Clock ticking = [&] {
    ++readings;
    support::UtcTime r = t;
    t.nanos += 250'000'000;
    return r;
  };
  auto r = env->resolve(request_of(base_request()), {}, ticking);
  ASSERT_TRUE(r.has_value());
  // Evaluation time, one per candidate, the trace: four readings; the transform has no input.
  EXPECT_EQ(readings, 4);
  // The trace takes the fourth reading, +750 ms after t.
  EXPECT_EQ(r->trace.created_at.to_rfc3339(), "2025-06-01T12:00:00.750+00:00");
}

TEST(AuthorityDecision, ErrorsEndTheDecisionAndStoreNothing) {
  json::Value strict = config_with({policy("a", "Permission", R"({"applies_to": {"actor.id": "alice"}})"),
                                    policy("b", "Permission", R"({"applies_to": {"resource.id": "doc-1"}})")});
  at(strict, "strict_mode") = true;
  json::Value bad_key = base_config();
  // Version "1@2" turns the transform key into "tier@1@2", which is not of the form id@version.
  at(transform0(bad_key), "version") = "1@2";
  json::Value bad_request = base_request();
  at(at(bad_request, "actor"), "id") = "";
  struct Case {
    json::Value config, request;
    bool validate;
    std::string error;
  } cases[] = {
      {base_config(), base_request(), false,
       "[InvalidAuthorityEnvironment] Environment not validated. Call validate() first."},
      {base_config(), bad_request, true, "[InvalidRequest] actor.id is required"},
      {bad_key, base_request(), true,
       "[InvalidTransform] Transform 'tier@1@2' invalid: Transform key must be in format id@version"},
      {strict, base_request(), true,
       "[SpecificityConflict] Incomparable specificity between 'a' and 'b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // With validate false, resolve must refuse an environment that was never validated.
    auto env = environment_of(c.config, c.validate);
    ASSERT_TRUE(env.has_value());
    auto r = env->resolve(request_of(c.request), {}, fixed_clock());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    // On every error the sink stays empty, so a failed decision leaves no trace behind.
    EXPECT_EQ(env->evidence_sink().size(), 0u);
  }
}

TEST(AuthorityDecision, AFailedAppendCostsOnlyItsOwnDecision) {
  json::Value config = config_with({policy("allow", "Permission", R"({"applies_to": {"action": "read"}})"),
                                    policy("deny", "Prohibition", R"({"applies_to": {"action": "delete"}})")});
  auto env = environment_of(config);
  ASSERT_TRUE(env.has_value());
  json::Value del = base_request();
  at(del, "operation") = "delete";

  // An Allow whose own trace cannot be stored is refused, and says a retry may succeed.
  env->evidence_sink().fail_next_appends(1);
  auto allowed = decide(*env, base_request());
  ASSERT_FALSE(allowed.has_value());
  EXPECT_EQ(allowed.error().code, AuthorityErrorCode::TracePersistenceFailure);
  EXPECT_EQ(allowed.error().hint, "Check evidence sink availability and retry");
  EXPECT_TRUE(allowed.error().retryable);
  EXPECT_EQ(env->evidence_sink().size(), 0u);
  // ... and it does: the retry stores its trace.
  auto retried = decide(*env, base_request());
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->r.decision.final_decision, FinalDecision::Allow);
  EXPECT_EQ(env->evidence_sink().size(), 1u);

  // Any other decision is returned with its trace unstored; the next one is stored.
  env->evidence_sink().fail_next_appends(1);
  // A Deny survives a failed append: it is returned, and the sink count stays at 1 from the
  // retried Allow.
  auto denied = decide(*env, del);
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->r.decision.final_decision, FinalDecision::Deny);
  EXPECT_EQ(env->evidence_sink().size(), 1u);
  ASSERT_TRUE(decide(*env, del).has_value());
  ASSERT_TRUE(decide(*env, base_request()).has_value());
  // Both later decisions are stored: the earlier one plus two more gives 3.
  EXPECT_EQ(env->evidence_sink().size(), 3u);
}

}  // namespace
}  // namespace tev::authority
