// Reading the environment configuration: the nine required keys, the records inside, and the
// raw pack values that only the build interprets.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "authority/config.h"
#include "authority_test_util.h"

namespace tev::authority {
namespace {

using namespace testing;

// Reduces a read to "ok" or the full error message, so a case compares a single string; failure
// messages end with their position.
std::string read_result(const std::string& text) {
  auto c = AuthorityEnvironmentConfig::from_json(text);
  return c ? "ok" : c.error().message();
}

// Starts from a fresh base_config each time, so every edit is tried alone. The edited value is
// serialized so the reader parses text, as it would a file.
std::string edited(const std::function<void(json::Value&)>& edit) {
  json::Value c = base_config();
  edit(c);
  return text_of(c);
}

TEST(AuthorityConfig, ReadsEveryRecord) {
  json::Value v = base_config();
  // The reader keeps surrounding spaces verbatim; the blank check on this field belongs to the
  // environment build.
  at(v, "compatibility_lowering_version") = " 1.0 ";
  // A null owner reads as an absent optional, the same as a missing health_endpoint.
  at(source0(v), "owner") = nullptr;
  auto c = AuthorityEnvironmentConfig::from_json(text_of(v));
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->resolver_semantics_version, "1.0.0");
  EXPECT_EQ(c->specificity_profile.dimensions,
            (std::vector<std::string>{"actor", "resource", "condition"}));
  EXPECT_TRUE(c->specificity_profile.scoring_rules.is_null());
  EXPECT_EQ(c->unknown_handling.override_.default_, FinalDecision::Deny);
  ASSERT_EQ(c->fact_sources.size(), 1u);
  const FactSource& s = c->fact_sources[0];
  EXPECT_EQ(s.source_class, SourceClass::SystemOfRecord);
  EXPECT_EQ(s.max_response_latency_ms, 100u);
  EXPECT_FALSE(s.owner.has_value());
  EXPECT_FALSE(s.health_endpoint.has_value());
  ASSERT_EQ(c->fact_transforms.size(), 1u);
  EXPECT_EQ(c->fact_transforms[0].key(), "tier@1");
  EXPECT_TRUE(c->fact_transforms[0].purity.pure());
  EXPECT_EQ(c->fact_transforms[0].inputs[0].source_classes,
            std::vector<SourceClass>{SourceClass::SystemOfRecord});
  ASSERT_EQ(c->authority_packs.size(), 1u);
  EXPECT_TRUE(c->authority_packs[0].pack.has_value());
  EXPECT_EQ(c->compatibility_lowering_version, " 1.0 ");
  EXPECT_EQ(c->resolver_version, "0.1.0");

  // default_for gives the permission record's default, which is Deny in the base configuration.
  EXPECT_EQ(c->unknown_handling.default_for(PolicyModality::Permission), FinalDecision::Deny);
}

// Removes one key per round. Only the prefix is compared, because the column depends on the length
// of the remaining text.
TEST(AuthorityConfig, EveryTopLevelKeyIsRequired) {
  for (std::string_view key :
       {"resolver_semantics_version", "specificity_profile", "unknown_handling", "fact_sources",
        "fact_transforms", "authority_packs", "strict_mode", "compatibility_lowering_version",
        "resolver_version"}) {
    std::string text = edited([&](json::Value& c) { c.as_object()->erase(std::string(key)); });
    std::string r = read_result(text);
    EXPECT_TRUE(r.starts_with("missing field `" + std::string(key) + "` at line 1 column "))
        << r;
  }
}

// Each case edits a fresh base. A failure is matched by prefix because its message continues with
// the position.
TEST(AuthorityConfig, FormFaults) {
  using V = json::Value&;
  struct Case {
    std::string_view what;
    std::function<void(V)> edit;
    std::string expected;  // "ok" or the message up to its position
  } cases[] = {
      {"latency -1", [](V c) { at(source0(c), "max_response_latency_ms") = -1; },
       "invalid value: integer `-1`, expected u64"},
      {"latency 1.5", [](V c) { at(source0(c), "max_response_latency_ms") = 1.5; },
       "invalid type: floating point `1.5`, expected u64"},
      {"latency missing", [](V c) { source0(c).as_object()->erase("max_response_latency_ms"); },
       "missing field `max_response_latency_ms`"},
      {"override without underscore",
       [](V c) {
         // Copies the record under "override" and then drops "override_". The reader accepts only
         // the underscored key, so the copy counts as missing.
         auto& u = *at(c, "unknown_handling").as_object();
         u["override"] = u["override_"];
         u.erase("override_");
       },
       "missing field `override_`"},
      {"unknown default spelling", [](V c) { at(at(at(c, "unknown_handling"), "permission"), "default") = "Allow"; },
       "unknown variant `Allow`, expected one of `allow`, `deny`, `escalate`, `not_applicable`, `reject`"},
      {"unknown source class", [](V c) { at(source0(c), "source_class") = "record"; },
       "unknown variant `record`"},
      {"strict_mode as text", [](V c) { at(c, "strict_mode") = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"purity flag missing", [](V c) { at(transform0(c), "purity").as_object()->erase("side_effects"); },
       "missing field `side_effects`"},
      {"scoring_rules missing", [](V c) { at(c, "specificity_profile").as_object()->erase("scoring_rules"); },
       "missing field `scoring_rules`"},
      {"undeclared key ignored", [](V c) { at(c, "extra") = json::Array{1, "x"}; }, "ok"},
      {"misspelt source key", [](V c) { at(source0(c), "ownr") = "ops"; },
       "unknown field `ownr`, expected one of `id`, `source_class`, `allowed_paths`, "
       "`evidence_required`, `signature_required`, `max_response_latency_ms`, `health_endpoint`, "
       "`credential_ref`, `schema_ref`, `owner`, `recovery_hint`"},
      {"records whose keys are all required stay lenient",
       [](V c) {
         // Unlike a fact source, where an undeclared key such as "ownr" fails, each of these
         // records ignores an extra key.
         at(at(c, "specificity_profile"), "extra") = 1;
         at(at(c, "unknown_handling"), "extra") = 1;
         at(at(at(c, "unknown_handling"), "permission"), "extra") = 1;
         at(transform0(c), "extra") = 1;
         at(at(transform0(c), "purity"), "extra") = 1;
         at(at(transform0(c), "output"), "extra") = 1;
         at(at(at(transform0(c), "inputs"), 0), "extra") = 1;
       },
       "ok"},
      {"pack not an object", [](V c) { at(at(c, "authority_packs"), 0) = 42; }, "ok"},
      {"content rules are not checked",
       [](V c) {
         // The reader checks shape only. The empty id and the impure flag are refused by the
         // environment build, as is the blank lowering version. The empty paths and the Allow
         // default are refused by validate, as the environment tests show.
         at(source0(c), "id") = "";
         at(source0(c), "allowed_paths") = json::Array{};
         at(at(transform0(c), "purity"), "network_access") = true;
         at(c, "compatibility_lowering_version") = "   ";
         at(at(at(c, "unknown_handling"), "permission"), "default") = "allow";
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string r = read_result(edited(c.edit));
    if (c.expected == "ok") {
      EXPECT_EQ(r, "ok");
    } else {
      EXPECT_TRUE(r.starts_with(c.expected)) << r;
      // Every failure, whichever kind, must name a position.
      EXPECT_NE(r.find(" at line "), std::string::npos) << r;
    }
  }
}

// "zzz" sits on the fragment's second line after two spaces; its five characters end at column 7.
// It fails before the source's own missing fields and before the top-level keys still absent.
TEST(AuthorityConfig, UndeclaredSourceKeyIsPlacedAfterTheKey) {
  // The first undeclared key in document order fails, before the missing fields of its record.
  const std::string text =
      R"({"fact_sources": [{"id": "crm",
  "zzz": 1, "aaa": 2}]})";
  // substr(1) drops the fragment's opening brace, so its fact_sources joins the object that the
  // prefix opened.
  EXPECT_EQ(read_result(R"({"resolver_semantics_version": "1", "specificity_profile": )"
                        R"({"id": "p", "dimensions": [], "scoring_rules": null, "hash": "h"}, )"
                        R"("unknown_handling": {"permission": {"default": "deny"}, )"
                        R"("prohibition": {"default": "deny"}, "obligation": {"default": "deny"}, )"
                        R"("override_": {"default": "deny"}}, )" +
                        text.substr(1)),
            "unknown field `zzz`, expected one of `id`, `source_class`, `allowed_paths`, "
            "`evidence_required`, `signature_required`, `max_response_latency_ms`, "
            "`health_endpoint`, `credential_ref`, `schema_ref`, `owner`, `recovery_hint` "
            "at line 2 column 7");
}

TEST(AuthorityConfig, RepeatedKeys) {
  std::string text = text_of(base_config());
  // Puts a second strict_mode ahead of the one already in the serialized base, so the top level
  // repeats the key.
  std::string twice = "{\"strict_mode\":true," + text.substr(1);
  EXPECT_TRUE(read_result(twice).starts_with("duplicate field `strict_mode`")) << read_result(twice);
  // Extra text after the object and an object cut short both fail with their own messages.
  EXPECT_TRUE(read_result(text + " x").starts_with("trailing characters"));
  EXPECT_TRUE(read_result("{").starts_with("EOF while parsing an object"));
}

// Every object under `authority_packs` refuses a repeated key as the other records do, before
// anything else about its pack is judged: with the last value kept, a second, emptier copy of
// a key could drop a requirement or a condition. '@' marks the position the message names.
TEST(AuthorityConfig, RepeatedKeyInAnyPackObjectIsRefused) {
  // Builds a one-policy pack. policy_tail is spliced into the policy object just before its
  // closing brace.
  const auto pack = [](std::string_view policy_tail) {
    return R"({"id":"pack-a","version":"1","semantics_version":"1.0.0",)"
           R"("required_specificity_profile":"default","hash":"h","policies":[{"policy_id":"p",)"
           R"("modality":"Permission","priority":0,"semantics_version":"1.0.0")" +
           std::string(policy_tail) + "}]}";
  };
  // A single requires_fact entry, used so that either copy of a repeated key can be the emptier
  // one.
  const std::string tier =
      R"({"fact_path":"customer.tier","allowed_source_classes":["system_of_record"]})";
  struct Case {
    std::string packs;  // the elements of authority_packs, marked
    std::string_view key;
  } cases[] = {
      {pack(R"(,"applies_to":{},"requires_fact":[)" + tier + R"(],"requires_fact"@:[])"),
       "requires_fact"},
      {pack(R"(,"applies_to":{},"requires_fact":[],"requires_fact"@:[)" + tier + "]"),
       "requires_fact"},
      {R"({"id":"first","id"@:"second"})", "id"},
      {pack(R"(,"applies_to":{"action":"read","action"@:"write"})"), "action"},
      {pack(R"(,"when":{"customer.tier":"gold","customer.tier"@:{}})"), "customer.tier"},
      {pack(R"(,"when":{"customer.tier":{"__neq":"gold","__neq"@:"x"}})"), "__neq"},
      {pack(R"(,"when":{"a":[{"b":{"c":1,"c"@:2}}]})"), "c"},
      {pack(R"(,"requires_fact":[{"fact_path":"a","fact_path"@:"b"}])"), "fact_path"},
      {pack(R"(,"obligation_spec":{"action":"log","deadline":null,"action" @:"x"})"), "action"},
      {pack(R"(,"applies_to":{"a":1,"\u0061"@:2})"), "a"},
      // Faults of the pack met earlier in the text, and undeclared keys, come second.
      {R"({"id":5,"policies":"none","x-note":{"k":1,"k"@:2}})", "k"},
      {pack(R"(,"when":"none","requires_fact":[],"requires_fact"@:[])"), "requires_fact"},
      {R"(42,[{"x":1,"x"@:2}])", "x"},
  };
  // Empties the packs so the serialized base holds the exact compact text the slot names, ready to
  // be replaced.
  json::Value c = base_config();
  at(c, "authority_packs") = json::Array{};
  const std::string base = text_of(c);
  const std::string_view slot = "\"authority_packs\":[]";
  for (const Case& k : cases) {
    std::string marked = base;
    // Splices the case's elements into the pack list.
    marked.replace(marked.find(slot), slot.size(), "\"authority_packs\":[" + k.packs + "]");
    // The index is taken before the marker is erased, so it is the column the message should name.
    const std::size_t at = marked.find('@');
    marked.erase(at, 1);
    EXPECT_EQ(read_result(marked), "duplicate field `" + std::string(k.key) + "` at line 1 column " +
                                       std::to_string(at))
        << k.packs;
  }
  // Lines count as in every other message of the reader.
  std::string pretty = base;
  // On the third line, three spaces and the four characters of "id" end at column 7.
  pretty.replace(pretty.find(slot), slot.size(),
                 "\"authority_packs\":[\n  {\"id\": \"a\",\n   \"id\": \"b\"}]");
  EXPECT_EQ(read_result(pretty), "duplicate field `id` at line 3 column 7");
}

}  // namespace
}  // namespace tev::authority
