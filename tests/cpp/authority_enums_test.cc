// Enumerations and errors of the authority engine: spellings, trust order, reading from text
// and from parsed values, and the error's display form.

#include <gtest/gtest.h>

#include <string>

#include "authority/enums.h"
#include "authority/error.h"
#include "authority_test_util.h"
#include "json/typed.h"

namespace tev::authority {
namespace {

using testing::parsed;

// name gives the variant spelling and the casts pin each position. For FinalDecision, name is
// CamelCase while json_name is snake_case.
TEST(AuthorityEnums, SpellingsFollowTheValueOrder) {
  EXPECT_EQ(name(SourceClass::CallerSupplied), "caller_supplied");
  EXPECT_EQ(name(SourceClass::ManualApproval), "manual_approval");
  EXPECT_EQ(name(SourceClass::UnknownSource), "unknown_source");
  EXPECT_EQ(static_cast<int>(SourceClass::UnknownSource), 6);
  EXPECT_EQ(name(PolicyModality::Override), "Override");
  EXPECT_EQ(static_cast<int>(PolicyModality::Override), 3);
  EXPECT_EQ(name(FinalDecision::NotApplicable), "NotApplicable");
  EXPECT_EQ(json_name(FinalDecision::NotApplicable), "not_applicable");
  EXPECT_EQ(name(ClaimLevel::FormallyProven), "FormallyProven");

  // Every decision maps to a past-tense word except NotApplicable, which keeps its json spelling.
  const std::pair<FinalDecision, std::string_view> words[] = {
      {FinalDecision::Allow, "allowed"},       {FinalDecision::Deny, "denied"},
      {FinalDecision::Escalate, "escalated"},  {FinalDecision::NotApplicable, "not_applicable"},
      {FinalDecision::Reject, "rejected"}};
  for (auto [d, w] : words) EXPECT_EQ(reason_word(d), w);

  // Serialization quotes the json spelling: ClaimLevel stays CamelCase, while FinalDecision and
  // SourceClass are lowercase.
  EXPECT_EQ(json::to_text(ClaimLevel::AuditBacked), "\"AuditBacked\"");
  EXPECT_EQ(json::to_text(FinalDecision::Escalate), "\"escalate\"");
  EXPECT_EQ(json::to_text(SourceClass::SystemOfRecord), "\"system_of_record\"");
}

// Rank 0 is the strongest. SystemOfRecord has value 2 (the third spelling in the error list below)
// but rank 0.
TEST(AuthorityEnums, TrustOrderIsNotTheValueOrder) {
  using S = SourceClass;
  const S strongest_first[] = {S::SystemOfRecord, S::Attested, S::ManualApproval,
                               S::RuntimeObserved, S::Derived, S::CallerSupplied,
                               S::UnknownSource};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(trust_rank(strongest_first[i]), i);

  // weaker returns the argument with the higher rank in either order; equal arguments return that
  // same value. For example, RuntimeObserved has rank 3 and ManualApproval rank 2, so
  // RuntimeObserved wins both ways.
  struct Case {
    S a, b, weaker;
  } cases[] = {
      {S::RuntimeObserved, S::ManualApproval, S::RuntimeObserved},
      {S::ManualApproval, S::RuntimeObserved, S::RuntimeObserved},
      {S::Derived, S::CallerSupplied, S::CallerSupplied},
      {S::CallerSupplied, S::UnknownSource, S::UnknownSource},
      {S::Attested, S::Attested, S::Attested},
  };
  for (const Case& c : cases) EXPECT_EQ(weaker(c.a, c.b), c.weaker);
  // SystemOfRecord has rank 0, so pairing it with any class returns the other one.
  for (S s : strongest_first) EXPECT_EQ(weaker(s, S::SystemOfRecord), s);
}

// Reading through the text route (configuration, requests, facts) and the value route (packs).
TEST(AuthorityEnums, ReadFromTextAndValue) {
  // A bare string or a one-key map with a null value reads as the variant. Both routes give the
  // same message, but only the text route adds a position. "Allow" is 7 characters, so its
  // position is column 7. The two-key map's 26 characters put its error at the closing brace.
  struct Case {
    std::string_view text;
    std::string text_result;   // "ok <spelling>" or the message
    std::string value_result;  // the same through a parsed value
  } cases[] = {
      {R"("allow")", "ok allow", "ok allow"},
      {R"({"deny":null})", "ok deny", "ok deny"},
      {R"("Allow")",
       "unknown variant `Allow`, expected one of `allow`, `deny`, `escalate`, `not_applicable`, "
       "`reject` at line 1 column 7",
       "unknown variant `Allow`, expected one of `allow`, `deny`, `escalate`, `not_applicable`, "
       "`reject`"},
      {R"({"deny":1})", "invalid type: integer `1`, expected unit at line 1 column 10",
       "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 2",
       "invalid value: map, expected map with a single key"},
      {R"({"deny":null,"allow":null})",
       "invalid value: map, expected map with a single key at line 1 column 26",
       "invalid value: map, expected map with a single key"},
      {R"({"Deny":null})",
       "unknown variant `Deny`, expected one of `allow`, `deny`, `escalate`, `not_applicable`, "
       "`reject` at line 1 column 13",
       "unknown variant `Deny`, expected one of `allow`, `deny`, `escalate`, `not_applicable`, "
       "`reject`"},
      {"5", "invalid type: integer `5`, expected string or map at line 1 column 1",
       "invalid type: integer `5`, expected string or map"},
      {"null", "invalid type: null, expected string or map at line 1 column 4",
       "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map at line 1 column 0",
       "invalid type: sequence, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map at line 1 column 4",
       "invalid type: boolean `true`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A success is shown through json_name, so "ok deny" means the value read back as Deny.
    auto show = [](const json::Result<FinalDecision>& r) {
      return r ? "ok " + std::string(json_name(*r)) : r.error().message();
    };
    EXPECT_EQ(show(json::from_text<FinalDecision>(c.text)), c.text_result);
    EXPECT_EQ(show(json::from_value<FinalDecision>(parsed(c.text))), c.value_result);
  }

  // PolicyModality takes only CamelCase. SourceClass takes only snake_case, and its error lists
  // the spellings in value order. The quoted "Derived" is 9 characters, giving column 9.
  EXPECT_FALSE(json::from_text<PolicyModality>(R"("permission")").has_value());
  EXPECT_EQ(json::from_text<PolicyModality>(R"("Permission")").value(), PolicyModality::Permission);
  auto derived = json::from_text<SourceClass>(R"("Derived")");
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error().message(),
            "unknown variant `Derived`, expected one of `caller_supplied`, `runtime_observed`, "
            "`system_of_record`, `attested`, `manual_approval`, `derived`, `unknown_source` at "
            "line 1 column 9");
}

// The environment shorthand sets its code, no hint, empty details and not retryable. The message
// is the code name in brackets followed by the text.
TEST(AuthorityError, DisplayFormAndShorthands) {
  AuthorityError e = AuthorityError::environment("Environment not validated. Call validate() first.");
  EXPECT_EQ(e.message(), "[InvalidAuthorityEnvironment] Environment not validated. Call validate() first.");
  EXPECT_EQ(e.code, AuthorityErrorCode::InvalidAuthorityEnvironment);
  EXPECT_FALSE(e.hint.has_value());
  EXPECT_EQ(e.details, json::Value(json::Object{}));
  EXPECT_FALSE(e.retryable);

  EXPECT_EQ(AuthorityError::invalid_request("request_id is required").message(),
            "[InvalidRequest] request_id is required");
  // invalid_transform wraps its two arguments as "Transform '<key>' invalid: <reason>".
  AuthorityError t = AuthorityError::invalid_transform("a@b@c", "Transform key must be in format id@version");
  EXPECT_EQ(t.code, AuthorityErrorCode::InvalidTransform);
  EXPECT_EQ(t.message(), "[InvalidTransform] Transform 'a@b@c' invalid: Transform key must be in format id@version");
  EXPECT_EQ(AuthorityError::make(AuthorityErrorCode::InvalidPolicyPack, "Pack id is required").message(),
            "[InvalidPolicyPack] Pack id is required");
}

// Spot-checks the numbering. A total of 23 names means values 0 through 22.
TEST(AuthorityError, CodeNumbering) {
  struct Case {
    int value;
    std::string_view name;
  } cases[] = {{0, "InvalidAuthorityEnvironment"},
               {4, "InvalidTransform"},
               {7, "TracePersistenceFailure"},
               {13, "PolicyParseError"},
               {16, "ConflictingSpecificityProfileError"},
               {17, "InvalidFactSourceError"},
               {18, "InvalidTransformError"},
               {21, "InvalidRequest"},
               {22, "ConflictResolutionError"}};
  for (const Case& c : cases) EXPECT_EQ(name(static_cast<AuthorityErrorCode>(c.value)), c.name);
  // The count pins the table size, so inserting a code shifts the numbers checked above.
  EXPECT_EQ(kAuthorityErrorCodeNames.size(), 23u);
}

}  // namespace
}  // namespace tev::authority
