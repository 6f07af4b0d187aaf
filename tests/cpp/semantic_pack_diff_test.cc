// Pack diff: classification of added, removed and changed concepts, the pack-level entry, the
// entry order, the counts and the JSON document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "semantic_pack/review.h"
#include "semantic_pack_fixture.h"

namespace tev::semantic_pack {
namespace {

using S = ConceptStatus;

ConceptDef concept_def(std::string id, S status, std::string hash = "H1",
                       std::string name = "Name") {
  ConceptDef c;
  c.id = std::move(id);
  c.canonical_name = std::move(name);
  c.status = status;
  c.definition.definition_hash = std::move(hash);
  return c;
}

SemanticPack pack(std::string id, std::string fingerprint, std::string version,
                  std::vector<ConceptDef> concepts) {
  SemanticPack p;
  p.pack_id = std::move(id);
  p.meaning_fingerprint = std::move(fingerprint);
  p.meaning_version = std::move(version);
  p.concepts = std::move(concepts);
  return p;
}

// "classification subject_type subject_id: detail"
std::vector<std::string> shown(const PackDiff& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries)
    out.push_back(std::string(name(e.classification)) + " " + e.subject_type + " " +
                  e.subject_id + ": " + e.detail);
  return out;
}

TEST(SemanticPackDiff, Classification) {
  struct Case {
    const char* what;
    SemanticPack old_pack, new_pack;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"identical", pack("p", "F", "1", {concept_def("a", S::Active)}),
       pack("p", "F", "1", {concept_def("a", S::Active)}), {}},
      {"added proposed", pack("p", "F", "1", {}),
       pack("p", "F", "1", {concept_def("n", S::Proposed, "H", "New Thing")}),
       {"additive concept n: Added concept 'New Thing' (proposed)"}},
      {"removed active and deprecated", pack("p", "F", "1", {concept_def("a", S::Active), concept_def("d", S::Deprecated)}),
       pack("p", "F", "1", {}),
       {"breaking concept a: Removed concept 'Name' (was active)",
        "deprecating concept d: Removed concept 'Name' (was deprecated)"}},
      {"definition changed, version raised numerically",
       pack("p", "F1", "1.2.0", {concept_def("a", S::Active, "H1")}),
       pack("p", "F2", "1.10.0", {concept_def("a", S::Active, "H2")}),
       {"definitional_change concept a: Definition changed for 'a' (hash H1 -> H2)"}},
      {"definition changed, version kept",
       pack("p", "F1", "1.2.0", {concept_def("a", S::Active, "H1")}),
       pack("p", "F2", "1.2.0", {concept_def("a", S::Active, "H2")}),
       {"breaking concept a: Definition changed for 'a' (hash H1 -> H2)",
        "breaking pack meaning_fingerprint: meaning_fingerprint changed without meaning_version "
        "increase (1.2.0 vs 1.2.0)"}},
      {"definition changed, version lowered",
       pack("p", "F1", "1.2.0", {concept_def("a", S::Active, "H1")}),
       pack("p", "F2", "1.1.9", {concept_def("a", S::Active, "H2")}),
       {"breaking concept a: Definition changed for 'a' (hash H1 -> H2)",
        "breaking pack meaning_fingerprint: meaning_fingerprint changed without meaning_version "
        "increase (1.2.0 vs 1.1.9)"}},
      {"definition changed, version not numeric",
       pack("p", "F1", "1.2.0", {concept_def("a", S::Active, "H1")}),
       pack("p", "F2", "next", {concept_def("a", S::Active, "H2")}),
       {"breaking concept a: Definition changed for 'a' (hash H1 -> H2)",
        "breaking pack meaning_fingerprint: meaning_fingerprint changed without meaning_version "
        "increase (1.2.0 vs next)"}},
      {"definition changed under an equal fingerprint",
       pack("p", "F", "2", {concept_def("a", S::Active, "H1")}),
       pack("p", "F", "1", {concept_def("a", S::Active, "H2")}),
       {"definitional_change concept a: Definition changed for 'a' (hash H1 -> H2)"}},
      {"status changes",
       pack("p", "F", "1", {concept_def("a", S::Active), concept_def("b", S::Active), concept_def("c", S::Deprecated), concept_def("d", S::Active)}),
       pack("p", "F", "1", {concept_def("a", S::Deprecated), concept_def("b", S::Rejected), concept_def("c", S::Active), concept_def("d", S::ExternalOnly)}),
       {"breaking concept b: Status changed: active -> rejected",
        "governance_critical concept c: Status changed: deprecated -> active",
        "governance_critical concept d: Status changed: active -> external_only",
        "deprecating concept a: Status changed: active -> deprecated"}},
      {"two breaking entries for one concept, definition first",
       pack("p", "F1", "1", {concept_def("a", S::Active, "H1")}),
       pack("p", "F2", "1", {concept_def("a", S::Rejected, "H2")}),
       {"breaking concept a: Definition changed for 'a' (hash H1 -> H2)",
        "breaking concept a: Status changed: active -> rejected",
        "breaking pack meaning_fingerprint: meaning_fingerprint changed without meaning_version "
        "increase (1 vs 1)"}},
      {"within a classification by id bytes",
       pack("p", "F", "1", {}),
       pack("p", "F", "1", {concept_def("a-1", S::Active), concept_def("A-1", S::Active), concept_def("B", S::Active)}),
       {"additive concept A-1: Added concept 'Name' (active)",
        "additive concept B: Added concept 'Name' (active)",
        "additive concept a-1: Added concept 'Name' (active)"}},
      {"a repeated id: the later concept counts",
       pack("p", "F", "1", {concept_def("a", S::Active, "H1"), concept_def("a", S::Active, "H2")}),
       pack("p", "F", "1", {concept_def("a", S::Active, "H2")}), {}},
      {"only the definition hash is compared",
       pack("p", "F", "1", {concept_def("a", S::Active, "H1", "Old")}),
       pack("p", "F", "1", {concept_def("a", S::Active, "H1", "New")}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(diff_packs(c.old_pack, c.new_pack)), c.entries) << c.what;
}

TEST(SemanticPackDiff, SummaryAndDocument) {
  SemanticPack old_pack = pack("acme/sales/1", "F1", "1", {concept_def("gone", S::Active), concept_def("x", S::Active)});
  SemanticPack new_pack = pack("acme/sales/2", "F2", "2", {concept_def("x", S::Deprecated), concept_def("new", S::Active)});
  PackDiff d = diff_packs(old_pack, new_pack);
  EXPECT_EQ(d.summary, (PackDiffSummary{1, 0, 1, 1, 0, 0}));
  EXPECT_EQ(json::to_text(d),
            R"j({"old_pack_id":"acme/sales/1","new_pack_id":"acme/sales/2","entries":[)j"
            R"j({"classification":"breaking","subject_type":"concept","subject_id":"gone","detail":"Removed concept 'Name' (was active)"},)j"
            R"j({"classification":"deprecating","subject_type":"concept","subject_id":"x","detail":"Status changed: active -> deprecated"},)j"
            R"j({"classification":"additive","subject_type":"concept","subject_id":"new","detail":"Added concept 'Name' (active)"}],)j"
            R"j("summary":{"additive_count":1,"definitional_change_count":0,"deprecating_count":1,"breaking_count":1,"governance_critical_count":0,"signature_only_count":0}})j");
}

TEST(SemanticPackDiff, TextEntry) {
  const std::string fixture(testing::kFixturePack);
  auto same = diff_packs(fixture, fixture);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same,
            R"({"old_pack_id":"acme/sales/1.0.0","new_pack_id":"acme/sales/1.0.0","entries":[],)"
            R"("summary":{"additive_count":0,"definitional_change_count":0,"deprecating_count":0,"breaking_count":0,"governance_critical_count":0,"signature_only_count":0}})");

  // Packs that differ outside the concepts give no entries.
  auto other = SemanticPack::from_json_str(fixture);
  other->relations.clear();
  other->aliases.clear();
  other->trust.approval_state = ApprovalState::Rejected;
  EXPECT_EQ(*diff_packs(fixture, other->to_json_string()), *same);

  auto both_bad = diff_packs("{", "[");
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error().message(),
            "Invalid old pack JSON: EOF while parsing an object at line 1 column 1");
  auto new_bad = diff_packs(fixture, "{}");
  ASSERT_FALSE(new_bad);
  EXPECT_EQ(new_bad.error().message(),
            "Invalid new pack JSON: missing field `schema_version` at line 1 column 2");
}

}  // namespace
}  // namespace tev::semantic_pack
