// Environment build and validation: the checks in their order, the registries, and the
// evidence sink created with the environment.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "authority/environment.h"
#include "authority_test_util.h"

namespace tev::authority {
namespace {

using namespace testing;
using V = json::Value&;

// A read failure fails the test right here, and the placeholder error keeps build cases from
// mistaking it for a build result.
std::expected<AuthorityEnvironment, AuthorityError> build(const json::Value& config) {
  auto c = AuthorityEnvironmentConfig::from_json(text_of(config));
  EXPECT_TRUE(c.has_value()) << c.error().message();
  if (!c) return std::unexpected(AuthorityError::environment("unreadable"));
  return AuthorityEnvironment::from_config(std::move(*c));
}

std::string build_result(const json::Value& config) {
  auto env = build(config);
  return env ? "ok" : env.error().message();
}

json::Value edited(const std::function<void(V)>& edit) {
  json::Value c = base_config();
  edit(c);
  return c;
}

// Each "before" case sets two faults and expects the first. Together they fix the order: source
// ids, transform purity, pack parse, pack id and version, policies, semantics version, lowering
// version. Only an exactly empty source id fails, so " " passes. Semantics versions compare as
// exact, case-sensitive text, so "1.0" differs from "1.0.0". Tab, newline, U+3000, U+00A0 and
// U+2029 count as blank, while U+200B does not.
TEST(AuthorityEnvironmentBuild, FailuresInCheckOrder) {
  const std::string impure =
      "[InvalidTransform] Transform 'tier' invalid: Transform must be pure (no network, "
      "filesystem, clock, random, side effects, or global state access)";
  struct Case {
    std::string_view what;
    std::function<void(V)> edit;
    std::string expected;
  } cases[] = {
      {"valid", [](V) {}, "ok"},
      {"empty source id", [](V c) { at(source0(c), "id") = ""; },
       "[InvalidFactSourceError] Fact source id is required"},
      {"blank source id passes", [](V c) { at(source0(c), "id") = " "; }, "ok"},
      {"empty source id before a malformed pack",
       [](V c) {
         // The reader accepts a non-object pack, so this case shows the source check running
         // before the pack is parsed.
         at(source0(c), "id") = "";
         pack0(c) = 42;
       },
       "[InvalidFactSourceError] Fact source id is required"},
      {"impure transform", [](V c) { at(at(transform0(c), "purity"), "global_state_access") = true; },
       impure},
      {"impure transform before an empty pack id",
       [](V c) {
         at(at(transform0(c), "purity"), "clock_access") = true;
         at(pack0(c), "id") = "";
       },
       "[InvalidTransform] Transform 'tier' invalid: Transform must be pure (no network, "
       "filesystem, clock, random, side effects, or global state access)"},
      {"pack not an object", [](V c) { pack0(c) = 42; },
       "[InvalidPolicyPack] Failed to parse pack: invalid type: integer `42`, expected struct "
       "AuthorityPack"},
      {"pack missing a key", [](V c) { pack0(c).as_object()->erase("policies"); },
       "[InvalidPolicyPack] Failed to parse pack: missing field `policies`"},
      {"empty pack id and version",
       [](V c) {
         // With both empty, the id is reported, so it is checked before the version.
         at(pack0(c), "id") = "";
         at(pack0(c), "version") = "";
       },
       "[InvalidPolicyPack] Pack id is required"},
      {"empty pack version", [](V c) { at(pack0(c), "version") = ""; },
       "[InvalidPolicyPack] Pack 'pack-a' version is required"},
      {"empty policy id", [](V c) { at(policy0(c), "policy_id") = ""; },
       "[PolicyParseError] policy_id is required"},
      {"override without spec", [](V c) { at(policy0(c), "modality") = "Override"; },
       "[PolicyParseError] Override policy 'allow-read' must have override_spec"},
      {"override with spec",
       [](V c) {
         at(policy0(c), "modality") = "Override";
         at(policy0(c), "override_spec") = parsed(R"({"permits":"read"})");
       },
       "ok"},
      {"bad policy before a semantics mismatch",
       [](V c) {
         at(policy0(c), "policy_id") = "";
         at(pack0(c), "semantics_version") = "2.0.0";
       },
       "[PolicyParseError] policy_id is required"},
      {"shorter semantics version", [](V c) { at(pack0(c), "semantics_version") = "1.0"; },
       "[InvalidPolicyPack] Pack 'pack-a' requires semantics '1.0' but '1.0.0' is supported"},
      {"semantics differs in case",
       [](V c) {
         at(c, "resolver_semantics_version") = "v1";
         at(pack0(c), "semantics_version") = "V1";
       },
       "[InvalidPolicyPack] Pack 'pack-a' requires semantics 'V1' but 'v1' is supported"},
      {"blank lowering version", [](V c) { at(c, "compatibility_lowering_version") = "   "; },
       "[InvalidAuthorityEnvironment] Compatibility lowering version is required"},
      {"empty lowering version", [](V c) { at(c, "compatibility_lowering_version") = ""; },
       "[InvalidAuthorityEnvironment] Compatibility lowering version is required"},
      {"lowering version of Unicode spaces",
       [](V c) { at(c, "compatibility_lowering_version") = "\t\u3000\u00a0\u2029\n"; },
       "[InvalidAuthorityEnvironment] Compatibility lowering version is required"},
      {"lowering version with a zero-width space is not blank",
       [](V c) { at(c, "compatibility_lowering_version") = "\u200b"; }, "ok"},
      {"pack fault before a blank lowering version",
       [](V c) {
         // The lowering version is checked last, after every pack fault.
         at(pack0(c), "id") = "";
         at(c, "compatibility_lowering_version") = " ";
       },
       "[InvalidPolicyPack] Pack id is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_result(edited(c.edit)), c.expected);
  }
}

// A build error carries no hint, empty details and is not retryable.
TEST(AuthorityEnvironmentBuild, ErrorsHaveTheirPlainForm) {
  auto env = build(edited([](V c) { at(pack0(c), "id") = ""; }));
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().code, AuthorityErrorCode::InvalidPolicyPack);
  EXPECT_FALSE(env.error().hint.has_value());
  EXPECT_EQ(env.error().details, json::Value(json::Object{}));
  EXPECT_FALSE(env.error().retryable);
}

// A pack whose text repeats a key never reaches the build: the read refuses it first, even
// where the build would have refused the pack for a fault of its own.
TEST(AuthorityEnvironmentBuild, PackWithARepeatedKeyIsRefusedBeforeTheBuild) {
  // Replaces the first occurrence of once with twice; a miss fails the expectation.
  auto repeat = [](std::string text, std::string_view once, std::string_view twice) {
    std::size_t at = text.find(once);
    EXPECT_NE(at, std::string::npos) << once;
    return text.replace(at, once.size(), twice);
  };
  // The second priority is either a number or a text. A text would be a type fault in the pack,
  // yet the repeated key is what gets reported, at read time.
  for (const char* priority : {"3", "\"high\""}) {
    const std::string once = "\"priority\":" + std::string(priority);
    // Setting priority to 0 first guarantees the exact text that repeat searches for.
    std::string text = text_of(edited([](V c) { at(policy0(c), "priority") = 0; }));
    text = repeat(text, "\"priority\":0", "\"priority\":1," + once);
    auto c = AuthorityEnvironmentConfig::from_json(text);
    ASSERT_FALSE(c.has_value()) << priority;
    EXPECT_TRUE(c.error().message().starts_with("duplicate field `priority` at line 1 column "))
        << c.error().message();
  }
}

// "crm" appears first and last; the registry keeps its first position and last value. Transforms
// are keyed by id@version, so empty parts give "@", which the build accepts. t2 shares the key
// "tier@1" and supplies its hash, while the config list keeps all three. Packs stay a list with no
// merging.
TEST(AuthorityEnvironmentBuild, RegistriesKeepFirstPositionAndLastValue) {
  json::Value c = base_config();
  json::Value crm2 = parsed(kSource);
  at(crm2, "allowed_paths") = json::Array{"account"};
  json::Value other = parsed(kSource);
  at(other, "id") = "hr";
  at(c, "fact_sources") = json::Array{source0(c), other, crm2};

  json::Value t2 = parsed(kTransform);
  at(t2, "hash") = "second";
  json::Value empty = parsed(kTransform);
  at(empty, "id") = "";
  at(empty, "version") = "";
  at(c, "fact_transforms") = json::Array{transform0(c), empty, t2};

  json::Value again = parsed(kPack);
  at(again, "hash") = "again";
  at(c, "authority_packs") = json::Array{pack0(c), again};
  at(c, "compatibility_lowering_version") = " 1.0 ";

  auto env = build(c);
  ASSERT_TRUE(env.has_value()) << env.error().message();
  std::vector<std::string> source_ids;
  for (const auto& [id, s] : env->fact_sources()) source_ids.push_back(id);
  EXPECT_EQ(source_ids, (std::vector<std::string>{"crm", "hr"}));
  EXPECT_EQ(env->fact_sources().find("crm")->allowed_paths, std::vector<std::string>{"account"});
  // The id lookup is case-sensitive.
  EXPECT_EQ(env->fact_sources().find("CRM"), nullptr);

  std::vector<std::string> keys;
  for (const auto& [key, t] : env->transforms()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tier@1", "@"}));
  EXPECT_EQ(env->transforms().find("tier@1")->hash, "second");
  EXPECT_EQ(env->config().fact_transforms.size(), 3u);  // the list keeps duplicates

  ASSERT_EQ(env->packs().size(), 2u);
  EXPECT_EQ(env->packs()[1].hash, "again");
  EXPECT_EQ(env->config().compatibility_lowering_version, " 1.0 ");
  // A fresh environment stays unvalidated until validate is called, and its sink starts empty.
  EXPECT_FALSE(env->validated());
  EXPECT_EQ(env->evidence_sink().size(), 0u);
}

// In either order the impure copy fails, so purity is checked on every list entry, not only on the
// one the registry keeps.
TEST(AuthorityEnvironmentBuild, DuplicateTransformWithOneImpure) {
  json::Value impure = parsed(kTransform);
  at(at(impure, "purity"), "random_access") = true;
  json::Value c = base_config();
  at(c, "fact_transforms") = json::Array{transform0(c), impure};
  EXPECT_TRUE(build_result(c).starts_with("[InvalidTransform] Transform 'tier' invalid"));
  at(c, "fact_transforms") = json::Array{impure, parsed(kTransform)};
  EXPECT_TRUE(build_result(c).starts_with("[InvalidTransform] Transform 'tier' invalid"));
}

// validate checks allowed_paths, then, in strict mode only, the pack profiles, then the permission
// default, then the prohibition default. Allow is refused only for these two modalities.
TEST(AuthorityEnvironmentValidate, ChecksInOrder) {
  auto set_default = [](V c, std::string_view modality, std::string_view d) {
    at(at(at(c, "unknown_handling"), modality), "default") = d;
  };
  struct Case {
    std::string_view what;
    std::function<void(V)> edit;
    std::string expected;
  } cases[] = {
      {"valid", [](V) {}, "ok"},
      {"source without paths", [](V c) { at(source0(c), "allowed_paths") = json::Array{}; },
       "[InvalidFactSourceError] Source 'crm' must declare allowed_paths"},
      {"paths before the permission default",
       [&](V c) {
         at(source0(c), "allowed_paths") = json::Array{};
         set_default(c, "permission", "allow");
       },
       "[InvalidFactSourceError] Source 'crm' must declare allowed_paths"},
      {"another profile without strict mode",
       [](V c) { at(pack0(c), "required_specificity_profile") = "other"; }, "ok"},
      {"another profile in strict mode",
       [](V c) {
         at(pack0(c), "required_specificity_profile") = "other";
         at(c, "strict_mode") = true;
       },
       "[ConflictingSpecificityProfileError] Packs 'pack-a' and 'default' require incompatible "
       "specificity profiles"},
      {"strict mode with matching profiles", [](V c) { at(c, "strict_mode") = true; }, "ok"},
      {"permission allow", [&](V c) { set_default(c, "permission", "allow"); },
       "[InvalidAuthorityEnvironment] Unknown permission must not default to Allow"},
      {"prohibition allow", [&](V c) { set_default(c, "prohibition", "allow"); },
       "[InvalidAuthorityEnvironment] Unknown prohibition must not default to Allow"},
      {"both allow", [&](V c) {
         set_default(c, "prohibition", "allow");
         set_default(c, "permission", "allow");
       },
       "[InvalidAuthorityEnvironment] Unknown permission must not default to Allow"},
      {"other defaults unrestricted",
       [&](V c) {
         set_default(c, "prohibition", "escalate");
         set_default(c, "obligation", "allow");
         set_default(c, "override_", "allow");
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = build(edited(c.edit));
    ASSERT_TRUE(env.has_value()) << env.error().message();
    auto v = env->validate();
    EXPECT_EQ(v ? "ok" : v.error().message(), c.expected);
    EXPECT_EQ(env->validated(), v.has_value());
    // validated() follows the latest call's result.
    auto again = env->validate();  // every call runs the checks again, with the same answer
    EXPECT_EQ(again.has_value(), v.has_value());
    EXPECT_EQ(env->validated(), v.has_value());
  }
}

// validate looks at the registry entry, which holds the last source with that id. The empty-path
// copy passes when it comes first and fails when it comes last.
TEST(AuthorityEnvironmentValidate, DuplicateSourceIdChecksTheLastSource) {
  json::Value c = base_config();
  json::Value no_paths = parsed(kSource);
  at(no_paths, "allowed_paths") = json::Array{};
  at(c, "fact_sources") = json::Array{no_paths, source0(c)};
  auto env = build(c);
  ASSERT_TRUE(env.has_value());
  EXPECT_TRUE(env->validate().has_value());

  at(c, "fact_sources") = json::Array{parsed(kSource), no_paths};
  env = build(c);
  ASSERT_TRUE(env.has_value());
  EXPECT_FALSE(env->validate().has_value());
}

TEST(AuthorityEnvironmentValidate, EmptyConfiguration) {
  json::Value c = base_config();
  at(c, "fact_sources") = json::Array{};
  at(c, "fact_transforms") = json::Array{};
  at(c, "authority_packs") = json::Array{};
  auto env = build(c);
  ASSERT_TRUE(env.has_value());
  EXPECT_TRUE(env->fact_sources().empty());
  EXPECT_TRUE(env->transforms().empty());
  EXPECT_TRUE(env->packs().empty());
  EXPECT_TRUE(env->validate().has_value());
  EXPECT_TRUE(env->validated());

  // Moving keeps both the validated state and the sink.
  AuthorityEnvironment moved = std::move(*env);  // the sink moves with it
  EXPECT_TRUE(moved.validated());
  EXPECT_EQ(moved.evidence_sink().size(), 0u);
}

struct Trace {
  std::string id;
};
// Its copy constructor throws, which makes storing a copy fail.
struct FailingCopy {
  FailingCopy() = default;
  FailingCopy(const FailingCopy&) { throw std::bad_alloc(); }
};

// A throwing copy and a forced failure each lose only their own trace. The next append succeeds,
// and earlier traces remain.
TEST(AuthorityEvidenceSink, AFailedAppendLosesOnlyItsOwnTrace) {
  EvidenceSink sink;
  EXPECT_TRUE(sink.append(Trace{"a"}));
  EXPECT_FALSE(sink.append(FailingCopy{}));
  sink.fail_next_appends(1);
  EXPECT_FALSE(sink.append(Trace{"lost"}));
  EXPECT_TRUE(sink.append(Trace{"b"}));
  std::vector<std::string> ids;
  for (const Trace& t : sink.traces<Trace>()) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

// Three more than the capacity are appended, so the three oldest (ids 0 to 2) are gone.
TEST(AuthorityEvidenceSink, KeepsTheMostRecentTraces) {
  EvidenceSink sink;
  const std::size_t total = EvidenceSink::kCapacity + 3;
  for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(sink.append(Trace{std::to_string(i)}));
  const std::vector<Trace> kept = sink.traces<Trace>();
  ASSERT_EQ(kept.size(), EvidenceSink::kCapacity);
  EXPECT_EQ(kept.front().id, "3");
  EXPECT_EQ(kept.back().id, std::to_string(total - 1));
}

// Texts count their bytes, oldest dropped first, until both bounds hold; a text larger than
// the whole byte bound is kept alone.
TEST(AuthorityEvidenceSink, KeepsTracesWithinTheirBytes) {
  // The cost of one 100-byte text. With a bound of 3 units, a fourth 100 drops the oldest. A
  // 200-byte text costs a unit plus 100 more, so two must go: 2 units + 100 ≤ 3 units. A 1000-byte
  // text is kept alone, then displaced by the next one.
  const std::size_t unit = sizeof(std::string) + 100;
  struct Case {
    std::string_view what;
    std::size_t capacity, byte_capacity;
    std::vector<std::size_t> sizes;  // in bytes of text, appended in order
    std::vector<std::size_t> kept;   // their indices
  } cases[] = {
      {"within both", 8, 10 * unit, {100, 100, 100}, {0, 1, 2}},
      {"bytes drop the oldest", 8, 3 * unit, {100, 100, 100, 100}, {1, 2, 3}},
      {"count drops the oldest", 2, 10 * unit, {100, 100, 100}, {1, 2}},
      {"a large one drops several", 8, 3 * unit, {100, 100, 100, 200}, {2, 3}},
      {"larger than the bound, alone", 8, 3 * unit, {100, 100, 1000}, {2}},
      {"and replaced by the next", 8, 3 * unit, {1000, 100}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvidenceSink sink(c.capacity, c.byte_capacity);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // A distinct letter per text identifies the survivors. Dropping spare capacity makes the
      // text's storage match its length, which the expected byte count below uses.
      std::string text(c.sizes[i], static_cast<char>('a' + i));
      text.shrink_to_fit();
      // The copy is kept for comparison before the text is moved into the shared pointer.
      texts.push_back(text);
      ASSERT_TRUE(sink.append(std::make_shared<const std::string>(std::move(text))));
    }
    std::vector<std::string> expected;
    std::size_t bytes = 0;
    for (std::size_t i : c.kept) {
      expected.push_back(texts[i]);
      bytes += sizeof(std::string) + texts[i].size();  // long texts hold what they need
    }
    EXPECT_EQ(sink.traces<std::string>(), expected);
    EXPECT_EQ(sink.size(), c.kept.size());
    EXPECT_EQ(sink.bytes(), bytes);
  }
}

// Unlike the errors above, this one has a hint and is retryable.
TEST(AuthorityEvidenceSink, PersistenceFailure) {
  AuthorityError e = EvidenceSink::persistence_failure();
  EXPECT_EQ(e.message(),
            "[TracePersistenceFailure] Trace persistence failed: Cannot confirm high-impact "
            "decision without trace persistence");
  EXPECT_EQ(e.hint, "Check evidence sink availability and retry");
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.details, json::Value(json::Object{}));
}

}  // namespace
}  // namespace tev::authority
