#pragma once
// The review side of packs: building a pack from reviewed vocabulary (with the gate that an
// approved build must pass) and classifying the changes between two packs of one line.
// Findings are diagnostics; only unreadable input text is an error.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "json/typed.h"
#include "semantic_pack/diagnostics.h"
#include "semantic_pack/error.h"
#include "semantic_pack/pack.h"

namespace tev::semantic_pack {

// ---- build ----

enum class ReviewDecision : std::uint8_t {
  Approve,
  Reject,
  Deprecate,
  MergeInto,
  SplitRequired,
  NeedsDefinition,
  NeedsOwner,
  MinorAmendmentNoSemanticChange,
};

inline constexpr std::array<std::string_view, 8> kReviewDecisionNames = {
    "approve",          "reject",      "deprecate", "merge_into", "split_required",
    "needs_definition", "needs_owner", "minor_amendment_no_semantic_change"};

std::string_view name(ReviewDecision decision);

struct ReviewRecord {
  std::string decision_id;  // byte-wise greatest is the latest
  std::string subject_type;
  std::string subject_id;
  ReviewDecision decision = ReviewDecision::Approve;
  std::string rationale;
  std::string reviewer;
  std::string reviewed_at;  // plain text
  std::string definition_hash;
  std::optional<std::string> previous_definition_hash;
  std::optional<std::string> new_definition_hash;

  friend bool operator==(const ReviewRecord&, const ReviewRecord&) = default;
};

struct PackBuildInput {
  std::string org_id;
  std::string domain_id;
  std::string pack_version;
  std::string meaning_version;
  ApprovalState approval = ApprovalState::Candidate;
  std::vector<ConceptDef> concepts;
  std::vector<RelationDef> relations;
  std::vector<MetricDef> metrics;
  std::vector<DimensionDef> dimensions;
  std::vector<UnitDef> units;
  std::vector<AliasDef> aliases;
  std::vector<MappingRuleDef> mapping_rules;
  std::vector<ReviewRecord> review_records;
  std::optional<SemanticPack> previous_pack;
  bool allow_first_approved_version = false;
  std::string source_graph_hash;
};

struct PackBuildOutput {
  SemanticPack pack;  // collections in canonical order
  std::string content_hash;
  std::string meaning_fingerprint;
  std::vector<SemanticDiagnostic> diagnostics;
  std::vector<SemanticDiagnostic> alias_group_diagnostics;
};

// The main diagnostics alone: an approved build that found errors.
struct RefusedBuild {
  std::vector<SemanticDiagnostic> diagnostics;
};

// `build_config_hash` of every built pack: sha256_tagged of "{}".
inline constexpr std::string_view kBuildConfigHash =
    "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

// Reads the clock once (created_at). Alias groups are visited in ascending key order.
std::variant<PackBuildOutput, RefusedBuild> build_pack(PackBuildInput input);

// The text entry: the compact pack JSON (empty when refused) and one compact JSON text per
// diagnostic, main list first, then (when not refused) the alias-group list.
std::expected<std::pair<std::string, std::vector<std::string>>, PackError> build_semantic_pack(
    std::string_view input_json);

// ---- diff ----

enum class ChangeClassification : std::uint8_t {
  Additive,
  DefinitionalChange,
  Deprecating,
  Breaking,
  GovernanceCritical,
  SignatureOnly,  // vocabulary only: no rule produces it
};

inline constexpr std::array<std::string_view, 6> kChangeClassificationNames = {
    "additive", "definitional_change", "deprecating", "breaking", "governance_critical",
    "signature_only"};

std::string_view name(ChangeClassification classification);
// Position in a diff's entry list: breaking 0, governance_critical 1, definitional_change 2,
// deprecating 3, additive 4, signature_only 5.
int sort_rank(ChangeClassification classification);

struct PackDiffEntry {
  ChangeClassification classification = ChangeClassification::Additive;
  std::string subject_type;  // "concept" or "pack"
  std::string subject_id;
  std::string detail;

  friend bool operator==(const PackDiffEntry&, const PackDiffEntry&) = default;
};

struct PackDiffSummary {
  std::uint64_t additive_count = 0;
  std::uint64_t definitional_change_count = 0;
  std::uint64_t deprecating_count = 0;
  std::uint64_t breaking_count = 0;
  std::uint64_t governance_critical_count = 0;
  std::uint64_t signature_only_count = 0;

  friend bool operator==(const PackDiffSummary&, const PackDiffSummary&) = default;
};

struct PackDiff {
  std::string old_pack_id;
  std::string new_pack_id;
  std::vector<PackDiffEntry> entries;  // by sort rank, then subject_id (bytes), stable
  PackDiffSummary summary;

  friend bool operator==(const PackDiff&, const PackDiff&) = default;
};

PackDiff diff_packs(const SemanticPack& old_pack, const SemanticPack& new_pack);

// The text entry: the compact PackDiff JSON; the old pack is read first.
std::expected<std::string, PackError> diff_packs(std::string_view old_json,
                                                 std::string_view new_json);

}  // namespace tev::semantic_pack

namespace tev::json {

template <>
struct Codec<semantic_pack::ReviewDecision> : Enum<semantic_pack::ReviewDecision> {
  static constexpr const auto& names = semantic_pack::kReviewDecisionNames;
};

template <>
struct Codec<semantic_pack::ReviewRecord> : Record<semantic_pack::ReviewRecord> {
  using R = semantic_pack::ReviewRecord;
  static constexpr std::string_view name = "ReviewRecord";
  static constexpr auto members = std::tuple{
      member("decision_id", &R::decision_id),
      member("subject_type", &R::subject_type),
      member("subject_id", &R::subject_id),
      member("decision", &R::decision),
      member("rationale", &R::rationale),
      member("reviewer", &R::reviewer),
      member("reviewed_at", &R::reviewed_at),
      member("definition_hash", &R::definition_hash),
      member("previous_definition_hash", &R::previous_definition_hash),
      member("new_definition_hash", &R::new_definition_hash)};
};

template <>
struct Codec<semantic_pack::PackBuildInput> : Record<semantic_pack::PackBuildInput> {
  using I = semantic_pack::PackBuildInput;
  static constexpr std::string_view name = "PackBuildInput";
  static constexpr auto members = std::tuple{
      member("org_id", &I::org_id),
      member("domain_id", &I::domain_id),
      member("pack_version", &I::pack_version),
      member("meaning_version", &I::meaning_version),
      member("approval", &I::approval),
      member("concepts", &I::concepts),
      member("relations", &I::relations),
      member("metrics", &I::metrics),
      member("dimensions", &I::dimensions),
      member("units", &I::units),
      member("aliases", &I::aliases),
      member("mapping_rules", &I::mapping_rules),
      member("review_records", &I::review_records),
      member("previous_pack", &I::previous_pack),
      member("allow_first_approved_version", &I::allow_first_approved_version),
      member("source_graph_hash", &I::source_graph_hash)};
};

template <>
struct Codec<semantic_pack::ChangeClassification> : Enum<semantic_pack::ChangeClassification> {
  static constexpr const auto& names = semantic_pack::kChangeClassificationNames;
};

template <>
struct Codec<semantic_pack::PackDiffEntry> : Record<semantic_pack::PackDiffEntry> {
  using E = semantic_pack::PackDiffEntry;
  static constexpr std::string_view name = "PackDiffEntry";
  static constexpr auto members =
      std::tuple{member("classification", &E::classification),
                 member("subject_type", &E::subject_type), member("subject_id", &E::subject_id),
                 member("detail", &E::detail)};
};

template <>
struct Codec<semantic_pack::PackDiffSummary> : Record<semantic_pack::PackDiffSummary> {
  using S = semantic_pack::PackDiffSummary;
  static constexpr std::string_view name = "PackDiffSummary";
  static constexpr auto members = std::tuple{
      member("additive_count", &S::additive_count),
      member("definitional_change_count", &S::definitional_change_count),
      member("deprecating_count", &S::deprecating_count),
      member("breaking_count", &S::breaking_count),
      member("governance_critical_count", &S::governance_critical_count),
      member("signature_only_count", &S::signature_only_count)};
};

template <>
struct Codec<semantic_pack::PackDiff> : Record<semantic_pack::PackDiff> {
  using D = semantic_pack::PackDiff;
  static constexpr std::string_view name = "PackDiff";
  static constexpr auto members =
      std::tuple{member("old_pack_id", &D::old_pack_id), member("new_pack_id", &D::new_pack_id),
                 member("entries", &D::entries), member("summary", &D::summary)};
};

}  // namespace tev::json
