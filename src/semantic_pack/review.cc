/*
 * Builds a semantic pack from a parsed build input and classifies the changes between two packs.
 * In `build_pack`, checks first read the input's concepts and aliases and append diagnostics.
 * Missing definition hashes are then filled, and approved builds are gated on their review
 * records. `assemble_pack` then moves the input's collections into the pack, and the
 * meaning_version check runs against the hashed result. An approved build with any error-severity
 * diagnostic is refused; a candidate build is returned with its errors as diagnostics.
 * `diff_packs` indexes both packs' concepts by id, emits one entry per detected change, sorts the
 * entries by rank, and counts them per classification.
 */
#include "semantic_pack/review.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "json/value.h"
#include "semantic_pack/canonical_json.h"
#include "semantic_pack/lookup_key.h"
#include "semantic_pack/version_order.h"
#include "support/rfc3339.h"
#include "support/try.h"

namespace tev::semantic_pack {

// The text comes from the codec's name table, `kReviewDecisionNames`, indexed in enum order.
std::string_view name(ReviewDecision decision) {
  return json::Codec<ReviewDecision>::name_of(decision);
}
// The text comes from `kChangeClassificationNames` through the codec, in the same order as the
// enum.
std::string_view name(ChangeClassification classification) {
  return json::Codec<ChangeClassification>::name_of(classification);
}

// Lower ranks sort first in a diff, so breaking changes lead the entry list and additive ones come
// near its end.
int sort_rank(ChangeClassification classification) {
  switch (classification) {
    case ChangeClassification::Breaking: return 0;
    case ChangeClassification::GovernanceCritical: return 1;
    case ChangeClassification::DefinitionalChange: return 2;
    case ChangeClassification::Deprecating: return 3;
    case ChangeClassification::Additive: return 4;
    case ChangeClassification::SignatureOnly: return 5;
  }
  // A value outside the enumerators falls through the switch and sorts last, alongside
  // SignatureOnly.
  return 5;
}

namespace {

// ---- build ----

bool is_approving(ReviewDecision d) {
  // A minor amendment counts as approval here; whether its hashes line up is checked separately in
  // the review gate.
  return d == ReviewDecision::Approve || d == ReviewDecision::MinorAmendmentNoSemanticChange;
}

// Stamps every diagnostic of one build with the pack's id, both as `source_ref` (through
// `pack_uri`) and as `pack_ref.pack_id`. The other `pack_ref` fields keep their defaults unless a
// caller overwrites them.
class Findings {
 public:
  explicit Findings(std::string pack_id) : pack_id_(std::move(pack_id)) {}

  SemanticDiagnostic make(DiagnosticCode code, DiagnosticSeverity severity, SemanticTruth truth,
                          std::string message, std::string_view hint) const {
    SemanticDiagnostic d;
    d.code = code;
    d.severity = severity;
    d.semantic_truth = truth;
    d.message = std::move(message);
    d.source_ref = pack_uri(pack_id_);
    d.pack_ref.pack_id = pack_id_;
    // The hint may be empty; the ambiguous alias-group warning passes "".
    d.recoverability_hint = std::string(hint);
    return d;
  }

 private:
  std::string pack_id_;
};

// Inner quotes are not escaped; for example, `a'b` becomes `'a'b'`.
std::string quoted(std::string_view s) {
  std::string out = "'";
  out.append(s).append("'");
  return out;
}

// Sorting makes the hash independent of the order in which examples were listed: ["b","a"] and
// ["a","b"] yield the same array.
json::Array sorted_texts(std::vector<std::string> texts) {
  std::stable_sort(texts.begin(), texts.end());
  json::Array out;
  out.reserve(texts.size());
  for (auto& t : texts) out.emplace_back(std::move(t));
  return out;
}

// Only the definition text, the sorted examples, the sorted counterexamples and the status enter
// the hash. Owner, canonical name and id do not, so editing them leaves a filled hash unchanged.
std::string definition_hash_of(const ConceptDef& c) {
  json::Object o;
  o.emplace("text", json::Value(c.definition.text));
  o.emplace("examples", json::Value(sorted_texts(c.examples)));
  o.emplace("counterexamples", json::Value(sorted_texts(c.counterexamples)));
  o.emplace("status", json::Value(to_text(c.status)));
  return canonical_json_hash(json::Value(std::move(o)));
}

// Records are hashed in decision_id order, so reordering records with distinct ids does not change
// the hash. Records that share an id keep their input order.
std::string review_manifest_hash(const std::vector<ReviewRecord>& records) {
  std::vector<ReviewRecord> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ReviewRecord& a, const ReviewRecord& b) {
    return a.decision_id < b.decision_id;
  });
  return sha256_tagged(json::to_text(sorted));
}

// Uses each concept's stored `definition_hash`, so hashes must be filled before this runs;
// `build_pack` fills them before assembly.
std::string meaning_fingerprint(const std::vector<ConceptDef>& concepts) {
  json::Array entries;
  entries.reserve(concepts.size());
  for (const ConceptDef& c : concepts) {
    json::Object o;
    o.emplace("subject_type", json::Value("concept"));
    o.emplace("subject_id", json::Value(c.id));
    o.emplace("definition_hash", json::Value(c.definition.definition_hash));
    o.emplace("status", json::Value(to_text(c.status)));
    o.emplace("decision_ref", json::Value(c.definition.decision_ref));
    entries.emplace_back(std::move(o));
  }
  // Entries are ordered by `fingerprint_entry_cmp` before hashing, not in the order the concepts
  // were given.
  std::stable_sort(entries.begin(), entries.end(), fingerprint_entry_cmp);
  return canonical_json_hash(json::Value(std::move(entries)));
}

// The latest record of each subject: greatest decision_id, the later one among equal ids.
std::map<std::string_view, const ReviewRecord*> latest_records(
    const std::vector<ReviewRecord>& records) {
  // Keys are views into the records' `subject_id` strings, so the map is valid only while
  // `records` is alive and unchanged. `subject_type` is ignored: records for different types with
  // one id share a slot.
  std::map<std::string_view, const ReviewRecord*> latest;
  for (const ReviewRecord& r : records) {
    auto [it, inserted] = latest.emplace(r.subject_id, &r);
    // The first record for a subject is inserted. A later record replaces it unless its id is
    // strictly smaller, so among equal ids the last one wins. Comparison is byte-wise: "d2" beats
    // "d10".
    if (!inserted && !(r.decision_id < it->second->decision_id)) it->second = &r;
  }
  return latest;
}

void check_review_gate(const PackBuildInput& in, const Findings& f,
                       std::vector<SemanticDiagnostic>& out) {
  const auto latest = latest_records(in.review_records);

  // A concept counts as approved only while its latest decision approves it: an approval that
  // a later rejection overturned must not carry the concept into an approved pack.
  for (const ConceptDef& c : in.concepts) {
    // Only Active concepts need an approving latest decision; deprecated or rejected ones pass
    // this loop without records.
    if (c.status != ConceptStatus::Active) continue;
    auto it = latest.find(c.id);
    if (it != latest.end() && is_approving(it->second->decision)) continue;
    out.push_back(f.make(DiagnosticCode::UnreviewedConcept, DiagnosticSeverity::Error,
                         SemanticTruth::Unknown, "Concept " + quoted(c.id) + " lacks review approval",
                         "Add review decision for this concept"));
  }

  // This loop covers every concept that has a record, whatever its status. A concept without any
  // record is not checked here.
  for (const ConceptDef& c : in.concepts) {
    const std::string& current = c.definition.definition_hash;
    auto it = latest.find(c.id);
    if (it == latest.end()) continue;
    const ReviewRecord& r = *it->second;
    // Since `build_pack` fills empty hashes before this gate runs, `current` is never empty.
    if (r.definition_hash == current) continue;
    // A minor amendment is honoured only when it chains exactly: previous == reviewed hash and new
    // == current. For example, reviewed "h1", previous "h1" and new "h2" pass for current "h2",
    // but the same record with current "h3" is reported.
    if (r.decision == ReviewDecision::MinorAmendmentNoSemanticChange &&
        r.previous_definition_hash && *r.previous_definition_hash == r.definition_hash &&
        r.new_definition_hash && *r.new_definition_hash == current)
      continue;
    out.push_back(f.make(DiagnosticCode::UnreviewedConcept, DiagnosticSeverity::Error,
                         SemanticTruth::Unknown,
                         "Definition hash mismatch for " + quoted(c.id) + ": reviewed=" +
                             quoted(r.definition_hash) + ", current=" + quoted(current),
                         "Re-review or record minor_amendment_no_semantic_change"));
  }
}

using Diagnostics = std::vector<SemanticDiagnostic>;

void check_duplicate_ids(const PackBuildInput& in, const Findings& f, Diagnostics& out) {
  // Each repeat is reported, so three concepts with id "a" give two diagnostics. Views point into
  // `in.concepts`, which is not modified here.
  std::unordered_set<std::string_view> seen;
  for (const ConceptDef& c : in.concepts)
    if (!seen.insert(c.id).second)
      out.push_back(f.make(DiagnosticCode::DuplicateConceptId, DiagnosticSeverity::Error,
                           SemanticTruth::Invalid, "Duplicate concept ID: " + quoted(c.id),
                           "Rename duplicate concepts"));
}

void check_duplicate_canonical_names(const PackBuildInput& in, const Findings& f,
                                     Diagnostics& out) {
  // Names are compared after `normalize_lookup_key`, and the finding names the first concept that
  // held the key.
  std::map<std::string, std::string_view> first_by_key;
  for (const ConceptDef& c : in.concepts) {
    auto [it, inserted] = first_by_key.emplace(normalize_lookup_key(c.canonical_name), c.id);
    // A repeated id with the same normalized name is skipped here; `check_duplicate_ids` already
    // reports it.
    if (inserted || it->second == c.id) continue;
    out.push_back(f.make(DiagnosticCode::DuplicateCanonicalName, DiagnosticSeverity::Error,
                         SemanticTruth::Invalid,
                         "Duplicate canonical name " + quoted(c.canonical_name) +
                             " for concepts " + quoted(it->second) + " and " + quoted(c.id),
                         "Ensure canonical names are unique"));
  }
}

// Every missing definition first, then every missing owner.
void check_active_concepts_complete(const PackBuildInput& in, const Findings& f,
                                    Diagnostics& out) {
  // Only an empty text counts as missing; text made only of spaces passes.
  for (const ConceptDef& c : in.concepts)
    if (c.status == ConceptStatus::Active && c.definition.text.empty())
      out.push_back(f.make(DiagnosticCode::MissingDefinition, DiagnosticSeverity::Warning,
                           SemanticTruth::Unknown,
                           "Active concept " + quoted(c.id) + " missing definition",
                           "Add definition text"));
  for (const ConceptDef& c : in.concepts)
    if (c.status == ConceptStatus::Active && c.owner.empty())
      out.push_back(f.make(DiagnosticCode::MissingOwner, DiagnosticSeverity::Warning,
                           SemanticTruth::Unknown,
                           "Active concept " + quoted(c.id) + " missing owner", "Assign an owner"));
}

void check_alias_targets(const PackBuildInput& in, const Findings& f, Diagnostics& out) {
  // Targets are checked against every concept id, whatever its status, so an alias pointing at a
  // rejected concept passes.
  std::unordered_set<std::string_view> ids;
  for (const ConceptDef& c : in.concepts) ids.insert(c.id);
  for (const AliasDef& a : in.aliases)
    if (!ids.contains(a.target_concept_id))
      out.push_back(f.make(DiagnosticCode::UnknownConcept, DiagnosticSeverity::Error,
                           SemanticTruth::Invalid,
                           "Alias " + quoted(a.alias) + " targets missing concept " +
                               quoted(a.target_concept_id),
                           "Add the target concept"));
}

// Conflicts go with the build's findings; groups made only of ambiguous aliases are reported
// apart (`ambiguous_groups`).
void check_alias_groups(const PackBuildInput& in, const Findings& f, Diagnostics& out,
                        Diagnostics& ambiguous_groups) {
  // Grouped by the lookup key each alias will carry in the pack, not by the key the input
  // claims: a stale or empty input key would hide a real conflict or invent one. Ascending
  // key order keeps the findings stable.
  std::map<std::string, std::vector<const AliasDef*>> groups;
  for (const AliasDef& a : in.aliases) groups[normalize_lookup_key(a.alias)].push_back(&a);
  for (const auto& [key, members] : groups) {
    std::set<std::string_view> targets;
    std::size_t taken = 0;
    bool all_ambiguous = true;
    for (const AliasDef* a : members) {
      // Blocked aliases neither count toward the group size nor add targets, and they do not
      // affect `all_ambiguous`.
      if (a->status == AliasStatus::Blocked) continue;
      ++taken;
      targets.insert(a->target_concept_id);
      if (a->status != AliasStatus::Ambiguous) all_ambiguous = false;
    }
    // A conflict needs at least two non-blocked members pointing at two or more distinct targets.
    // Two aliases "Rev" and "rev" for one concept pass; the same two aliases pointing at different
    // concepts do not.
    if (taken < 2 || targets.size() < 2) continue;
    const std::string& k = key;
    // If every non-blocked member is ambiguous, the group is only a warning kept in the separate
    // list. Any approved or deprecated member makes it an error in the main list.
    if (all_ambiguous)
      ambiguous_groups.push_back(f.make(DiagnosticCode::AmbiguousAliasGroup,
                                        DiagnosticSeverity::Warning, SemanticTruth::Unknown,
                                        "Ambiguous-only alias group for key " + quoted(k), ""));
    else
      out.push_back(f.make(DiagnosticCode::AliasConflict, DiagnosticSeverity::Error,
                           SemanticTruth::Invalid,
                           "Alias conflict for key " + quoted(k) +
                               ": multiple targets through approved/deprecated entries",
                           "Resolve conflicting aliases"));
  }
}

// The pack record from the checked input, its collections sorted and fingerprinted.
SemanticPack assemble_pack(PackBuildInput& in, const std::string& pack_id) {
  SemanticPack pack;
  // Computed from `in.review_records` before anything is moved. Review records are never moved
  // into the pack.
  pack.review_manifest_hash = review_manifest_hash(in.review_records);
  // Normalized keys are written before the aliases are moved, so the pack carries the same keys
  // that `check_alias_groups` grouped by.
  for (AliasDef& a : in.aliases) a.normalized_alias = normalize_lookup_key(a.alias);

  pack.schema_version = "0.3";
  pack.pack_id = pack_id;
  pack.org_id = std::move(in.org_id);
  pack.domain_id = std::move(in.domain_id);
  pack.pack_version = std::move(in.pack_version);
  // Copied rather than moved: `check_meaning_version` still reads `in.meaning_version` after
  // assembly.
  pack.meaning_version = in.meaning_version;
  pack.source_graph_hash = std::move(in.source_graph_hash);
  pack.build_config_hash = std::string(kBuildConfigHash);
  // The only clock read of a build, so two builds of the same input differ in `created_at`.
  pack.created_at = support::UtcTime::now().to_rfc3339();
  pack.generator = GeneratorInfo{"tev-core", "0.3"};
  pack.trust.approval_state = in.approval;
  pack.trust.signature_state = SignatureState::Unsigned;
  pack.concepts = std::move(in.concepts);
  pack.relations = std::move(in.relations);
  pack.metrics = std::move(in.metrics);
  pack.dimensions = std::move(in.dimensions);
  pack.units = std::move(in.units);
  pack.aliases = std::move(in.aliases);
  pack.mapping_rules = std::move(in.mapping_rules);
  pack.compatibility.tessalvorne_min_version = "0.3";

  // Computed before `sort_collections`. Its entries are sorted by their own comparator, not by the
  // pack's collection order.
  pack.meaning_fingerprint = meaning_fingerprint(pack.concepts);
  pack.sort_collections();
  return pack;
}

// A changed meaning needs a greater meaning_version than the previous pack's; an approved
// first pack must say that it is one. Findings point at the built pack (`hashed`).
void check_meaning_version(const PackBuildInput& in, const SemanticPack& pack, bool approved,
                           const Findings& f, const PackRef& hashed, Diagnostics& out) {
  // Replaces the pack reference that `Findings::make` set with the one carrying the built pack's
  // content hash.
  auto with_hashed_ref = [&](SemanticDiagnostic d) {
    d.pack_ref = hashed;
    out.push_back(std::move(d));
  };
  if (in.previous_pack) {
    const SemanticPack& prev = *in.previous_pack;
    // A version bump is demanded only when the fingerprint differs. With an unchanged fingerprint,
    // any meaning_version passes, including a lower one.
    if (prev.meaning_fingerprint != pack.meaning_fingerprint) {
      switch (is_version_increase(prev.meaning_version, in.meaning_version)) {
        case VersionComparison::Invalid:
          with_hashed_ref(f.make(
              DiagnosticCode::MeaningVersionNotBumped, DiagnosticSeverity::Error,
              SemanticTruth::Invalid,
              "Invalid version format: meaning_version " + quoted(in.meaning_version) +
                  " or previous meaning_version " + quoted(prev.meaning_version) +
                  " contains non-numeric segments",
              "Use numeric-only version format (e.g., MAJOR.MINOR.PATCH)"));
          break;
        case VersionComparison::NoIncrease:
          with_hashed_ref(f.make(DiagnosticCode::MeaningVersionNotBumped,
                                 DiagnosticSeverity::Error, SemanticTruth::Invalid,
                                 "meaning_fingerprint changed but meaning_version " +
                                     quoted(in.meaning_version) + " did not increase from " +
                                     quoted(prev.meaning_version),
                                 "Bump meaning_version (MAJOR.MINOR.PATCH)"));
          break;
        case VersionComparison::Increase: break;
      }
    }
  } else if (approved && !in.allow_first_approved_version) {
    with_hashed_ref(f.make(DiagnosticCode::MeaningVersionBaselineMissing,
                           DiagnosticSeverity::Error, SemanticTruth::Unknown,
                           "No previous pack provided for approved build; use "
                           "--allow-first-approved-version for initial pack",
                           "Provide --previous-pack or --allow-first-approved-version"));
  }
}

}  // namespace

std::variant<PackBuildOutput, RefusedBuild> build_pack(PackBuildInput in) {
  const bool approved = in.approval == ApprovalState::Approved;
  // For example, org "o", domain "d" and version "1.0" give the pack id "o/d/1.0".
  std::string pack_id = in.org_id + "/" + in.domain_id + "/" + in.pack_version;
  const Findings f(pack_id);
  Diagnostics main;
  Diagnostics alias_groups;

  // These checks read the input unmodified; hashes are filled only after them.
  check_duplicate_ids(in, f, main);
  check_duplicate_canonical_names(in, f, main);
  check_active_concepts_complete(in, f, main);
  check_alias_targets(in, f, main);
  check_alias_groups(in, f, main, alias_groups);
  // Hashes are filled before the gate so that a definition left without a hash is still held
  // against the hash its reviewer saw; skipping it would let any edited text through.
  for (ConceptDef& c : in.concepts)
    if (c.definition.definition_hash.empty()) c.definition.definition_hash = definition_hash_of(c);
  if (approved) check_review_gate(in, f, main);

  // From here on, the input's collections are empty. Only `previous_pack`, `meaning_version`,
  // `approval` and the first-version flag remain usable.
  SemanticPack pack = assemble_pack(in, pack_id);
  std::string content_hash = pack.content_hash();
  const PackRef hashed{pack_id, content_hash, "pack://" + pack_id, 0};
  check_meaning_version(in, pack, approved, f, hashed, main);

  // Refusal applies only to approved builds, and warnings alone never refuse. A refused build
  // drops the pack and the alias-group diagnostics.
  if (approved && std::any_of(main.begin(), main.end(), [](const SemanticDiagnostic& d) {
        return d.severity == DiagnosticSeverity::Error;
      }))
    return RefusedBuild{std::move(main)};

  PackBuildOutput out;
  out.meaning_fingerprint = pack.meaning_fingerprint;
  out.pack = std::move(pack);
  out.content_hash = std::move(content_hash);
  out.diagnostics = std::move(main);
  out.alias_group_diagnostics = std::move(alias_groups);
  return out;
}

// Only JSON that does not parse as a build input becomes an error. A refused build still succeeds,
// with an empty pack text and the refusal's diagnostics.
std::expected<std::pair<std::string, std::vector<std::string>>, PackError> build_semantic_pack(
    std::string_view input_json) {
  auto input = json::from_text<PackBuildInput>(input_json);
  if (!input)
    return std::unexpected(PackError{PackErrorKind::InvalidBuildInputJson, input.error().message()});
  auto result = build_pack(std::move(*input));
  std::pair<std::string, std::vector<std::string>> out;
  if (auto* refused = std::get_if<RefusedBuild>(&result)) {
    for (const auto& d : refused->diagnostics) out.second.push_back(d.serialize());
    return out;
  }
  auto& built = std::get<PackBuildOutput>(result);
  out.first = built.pack.to_json_string();
  for (const auto& d : built.diagnostics) out.second.push_back(d.serialize());
  for (const auto& d : built.alias_group_diagnostics) out.second.push_back(d.serialize());
  return out;
}

// ---- diff ----

namespace {

// The map is ordered by id, which fixes the order in which diff entries are added. With duplicate
// ids, the last concept wins. Views point into `pack.concepts`.
std::map<std::string_view, const ConceptDef*> index_by_id(const SemanticPack& pack) {
  std::map<std::string_view, const ConceptDef*> index;
  for (const ConceptDef& c : pack.concepts) index.insert_or_assign(c.id, &c);
  return index;
}

}  // namespace

PackDiff diff_packs(const SemanticPack& old_pack, const SemanticPack& new_pack) {
  PackDiff diff;
  diff.old_pack_id = old_pack.pack_id;
  diff.new_pack_id = new_pack.pack_id;
  const auto old_index = index_by_id(old_pack);
  const auto new_index = index_by_id(new_pack);
  const bool fingerprint_changed = old_pack.meaning_fingerprint != new_pack.meaning_fingerprint;
  // An Invalid version comparison counts as not increased, the same as NoIncrease.
  const bool unbumped =
      fingerprint_changed &&
      is_version_increase(old_pack.meaning_version, new_pack.meaning_version) !=
          VersionComparison::Increase;
  auto add = [&](ChangeClassification c, std::string_view type, std::string_view id,
                 std::string detail) {
    diff.entries.push_back(PackDiffEntry{c, std::string(type), std::string(id), std::move(detail)});
  };

  // Visits ids in the new pack that are absent from the old one.
  for (const auto& [id, n] : new_index)
    if (!old_index.contains(id))
      add(ChangeClassification::Additive, "concept", id,
          "Added concept '" + n->canonical_name + "' (" + std::string(name(n->status)) + ")");
  for (const auto& [id, o] : old_index)
    if (!new_index.contains(id))
      add(o->status == ConceptStatus::Active ? ChangeClassification::Breaking
                                             : ChangeClassification::Deprecating,
          "concept", id,
          "Removed concept '" + o->canonical_name + "' (was " + std::string(name(o->status)) +
              ")");
  for (const auto& [id, o] : old_index) {
    auto it = new_index.find(id);
    if (it == new_index.end()) continue;
    const ConceptDef* n = it->second;
    // A definition change is breaking when the fingerprint moved without a valid version increase;
    // otherwise it is definitional. One concept can yield both this entry and a status entry.
    if (o->definition.definition_hash != n->definition.definition_hash)
      add(unbumped ? ChangeClassification::Breaking : ChangeClassification::DefinitionalChange,
          "concept", id,
          "Definition changed for '" + std::string(id) + "' (hash " +
              o->definition.definition_hash + " -> " + n->definition.definition_hash + ")");
    if (o->status != n->status) {
      // Any status change not covered below, such as Deprecated to Active, is governance-critical.
      ChangeClassification c = ChangeClassification::GovernanceCritical;
      if (n->status == ConceptStatus::Deprecated) c = ChangeClassification::Deprecating;
      if (n->status == ConceptStatus::Rejected) c = ChangeClassification::Breaking;
      add(c, "concept", id,
          "Status changed: " + std::string(name(o->status)) + " -> " +
              std::string(name(n->status)));
    }
  }
  // Adds one pack-level entry on top of the per-concept entries.
  if (unbumped)
    add(ChangeClassification::Breaking, "pack", "meaning_fingerprint",
        "meaning_fingerprint changed without meaning_version increase (" +
            old_pack.meaning_version + " vs " + new_pack.meaning_version + ")");

  // Ties in rank and subject_id keep their insertion order. For example, a concept's breaking
  // definition entry stays ahead of its breaking status entry.
  std::stable_sort(diff.entries.begin(), diff.entries.end(),
                   [](const PackDiffEntry& a, const PackDiffEntry& b) {
                     return std::pair(sort_rank(a.classification), std::string_view(a.subject_id)) <
                            std::pair(sort_rank(b.classification), std::string_view(b.subject_id));
                   });
  // Each entry is counted exactly once, so the six counts sum to the number of entries.
  for (const PackDiffEntry& e : diff.entries) {
    switch (e.classification) {
      case ChangeClassification::Additive: ++diff.summary.additive_count; break;
      case ChangeClassification::DefinitionalChange: ++diff.summary.definitional_change_count; break;
      case ChangeClassification::Deprecating: ++diff.summary.deprecating_count; break;
      case ChangeClassification::Breaking: ++diff.summary.breaking_count; break;
      case ChangeClassification::GovernanceCritical: ++diff.summary.governance_critical_count; break;
      case ChangeClassification::SignatureOnly: ++diff.summary.signature_only_count; break;
    }
  }
  return diff;
}

std::expected<std::string, PackError> diff_packs(std::string_view old_json,
                                                 std::string_view new_json) {
  // The old pack is read first, so when both texts are invalid only the old pack's error kind is
  // reported.
  auto old_pack = read_pack(old_json, PackErrorKind::InvalidOldPackJson);
  TEV_TRY(old_pack);
  auto new_pack = read_pack(new_json, PackErrorKind::InvalidNewPackJson);
  TEV_TRY(new_pack);
  return json::to_text(diff_packs(*old_pack, *new_pack));
}

}  // namespace tev::semantic_pack
