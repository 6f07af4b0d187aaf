/*
 * Checks one semantic pack against itself and validates a source against a pack under options.
 * `validate_pack_with` runs fixed checks in order: schema version, unique ids, unique canonical
 * names, definitions and owners, alias and relation targets, and metric dimensions and units. A
 * `Findings` object collects the results, stamping each with the pack's source and reference.
 * `validate_with_pack` first applies the signature policy, then sorts the findings, derives a
 * status from the mode, and binds the source and pack id into an input hash. The text entry points
 * read the pack JSON before anything else.
 */
#include "semantic_pack/validator.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "json/value.h"
#include "semantic_pack/canonical_json.h"
#include "semantic_pack/lookup_key.h"
#include "support/try.h"

namespace tev::semantic_pack {

// The spelling comes from the codec's name table, so `ValidationMode::Strict` gives "strict".
std::string_view name(ValidationMode mode) { return json::Codec<ValidationMode>::name_of(mode); }
std::string_view name(SemanticValidationStatus status) {
  return json::Codec<SemanticValidationStatus>::name_of(status);
}

// The merged hash is the single pack's content hash because the set holds only that pack; status
// is left at its default.
SemanticValidationResult SemanticValidationResult::for_pack(const PackRef& pack_ref,
                                                            ValidationMode mode) {
  SemanticValidationResult r;
  r.pack_set_ref.merged_pack_hash = pack_ref.pack_content_hash;
  r.pack_set_ref.pack_refs = {pack_ref};
  r.validation_mode = mode;
  return r;
}

namespace {

// Wraps the text in single quotes without escaping, so a value containing a quote still reads back
// ambiguously in messages.
std::string quoted(std::string_view s) {
  std::string out = "'";
  out.append(s).append("'");
  return out;
}

// Every diagnostic added through one instance shares the same source (`pack_uri` of the pack id)
// and pack reference; `out` is public so the caller can move it out when done.
class Findings {
 public:
  Findings(const SemanticPack& pack, PackRef ref)
      : source_(pack_uri(pack.pack_id)), ref_(std::move(ref)) {}

  void add(DiagnosticCode code, DiagnosticSeverity severity, SemanticTruth truth,
           std::string message, std::string_view hint) {
    SemanticDiagnostic d;
    d.code = code;
    d.severity = severity;
    d.semantic_truth = truth;
    d.message = std::move(message);
    d.source_ref = source_;
    d.pack_ref = ref_;
    d.recoverability_hint = std::string(hint);
    out.push_back(std::move(d));
  }

  std::vector<SemanticDiagnostic> out;

 private:
  SourceRef source_;
  PackRef ref_;
};

constexpr auto E = DiagnosticSeverity::Error;
constexpr auto W = DiagnosticSeverity::Warning;
constexpr auto Inv = SemanticTruth::Invalid;
constexpr auto Unk = SemanticTruth::Unknown;

std::vector<SemanticDiagnostic> validate_pack_with(const SemanticPack& pack, PackRef ref) {
  Findings f(pack, std::move(ref));
  // A schema mismatch is recorded but does not stop the remaining checks.
  if (pack.schema_version != "0.3")
    f.add(DiagnosticCode::PackSchemaMismatch, E, Inv,
          "Expected schema_version '0.3', got " + quoted(pack.schema_version),
          "Update schema_version to 0.3");

  // The views point into `pack.concepts`, so the set is only usable while the pack lives; alias
  // and relation checks reuse it. Three concepts with the same id produce two findings.
  std::unordered_set<std::string_view> concept_ids;
  for (const ConceptDef& c : pack.concepts)
    if (!concept_ids.insert(c.id).second)
      f.add(DiagnosticCode::DuplicateConceptId, E, Inv, "Duplicate concept ID: " + quoted(c.id),
            "Rename one of the duplicate concepts");

  // Maps each normalized canonical name to the first concept id that used it. A repeat under the
  // same id is skipped because `DuplicateConceptId` already reports it. Concepts a, b and c
  // sharing one key give two findings, both naming a as the first target.
  std::map<std::string, std::string_view> first_by_key;
  for (const ConceptDef& c : pack.concepts) {
    auto [it, inserted] = first_by_key.emplace(normalize_lookup_key(c.canonical_name), c.id);
    if (inserted || it->second == c.id) continue;
    f.add(DiagnosticCode::DuplicateCanonicalName, E, Inv,
          "Duplicate canonical name " + quoted(c.canonical_name) + " targets " +
              quoted(it->second) + " and " + quoted(c.id),
          "Ensure canonical names are unique");
  }

  for (const ConceptDef& c : pack.concepts) {
    // Only active and proposed concepts are checked; the warnings carry Unknown truth, which turns
    // a warn run into unknown and a strict run into failed.
    if (c.status != ConceptStatus::Active && c.status != ConceptStatus::Proposed) continue;
    if (c.definition.text.empty())
      f.add(DiagnosticCode::MissingDefinition, W, Unk,
            "Active concept " + quoted(c.id) + " has no definition", "Add a definition text");
    if (c.owner.empty())
      f.add(DiagnosticCode::MissingOwner, W, Unk, "Active concept " + quoted(c.id) + " has no owner",
            "Assign an owner");
  }

  // A target is accepted if any concept has that id, including an id that appears more than once.
  for (const AliasDef& a : pack.aliases)
    if (!concept_ids.contains(a.target_concept_id))
      f.add(DiagnosticCode::UnknownConcept, E, Inv,
            "Alias " + quoted(a.alias) + " targets unknown concept " + quoted(a.target_concept_id),
            "Add the target concept or fix the alias");

  // Subject and object are checked separately, so a relation with both ends unknown yields two
  // findings.
  for (const RelationDef& r : pack.relations) {
    if (!concept_ids.contains(r.subject_id))
      f.add(DiagnosticCode::InvalidRelation, E, Inv,
            "Relation " + quoted(r.id) + " references unknown subject " + quoted(r.subject_id),
            "Add the missing concept or fix the relation");
    if (!concept_ids.contains(r.object_id))
      f.add(DiagnosticCode::InvalidRelation, E, Inv,
            "Relation " + quoted(r.id) + " references unknown object " + quoted(r.object_id),
            "Add the missing concept or fix the relation");
  }

  std::unordered_set<std::string_view> dimension_ids;
  for (const DimensionDef& d : pack.dimensions) dimension_ids.insert(d.id);
  std::unordered_set<std::string_view> unit_ids;
  for (const UnitDef& u : pack.units) unit_ids.insert(u.id);
  for (const MetricDef& m : pack.metrics) {
    // Absent references are not checked; unknown ones are only warnings.
    if (m.dimension_id && !dimension_ids.contains(*m.dimension_id))
      f.add(DiagnosticCode::UnknownDimension, W, Unk,
            "Metric " + quoted(m.id) + " references unknown dimension " + quoted(*m.dimension_id),
            "Add the missing dimension");
    if (m.unit_id && !unit_ids.contains(*m.unit_id))
      f.add(DiagnosticCode::UnknownUnit, W, Unk,
            "Metric " + quoted(m.id) + " references unknown unit " + quoted(*m.unit_id),
            "Add the missing unit");
  }
  return std::move(f.out);
}

// Off always passes, even with errors. Otherwise any Error means failed. Failing that, any Unknown
// truth means failed in strict and unknown in warn. For example, a single missing-owner warning
// under warn gives unknown.
SemanticValidationStatus status_for(ValidationMode mode,
                                    const std::vector<SemanticDiagnostic>& diagnostics) {
  if (mode == ValidationMode::Off) return SemanticValidationStatus::Passed;
  const bool error = std::any_of(diagnostics.begin(), diagnostics.end(), [](const auto& d) {
    return d.severity == DiagnosticSeverity::Error;
  });
  if (error) return SemanticValidationStatus::Failed;
  const bool unknown = std::any_of(diagnostics.begin(), diagnostics.end(), [](const auto& d) {
    return d.semantic_truth == SemanticTruth::Unknown;
  });
  if (!unknown) return SemanticValidationStatus::Passed;
  return mode == ValidationMode::Strict ? SemanticValidationStatus::Failed
                                        : SemanticValidationStatus::Unknown;
}

}  // namespace

// Findings are returned in production order, unsorted.
std::vector<SemanticDiagnostic> validate_pack(const SemanticPack& pack) {
  return validate_pack_with(pack, PackRef::for_pack(pack));
}

SemanticValidationResult validate_with_pack(const SemanticPack& pack, std::string_view source,
                                            const ValidationOptions& options) {
  const PackRef ref = PackRef::for_pack(pack);
  // Only the stored signature state is consulted; no signature is verified here. The blocked
  // result skips the self-check, carries one `PackUnsigned` error, and leaves `input_hash` empty.
  if (options.require_signed_pack && pack.trust.signature_state != SignatureState::Signed &&
      !options.allow_unsigned_test_fixtures) {
    auto blocked = SemanticValidationResult::for_pack(ref, options.mode);
    blocked.status = SemanticValidationStatus::Blocked;
    SemanticDiagnostic d;
    d.code = DiagnosticCode::PackUnsigned;
    d.severity = DiagnosticSeverity::Error;
    d.semantic_truth = SemanticTruth::Invalid;
    d.message = "Pack " + quoted(pack.pack_id) + " is unsigned but signature is required";
    d.source_ref = pack_uri(pack.pack_id);
    d.pack_ref = ref;
    d.recoverability_hint = "Sign the pack or use --allow-unsigned-for-test-fixtures";
    blocked.diagnostics.push_back(std::move(d));
    return blocked;
  }

  auto diagnostics = validate_pack_with(pack, ref);
  // A stable sort keeps production order among diagnostics that compare equal.
  std::stable_sort(diagnostics.begin(), diagnostics.end(), SemanticDiagnostic::cmp);
  for (auto& d : diagnostics)
    std::stable_sort(d.suggestions.begin(), d.suggestions.end(), Suggestion::cmp);

  SemanticValidationResult r = SemanticValidationResult::for_pack(ref, options.mode);
  r.status = status_for(options.mode, diagnostics);
  r.diagnostics = std::move(diagnostics);
  // Only the source text and the pack id enter the hash; the source contents are never read.
  json::Object bound;
  bound.emplace("source_uri", json::Value(std::string(source)));
  bound.emplace("pack_id", json::Value(pack.pack_id));
  r.input_hash = canonical_json_hash(json::Value(std::move(bound)));
  // Records the option as given, even when the pack was signed or no signature was required.
  r.unsigned_fixture_bypass_used = options.allow_unsigned_test_fixtures;
  return r;
}

std::expected<std::vector<std::string>, PackError> validate_semantic_pack(
    std::string_view pack_json) {
  auto pack = read_pack(pack_json);
  TEV_TRY(pack);
  std::vector<std::string> out;
  // Each finding becomes one compact text, in production order.
  for (const auto& d : validate_pack(*pack)) out.push_back(d.serialize());
  return out;
}

std::expected<std::string, PackError> validate_graph_with_pack(std::string_view pack_json,
                                                               std::string_view source,
                                                               std::string_view options_json) {
  auto read = read_pack_and_options(pack_json, options_json);
  TEV_TRY(read);
  return json::to_text(validate_with_pack(read->first, source, read->second));
}

std::expected<std::pair<SemanticPack, ValidationOptions>, PackError> read_pack_and_options(
    std::string_view pack_json, std::string_view options_json) {
  auto pack = read_pack(pack_json);
  TEV_TRY(pack);
  auto options = json::from_text<ValidationOptions>(options_json);
  // The reader's message is kept as it is; fields missing from the options JSON take the struct
  // defaults.
  if (!options)
    return std::unexpected(PackError{PackErrorKind::InvalidOptionsJson, options.error().message()});
  return std::pair{std::move(*pack), std::move(*options)};
}

}  // namespace tev::semantic_pack
