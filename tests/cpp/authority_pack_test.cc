// Authority packs read from parsed values: members, optional and defaulted keys, the predicate
// maps, max_age pairs and the faults that fail a pack.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "authority/pack.h"
#include "authority_test_util.h"

namespace tev::authority {
namespace {

using namespace testing;

// Parses kPack anew on every call, so each test and each table case edits its own copy and no edit
// leaks into the next one.
json::Value pack_value() { return parsed(kPack); }
// Returns a reference into the first element of "policies", so assigning through it changes the
// pack value in place.
json::Value& policy(json::Value& pack) { return at(at(pack, "policies"), 0); }

// Folds a read into one string: "ok" on success, otherwise the error's message, so tables can hold
// accepted and refused cases alike and compare them with one EXPECT_EQ.
std::string read_result(const json::Value& v) {
  auto p = AuthorityPack::from_value(v);
  return p ? "ok" : p.error().message();
}

// Each edit tests one reading rule. created_at is kept as given text and not checked as a date. A
// null signature reads as absent. The modality may be given in map form, {"Override":null}. A
// negative priority is accepted. A `when` value that is an object is kept whole, extra keys
// included.
TEST(AuthorityPack, ReadsMembersAndDefaults) {
  json::Value v = pack_value();
  at(v, "created_at") = "not a date";
  at(v, "signature") = nullptr;
  json::Value& p = policy(v);
  at(p, "modality") = parsed(R"({"Override":null})");
  at(p, "priority") = -5;
  at(p, "override_spec") = parsed(R"({"permits":"all"})");
  at(p, "obligation_spec") = parsed(R"({"action":"notify"})");
  at(p, "when") = parsed(R"({"customer.tier":"gold","region":{"__neq":"eu","x":1}})");
  // The first requirement leaves out every optional key, so its fields below must take their
  // defaults. Its class list mixes the plain string spelling with the map spelling
  // {"attested":null}.
  at(p, "requires_fact") = parsed(R"([
    {"fact_path":"customer.tier","allowed_source_classes":["system_of_record",{"attested":null}]},
    {"fact_path":"risk","allowed_source_classes":[],"allowed_source_ids":["crm"],
     "max_age":[300,0],"evidence_ref_required":true,"signature_required":true,
     "minimum_confidence":1,"required_transform":"t@1","derived_from_source":null}
  ])");

  auto pack = AuthorityPack::from_value(v);
  ASSERT_TRUE(pack.has_value()) << pack.error().message();
  EXPECT_EQ(pack->id, "pack-a");
  EXPECT_EQ(pack->created_at, "not a date");
  EXPECT_FALSE(pack->signature.has_value());
  ASSERT_EQ(pack->policies.size(), 1u);
  const AuthorityPolicy& pol = pack->policies[0];
  EXPECT_EQ(pol.modality, PolicyModality::Override);
  EXPECT_EQ(pol.priority, -5);
  EXPECT_EQ(pol.override_spec->permits, "all");
  EXPECT_EQ(pol.obligation_spec->action, "notify");
  EXPECT_FALSE(pol.obligation_spec->deadline.has_value());
  EXPECT_EQ(pol.applies_to.predicates.size(), 1u);
  // applies_to is not edited, so its single predicate, action = "read", is the one kPack gives.
  EXPECT_EQ(pol.applies_to.predicates.at("action"), json::Value("read"));
  ASSERT_TRUE(pol.when.has_value());
  EXPECT_EQ(pol.when->conditions.at("region"), parsed(R"({"__neq":"eu","x":1})"));

  // Both spellings of a class read to the same enum value, in list order.
  ASSERT_EQ(pol.requires_fact.size(), 2u);
  const FactRequirement& a = pol.requires_fact[0];
  EXPECT_EQ(a.allowed_source_classes,
            (std::vector<SourceClass>{SourceClass::SystemOfRecord, SourceClass::Attested}));
  EXPECT_TRUE(a.allowed_source_ids.empty());
  EXPECT_FALSE(a.max_age.has_value());
  EXPECT_FALSE(a.evidence_ref_required);
  EXPECT_FALSE(a.signature_required);
  EXPECT_FALSE(a.minimum_confidence.has_value());
  EXPECT_FALSE(a.derived_from_source.has_value());
  const FactRequirement& b = pol.requires_fact[1];
  // max_age reads the [seconds, nanos] pair in that order, so [300,0] gives 300 s and 0 ns.
  EXPECT_EQ(b.max_age, (Duration{300, 0}));
  EXPECT_TRUE(b.evidence_ref_required && b.signature_required);
  EXPECT_EQ(b.minimum_confidence, 1.0);
  EXPECT_EQ(b.required_transform, "t@1");
  EXPECT_FALSE(b.derived_from_source.has_value());
}

TEST(AuthorityPack, WhenAbsentNullOrEmpty) {
  // An empty string leaves `when` as kPack has it. Only an explicit {} gives a present `when` with
  // no conditions; absent and null both read as no `when` at all.
  for (std::string_view when : {"", "null", "{}"}) {
    json::Value v = pack_value();
    if (!when.empty()) at(policy(v), "when") = parsed(when);
    auto pack = AuthorityPack::from_value(v);
    ASSERT_TRUE(pack.has_value()) << when;
    const auto& w = pack->policies[0].when;
    EXPECT_EQ(w.has_value(), when == "{}") << when;
    if (w) {
      EXPECT_TRUE(w->conditions.empty());
    }
  }
  json::Value v = pack_value();
  at(policy(v), "applies_to") = json::Object{};
  // The same edited policy is copied in twice; a pack with two policies, both with empty
  // applies_to, still reads.
  at(v, "policies") = json::Array{policy(v), policy(v)};
  auto pack = AuthorityPack::from_value(v);
  ASSERT_TRUE(pack.has_value());
  EXPECT_TRUE(pack->policies[0].applies_to.predicates.empty());

  // An empty policies list is still a valid pack.
  at(v, "policies") = json::Array{};
  EXPECT_EQ(read_result(v), "ok");
}

// Each case edits a fresh pack and must give exactly the listed message, so the wording of every
// read error is fixed here.
TEST(AuthorityPack, Faults) {
  using V = json::Value&;
  // Each case has a label for the trace, an edit applied to a fresh pack, and the exact
  // read_result it must yield.
  struct Case {
    std::string_view what;
    std::function<void(V)> edit;
    std::string expected;
  } cases[] = {
      {"not an object", [](V v) { v = 42; }, "invalid type: integer `42`, expected struct AuthorityPack"},
      {"policy not an object", [](V v) { policy(v) = "p"; },
       "invalid type: string \"p\", expected struct AuthorityPolicy"},
      {"applies_to absent", [](V v) { policy(v).as_object()->erase("applies_to"); },
       "missing field `applies_to`"},
      {"applies_to null", [](V v) { at(policy(v), "applies_to") = nullptr; },
       "invalid type: null, expected struct StructuralPredicates"},
      {"applies_to a list", [](V v) { at(policy(v), "applies_to") = json::Array{}; },
       "invalid type: sequence, expected struct StructuralPredicates"},
      {"when a number", [](V v) { at(policy(v), "when") = 5; },
       "invalid type: integer `5`, expected struct ConditionPredicates"},
      {"priority with a fraction", [](V v) { at(policy(v), "priority") = 1.5; },
       "invalid type: floating point `1.5`, expected i32"},
      {"priority beyond i32", [](V v) { at(policy(v), "priority") = 2147483648LL; },
       "invalid value: integer `2147483648`, expected i32"},
      {"modality in lower case", [](V v) { at(policy(v), "modality") = "permission"; },
       "unknown variant `permission`, expected one of `Permission`, `Prohibition`, `Obligation`, `Override`"},
      {"override_spec not an object", [](V v) { at(policy(v), "override_spec") = "x"; },
       "invalid type: string \"x\", expected struct OverrideSpec"},
      {"obligation_spec without action", [](V v) { at(policy(v), "obligation_spec") = json::Object{}; },
       "missing field `action`"},
      {"hash missing", [](V v) { v.as_object()->erase("hash"); }, "missing field `hash`"},
      {"requirement without classes",
       [](V v) { at(policy(v), "requires_fact") = parsed(R"([{"fact_path":"a"}])"); },
       "missing field `allowed_source_classes`"},
      {"requirement flag null",
       [](V v) {
         // Optional keys elsewhere take null as absent, but a boolean flag given as null is
         // refused.
         at(policy(v), "requires_fact") =
             parsed(R"([{"fact_path":"a","allowed_source_classes":[],"evidence_ref_required":null}])");
       },
       "invalid type: null, expected a boolean"},
      {"requires_fact null", [](V v) { at(policy(v), "requires_fact") = nullptr; },
       "invalid type: null, expected a sequence"},
      {"class not a spelling",
       [](V v) {
         // A class entry must be a string or a map; a number is refused with that wording.
         at(policy(v), "requires_fact") = parsed(R"([{"fact_path":"a","allowed_source_classes":[3]}])");
       },
       "invalid type: integer `3`, expected string or map"},
      // Records with optional keys refuse undeclared ones, before any missing key of theirs.
      {"misspelt pack key", [](V v) { at(v, "ownr") = "x"; },
       "unknown field `ownr`, expected one of `id`, `version`, `semantics_version`, "
       "`required_specificity_profile`, `policies`, `hash`, `signature`, `owner`, `created_at`, "
       "`approved_by`, `evidence_ref`"},
      {"misspelt when, applies_to absent",
       [](V v) {
         at(policy(v), "whn") = json::Object{};
         policy(v).as_object()->erase("applies_to");
       },
       "unknown field `whn`, expected one of `policy_id`, `modality`, `priority`, `applies_to`, "
       "`when`, `requires_fact`, `semantics_version`, `override_spec`, `obligation_spec`, "
       "`description`, `evidence_ref`"},
      {"misspelt requirement key",
       [](V v) {
         // A misspelt key inside a requirement is named, and the message lists every key a
         // requirement allows.
         at(policy(v), "requires_fact") =
             parsed(R"([{"fact_path":"a","allowed_source_classes":[],"max_ag":[1,0]}])");
       },
       "unknown field `max_ag`, expected one of `fact_path`, `allowed_source_classes`, "
       "`allowed_source_ids`, `max_age`, `evidence_ref_required`, `signature_required`, "
       "`minimum_confidence`, `required_transform`, `derived_from_source`"},
      {"override_spec extra key", [](V v) { at(policy(v), "override_spec") = parsed(R"({"permits":"a","scope":1})"); },
       "unknown field `scope`, expected one of `permits`"},
      {"obligation_spec extra key, action absent",
       [](V v) { at(policy(v), "obligation_spec") = parsed(R"({"deadlin":"x"})"); },
       "unknown field `deadlin`, expected one of `action`, `deadline`"},
      {"predicate maps take any key",
       [](V v) {
         // The predicate maps of applies_to and when take any key, so neither edit is refused.
         at(policy(v), "applies_to") = parsed(R"({"anything":1})");
         at(policy(v), "when") = parsed(R"({"any.path":2})");
       },
       "ok"},
  };
  // The edit runs on a fresh pack before the read, so no case depends on another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value v = pack_value();
    c.edit(v);
    EXPECT_EQ(read_result(v), c.expected);
  }
}

// Reads max_age as a [seconds, nanos] pair, with seconds an i64 and nanos an i32 in [0,
// 1000000000). The whole span must stay within ±9223372036854775.807 s: [9223372036854775,
// 807000000] is the greatest value accepted, and [-9223372036854776, 193000000] =
// -9223372036854775.807 s is the least. One nanosecond beyond either bound is refused.
TEST(AuthorityPack, MaxAgePairs) {
  struct Case {
    std::string_view max_age;
    std::string expected;  // "ok s n" or the message
  } cases[] = {
      {"[300,0]", "ok 300 0"},
      {"[0,500000000]", "ok 0 500000000"},
      {"[-60,0]", "ok -60 0"},
      {"null", "none"},
      {"[9223372036854775,807000000]", "ok 9223372036854775 807000000"},
      {"[9223372036854775,807000001]", "TimeDelta out of bounds"},
      {"[9223372036854776,0]", "TimeDelta out of bounds"},
      {"[-9223372036854776,193000000]", "ok -9223372036854776 193000000"},
      {"[-9223372036854776,192999999]", "TimeDelta out of bounds"},
      {"[-9223372036854777,500000000]", "TimeDelta out of bounds"},
      {"[0,-1]", "TimeDelta out of bounds"},
      {"[0,1000000000]", "TimeDelta out of bounds"},
      {"[60]", "invalid length 1, expected a tuple of size 2"},
      {"[]", "invalid length 0, expected a tuple of size 2"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {"[1.5,0]", "invalid type: floating point `1.5`, expected i64"},
      {"[0,2147483648]", "invalid value: integer `2147483648`, expected i32"},
      {"300", "invalid type: integer `300`, expected a tuple of size 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_age);
    json::Value v = pack_value();
    // The case text is spliced raw into the requirement, so even non-pair forms such as "300" or
    // "null" reach the reader as written.
    at(policy(v), "requires_fact") =
        parsed(R"([{"fact_path":"a","allowed_source_classes":[],"max_age":)" +
               std::string(c.max_age) + "}]");
    auto pack = AuthorityPack::from_value(v);
    std::string got;
    if (!pack) {
      got = pack.error().message();
    } else if (auto m = pack->policies[0].requires_fact[0].max_age) {
      got = "ok " + std::to_string(m->seconds) + " " + std::to_string(m->nanos);
    } else {
      got = "none";
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace tev::authority
