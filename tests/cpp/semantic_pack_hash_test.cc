// Canonical JSON, tagged SHA-256 and the pack content hash, checked against hashes computed by
// an independent peer (Python's json with sorted keys) and against what must and must not
// change the hash.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>

#include "json/reader.h"
#include "semantic_pack/canonical_json.h"
#include "semantic_pack/pack.h"
#include "semantic_pack_fixture.h"

namespace tev::semantic_pack {
namespace {

using testing::kFixtureContentHash;
using testing::kFixturePack;

SemanticPack fixture() {
  auto pack = SemanticPack::from_json_str(kFixturePack);
  EXPECT_TRUE(pack) << pack.error().message();
  return *pack;
}

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().message();
  return *v;
}

TEST(SemanticPackHash, TaggedSha256AndCanonicalText) {
  EXPECT_EQ(sha256_tagged("[]"),
            "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  EXPECT_EQ(sha256_tagged("{}"),
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(canonical_json_hash(parsed(" [ ] ")), sha256_tagged("[]"));

  struct Case {
    std::string_view input, canonical;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2,"A":3,"ab":4})", R"({"A":3,"a":2,"ab":4,"b":1})"},
      {R"({"z":{"y":[{"d":null,"c":true}],"x":false}})", R"({"z":{"x":false,"y":[{"c":true,"d":null}]}})"},
      // Byte order is code-point order: U+00E9 (C3 A9) before U+FF41 (EF BD 81), after "z".
      {"{\"\xEF\xBD\x81\":1,\"\xC3\xA9\":2,\"z\":3}", "{\"z\":3,\"\xC3\xA9\":2,\"\xEF\xBD\x81\":1}"},
      {R"([18446744073709551615,-9223372036854775808,0,-1])", R"([18446744073709551615,-9223372036854775808,0,-1])"},
      {R"(["line\nbreak\ttab\"quote\\ \u0001 \u001F \u007f / \u00e9 \b\f\r"])",
       "[\"line\\nbreak\\ttab\\\"quote\\\\ \\u0001 \\u001f \x7F / \xC3\xA9 \\b\\f\\r\"]"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    const json::Value canonical = canonicalize_json(parsed(c.input));
    EXPECT_EQ(canonical_json_text(canonical), c.canonical) << c.input;
    EXPECT_EQ(canonical_json_hash(parsed(c.input)), sha256_tagged(c.canonical));
  }
}

TEST(SemanticPackHash, FixtureMatchesIndependentPeer) {
  const SemanticPack pack = fixture();
  const std::string hash = pack.content_hash();
  EXPECT_EQ(hash, kFixtureContentHash);
  EXPECT_TRUE(std::regex_match(hash, std::regex("sha256:[0-9a-f]{64}")));
  EXPECT_EQ(pack, fixture()) << "hashing works on a copy";

  auto text_hash = compute_pack_hash(kFixturePack);
  ASSERT_TRUE(text_hash);
  EXPECT_EQ(*text_hash, kFixtureContentHash);

  // Sorting first changes nothing: the hash already sorts.
  SemanticPack sorted = pack;
  sorted.sort_collections();
  EXPECT_EQ(sorted.content_hash(), hash);
  EXPECT_EQ(sorted.concepts.front().id, "customer");
  EXPECT_EQ(sorted.units.front().id, "eur");
  EXPECT_EQ(sorted.aliases.front().alias, "P.O.");  // same key and target: approved first
  EXPECT_EQ(sorted.concepts.back().examples,
            (std::vector<std::string>{"PO-1", "PO-1", "PO-2", "\xC3\x89" "clair/\xC3\xBC"}));
  EXPECT_EQ(sorted.concepts.back().source_refs.front().uri, "file:///a.tev");

  const PackRef ref = PackRef::for_pack(pack);
  EXPECT_EQ(ref, (PackRef{"acme/sales/1.0.0", hash, "pack://acme/sales/1.0.0", 0}));
}

TEST(SemanticPackHash, WhatEntersTheHash) {
  struct Case {
    const char* what;
    std::function<void(SemanticPack&)> change;
    bool changes_hash;
  };
  const Case cases[] = {
      {"created_at", [](SemanticPack& p) { p.created_at = "tomorrow"; }, false},
      {"review_manifest_hash", [](SemanticPack& p) { p.review_manifest_hash = "sha256:x"; }, false},
      {"signature fields",
       [](SemanticPack& p) {
         p.trust.signed_by = "me";
         p.trust.signature_alg = "ed25519";
         p.trust.signature = "AAAA";
         p.trust.signature_state = SignatureState::InvalidSignature;
       },
       false},
      {"collection order",
       [](SemanticPack& p) {
         std::reverse(p.concepts.begin(), p.concepts.end());
         std::reverse(p.relations.begin(), p.relations.end());
         std::reverse(p.units.begin(), p.units.end());
         std::reverse(p.aliases.begin(), p.aliases.end());
       },
       false},
      {"text lists and source positions order",
       [](SemanticPack& p) {
         std::reverse(p.concepts[0].examples.begin(), p.concepts[0].examples.end());
         std::reverse(p.concepts[0].allowed_predicates.begin(), p.concepts[0].allowed_predicates.end());
         std::reverse(p.concepts[0].source_refs.begin(), p.concepts[0].source_refs.end());
       },
       false},
      {"approval_state", [](SemanticPack& p) { p.trust.approval_state = ApprovalState::Candidate; }, true},
      {"owner", [](SemanticPack& p) { p.concepts[0].owner = "other"; }, true},
      {"duplicate example dropped",
       [](SemanticPack& p) {
         auto& ex = p.concepts[0].examples;
         ex.erase(std::find(ex.begin(), ex.end(), "PO-1"));
       },
       true},
      {"compatibility", [](SemanticPack& p) { p.compatibility.retired_after = ""; }, true},
      {"empty optional is not absent", [](SemanticPack& p) { p.metrics[0].unit_id = ""; }, true},
      {"signing identity", [](SemanticPack& p) { p.pack_id += "x"; }, true},
  };
  const SemanticPack base = fixture();
  const std::string base_hash = base.content_hash();
  for (const Case& c : cases) {
    SemanticPack changed = base;
    c.change(changed);
    EXPECT_EQ(changed.content_hash() != base_hash, c.changes_hash) << c.what;
    EXPECT_EQ(changed.content_hash(), pack_content_hash_reference(changed)) << c.what;
  }
}

// The direct route against the sorted copy on a pack whose text spans many digest chunks, with
// collections out of order, equal sort keys and texts that need escaping at every offset.
TEST(SemanticPackHash, DirectRouteMatchesTheSortedCopy) {
  SemanticPack pack = fixture();
  for (int i = 0; i < 3000; ++i) {
    ConceptDef c = pack.concepts[static_cast<std::size_t>(i) % pack.concepts.size()];
    c.id = std::to_string((i * 7919) % 1000);  // ids repeat, out of order
    c.owner = std::to_string(i);
    c.definition.text.assign(static_cast<std::size_t>(i % 37), 'x')
        .append("\"\x01\n\xC3\xA9")
        .append(static_cast<std::size_t>(i % 11), '\\');
    c.examples = {std::to_string(i % 5), std::to_string(i % 3)};
    pack.concepts.push_back(std::move(c));
    AliasDef a = pack.aliases[0];
    a.normalized_alias = std::to_string(i % 50);
    a.status = static_cast<AliasStatus>(i % 4);
    pack.aliases.push_back(std::move(a));
  }
  EXPECT_EQ(pack.content_hash(), pack_content_hash_reference(pack));
  // The pack's own text by the buffered road equals the plain writer's.
  EXPECT_EQ(pack.to_json_string(), json::to_text(pack));
  EXPECT_EQ(fixture().content_hash(), pack_content_hash_reference(fixture()));
}

TEST(SemanticPackHash, EqualSortKeysKeepTheirInputOrder) {
  SemanticPack a = fixture();
  // Two concepts with one id: swapping them changes the hash.
  a.concepts.push_back(a.concepts[0]);
  a.concepts.back().owner = "second";
  SemanticPack b = a;
  std::swap(b.concepts[0], b.concepts[2]);
  EXPECT_NE(a.content_hash(), b.content_hash());

  // Two positions equal in uri, start and end but not in lines: swapping them changes it too.
  SemanticPack c = fixture();
  SourceRef r1{"u", 1, 2, 3, 0, 3, 0};
  SourceRef r2{"u", 1, 2, 4, 0, 4, 0};
  c.units[0].source_refs = {r1, r2};
  SemanticPack d = c;
  d.units[0].source_refs = {r2, r1};
  EXPECT_NE(c.content_hash(), d.content_hash());
}

TEST(SemanticPackHash, NullAndAbsentOptionalsHashAlike) {
  std::string with_null(kFixturePack);
  const std::string from = R"("dimension_id": "currency", "unit_id": null)";
  ASSERT_NE(with_null.find(from), std::string::npos);
  std::string absent = with_null;
  absent.replace(absent.find(from), from.size(), R"("dimension_id": "currency")");
  EXPECT_EQ(*compute_pack_hash(absent), *compute_pack_hash(with_null));
}

TEST(SemanticPackHash, UnreadablePackIsReported) {
  auto missing = compute_pack_hash(R"({"schema_version":"0.3"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PackErrorKind::InvalidPackJson);
  EXPECT_EQ(missing.error().message(),
            "Invalid pack JSON: missing field `pack_id` at line 1 column 24");
  auto syntax = compute_pack_hash("{");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message().rfind("Invalid pack JSON: EOF while parsing", 0), 0u);
}

TEST(SemanticPackHash, FingerprintEntryOrder) {
  const json::Value none = parsed(R"({"subject_id":"a"})");
  const json::Value concept_b = parsed(R"({"subject_type":"concept","subject_id":"b"})");
  const json::Value concept_a = parsed(R"({"subject_type":"concept","subject_id":"a"})");
  const json::Value typed_number = parsed(R"({"subject_type":5,"subject_id":"z"})");
  const json::Value not_object = parsed("[1]");
  EXPECT_TRUE(fingerprint_entry_cmp(none, concept_a));
  EXPECT_TRUE(fingerprint_entry_cmp(concept_a, concept_b));
  EXPECT_FALSE(fingerprint_entry_cmp(concept_b, concept_a));
  EXPECT_FALSE(fingerprint_entry_cmp(concept_a, concept_a));
  EXPECT_TRUE(fingerprint_entry_cmp(none, typed_number));  // both empty types: "a" < "z"
  EXPECT_TRUE(fingerprint_entry_cmp(not_object, none));    // empty, empty < empty, "a"
}

}  // namespace
}  // namespace tev::semantic_pack
