// Pack build: findings with their texts and order, the review gate, the meaning-version rule,
// refusal, and the assembled pack's hashes against a Python peer (json with sorted keys).

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "semantic_pack/canonical_json.h"
#include "semantic_pack/review.h"

namespace tev::semantic_pack {
namespace {

// The tagged hash expected for both the meaning fingerprint and the review manifest when a pack
// has no concepts and no review records.
constexpr std::string_view kEmptyListHash =
    "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";

// By default a concept is active, with non-empty text and owner, so it raises no
// missing_definition or missing_owner finding. An empty `hash` leaves the build to compute one.
ConceptDef concept_def(std::string id, std::string name, ConceptStatus status = ConceptStatus::Active,
                       std::string hash = "", std::string text = "A definition",
                       std::string owner = "team") {
  ConceptDef c;
  c.id = std::move(id);
  c.canonical_name = std::move(name);
  c.status = status;
  c.definition.text = std::move(text);
  c.definition.definition_hash = std::move(hash);
  c.owner = std::move(owner);
  return c;
}

// `key` is the input's `normalized_alias`. The alias-group cases show the build replaces it with
// its own normalisation of `alias`.
AliasDef alias_def(std::string alias, std::string key, std::string target,
                   AliasStatus status = AliasStatus::Approved) {
  AliasDef a;
  a.alias = std::move(alias);
  a.normalized_alias = std::move(key);
  a.target_concept_id = std::move(target);
  a.status = status;
  return a;
}

// Every record has `subject_type` "concept". `previous` and `next` matter only for minor
// amendments, which move an approved hash from one value to another.
ReviewRecord review(std::string id, std::string subject, ReviewDecision decision, std::string hash,
                    std::optional<std::string> previous = std::nullopt,
                    std::optional<std::string> next = std::nullopt) {
  ReviewRecord r;
  r.decision_id = std::move(id);
  r.subject_type = "concept";
  r.subject_id = std::move(subject);
  r.decision = decision;
  r.definition_hash = std::move(hash);
  r.previous_definition_hash = std::move(previous);
  r.new_definition_hash = std::move(next);
  return r;
}

// `allow_first_approved_version` is set, so an approved build with no previous pack passes the
// baseline rule unless a test clears it.
PackBuildInput input(ApprovalState approval = ApprovalState::Candidate) {
  PackBuildInput in;
  in.org_id = "acme";
  in.domain_id = "sales";
  in.pack_version = "1.0.0";
  in.meaning_version = "1.0.0";
  in.approval = approval;
  in.allow_first_approved_version = true;
  return in;
}

// "code: message" of each diagnostic.
std::vector<std::string> shown(const std::vector<SemanticDiagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(std::string(name(d.code)) + ": " + d.message);
  return out;
}

// On refusal, the failed expectation is recorded and an empty static output is returned. The test
// then continues instead of throwing from `std::get`.
const PackBuildOutput& built(const std::variant<PackBuildOutput, RefusedBuild>& r) {
  EXPECT_TRUE(std::holds_alternative<PackBuildOutput>(r)) << "the build was refused";
  static const PackBuildOutput none;
  return std::holds_alternative<PackBuildOutput>(r) ? std::get<PackBuildOutput>(r) : none;
}

// No concepts, aliases or records. Every hash has its empty form, and `created_at` must be UTC
// with an optional fraction and a `+00:00` offset.
TEST(SemanticPackBuild, EmptyCandidatePack) {
  auto result = build_pack(input());
  const auto& out = built(result);
  const SemanticPack& p = out.pack;
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_TRUE(out.alias_group_diagnostics.empty());
  EXPECT_EQ(p.schema_version, "0.3");
  EXPECT_EQ(p.pack_id, "acme/sales/1.0.0");
  EXPECT_EQ(p.meaning_fingerprint, kEmptyListHash);
  EXPECT_EQ(out.meaning_fingerprint, kEmptyListHash);
  EXPECT_EQ(p.review_manifest_hash, kEmptyListHash);
  // The build-config hash is the tagged hash of an empty JSON object, also exposed as
  // `kBuildConfigHash`.
  EXPECT_EQ(p.build_config_hash, sha256_tagged("{}"));
  EXPECT_EQ(p.build_config_hash, kBuildConfigHash);
  EXPECT_EQ(p.generator, (GeneratorInfo{"tev-core", "0.3"}));
  EXPECT_EQ(p.trust, (PackTrust{ApprovalState::Candidate, SignatureState::Unsigned, {}, {}, {}}));
  EXPECT_EQ(p.compatibility, (CompatibilityInfo{"0.3", {}, {}, {}, {}, {}}));
  EXPECT_EQ(out.content_hash, p.content_hash());
  EXPECT_TRUE(std::regex_match(
      p.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
      << p.created_at;
}

// The parts are joined with `/` as given. An org id of "a/b" gives four slash-separated pieces.
TEST(SemanticPackBuild, PackIdKeepsSlashesOfItsParts) {
  PackBuildInput in = input();
  in.org_id = "a/b";
  // Empty text and owner produce findings. The first finding shows where diagnostics point.
  in.concepts = {concept_def("c", "C", ConceptStatus::Active, "", "", "")};
  auto result = build_pack(std::move(in));
  const auto& out = built(result);
  EXPECT_EQ(out.pack.pack_id, "a/b/sales/1.0.0");
  ASSERT_FALSE(out.diagnostics.empty());
  EXPECT_EQ(out.diagnostics[0].source_ref, pack_uri("a/b/sales/1.0.0"));
  // A diagnostic's `pack_ref` carries only the pack id. The other fields stay empty or zero.
  EXPECT_EQ(out.diagnostics[0].pack_ref, (PackRef{"a/b/sales/1.0.0", "", "", 0}));
  EXPECT_TRUE(out.diagnostics[0].suggestions.empty());
}

// `main` holds the expected `diagnostics` and `alias_groups` the expected
// `alias_group_diagnostics`, both as "code: message".
TEST(SemanticPackBuild, VocabularyFindings) {
  struct Case {
    const char* what;
    std::vector<ConceptDef> concepts;
    std::vector<AliasDef> aliases;
    std::vector<std::string> main;
    std::vector<std::string> alias_groups;
  };
  const auto Active = ConceptStatus::Active;
  const auto Proposed = ConceptStatus::Proposed;
  // Notable rules in these cases: each repeat of an id gives one finding. Names are compared after
  // case-folding and collapsing spaces, and the message shows the later name as written next to
  // the first id. A name clash between concepts with the same id is not reported. Alias-group
  // findings come sorted by key, not in input order. Approved plus blocked members, and several
  // approved members with one target, raise nothing.
  const std::vector<Case> cases = {
      {"three concepts sharing an id: two findings, no duplicate names",
       {concept_def("c1", "A"), concept_def("c1", "B"), concept_def("c1", "A")},
       {},
       {"duplicate_concept_id: Duplicate concept ID: 'c1'",
        "duplicate_concept_id: Duplicate concept ID: 'c1'"},
       {}},
      {"names equal as lookup keys",
       {concept_def("c1", "Customer  Account"), concept_def("c2", "customer account"),
        concept_def("c3", "CUSTOMER ACCOUNT")},
       {},
       {"duplicate_canonical_name: Duplicate canonical name 'customer account' for concepts 'c1' "
        "and 'c2'",
        "duplicate_canonical_name: Duplicate canonical name 'CUSTOMER ACCOUNT' for concepts 'c1' "
        "and 'c3'"},
       {}},
      {"same id, names equal as keys: only the id finding",
       {concept_def("c1", "Customer  Account"), concept_def("c1", "customer account")},
       {},
       {"duplicate_concept_id: Duplicate concept ID: 'c1'"},
       {}},
      {"definitions and owners of active concepts only; a space counts as text",
       {concept_def("a", "A", Active, "", ""), concept_def("b", "B", Active, "", " ", ""),
        concept_def("p", "P", Proposed, "", "", "")},
       {},
       {"missing_definition: Active concept 'a' missing definition",
        "missing_owner: Active concept 'b' missing owner"},
       {}},
      {"alias targets, blocked ones included",
       {concept_def("c1", "A")},
       {alias_def("X", "x", "nope"), alias_def("Y", "y", "c1"),
        alias_def("Z", "z", "gone", AliasStatus::Blocked)},
       {"unknown_concept: Alias 'X' targets missing concept 'nope'",
        "unknown_concept: Alias 'Z' targets missing concept 'gone'"},
       {}},
      {"alias groups",
       {concept_def("a", "A"), concept_def("b", "B")},
       {// Groups form on the keys the aliases will carry; the input's keys (empty here) do
        // not count.
        // conflict: approved and deprecated towards two targets
        alias_def("K1", "", "a"), alias_def(" k1 ", "", "b", AliasStatus::Deprecated),
        // ambiguous only
        alias_def("K2", "", "a", AliasStatus::Ambiguous),
        alias_def("k2", "", "b", AliasStatus::Ambiguous),
        // approved and blocked: one member taken
        alias_def("K3", "", "a"), alias_def("k3", "", "b", AliasStatus::Blocked),
        // two approved, one target
        alias_def("K4", "", "a"), alias_def("k4", "", "a"),
        // the input's keys differ although both normalise to 'foo'
        alias_def("Foo", "fa", "a"), alias_def("foo", "fb", "b"),
        // the input's keys agree although the aliases differ
        alias_def("Bar", "same", "a"), alias_def("Baz", "same", "b"),
        // an ambiguous and an approved member make a conflict
        alias_def("K0", "", "a", AliasStatus::Ambiguous), alias_def("k0", "", "b")},
       {"alias_conflict: Alias conflict for key 'foo': multiple targets through "
        "approved/deprecated entries",
        "alias_conflict: Alias conflict for key 'k0': multiple targets through "
        "approved/deprecated entries",
        "alias_conflict: Alias conflict for key 'k1': multiple targets through "
        "approved/deprecated entries"},
       {"ambiguous_alias_group: Ambiguous-only alias group for key 'k2'"}},
  };
  // Every case is a candidate build, so findings are reported and a pack is still produced.
  for (const Case& c : cases) {
    PackBuildInput in = input();
    in.concepts = c.concepts;
    in.aliases = c.aliases;
    auto result = build_pack(std::move(in));
    const auto& out = built(result);
    EXPECT_EQ(shown(out.diagnostics), c.main) << c.what;
    EXPECT_EQ(shown(out.alias_group_diagnostics), c.alias_groups) << c.what;
  }
}

// The approval is Rejected, so errors do not refuse the build and every finding can be read off
// the output.
TEST(SemanticPackBuild, FindingSeveritiesTruthsAndHints) {
  PackBuildInput in = input(ApprovalState::Rejected);
  in.concepts = {concept_def("c", "C", ConceptStatus::Active, "", "", ""), concept_def("c", "D")};
  // Both aliases normalise to `k` and are ambiguous only. `x` is no concept, so the second alias
  // also raises an unknown-target error.
  in.aliases = {alias_def("K", "k", "c", AliasStatus::Ambiguous),
                alias_def("k", "k", "x", AliasStatus::Ambiguous)};
  auto result = build_pack(std::move(in));
  const auto& out = built(result);
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto* list : {&out.diagnostics, &out.alias_group_diagnostics})
    for (const auto& d : *list)
      got.emplace_back(std::string(name(d.severity)), std::string(name(d.semantic_truth)),
                       d.recoverability_hint);
  // Order: the duplicate-id error, then the first concept's definition and owner warnings, then
  // the alias-target error, then the alias-group warning, which has no hint.
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"error", "invalid", "Rename duplicate concepts"},
      {"warning", "unknown", "Add definition text"},
      {"warning", "unknown", "Assign an owner"},
      {"error", "invalid", "Add the target concept"},
      {"warning", "unknown", ""},
  };
  EXPECT_EQ(got, want);
}

// The gate runs only for approved builds. For each concept, the record that counts is the latest,
// taken by the text order of `decision_id` and then by input order. Its decision must approve, and
// its hash must equal the concept's current hash, or a minor amendment must have moved it there.
TEST(SemanticPackBuild, ReviewGate) {
  struct Case {
    const char* what;
    std::vector<ConceptDef> concepts;
    std::vector<ReviewRecord> records;
    // Any finding here means the approved build is refused.
    std::vector<std::string> findings;  // empty: the build is not refused
  };
  const auto A = ReviewDecision::Approve;
  const auto M = ReviewDecision::MinorAmendmentNoSemanticChange;
  const auto Active = ConceptStatus::Active;
  const std::vector<Case> cases = {
      {"approved and unchanged", {concept_def("c", "C", Active, "H1")}, {review("1", "c", A, "H1")}, {}},
      {"no record", {concept_def("c", "C", Active, "H1")}, {}, {"unreviewed_concept: Concept 'c' lacks review approval"}},
      {"only a rejection", {concept_def("c", "C", Active, "H1")},
       {review("1", "c", ReviewDecision::Reject, "H1")},
       {"unreviewed_concept: Concept 'c' lacks review approval"}},
      {"an approval overturned by a later rejection", {concept_def("c", "C", Active, "H1")},
       {review("1", "c", A, "H1"), review("2", "c", ReviewDecision::Reject, "H1")},
       {"unreviewed_concept: Concept 'c' lacks review approval"}},
      {"a rejection overturned by a later approval", {concept_def("c", "C", Active, "H1")},
       {review("2", "c", A, "H1"), review("1", "c", ReviewDecision::Reject, "H1")}, {}},
      {"proposed concepts need no approval", {concept_def("c", "C", ConceptStatus::Proposed, "H1")}, {}, {}},
      {"'9' is later than '10'", {concept_def("c", "C", Active, "H1")},
       {review("10", "c", A, "H1"), review("9", "c", A, "H2")},
       {"unreviewed_concept: Definition hash mismatch for 'c': reviewed='H2', current='H1'"}},
      {"equal ids: the later record in the input", {concept_def("c", "C", Active, "H1")},
       {review("5", "c", A, "H1"), review("5", "c", A, "H0")},
       {"unreviewed_concept: Definition hash mismatch for 'c': reviewed='H0', current='H1'"}},
      {"hash checked for every status", {concept_def("c", "C", ConceptStatus::Deprecated, "H1")},
       {review("1", "c", ReviewDecision::Deprecate, "H0")},
       {"unreviewed_concept: Definition hash mismatch for 'c': reviewed='H0', current='H1'"}},
      {"minor amendment to the current hash", {concept_def("c", "C", Active, "H2")},
       {review("1", "c", A, "H1"), review("2", "c", M, "H1", "H1", "H2")}, {}},
      {"minor amendment without its previous hash", {concept_def("c", "C", Active, "H2")},
       {review("1", "c", A, "H1"), review("2", "c", M, "H1", std::nullopt, "H2")},
       {"unreviewed_concept: Definition hash mismatch for 'c': reviewed='H1', current='H2'"}},
      {"several concepts: approval findings before hash findings",
       {concept_def("a", "A", Active, "H1"), concept_def("b", "B", Active, "H1")},
       {review("1", "a", A, "H0")},
       {"unreviewed_concept: Concept 'b' lacks review approval",
        "unreviewed_concept: Definition hash mismatch for 'a': reviewed='H0', current='H1'"}},
  };
  for (const Case& c : cases) {
    PackBuildInput in = input(ApprovalState::Approved);
    in.concepts = c.concepts;
    in.review_records = c.records;
    // `in` is passed by copy so the same input can be rebuilt as a candidate below.
    auto result = build_pack(in);
    if (c.findings.empty()) {
      ASSERT_TRUE(std::holds_alternative<PackBuildOutput>(result)) << c.what;
      EXPECT_TRUE(std::get<PackBuildOutput>(result).diagnostics.empty()) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<RefusedBuild>(result)) << c.what;
      EXPECT_EQ(shown(std::get<RefusedBuild>(result).diagnostics), c.findings) << c.what;
    }
    // Other approvals skip the gate entirely and keep their pack.
    in.approval = ApprovalState::Candidate;
    auto candidate = build_pack(std::move(in));
    ASSERT_TRUE(std::holds_alternative<PackBuildOutput>(candidate)) << c.what;
    EXPECT_TRUE(std::get<PackBuildOutput>(candidate).diagnostics.empty()) << c.what;
  }
}

TEST(SemanticPackBuild, ReviewGateHoldsAnEmptyHashToTheComputedOne) {
  // A concept handed in without a hash is compared by the hash the build computes for it, so
  // blanking the hash cannot carry an edited definition past its review.
  PackBuildInput probe = input();
  probe.concepts = {concept_def("c", "C")};
  // A candidate build skips the gate and reveals the hash computed for an empty input hash.
  const std::string computed =
      built(build_pack(probe)).pack.concepts.at(0).definition.definition_hash;
  ASSERT_TRUE(computed.starts_with("sha256:"));

  PackBuildInput in = input(ApprovalState::Approved);
  in.concepts = {concept_def("c", "C")};
  in.review_records = {review("1", "c", ReviewDecision::Approve, computed)};
  EXPECT_TRUE(built(build_pack(in)).diagnostics.empty());

  // The edit changes the computed hash, so the recorded approval no longer covers it.
  in.concepts[0].definition.text = "An edited definition";
  auto refused = build_pack(in);
  ASSERT_TRUE(std::holds_alternative<RefusedBuild>(refused));
  // `rfind` at position 0 serves as a prefix test. The new hash is not known in advance.
  EXPECT_EQ(shown(std::get<RefusedBuild>(refused).diagnostics).at(0).rfind(
                "unreviewed_concept: Definition hash mismatch for 'c': reviewed='" + computed +
                    "', current='sha256:",
                0),
            0u);
}

TEST(SemanticPackBuild, RefusalAndBaseline) {
  // No previous pack and no permission: finding 12 alone, pointing at the pack that would
  // have been built.
  PackBuildInput in = input(ApprovalState::Approved);
  in.allow_first_approved_version = false;
  auto refused = build_pack(in);
  ASSERT_TRUE(std::holds_alternative<RefusedBuild>(refused));
  const auto& ds = std::get<RefusedBuild>(refused).diagnostics;
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].code, DiagnosticCode::MeaningVersionBaselineMissing);
  EXPECT_EQ(ds[0].severity, DiagnosticSeverity::Error);
  EXPECT_EQ(ds[0].semantic_truth, SemanticTruth::Unknown);
  EXPECT_EQ(ds[0].message,
            "No previous pack provided for approved build; use --allow-first-approved-version "
            "for initial pack");
  EXPECT_EQ(ds[0].recoverability_hint, "Provide --previous-pack or --allow-first-approved-version");

  // Granting permission produces the pack whose ref the refusal used.
  in.allow_first_approved_version = true;
  auto allowed = build_pack(in);
  const auto& out = built(allowed);
  // The refused build's diagnostic already pointed at the pack id the allowed build produces.
  EXPECT_EQ(ds[0].pack_ref, PackRef::for_pack(out.pack));
  EXPECT_EQ(out.pack.trust.approval_state, ApprovalState::Approved);

  // Errors refuse only approved builds; warnings never do, nor do alias-group findings.
  PackBuildInput dup = input(ApprovalState::Approved);
  dup.concepts = {concept_def("c", "C"), concept_def("c", "D")};
  // The review's empty hash does not match the computed one, but the duplicate-id error alone is
  // enough to refuse.
  dup.review_records = {review("1", "c", ReviewDecision::Approve, "")};
  EXPECT_TRUE(std::holds_alternative<RefusedBuild>(build_pack(dup)));
  // A rejected build skips the gate, leaving only the duplicate-id finding.
  dup.approval = ApprovalState::Rejected;
  EXPECT_EQ(shown(built(build_pack(dup)).diagnostics),
            std::vector<std::string>{"duplicate_concept_id: Duplicate concept ID: 'c'"});

  // Both concepts carry hash "H" and matching approvals, so the gate passes. Only `a`'s missing
  // text and owner warnings and the ambiguous alias group remain.
  PackBuildInput soft = input(ApprovalState::Approved);
  soft.concepts = {concept_def("a", "A", ConceptStatus::Active, "H", "", ""),
                   concept_def("b", "B", ConceptStatus::Active, "H")};
  soft.aliases = {alias_def("K", "k", "a", AliasStatus::Ambiguous),
                  alias_def("k", "k", "b", AliasStatus::Ambiguous)};
  soft.review_records = {review("1", "a", ReviewDecision::Approve, "H"),
                         review("2", "b", ReviewDecision::Approve, "H")};
  auto kept = build_pack(soft);
  EXPECT_EQ(built(kept).diagnostics.size(), 2u);
  EXPECT_EQ(built(kept).alias_group_diagnostics.size(), 1u);
}

// The previous pack's fingerprint comes from one concept with hash H1. Its `meaning_version` is
// set afterwards, and only that value is compared.
TEST(SemanticPackBuild, MeaningVersionAgainstThePreviousPack) {
  // The previous pack: an earlier build of one concept.
  PackBuildInput first = input();
  first.concepts = {concept_def("c", "C", ConceptStatus::Active, "H1")};
  SemanticPack previous = built(build_pack(first)).pack;
  previous.meaning_version = "1.2.0";

  struct Case {
    const char* version;
    const char* hash;  // H1 keeps the fingerprint
    std::vector<std::string> findings;
  };
  // With H1 the fingerprint is unchanged and the version is not checked, even "x". With H2: "1.2"
  // counts as equal to "1.2.0" and is not an increase. "1.10" beats "1.2.0" segment by segment,
  // since 10 > 2. "1.2.x" fails as non-numeric.
  const std::vector<Case> cases = {
      {"x", "H1", {}},
      {"1.2", "H2",
       {"meaning_version_not_bumped: meaning_fingerprint changed but meaning_version '1.2' did "
        "not increase from '1.2.0'"}},
      {"1.2.1", "H2", {}},
      {"1.10", "H2", {}},
      {"1.2.x", "H2",
       {"meaning_version_not_bumped: Invalid version format: meaning_version '1.2.x' or previous "
        "meaning_version '1.2.0' contains non-numeric segments"}},
  };
  for (const Case& c : cases) {
    PackBuildInput in = input();
    in.meaning_version = c.version;
    in.concepts = {concept_def("c", "C", ConceptStatus::Active, c.hash)};
    in.previous_pack = previous;
    auto result = build_pack(in);
    const auto& out = built(result);
    EXPECT_EQ(shown(out.diagnostics), c.findings) << c.version;
    for (const auto& d : out.diagnostics) {
      EXPECT_EQ(d.pack_ref, PackRef::for_pack(out.pack));
      EXPECT_EQ(d.severity, DiagnosticSeverity::Error);
      EXPECT_EQ(d.semantic_truth, SemanticTruth::Invalid);
    }
    // With a previous pack no permission is needed for an approved build.
    in.approval = ApprovalState::Approved;
    in.allow_first_approved_version = false;
    // The review matches the concept's hash, so a refusal can come only from the meaning-version
    // finding.
    in.review_records = {review("1", "c", ReviewDecision::Approve, c.hash)};
    EXPECT_EQ(std::holds_alternative<RefusedBuild>(build_pack(in)), !c.findings.empty()) << c.version;
  }
}

// The expected hashes were computed by the Python peer over the same input, so they pin down the
// canonical JSON form.
TEST(SemanticPackBuild, AssemblyMatchesPeerHashes) {
  PackBuildInput in = input();
  ConceptDef c = concept_def("c1", "Buyer", ConceptStatus::Active, "", "A buyer");
  c.examples = {"b", "a"};
  c.definition.decision_ref = "D1";
  // A non-empty hash is kept as given even though it is not in tagged form.
  ConceptDef kept = concept_def("c0", "Seller", ConceptStatus::Active, "not a hash");
  in.concepts = {c, kept};
  // The given key "stale" is replaced by the alias trimmed and lowercased.
  in.aliases = {alias_def("  The BUYER ", "stale", "c1")};
  in.review_records = {
      review("1", "c1", ReviewDecision::Approve,
             "sha256:4d3a4e6beba0aa0fe710b8cc5d5d26869f85decd37412d1035cd207f65648a39"),
      review("0", "c1", ReviewDecision::MinorAmendmentNoSemanticChange, "h", "h", "\xc3\xa9")};
  in.review_records[0].rationale = "ok";
  in.review_records[0].reviewer = "ann";
  in.review_records[0].reviewed_at = "2026-01-01";
  in.review_records[1].rationale = "r\"";
  in.review_records[1].reviewer = "bob";
  in.review_records[1].reviewed_at = "t";
  in.source_graph_hash = "sha256:src";

  auto result = build_pack(std::move(in));
  const SemanticPack& p = built(result).pack;
  ASSERT_EQ(p.concepts.size(), 2u);
  // Sorted by id; the non-empty hash stays as given, the empty one is computed; the concept's
  // own lists are sorted by the pack's canonical order, not by hashing.
  EXPECT_EQ(p.concepts[0].id, "c0");
  EXPECT_EQ(p.concepts[0].definition.definition_hash, "not a hash");
  EXPECT_EQ(p.concepts[1].definition.definition_hash,
            "sha256:4d3a4e6beba0aa0fe710b8cc5d5d26869f85decd37412d1035cd207f65648a39");
  EXPECT_EQ(p.concepts[1].examples, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.aliases[0].normalized_alias, "the buyer");
  EXPECT_EQ(p.review_manifest_hash,
            "sha256:ddb46c94fe86a16b5d49baf62361d85a707710e1c4eb549bf1a4d6d9006a1bd1");
  EXPECT_EQ(p.source_graph_hash, "sha256:src");

  // The fingerprint of a single concept, computed by the peer.
  PackBuildInput one = input();
  one.concepts = {c};
  EXPECT_EQ(built(build_pack(std::move(one))).pack.meaning_fingerprint,
            "sha256:8620134518bdc41fe88f0096824374bff80f470a0439a6ff4a28bfe8c7ef9854");
}

// The JSON entry point takes a whole input document. It returns the pack as JSON text together
// with each diagnostic as its own JSON string.
TEST(SemanticPackBuild, TextEntry) {
  const std::string base =
      R"({"org_id":"acme","domain_id":"sales","pack_version":"1.0.0","meaning_version":"1.0.0",)"
      R"("approval":"APPROVAL","concepts":[{"id":"a","canonical_name":"A","kind":"entity","status":"active",)"
      R"("definition":{"text":"","definition_hash":"","decision_ref":""},"owner":"o"}],)"
      R"("relations":[],"metrics":[],"dimensions":[],"units":[],)"
      R"("aliases":[{"alias":"k","normalized_alias":"k","target_concept_id":"a","status":"ambiguous","decision_ref":"","source_ref":{"uri":"","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0}},)"
      R"({"alias":"K","normalized_alias":"k","target_concept_id":"b","status":"ambiguous","decision_ref":"","source_ref":{"uri":"","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0}}],)"
      R"("mapping_rules":[],"review_records":[],"previous_pack":null,"allow_first_approved_version":true,"source_graph_hash":""})";
  auto with = [&](std::string_view approval) {
    std::string s = base;
    // Replaces the 8-character placeholder `APPROVAL` with the spelling under test.
    s.replace(s.find("APPROVAL"), 8, approval);
    return s;
  };
  auto candidate = build_semantic_pack(with("candidate"));
  ASSERT_TRUE(candidate);
  // The pack text must survive a parse and re-serialise unchanged.
  EXPECT_EQ(candidate->first, SemanticPack::from_json_str(candidate->first)->to_json_string());
  ASSERT_EQ(candidate->second.size(), 3u);  // main list, then the alias group
  EXPECT_NE(candidate->second[0].find(R"("code":"missing_definition")"), std::string::npos);
  EXPECT_NE(candidate->second[1].find(R"("code":"unknown_concept")"), std::string::npos);
  EXPECT_NE(candidate->second[2].find(R"("code":"ambiguous_alias_group")"), std::string::npos);

  auto refused = build_semantic_pack(with("approved"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->first, "");
  // A refused build returns an empty pack string. Its third finding is the gate's, because concept
  // `a` has no review record.
  ASSERT_EQ(refused->second.size(), 3u);  // the alias-group list is dropped
  EXPECT_NE(refused->second[2].find(R"("message":"Concept 'a' lacks review approval")"),
            std::string::npos);

  struct Bad {
    std::string text;
    std::string message;
  };
  // Inputs are rejected for a missing field, a wrongly cased variant, a duplicate key, trailing
  // text, and an array of the wrong length. The array form expects the 16 fields that `base`
  // spells out by name.
  const std::vector<Bad> bad = {
      {"{}", "Invalid build input JSON: missing field `org_id` at line 1 column 2"},
      {with("Approved"),
       "Invalid build input JSON: unknown variant `Approved`, expected one of `candidate`, "
       "`approved`, `rejected`"},
      {R"({"org_id":"a","org_id":"b"})", "Invalid build input JSON: duplicate field `org_id`"},
      {with("candidate") + " x", "Invalid build input JSON: trailing characters"},
      {R"(["a","b"])", "Invalid build input JSON: invalid length 2, expected struct PackBuildInput with 16 elements"},
  };
  for (const Bad& b : bad) {
    auto r = build_semantic_pack(b.text);
    ASSERT_FALSE(r) << b.text;
    // Only a prefix is compared, since messages may carry more text after it.
    EXPECT_EQ(r.error().message().substr(0, b.message.size()), b.message) << b.text;
  }
  // Review decisions are checked against their eight spellings.
  std::string bad_decision = with("candidate");
  // Replaces the 19-character `"review_records":[]` with one record whose decision is spelled
  // "approved" rather than "approve".
  bad_decision.replace(bad_decision.find(R"("review_records":[])"), 19,
                       R"("review_records":[{"decision_id":"1","subject_type":"concept","subject_id":"a","decision":"approved","rationale":"","reviewer":"","reviewed_at":"","definition_hash":""}])");
  auto r = build_semantic_pack(bad_decision);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find(
                "unknown variant `approved`, expected one of `approve`, `reject`, `deprecate`, "
                "`merge_into`, `split_required`, `needs_definition`, `needs_owner`, "
                "`minor_amendment_no_semantic_change`"),
            std::string::npos)
      << r.error().detail;
}

// `content_hash` leaves out `created_at`, so two builds agree on it. Once the times are made
// equal, the JSON is identical as well.
TEST(SemanticPackBuild, TwoBuildsDifferOnlyInCreationTime) {
  PackBuildInput in = input();
  in.concepts = {concept_def("c", "C")};
  SemanticPack a = built(build_pack(in)).pack;
  SemanticPack b = built(build_pack(in)).pack;
  EXPECT_EQ(a.content_hash(), b.content_hash());
  b.created_at = a.created_at;
  EXPECT_EQ(a.to_json_string(), b.to_json_string());
}

}  // namespace
}  // namespace tev::semantic_pack
