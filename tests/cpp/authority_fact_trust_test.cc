// The first phase of a decision: admission, caller facts, trust verdicts and derived facts.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "authority/allowed_paths.h"
#include "authority/dotted_prefixes.h"
#include "authority/fact_trust.h"
#include "authority/transform.h"
#include "authority_test_util.h"
#include "reference/authority_reference.h"

namespace tev::authority {
namespace {

using namespace testing;
using V = json::Value&;

// Builds one fact-source entry from the parsed kSource template, overriding only its id, its class
// name and the allowed-path list. Every other field keeps the template's value.
json::Value source(std::string_view id, std::string_view cls, json::Array paths) {
  json::Value s = parsed(kSource);
  at(s, "id") = id;
  at(s, "source_class") = cls;
  at(s, "allowed_paths") = std::move(paths);
  return s;
}

// Builds a transform entry from the parsed kTransform template, with the hash set to the id plus
// "-hash" (so "t" gives "t-hash"). Each input names only its fact path and an empty source_classes
// list, and the output path is written into the template's output object.
json::Value transform_json(std::string_view id, std::string_view version,
                      const std::vector<std::string>& inputs, std::string_view output) {
  json::Value t = parsed(kTransform);
  at(t, "id") = id;
  at(t, "version") = version;
  at(t, "hash") = std::string(id) + "-hash";
  json::Array in;
  for (const std::string& path : inputs)
    in.push_back(parsed(R"({"fact_path": ")" + path + R"(", "source_classes": []})"));
  at(t, "inputs") = std::move(in);
  at(at(t, "output"), "fact_path") = output;
  return t;
}

// Sources: crm (system_of_record: customer), sensor (runtime_observed: device., evidence and
// signature required), ledger (attested: balance), feed (derived: score), manual
// (manual_approval: approval). Transforms as given.
json::Value config_with(json::Array transforms = {}) {
  json::Value c = base_config();
  json::Value sensor = source("sensor", "runtime_observed", {"device."});
  at(sensor, "evidence_required") = true;
  at(sensor, "signature_required") = true;
  at(c, "fact_sources") = json::Array{
      source("crm", "system_of_record", {"customer"}), sensor,
      source("ledger", "attested", {"balance"}), source("feed", "derived", {"score"}),
      source("manual", "manual_approval", {"approval"})};
  at(c, "fact_transforms") = std::move(transforms);
  return c;
}

// An environment error is returned before the request or facts are looked at. With validate false,
// environment_of is expected to hand back an unvalidated environment, so that ordering can be
// tested. fixed_clock keeps every observed_at and evaluation time equal to now().
std::expected<FactPhase, AuthorityError> run(const json::Value& config, const json::Value& request,
                                             const json::Array& facts, bool validate = true) {
  auto env = environment_of(config, validate);
  if (!env) return std::unexpected(env.error());
  return resolve_facts(*env, request_of(request), facts_of(facts), fixed_clock());
}

// Keeps the facts' order, so the tests can assert ordering as well as membership.
std::vector<std::string> paths_of(const std::vector<FactEnvelope>& facts) {
  std::vector<std::string> out;
  for (const FactEnvelope& f : facts) out.push_back(f.path);
  return out;
}

TEST(AuthorityFactTrust, EnvironmentIsCheckedBeforeTheRequest) {
  json::Value bad = base_request();
  at(bad, "request_id") = "";
  // The request is invalid as well, but the unvalidated environment is the error reported.
  auto phase = run(config_with(), bad, {}, /*validate=*/false);
  ASSERT_FALSE(phase.has_value());
  EXPECT_EQ(phase.error().message(),
            "[InvalidAuthorityEnvironment] Environment not validated. Call validate() first.");

  // Once the environment validates, the same request fails on its own empty request_id.
  phase = run(config_with(), bad, {});
  ASSERT_FALSE(phase.has_value());
  EXPECT_EQ(phase.error().message(), "[InvalidRequest] request_id is required");
}

TEST(AuthorityFactTrust, ContextObjectBecomesCallerFacts) {
  json::Value request = base_request();
  at(request, "context") =
      parsed(R"({"b": 2, "a": {"c": "x", "d": {"e": true}}, "x": {}, "list": [1, {"k": 2}],
                 "n": null})");
  auto phase = run(config_with(), request, {});
  ASSERT_TRUE(phase.has_value()) << phase.error().message();
  // Keys come out sorted, nested objects become dotted paths, and the empty object "x" yields no
  // fact at all. The array "list" and the null "n" are leaves, so their values are kept whole.
  EXPECT_EQ(paths_of(phase->facts), (std::vector<std::string>{"a.c", "a.d.e", "b", "list", "n"}));
  for (const FactEnvelope& f : phase->facts) {
    EXPECT_EQ(f.source_id, "caller");
    EXPECT_EQ(f.source_class, SourceClass::CallerSupplied);
    EXPECT_EQ(f.observed_at, now());
    // Caller facts carry none of the optional fields, whatever the context held.
    EXPECT_FALSE(f.expires_at || f.confidence || f.lineage || f.evidence_ref || f.signature);
  }
  EXPECT_EQ(phase->facts[3].value, parsed(R"([1, {"k": 2}])"));
  EXPECT_TRUE(phase->facts[4].value.is_null());
  EXPECT_EQ(phase->evaluation_time, now());
  // Caller facts get no trust verdicts; only supplied facts do.
  EXPECT_TRUE(phase->trust_decisions.empty());

  // A context that is a number, string, array, null or empty object adds no facts and is not an
  // error.
  for (const char* context : {"5", R"("x")", "[1]", "null", "{}"}) {
    SCOPED_TRACE(context);
    at(request, "context") = parsed(context);
    phase = run(config_with(), request, {});
    ASSERT_TRUE(phase.has_value());
    EXPECT_TRUE(phase->facts.empty());
  }

  std::vector<FactEnvelope> out;
  // A prefix given to flatten_context_facts is prepended with a dot: "a.b" under "ctx" becomes
  // "ctx.a.b".
  flatten_context_facts(*parsed(R"({"a": {"b": 1}})").as_object(), "ctx", Timestamp{now()}, out);
  EXPECT_EQ(paths_of(out), std::vector<std::string>{"ctx.a.b"});
}

TEST(AuthorityFactTrust, ContextSizeIsWhatFlatteningMakes) {
  for (const char* context :
       {"{}", R"({"a": 1})", R"({"b": 2, "a": {"c": "x", "d": {"e": true}}, "x": {}, "list": [1, {"k": 2}]})",
        R"({"": {"": 1, ".": {"x.y": null}}, "é": {"ü": {}}})"}) {
    SCOPED_TRACE(context);
    std::vector<FactEnvelope> out;
    flatten_context_facts(*parsed(context).as_object(), std::nullopt, Timestamp{now()}, out);
    std::uint64_t bytes = 0;
    for (const FactEnvelope& f : out) bytes += f.path.size();
    const ContextSize size = context_size(*parsed(context).as_object());
    EXPECT_EQ(size.leaves, out.size());
    EXPECT_EQ(size.path_bytes, bytes);
    // counted() is path bytes plus kLeafCost per leaf. The context_size pass must match, leaf for
    // leaf and byte for byte, what flattening would build.
    EXPECT_EQ(size.counted(), bytes + kLeafCost * out.size());
  }
  // The leaf count is one past what kLeafCost times it can hold in 64 bits, so the product would
  // wrap. counted() saturates at UINT64_MAX instead.
  EXPECT_EQ((ContextSize{UINT64_MAX / kLeafCost + 1, 0}.counted()), UINT64_MAX);
  // With one leaf, path_bytes plus kLeafCost lands exactly one past UINT64_MAX, so the sum
  // saturates rather than wrapping to zero.
  EXPECT_EQ((ContextSize{1, UINT64_MAX - kLeafCost + 1}.counted()), UINT64_MAX);
}

// Each shape counts past the limit while the context itself stays small: the refusal comes
// before any path is built.
TEST(AuthorityFactTrust, AContextPastTheLimitIsRefusedBeforeFlattening) {
  // Each key is 65536 bytes long. Repeating such a key in every leaf path is what pushes the
  // counted size past the limit, while the JSON holding the key stays small.
  const std::string key(64 << 10, 'k');
  struct Case {
    std::string_view what;
    json::Value context;
    std::uint64_t leaves, path_bytes;
  };
  json::Object wide;  // one long key over many short leaves
  // Keys "1000" to "2099" are four bytes each. Every leaf path is therefore key + "." + four
  // digits, that is key.size() + 5 bytes. Over 1100 leaves that is 72,095,100 bytes, already above
  // the 67,108,864 limit.
  for (int i = 0; i < 1100; ++i) wide[std::to_string(1000 + i)] = i;
  json::Value deep = 1;  // long keys at every level, one leaf at each
  // Each level wraps the previous value next to a sibling "v" leaf. Forty-eight levels give 48 "v"
  // leaves plus the innermost 1, which is 49 leaves. Every deeper path repeats all the long keys
  // above it, so the path bytes grow quadratically.
  for (int i = 0; i < 48; ++i) deep = json::Object{{key + std::to_string(i), std::move(deep)}, {"v", i}};
  Case cases[] = {
      {"a long key over many leaves", json::Object{{key, wide}}, 1100, 1100 * (key.size() + 5)},
      {"long keys at every level", deep, 49, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ContextSize size = context_size(*c.context.as_object());
    EXPECT_EQ(size.leaves, c.leaves);
    // A path_bytes of 0 in a case means its byte total is not pinned. Only the count and the
    // refusal are checked for the deep case.
    if (c.path_bytes != 0) {
      EXPECT_EQ(size.path_bytes, c.path_bytes);
    }
    ASSERT_GT(size.counted(), kContextLimit);
    json::Value request = base_request();
    at(request, "context") = c.context;
    auto phase = run(config_with(), request, {});
    ASSERT_FALSE(phase.has_value());
    EXPECT_EQ(phase.error().code, AuthorityErrorCode::InvalidRequest);
    // The message reports the precomputed leaves, path bytes and counted size. The request is
    // refused with InvalidRequest before any path is built.
    EXPECT_EQ(phase.error().text,
              "context too large: its leaf paths take " + std::to_string(size.path_bytes) +
                  " bytes over " + std::to_string(size.leaves) + " leaves, " +
                  std::to_string(size.counted()) + " bytes counting 256 a leaf, above the limit "
                  "of 67108864 bytes");
  }
}

TEST(AuthorityFactTrust, AllowedPathRule) {
  struct Case {
    std::string_view allowed, path;
    bool admitted;
  } cases[] = {
      {"customer", "customer", true},       {"customer", "customer.tier", true},
      {"customer", "customers", false},     {"customer", "customer.", true},
      {"customer.", "customer.tier", true}, {"customer.", "customer", false},
      {"customer.", "customer.", true},     {"customer.tier", "customer", false},
      {"", "customer", false},              {"", "", true},
      {"", ".x", true},                     {".", "", false},
      {".", ".x", true},                    {"a..", "a..b", true},
      {"a..", "a.b", false},                {"a.", "a..", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " / " + std::string(c.path));
    EXPECT_EQ(path_admitted(c.allowed, c.path), c.admitted);
    // Alone, and among more entries than are tried in turn.
    const std::vector<std::string> alone = {std::string(c.allowed)};
    // Filling kScannedEntries slots with a non-matching entry and then appending the real one
    // pushes the list past the count that is tried in turn. This checks that the indexed lookup
    // gives the same answer as the single-entry case.
    std::vector<std::string> among(AllowedPaths::kScannedEntries, "elsewhere");
    among.push_back(std::string(c.allowed));
    EXPECT_EQ(AllowedPaths(alone).admits(c.path), c.admitted);
    EXPECT_EQ(AllowedPaths(among).admits(c.path), c.admitted);
  }
}

// Many entries are indexed by their segments, few are tried in turn; the answer is the scan's.
TEST(AuthorityFactTrust, AllowedPathsAdmitWhatTheScanAdmits) {
  // A fixed seed keeps the 400 random rounds reproducible.
  std::mt19937 rng(38);
  // The empty segment produces leading, trailing and doubled dots, which are where indexed and
  // scanned matching are most likely to differ.
  const std::vector<std::string> segments = {"a", "b", "ab", ""};
  auto dotted = [&](int most) {
    std::string out;
    for (int n = 1 + static_cast<int>(rng() % most); n > 0; --n)
      out += segments[rng() % segments.size()] + (n > 1 ? "." : "");
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> entries;
    // Between 1 and 10 entries per round, each with one to three segments. About a third of them
    // end in a trailing dot.
    for (int n = static_cast<int>(rng() % 10); n >= 0; --n) entries.push_back(dotted(3) + (rng() % 3 ? "" : "."));
    const AllowedPaths allowed(entries);
    for (int k = 0; k < 30; ++k) {
      // Paths get up to five segments, and one in five ends in a dot. The answer is compared
      // against admitted_by_scan, the plain walk over all entries.
      const std::string path = dotted(5) + (rng() % 5 ? "" : ".");
      EXPECT_EQ(allowed.admits(path), admitted_by_scan(entries, path)) << path;
    }
  }
}

TEST(AuthorityDottedPrefixes, NamesLieOverPathsSegmentBySegment) {
  DottedPrefixes names;
  // An empty set calls nothing and returns false.
  EXPECT_FALSE(names.find("a", [](std::uint32_t, bool) { return true; }));
  // add returns a dense index in insertion order. Adding "actor" again at the later line returns
  // its first index, 0, and leaves the size unchanged.
  EXPECT_EQ(names.add("actor"), 0u);
  EXPECT_EQ(names.add("actor.id"), 1u);
  EXPECT_EQ(names.add(""), 2u);
  EXPECT_EQ(names.add("actor"), 0u);
  EXPECT_EQ(names.add("a.b.c"), 3u);
  EXPECT_EQ(names.size(), 4u);
  struct Case {
    std::string_view path;
    std::vector<std::pair<std::uint32_t, bool>> found;
  } cases[] = {
      {"actor", {{0, false}}},
      {"actor.id", {{0, true}, {1, false}}},
      {"actor.id.x", {{0, true}, {1, true}}},
      {"actors", {}},
      {"", {{2, false}}},
      {".actor", {{2, true}}},
      {"a.b", {}},
      {"a.b.c.", {{3, true}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::uint32_t, bool>> found;
    EXPECT_FALSE(names.find(c.path, [&](std::uint32_t n, bool more) {
      found.emplace_back(n, more);
      return false;
    }));
    EXPECT_EQ(found, c.found) << c.path;
  }
  // find stops and returns true as soon as the callback returns true. Here that happens on name 0,
  // before name 1 is reported.
  EXPECT_TRUE(names.find("actor.id", [](std::uint32_t n, bool) { return n == 0; }));
}

TEST(AuthorityFactTrust, VerdictsInReasonOrder) {
  struct Case {
    std::string_view what;
    json::Value fact;
    std::string reason;
    std::vector<SourceClass> required;
    std::optional<std::string> evidence_ref;
  };
  // Takes the fact by value, so each case edits its own copy and the shared crm and sensor facts
  // stay unchanged.
  auto with = [](json::Value f, std::function<void(V)> edit) {
    edit(f);
    return f;
  };
  const json::Value crm = fact("customer.tier", "gold", "crm", "system_of_record");
  const json::Value sensor = fact("device.temp", 21, "sensor", "runtime_observed");
  const std::vector<SourceClass> sor{SourceClass::SystemOfRecord};
  const std::vector<SourceClass> rt{SourceClass::RuntimeObserved};
  // Checks run in this order: source registration, then class, then path, then evidence, then
  // signature, then expiry. Each case breaks a later check together with, or instead of, an
  // earlier one, to show that the first failing check names the reason.
  Case cases[] = {
      {"trusted", crm, "trusted", sor, std::nullopt},
      {"unregistered source", with(crm, [](V f) { at(f, "source_id") = "CRM"; }),
       "unregistered_source", {}, std::nullopt},
      {"class mismatch wins over path",
       with(crm,
            [](V f) {
              at(f, "source_class") = "attested";
              at(f, "path") = "elsewhere";
            }),
       "source_class_mismatch", sor, std::nullopt},
      {"path not allowed", with(crm, [](V f) { at(f, "path") = "customers"; }),
       "path_not_allowed", sor, std::nullopt},
      {"neither evidence nor signature", sensor, "missing_evidence_ref", rt, std::nullopt},
      {"evidence without signature", with(sensor, [](V f) { at(f, "evidence_ref") = "ev-1"; }),
       "missing_signature", rt, "ev-1"},
      {"stale at the evaluation time",
       with(crm, [](V f) { at(f, "expires_at") = now_plus(0); }), "stale_fact", sor,
       std::nullopt},
      {"stale with evidence keeps it",
       with(sensor,
            [](V f) {
              at(f, "evidence_ref") = "ev-2";
              at(f, "signature") = "sig";
              // The evidence_ref is copied into the decision even when the verdict is stale.
              at(f, "expires_at") = now_plus(-5);
            }),
       "stale_fact", rt, "ev-2"},
      {"expires one second later",
       with(crm,
            [](V f) {
              at(f, "expires_at") = now_plus(1);
              at(f, "evidence_ref") = "kept";
            }),
       "trusted", sor, "kept"},
      {"expiry in another offset",
       with(crm, [](V f) { at(f, "expires_at") = "2025-06-01T14:00:00+02:00"; }), "stale_fact",
       sor, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto phase = run(config_with(), base_request(), {c.fact});
    ASSERT_TRUE(phase.has_value());
    ASSERT_EQ(phase->trust_decisions.size(), 1u);
    const FactTrustDecision& d = phase->trust_decisions[0];
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.trusted, c.reason == "trusted");
    EXPECT_EQ(std::vector<SourceClass>(d.required_sources.begin(), d.required_sources.end()),
              c.required);
    // observed_source and fact_path are what the fact claimed, parsed the same way the phase
    // parses them.
    EXPECT_EQ(d.observed_source, facts_of({c.fact})[0].source_class);
    EXPECT_EQ(d.evidence_ref, c.evidence_ref);
    EXPECT_EQ(d.fact_path, facts_of({c.fact})[0].path);
    // Only facts with the trusted verdict reach phase->facts. Every other verdict drops the fact
    // and keeps only its decision.
    EXPECT_EQ(phase->facts.size(), d.trusted ? 1u : 0u);
  }
  // All in one document, sources changing from fact to fact: each gets its verdict alone.
  json::Array all;
  for (const Case& c : cases) all.push_back(c.fact);
  auto phase = run(config_with(), base_request(), all);
  ASSERT_TRUE(phase.has_value());
  // One decision per supplied fact, in input order, even though registered and unregistered
  // sources alternate.
  ASSERT_EQ(phase->trust_decisions.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(phase->trust_decisions[i].reason, cases[i].reason) << cases[i].what;
    EXPECT_EQ(phase->trust_decisions[i].required_sources.size(), cases[i].required.size())
        << cases[i].what;
  }
}

TEST(AuthorityFactTrust, TrustDecisionJson) {
  FactTrustDecision d{"customer", {SourceClass::SystemOfRecord}, SourceClass::Attested, false,
                      "source_class_mismatch", std::nullopt};
  // Fields are written in declaration order. The required_sources enum values appear as their
  // snake_case names.
  EXPECT_EQ(json::to_text(d),
            R"({"fact_path":"customer","required_sources":["system_of_record"],)"
            R"("observed_source":"attested","trusted":false,"reason":"source_class_mismatch"})");
  // A nullopt evidence_ref is left out entirely. An empty required_sources list is still written,
  // as [].
  d.evidence_ref = "ev";
  d.required_sources.clear();
  EXPECT_TRUE(json::to_text(d).ends_with(R"("required_sources":[],"observed_source":"attested",)"
                                         R"("trusted":false,"reason":"source_class_mismatch",)"
                                         R"("evidence_ref":"ev"})"));
}

TEST(AuthorityFactTrust, TrustedFactsReplaceTheFirstFactWithTheirPath) {
  json::Value request = base_request();
  at(request, "context") = parsed(R"({"balance": 1, "customer": "ctx", "zeta": 3})");
  // The caller context flattens to balance, customer, zeta. Supplied facts come after it in the
  // given order.
  auto phase = run(config_with(), request,
                   {fact("customer", "first", "crm", "system_of_record"),
                    fact("customer", "untrusted", "crm", "attested"),
                    fact("balance", 10, "ledger", "attested"),
                    fact("customer", "second", "crm", "system_of_record"),
                    fact("approval", "yes", "manual", "manual_approval")});
  ASSERT_TRUE(phase.has_value());
  // A fact with the trusted verdict whose path already exists overwrites the first fact with that
  // path, keeping its position. A new path such as approval is appended. The "untrusted" crm fact
  // fails on class and changes nothing.
  EXPECT_EQ(paths_of(phase->facts),
            (std::vector<std::string>{"balance", "customer", "zeta", "approval"}));
  EXPECT_EQ(phase->facts[0].value, json::Value(10));
  EXPECT_EQ(phase->facts[0].source_id, "ledger");
  // The second crm fact replaced the first one's replacement, so the last of them wins.
  EXPECT_EQ(phase->facts[1].value, json::Value("second"));
  EXPECT_EQ(phase->facts[2].source_id, "caller");
  // Five decisions for the five supplied facts; the three caller facts get none.
  EXPECT_EQ(phase->trust_decisions.size(), 5u);
  EXPECT_FALSE(phase->trust_decisions[1].trusted);
}

// A nested key and a dotted key can flatten to one path; only the first such fact is replaced,
// and an appended fact is itself replaced by a later one with its path.
TEST(AuthorityFactTrust, ReplacementFindsTheFirstOfRepeatedPaths) {
  json::Value request = base_request();
  // Sorted, "customer" comes before "customer.tier". The nested value is flattened first, giving
  // two caller facts both at "customer.tier".
  at(request, "context") = parsed(R"({"customer": {"tier": "nested"}, "customer.tier": "dotted"})");
  auto phase = run(config_with(), request,
                   {fact("approval", "first", "manual", "manual_approval"),
                    fact("customer.tier", "gold", "crm", "system_of_record"),
                    fact("approval", "second", "manual", "manual_approval")});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(paths_of(phase->facts),
            (std::vector<std::string>{"customer.tier", "customer.tier", "approval"}));
  // Only the first of the two equal paths is replaced. The dotted caller fact at index 1 survives
  // untouched.
  EXPECT_EQ(phase->facts[0].value, json::Value("gold"));
  EXPECT_EQ(phase->facts[1].value, json::Value("dotted"));
  EXPECT_EQ(phase->facts[1].source_id, "caller");
  // The first approval was appended at index 2, and the later one replaced it there instead of
  // appending again.
  EXPECT_EQ(phase->facts[2].value, json::Value("second"));
}

// ---- Derived facts ------------------------------------------------------------------------

// The index against a walk over the set: every path's facts in set order, repeated paths,
// the empty path, absent paths, and sets from empty to large enough to fill long probe runs.
TEST(AuthorityFactIndex, FindsWhatAWalkFinds) {
  // Sizes run from empty to large enough that many entries share a few paths.
  for (std::size_t n : {0u, 1u, 7u, 64u, 300u}) {
    std::vector<FactEnvelope> facts(n);
    for (std::size_t i = 0; i < n; ++i)
      facts[i].path = i % 5 == 4 ? "" : std::string("p").append(std::to_string((i * 7919) % (n / 2 + 1)));
    const FactIndex index(facts);
    // Besides every real path, the probes include an absent path, a bare "p" that prefixes real
    // paths, and "p0x" that extends one. None of these may match.
    std::vector<std::string> paths = {"", "absent", "p", "p0x"};
    for (const FactEnvelope& f : facts) paths.push_back(f.path);
    for (const std::string& path : paths) {
      std::vector<std::uint32_t> walked;
      for (std::uint32_t i = 0; i < n; ++i)
        if (facts[i].path == path) walked.push_back(i);
      auto found = index.with_path(path);
      // with_path must list every matching index in ascending set order, the same as the walk.
      // first must agree with find_fact.
      EXPECT_EQ(std::vector<std::uint32_t>(found.begin(), found.end()), walked) << n << " " << path;
      EXPECT_EQ(index.first(path), find_fact(facts, path)) << n << " " << path;
    }
  }
}

TEST(AuthorityDerivedFacts, TrustIsTheWeakestInput) {
  struct Case {
    std::vector<std::string> inputs;
    SourceClass trust;
    std::vector<SourceClass> classes;
  } cases[] = {
      {{"customer", "device.t"},
       SourceClass::RuntimeObserved,
       {SourceClass::SystemOfRecord, SourceClass::RuntimeObserved}},
      {{"score", "caller_value"},
       SourceClass::CallerSupplied,
       {SourceClass::Derived, SourceClass::CallerSupplied}},
      {{"approval", "balance"},
       SourceClass::ManualApproval,
       {SourceClass::ManualApproval, SourceClass::Attested}},
      {{"customer"}, SourceClass::SystemOfRecord, {SourceClass::SystemOfRecord}},
      {{}, SourceClass::UnknownSource, {}},
  };
  json::Value request = base_request();
  at(request, "context") = parsed(R"({"caller_value": 7})");
  json::Value sensor = fact("device.t", 20, "sensor", "runtime_observed");
  // The sensor source requires both evidence and a signature, so its fact needs both to survive as
  // an input.
  at(sensor, "evidence_ref") = "e";
  at(sensor, "signature") = "s";
  const json::Array facts{fact("customer", "c", "crm", "system_of_record"), sensor,
                          fact("score", 5, "feed", "derived"),
                          fact("approval", true, "manual", "manual_approval"),
                          fact("balance", 9, "ledger", "attested")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.size());
    auto phase = run(config_with({transform_json("t", "1", c.inputs, "out")}), request, facts);
    ASSERT_TRUE(phase.has_value()) << phase.error().message();
    ASSERT_EQ(phase->derived_lineage.size(), 1u);
    const DerivedFactLineage& l = phase->derived_lineage[0];
    EXPECT_EQ(l.effective_trust, c.trust);
    // Input classes and paths are recorded in the transform's input order, not ranked.
    EXPECT_EQ(l.input_source_classes, c.classes);
    EXPECT_EQ(l.input_fact_paths, c.inputs);
    EXPECT_EQ(l.transform_id, "t");
    EXPECT_EQ(l.transform_version, "1");
    EXPECT_EQ(l.transform_hash, "t-hash");
    EXPECT_FALSE(l.trust_upgrade_applied);
    // The derived fact is appended last. Its source_id is id@version, here "t@1", and its class is
    // always Derived, whatever its effective trust.
    const FactEnvelope& d = phase->facts.back();
    EXPECT_EQ(d.path, "out");
    EXPECT_EQ(d.source_id, "t@1");
    EXPECT_EQ(d.source_class, SourceClass::Derived);
    ASSERT_TRUE(d.lineage.has_value());
    EXPECT_EQ(d.lineage->effective_trust, c.trust);
    EXPECT_FALSE(d.evidence_ref || d.signature);
  }
}

TEST(AuthorityDerivedFacts, ValueExpiryAndConfidenceComeFromTheInputs) {
  json::Value a = fact("customer", "gold", "crm", "system_of_record");
  at(a, "confidence") = 0.9;
  at(a, "expires_at") = now_plus(600);
  json::Value b = fact("balance", 10, "ledger", "attested");
  at(b, "confidence") = 0.7;
  at(b, "expires_at") = now_plus(300);
  // A null value with no confidence or expiry, used to show that absent fields are skipped rather
  // than treated as zero.
  json::Value c = fact("approval", nullptr, "manual", "manual_approval");

  auto phase = run(config_with({transform_json("pair", "1", {"customer", "balance", "approval"}, "p"),
                                transform_json("one", "2", {"customer"}, "o"),
                                transform_json("none", "3", {}, "n"),
                                transform_json("bare", "4", {"approval"}, "b")}),
                   base_request(), {a, b, c});
  ASSERT_TRUE(phase.has_value());
  // Three supplied facts plus one derived fact per transform, appended in transform order.
  ASSERT_EQ(phase->facts.size(), 7u);
  const FactEnvelope& pair = phase->facts[3];
  // Several inputs give an array of their values in input order. A single input gives its value
  // alone.
  EXPECT_EQ(pair.value, parsed(R"(["gold", 10, null])"));
  // Confidence is the lowest supplied one (0.7 of 0.9 and 0.7), and expiry is the earliest (+300
  // over +600). The approval fact, which has neither, does not affect them.
  EXPECT_EQ(pair.confidence, 0.7);
  EXPECT_EQ(pair.expires_at, utc(now_plus(300)));
  const FactEnvelope& one = phase->facts[4];
  EXPECT_EQ(one.value, json::Value("gold"));
  EXPECT_EQ(one.confidence, 0.9);
  const FactEnvelope& none = phase->facts[5];
  // No inputs gives an empty array, and neither confidence nor expiry.
  EXPECT_EQ(none.value, json::Value(json::Array{}));
  EXPECT_FALSE(none.confidence || none.expires_at);
  EXPECT_EQ(none.lineage->effective_trust, SourceClass::UnknownSource);
  const FactEnvelope& bare = phase->facts[6];
  EXPECT_TRUE(bare.value.is_null());
  EXPECT_FALSE(bare.confidence || bare.expires_at);
}

TEST(AuthorityDerivedFacts, ProvidedLineageStandsForTheInputClass) {
  json::Value f = fact("score", 3, "feed", "derived");
  // The input fact's own lineage already names an effective trust.
  at(f, "lineage") = parsed(R"({"transform_id": "x", "transform_version": "1",
      "transform_hash": "h", "input_fact_paths": [], "input_source_classes": [],
      "effective_trust": "attested", "trust_upgrade_applied": false})");
  auto phase = run(config_with({transform_json("t", "1", {"score"}, "out")}), base_request(), {f});
  ASSERT_TRUE(phase.has_value());
  // When an input carries lineage, its effective_trust, attested here, stands in for the declared
  // derived class.
  EXPECT_EQ(phase->derived_lineage.at(0).input_source_classes,
            std::vector<SourceClass>{SourceClass::Attested});
  EXPECT_EQ(phase->derived_lineage.at(0).effective_trust, SourceClass::Attested);
}

TEST(AuthorityDerivedFacts, MissingInputSkipsTheTransform) {
  // Transform t needs balance, which is absent, so it is skipped without error or lineage. u still
  // runs.
  auto phase = run(config_with({transform_json("t", "1", {"customer", "balance"}, "out"),
                                transform_json("u", "1", {"customer"}, "out2")}),
                   base_request(), {fact("customer", 1, "crm", "system_of_record")});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(paths_of(phase->facts), (std::vector<std::string>{"customer", "out2"}));
  ASSERT_EQ(phase->derived_lineage.size(), 1u);
  EXPECT_EQ(phase->derived_lineage[0].transform_id, "u");
}

TEST(AuthorityDerivedFacts, TransformsSeeOnlyTheFactsBeforeDerivation) {
  // The second transform reads the first one's output path; the output is not visible yet,
  // and a derived fact whose path exists is appended after the earlier fact.
  json::Value request = base_request();
  at(request, "context") = parsed(R"({"out": "caller"})");
  auto phase =
      run(config_with({transform_json("a", "1", {"customer"}, "out"), transform_json("b", "1", {"x"}, "y"),
                       transform_json("c", "1", {"out"}, "z")}),
          request, {fact("customer", 1, "crm", "system_of_record")});
  ASSERT_TRUE(phase.has_value());
  // The derived "out" is appended after the existing caller "out" rather than replacing it. z
  // reads the caller's out, because transforms see only the facts from before derivation.
  EXPECT_EQ(paths_of(phase->facts), (std::vector<std::string>{"out", "customer", "out", "z"}));
  EXPECT_EQ(phase->facts[3].value, json::Value("caller"));  // from the caller's "out"
  // The caller's value is what z read, so the weakest input is caller_supplied.
  EXPECT_EQ(phase->facts[3].lineage->effective_trust, SourceClass::CallerSupplied);
  EXPECT_EQ(find_fact(phase->facts, "out")->source_id, "caller");
}

TEST(AuthorityDerivedFacts, RepeatedAndDuplicatedTransforms) {
  json::Value first = transform_json("t", "1", {"customer"}, "first");
  json::Value second = transform_json("t", "1", {"customer"}, "second");
  // Listed twice: runs twice. The same key configured twice: both listings run the later one.
  auto phase = run(config_with({first, first}), base_request(),
                   {fact("customer", 1, "crm", "system_of_record")});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(paths_of(phase->facts), (std::vector<std::string>{"customer", "first", "first"}));
  EXPECT_EQ(phase->derived_lineage.size(), 2u);

  // Two entries with the key t@1: the later definition is used for both listings, so both outputs
  // land at "second".
  phase = run(config_with({first, second}), base_request(),
              {fact("customer", 1, "crm", "system_of_record")});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(paths_of(phase->facts), (std::vector<std::string>{"customer", "second", "second"}));
}

TEST(AuthorityDerivedFacts, KeyWithAnotherAtFailsEveryDecision) {
  // Ids or versions containing '@' make the key split ambiguously. "@" with an empty version gives
  // "@@".
  for (auto [id, version] : {std::pair{"a@b", "1"}, std::pair{"a", "1@2"}, std::pair{"@", ""}}) {
    SCOPED_TRACE(id);
    // A missing input does not spare it: the key is checked first.
    auto phase = run(config_with({transform_json("ok", "1", {}, "o"),
                                  transform_json(id, version, {"nowhere"}, "out")}),
                     base_request(), {fact("customer", 1, "crm", "system_of_record")});
    ASSERT_FALSE(phase.has_value());
    EXPECT_EQ(phase.error().code, AuthorityErrorCode::InvalidTransform);
    EXPECT_EQ(phase.error().text, "Transform '" + std::string(id) + "@" + version +
                                         "' invalid: Transform key must be in format id@version");
  }
  // "@" alone splits into two empty parts: a valid key.
  auto phase = run(config_with({transform_json("", "", {}, "o")}), base_request(), {});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(phase->facts.at(0).source_id, "@");
}

TEST(AuthorityDerivedFacts, EachDerivedFactReadsTheClock) {
  auto env = environment_of(config_with({transform_json("a", "1", {}, "x"), transform_json("b", "1", {"q"}, "y"),
                                         transform_json("c", "1", {}, "z")}));
  ASSERT_TRUE(env.has_value());
  support::UtcTime t = now();
  // Each call returns the current time and then advances it by one second, so the number of clock
  // reads shows up in the timestamps.
  Clock ticking = [&t] {
    support::UtcTime r = t;
    t.seconds += 1;
    return r;
  };
  // The clock is read first for the evaluation time, which therefore equals now().
  auto phase = resolve_facts(*env, request_of(base_request()), {}, ticking);
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(phase->evaluation_time.seconds, now().seconds);
  ASSERT_EQ(phase->facts.size(), 2u);  // b has no input and reads no clock
  // a reads now + 1 and c reads now + 2. The skipped b consumed no tick between them.
  EXPECT_EQ(phase->facts[0].observed_at.seconds, now().seconds + 1);
  EXPECT_EQ(phase->facts[1].observed_at.seconds, now().seconds + 2);
}

}  // namespace
}  // namespace tev::authority
