// The one-pass reader of usual pack text against the record reader it stands in for: what it
// reads must be the same pack, and what it leaves must still read (or fail) on the record road.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "authority/config.h"
#include "authority/pack.h"
#include "authority/plain_pack.h"
#include "json/typed.h"

namespace tev::authority {
namespace {

// Every member of every record, nulls and empty lists included.
constexpr std::string_view kFullPack = R"( {
  "id": "base", "version": "3", "semantics_version": "1.0.0",
  "required_specificity_profile": "default", "hash": "h-1",
  "signature": "sig", "owner": null, "created_at": "2025-01-01", "approved_by": "ops",
  "evidence_ref": "ev",
  "policies": [
    {"policy_id": "p1", "modality": "Prohibition", "priority": 2147483647,
     "applies_to": {"action": "read", "resource.type": "document", "actor.mfa": true,
                    "resource.owner": null},
     "when": {"customer.tier": "gold", "customer.flag": {"__neq": false}, "customer.x": {}},
     "requires_fact": [
       {"fact_path": "customer.tier", "allowed_source_classes": ["system_of_record", "attested"],
        "allowed_source_ids": ["crm", ""], "max_age": [4000000000, 999999999],
        "evidence_ref_required": true, "signature_required": false,
        "minimum_confidence": null, "required_transform": "t@1",
        "derived_from_source": ["derived"]},
       {"fact_path": "customer.flag", "allowed_source_classes": [], "max_age": null,
        "derived_from_source": null, "required_transform": null}],
     "semantics_version": "1.0.0", "override_spec": null,
     "obligation_spec": {"action": "notify", "deadline": "P1D"},
     "description": "d", "evidence_ref": null},
    {"policy_id": "p2", "modality": "Override", "priority": 0, "applies_to": {},
     "when": null, "semantics_version": "1.0.0", "override_spec": {"permits": "p1"},
     "obligation_spec": {"action": "log"}},
    {"semantics_version":"1.0.0","applies_to":{},"priority":7,"modality":"Obligation",
     "requires_fact":[],"policy_id":"p3"}
  ]
} )";

AuthorityPack record_read(std::string_view text) {
  auto pack = json::from_text<AuthorityPack>(text);
  EXPECT_TRUE(pack.has_value()) << pack.error().message();
  return pack ? std::move(*pack) : AuthorityPack{};
}

TEST(PlainPack, ReadsTheUsualFormAsTheRecordReaderDoes) {
  const std::string compact = [] {
    std::string s;
    for (char c : kFullPack)
      if (c != ' ' && c != '\n') s += c;
    return s;
  }();
  for (std::string_view text : {kFullPack, std::string_view(compact)}) {
    std::size_t consumed = 0;
    auto plain = read_plain_pack(text, consumed);
    ASSERT_TRUE(plain.has_value()) << text;
    EXPECT_EQ(text.substr(consumed).find_first_not_of(' '), std::string_view::npos);
    EXPECT_EQ(*plain, record_read(text));
  }
  std::size_t consumed = 0;
  auto plain = read_plain_pack(kFullPack, consumed);
  ASSERT_TRUE(plain.has_value());
  const AuthorityPolicy& p1 = plain->policies.at(0);
  EXPECT_EQ(p1.priority, 2147483647);
  EXPECT_EQ(p1.requires_fact.at(0).max_age, (Duration{4000000000, 999999999}));
  EXPECT_EQ(p1.when->conditions.at("customer.flag"), json::parse(R"({"__neq":false})").value());
  EXPECT_FALSE(plain->owner.has_value());
}

// Each text differs from the full pack in one place; the one-pass reader leaves it to the
// record reader, which reads it (or refuses it) on its own.
TEST(PlainPack, LeavesEveryOtherFormToTheRecordReader) {
  struct Case {
    std::string_view from, to;
    bool record_reads;
  };
  const Case cases[] = {
      {R"("resource.owner": null)", R"("resource.owner": 7)", true},
      {R"("resource.owner": null)", R"("resource.owner": [1])", true},
      {R"("resource.owner": null)", R"("resource.owner": {"a": {"b": 1}})", true},
      // A repeated predicate key is refused, as every other repeated key of a pack is.
      {R"("resource.owner": null)", R"("action": "write")", false},
      {R"("resource.owner": null)", R"("resource.owner": "caf\u00e9")", true},
      {R"("resource.owner": null)", "\"resource.owner\": \"caf\xc3\xa9\"", true},
      {R"("minimum_confidence": null)", R"("minimum_confidence": 0.5)", true},
      {R"("priority": 2147483647)", R"("priority": -1)", true},
      {R"("priority": 2147483647)", R"("priority": 2147483648)", false},
      {R"("priority": 2147483647)", R"("priority": 1.0)", false},
      {R"("modality": "Prohibition")", R"("modality": {"Prohibition": null})", true},
      {R"("modality": "Prohibition")", R"("modality": "Forbidden")", false},
      {R"([4000000000, 999999999])", R"([4000000000, 1000000000])", false},
      {R"([4000000000, 999999999])", R"([-1, 0])", true},
      {R"([4000000000, 999999999])", R"([1, 2, 3])", false},
      {R"("allowed_source_ids": ["crm", ""])", R"("allowed_source_ids": null)", false},
      {R"("when": null)", R"("when": [])", false},
      {R"("override_spec": {"permits": "p1"})", R"("override_spec": {"permits": "p1", "x": 1})",
       false},
      {R"("obligation_spec": {"action": "log"})", R"("obligation_spec": {})", false},
      {R"("hash": "h-1",)", "", false},  // a required member missing
      {R"("owner": null)", R"("owner": null, "x-note": 1)", false},
      {R"("id": "base")", R"("id": "base", "id": "again")", false},
      {R"("policy_id":"p3")", R"("policy_id":"p3",)", false},
  };
  for (const Case& c : cases) {
    std::string text(kFullPack);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    std::size_t consumed = 0;
    EXPECT_FALSE(read_plain_pack(text, consumed).has_value()) << c.to;
    EXPECT_EQ(json::from_text<AuthorityPack>(text).has_value(), c.record_reads) << c.to;
  }
}

// In a configuration, a pack the one pass leaves is still read by the record reader, or kept
// as a value for the environment build to judge.
TEST(PlainPack, ConfigurationReadsEveryPackElement) {
  const std::string text = std::string(R"({"resolver_semantics_version": "1.0.0",
      "specificity_profile": {"id": "default", "dimensions": [], "scoring_rules": null,
                              "hash": "x"},
      "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "deny"},
                           "obligation": {"default": "deny"}, "override_": {"default": "deny"}},
      "fact_sources": [], "fact_transforms": [], "strict_mode": false,
      "compatibility_lowering_version": "1.0", "resolver_version": "0.1.0",
      "authority_packs": [)") + std::string(kFullPack) + R"(, {"id": "negative", "version": "1",
      "semantics_version": "1.0.0", "required_specificity_profile": "default", "hash": "h",
      "policies": [{"policy_id": "n", "modality": "Permission", "priority": -3,
                    "applies_to": {}, "semantics_version": "1.0.0"}]},
      {"id": 7}, 5]})";
  auto config = AuthorityEnvironmentConfig::from_json(text);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  const auto& packs = config->authority_packs;
  ASSERT_EQ(packs.size(), 4u);
  ASSERT_TRUE(packs[0].pack.has_value());
  EXPECT_EQ(*packs[0].pack, record_read(kFullPack));
  ASSERT_TRUE(packs[1].pack.has_value());
  EXPECT_EQ(packs[1].pack->policies.at(0).priority, -3);
  // Not a pack, so kept as given (a repeated key in it would fail the read instead).
  EXPECT_FALSE(packs[2].pack.has_value());
  EXPECT_EQ(packs[2].value, json::parse(R"({"id": 7})").value());
  EXPECT_FALSE(packs[3].pack.has_value());
}

}  // namespace
}  // namespace tev::authority
