// Validation: the self-check's findings in production order, the signature policy, ordering,
// the status table, the input hash (against a Python peer) and the result JSON both ways.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "semantic_pack/validator.h"
#include "semantic_pack_fixture.h"

namespace tev::semantic_pack {
namespace {

using S = ConceptStatus;

// Builds a concept with a non-empty definition and owner by default, so a test gets
// missing-definition or missing-owner findings only where it passes empty text.
ConceptDef concept_def(std::string id, std::string name, S status = S::Active,
                       std::string text = "def", std::string owner = "team") {
  ConceptDef c;
  c.id = std::move(id);
  c.canonical_name = std::move(name);
  c.status = status;
  c.definition.text = std::move(text);
  c.owner = std::move(owner);
  return c;
}

// This is the smallest pack the validator accepts with no findings: schema version 0.3 and a pack
// ID, nothing else.
SemanticPack base() {
  SemanticPack p;
  p.schema_version = "0.3";
  p.pack_id = "acme/sales/1.0.0";
  return p;
}

// Flattens each diagnostic into 'code severity truth: message | hint', so a whole list compares as
// one vector and a failure prints every field that differs.
std::vector<std::string> shown(const std::vector<SemanticDiagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds)
    out.push_back(std::string(name(d.code)) + " " + std::string(name(d.severity)) + " " +
                  std::string(name(d.semantic_truth)) + ": " + d.message + " | " +
                  d.recoverability_hint);
  return out;
}

// One pack trips the self-checks at once, and the expected list fixes both their wording and the
// order they come out in: schema, concept IDs, canonical names, per-concept fields, aliases,
// relations, then metrics.
TEST(SemanticPackValidator, SelfValidationFindings) {
  SemanticPack p = base();
  p.schema_version = "0.2";
  // Three concepts share 'c1', giving one duplicate finding for each repeat after the first, so
  // two. Names compare ignoring case: 'thing' on the same ID raises nothing, while 'THING' on 'c2'
  // clashes with 'c1'. Proposed 'p' gets both warnings, Deprecated 'd' gets none, and
  // whitespace-only text on 's' counts as present.
  p.concepts = {concept_def("c1", "Thing"), concept_def("c1", "Other"), concept_def("c1", "thing"),
                concept_def("c2", "THING"),
                concept_def("p", "Pending", S::Proposed, "", ""),
                concept_def("d", "Old", S::Deprecated, "", ""),
                concept_def("s", "Spaces", S::Active, " ", " ")};
  AliasDef alias;
  alias.alias = "Ghost";
  alias.target_concept_id = "nobody";
  p.aliases = {alias};
  // 'r1' points at two unknown concepts and gets one finding for each side; 'r2' links existing
  // IDs and gets none.
  RelationDef rel;
  rel.id = "r1";
  rel.subject_id = "x";
  rel.object_id = "y";
  RelationDef fine;
  fine.id = "r2";
  fine.subject_id = "c1";
  fine.object_id = "c2";
  p.relations = {rel, fine};
  // 'm2' leaves its dimension and unit empty and raises nothing, so only references that are set
  // get checked.
  MetricDef m;
  m.id = "m1";
  m.dimension_id = "dim";
  m.unit_id = "u";
  MetricDef plain;
  plain.id = "m2";
  p.metrics = {m, plain};

  EXPECT_EQ(shown(validate_pack(p)),
            (std::vector<std::string>{
                "pack_schema_mismatch error invalid: Expected schema_version '0.3', got '0.2' | Update schema_version to 0.3",
                "duplicate_concept_id error invalid: Duplicate concept ID: 'c1' | Rename one of the duplicate concepts",
                "duplicate_concept_id error invalid: Duplicate concept ID: 'c1' | Rename one of the duplicate concepts",
                "duplicate_canonical_name error invalid: Duplicate canonical name 'THING' targets 'c1' and 'c2' | Ensure canonical names are unique",
                "missing_definition warning unknown: Active concept 'p' has no definition | Add a definition text",
                "missing_owner warning unknown: Active concept 'p' has no owner | Assign an owner",
                "unknown_concept error invalid: Alias 'Ghost' targets unknown concept 'nobody' | Add the target concept or fix the alias",
                "invalid_relation error invalid: Relation 'r1' references unknown subject 'x' | Add the missing concept or fix the relation",
                "invalid_relation error invalid: Relation 'r1' references unknown object 'y' | Add the missing concept or fix the relation",
                "unknown_dimension warning unknown: Metric 'm1' references unknown dimension 'dim' | Add the missing dimension",
                "unknown_unit warning unknown: Metric 'm1' references unknown unit 'u' | Add the missing unit",
            }));
  // Every finding points back at the pack itself, through its URI and its PackRef, and carries no
  // suggestions.
  for (const auto& d : validate_pack(p)) {
    EXPECT_EQ(d.source_ref, pack_uri(p.pack_id));
    EXPECT_EQ(d.pack_ref, PackRef::for_pack(p));
    EXPECT_TRUE(d.suggestions.empty());
  }

  // Defining the referenced dimension and unit removes exactly the two metric warnings, so 11
  // findings become 9.
  DimensionDef dim;
  dim.id = "dim";
  UnitDef unit;
  unit.id = "u";
  p.dimensions = {dim};
  p.units = {unit};
  EXPECT_EQ(validate_pack(p).size(), 9u);
  EXPECT_TRUE(validate_pack(base()).empty());
}

// Mode turns the same findings into a status: off always passes; warn gives unknown for warnings
// alone and failed for any error; strict fails on any finding. The warning-only pack has just a
// missing owner, and the error pack has a bad schema version.
TEST(SemanticPackValidator, StatusByMode) {
  SemanticPack warning_only = base();
  warning_only.concepts = {concept_def("c", "C", S::Active, "def", "")};
  SemanticPack with_error = base();
  with_error.schema_version = "x";
  struct Case {
    const SemanticPack* pack;
    ValidationMode mode;
    SemanticValidationStatus status;
  };
  using M = ValidationMode;
  using St = SemanticValidationStatus;
  const SemanticPack clean = base();
  const std::vector<Case> cases = {
      {&clean, M::Off, St::Passed},           {&clean, M::Warn, St::Passed},
      {&clean, M::Strict, St::Passed},        {&warning_only, M::Off, St::Passed},
      {&warning_only, M::Warn, St::Unknown},  {&warning_only, M::Strict, St::Failed},
      {&with_error, M::Off, St::Passed},      {&with_error, M::Warn, St::Failed},
      {&with_error, M::Strict, St::Failed},
  };
  for (const Case& c : cases) {
    ValidationOptions o;
    o.mode = c.mode;
    auto r = validate_with_pack(*c.pack, "src", o);
    EXPECT_EQ(r.status, c.status) << name(c.mode) << " " << c.pack->schema_version;
    EXPECT_EQ(r.validation_mode, c.mode);
  }
}

// Concepts go in as 'b', 'a', then a duplicate 'a'. The expected list puts the error first and
// then the warnings by code and concept, not in input order.
TEST(SemanticPackValidator, DiagnosticsAreSorted) {
  SemanticPack p = base();
  p.concepts = {concept_def("b", "B", S::Active, "def", ""), concept_def("a", "A", S::Active, "", ""),
                concept_def("a", "Z")};
  auto r = validate_with_pack(p, "", {});
  std::vector<std::string> order;
  for (const auto& d : r.diagnostics) order.push_back(std::string(name(d.code)) + " " + d.message);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "duplicate_concept_id Duplicate concept ID: 'a'",
                       "missing_definition Active concept 'a' has no definition",
                       "missing_owner Active concept 'a' has no owner",
                       "missing_owner Active concept 'b' has no owner",
                   }));
}

// With a signature required, an unsigned or invalid pack is blocked before self-validation. Only
// the pack_unsigned error comes back, no input hash is computed, and neither bypass is reported.
TEST(SemanticPackValidator, SignaturePolicy) {
  SemanticPack unsigned_pack = base();
  unsigned_pack.schema_version = "0.1";  // would give a finding if validated
  SemanticPack signed_pack = unsigned_pack;
  signed_pack.trust.signature_state = SignatureState::Signed;
  SemanticPack invalid_pack = unsigned_pack;
  invalid_pack.trust.signature_state = SignatureState::InvalidSignature;

  ValidationOptions require;
  require.require_signed_pack = true;
  require.mode = ValidationMode::Off;
  for (const SemanticPack* p : {&unsigned_pack, &invalid_pack}) {
    auto r = validate_with_pack(*p, "src", require);
    EXPECT_EQ(r.status, SemanticValidationStatus::Blocked);
    EXPECT_EQ(r.input_hash, "");
    EXPECT_FALSE(r.unsigned_fixture_bypass_used);
    EXPECT_FALSE(r.first_approved_version_bypass_used);
    EXPECT_EQ(shown(r.diagnostics),
              std::vector<std::string>{
                  "pack_unsigned error invalid: Pack 'acme/sales/1.0.0' is unsigned but signature "
                  "is required | Sign the pack or use --allow-unsigned-for-test-fixtures"});
    const PackRef ref = PackRef::for_pack(*p);
    EXPECT_EQ(r.diagnostics[0].pack_ref, ref);
    // Even when blocked, the pack set ref holds this single pack, with its content hash as the
    // merged hash.
    EXPECT_EQ(r.pack_set_ref, (PackSetRef{ref.pack_content_hash, {ref}}));
  }
  // A signed pack clears the check and is then validated: the schema finding is listed, but mode
  // off still passes.
  auto signed_result = validate_with_pack(signed_pack, "src", require);
  EXPECT_EQ(signed_result.status, SemanticValidationStatus::Passed);  // mode off
  EXPECT_EQ(signed_result.diagnostics.size(), 1u);
  EXPECT_FALSE(signed_result.unsigned_fixture_bypass_used);

  // The test-fixture flag lets the unsigned pack through instead of blocking it; it gets one
  // finding and records the bypass.
  ValidationOptions bypass = require;
  bypass.allow_unsigned_test_fixtures = true;
  auto bypassed = validate_with_pack(unsigned_pack, "src", bypass);
  EXPECT_EQ(bypassed.diagnostics.size(), 1u);
  EXPECT_TRUE(bypassed.unsigned_fixture_bypass_used);

  // The flag alone, without require_signed_pack, still reports the bypass as used for the base
  // pack.
  ValidationOptions only_flag;
  only_flag.allow_unsigned_test_fixtures = true;
  EXPECT_TRUE(validate_with_pack(base(), "src", only_flag).unsigned_fixture_bypass_used);
}

// The hash is 'sha256:' followed by 64 hex digits, fixed for a given source. Results for two
// sources differ only in input_hash.
TEST(SemanticPackValidator, InputHash) {
  const SemanticPack p = base();
  const auto a = validate_with_pack(p, "Entity \"A\"\n", {});
  EXPECT_EQ(a.input_hash, "sha256:0720b1f1aca03b8a6255aae508732a648bbd010af94103ea3238bef8d323bf11");
  auto b = validate_with_pack(p, "Entity \"B\"\n", {});
  EXPECT_NE(b.input_hash, a.input_hash);
  b.input_hash = a.input_hash;
  EXPECT_EQ(b, a);
}

// The text entry points take JSON and return JSON or an error. With options '{}' the mode defaults
// to warn, and the result's fields are written in a fixed order that reading and writing again
// reproduces byte for byte.
TEST(SemanticPackValidator, TextEntriesAndResultJson) {
  const std::string empty_pack = base().to_json_string();
  auto listed = validate_semantic_pack(empty_pack);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  auto text = validate_graph_with_pack(empty_pack, "src", "{}");
  ASSERT_TRUE(text);
  const std::string ref = PackRef::for_pack(base()).serialize();
  const std::string hash = PackRef::for_pack(base()).pack_content_hash;
  EXPECT_EQ(*text, R"({"status":"passed","diagnostics":[],"pack_set_ref":{"merged_pack_hash":")" +
                       hash + R"(","pack_refs":[)" + ref + R"(]},"input_hash":")" +
                       validate_with_pack(base(), "src", {}).input_hash +
                       R"(","validation_mode":"warn","expected_hashes":[],)"
                       R"("unsigned_fixture_bypass_used":false,"first_approved_version_bypass_used":false})");
  auto back = json::from_text<SemanticValidationResult>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_text(*back), *text);

  // Expected hashes and evidence are read and written back although validation makes none.
  std::string full = *text;
  // 20 is the length of '"expected_hashes":[]'. The replacement adds one entry without actual_hash
  // and one with it.
  full.replace(full.find(R"("expected_hashes":[])"), 20,
               R"("expected_hashes":[{"path":"p","expected_hash":"e","matched":false},{"path":"q","expected_hash":"e","actual_hash":"e","matched":true}])");
  full.insert(full.size() - 1, R"(,"evidence_ref":"ev")");
  auto read = json::from_text<SemanticValidationResult>(full);
  ASSERT_TRUE(read) << read.error().message();
  // An absent actual_hash reads as empty and is left out again when written, as the exact round
  // trip shows.
  EXPECT_EQ(read->expected_hashes[0].actual_hash, std::nullopt);
  EXPECT_EQ(json::to_text(*read), full);

  std::string missing = *text;
  // Taking 21 characters also removes the trailing comma, so the JSON stays valid and its only
  // fault is the missing required field.
  missing.replace(missing.find(R"("expected_hashes":[],)"), 21, "");
  auto fails = json::from_text<SemanticValidationResult>(missing);
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error().text, "missing field `expected_hashes`");

  struct Bad {
    std::string pack, options, message;
  };
  // Each bad input must fail with a message whose prefix names which JSON was wrong. When both are
  // bad the pack is reported, so the pack is read first. Option enums accept lowercase spellings
  // only.
  const std::vector<Bad> bad = {
      {"[]", "{", "Invalid pack JSON: invalid length 0, expected struct SemanticPack with 21 elements"},
      {empty_pack, R"({"mode":"Strict"})", "Invalid options JSON: unknown variant `Strict`, expected one of `off`, `warn`, `strict`"},
      {empty_pack, R"({"deprecated_policy":"never"})", "Invalid options JSON: unknown variant `never`, expected one of `allow`, `warn`, `error_in_strict`, `error_always`"},
      {empty_pack, R"({"unknown_concept_policy":"warn"})", "Invalid options JSON: unknown variant `warn`, expected one of `ignore`, `warning`, `error`"},
      {empty_pack, R"({"require_signed_pack":1})", "Invalid options JSON: invalid type: integer `1`, expected a boolean"},
  };
  for (const Bad& b : bad) {
    auto r = validate_graph_with_pack(b.pack, "src", b.options);
    ASSERT_FALSE(r) << b.options;
    // Only the prefix is compared, so the reader may add more text after it, such as a position.
    EXPECT_EQ(r.error().message().substr(0, b.message.size()), b.message);
  }
  // An unrecognized options field is ignored rather than rejected.
  EXPECT_TRUE(validate_graph_with_pack(empty_pack, "src", R"({"verbose":true})"));
  auto bad_pack = validate_semantic_pack("{}");
  ASSERT_FALSE(bad_pack);
  EXPECT_EQ(bad_pack.error().message(),
            "Invalid pack JSON: missing field `schema_version` at line 1 column 2");

  // The fixture is clean apart from its deprecated concept's empty owner, which is not checked.
  auto fixture = validate_semantic_pack(testing::kFixturePack);
  ASSERT_TRUE(fixture);
  EXPECT_TRUE(fixture->empty());
}

}  // namespace
}  // namespace tev::semantic_pack
