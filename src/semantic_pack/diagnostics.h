#pragma once
// Findings about semantic packs are data: a `SemanticDiagnostic` says what was found (a code),
// how serious it is, what it means for the subject's meaning, where it lies and which pack it
// concerns. Build and validation return lists of them; validation orders them with `cmp`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/typed.h"
#include "semantic_pack/references.h"

namespace tev::semantic_pack {

enum class DiagnosticSeverity : std::uint8_t { Error, Warning, Info, Hint };
enum class SemanticTruth : std::uint8_t { Valid, Invalid, Unknown };

// Ordinals 0 to 29. Ten of them (InvalidPredicate, UnknownMetric, UnitMismatch,
// DimensionMismatch, PackUnavailable, PackVersionMismatch, PackHashMismatch,
// PackSignatureInvalid, PackSetConflict, MappingRequired) are vocabulary only: read, written and
// sorted, never produced.
enum class DiagnosticCode : std::uint8_t {
  UnknownConcept,
  DeprecatedConcept,
  AmbiguousConcept,
  AmbiguousAlias,
  AliasConflict,
  RejectedConcept,
  ProposedConcept,
  InvalidRelation,
  InvalidPredicate,
  UnknownMetric,
  UnknownDimension,
  UnknownUnit,
  UnitMismatch,
  DimensionMismatch,
  MissingDefinition,
  MissingOwner,
  DuplicateCanonicalName,
  DuplicateConceptId,
  UnreviewedConcept,
  PackUnavailable,
  PackSchemaMismatch,
  PackVersionMismatch,
  PackHashMismatch,
  PackUnsigned,
  PackSignatureInvalid,
  PackSetConflict,
  MappingRequired,
  MeaningVersionNotBumped,
  MeaningVersionBaselineMissing,
  AmbiguousAliasGroup,
};

inline constexpr std::array<std::string_view, 4> kDiagnosticSeverityNames = {
    "error", "warning", "info", "hint"};
inline constexpr std::array<std::string_view, 3> kSemanticTruthNames = {"valid", "invalid",
                                                                        "unknown"};
inline constexpr std::array<std::string_view, 30> kDiagnosticCodeNames = {
    "unknown_concept",
    "deprecated_concept",
    "ambiguous_concept",
    "ambiguous_alias",
    "alias_conflict",
    "rejected_concept",
    "proposed_concept",
    "invalid_relation",
    "invalid_predicate",
    "unknown_metric",
    "unknown_dimension",
    "unknown_unit",
    "unit_mismatch",
    "dimension_mismatch",
    "missing_definition",
    "missing_owner",
    "duplicate_canonical_name",
    "duplicate_concept_id",
    "unreviewed_concept",
    "pack_unavailable",
    "pack_schema_mismatch",
    "pack_version_mismatch",
    "pack_hash_mismatch",
    "pack_unsigned",
    "pack_signature_invalid",
    "pack_set_conflict",
    "mapping_required",
    "meaning_version_not_bumped",
    "meaning_version_baseline_missing",
    "ambiguous_alias_group",
};

// The JSON values.
std::string_view name(DiagnosticSeverity severity);
std::string_view name(SemanticTruth truth);
std::string_view name(DiagnosticCode code);
// "Valid", "Invalid" or "Unknown": a truth written as plain text.
std::string_view display(SemanticTruth truth);

struct Suggestion {
  std::string label;
  std::uint32_t rank = 0;  // higher is better

  // Higher rank first, then label ascending (bytes).
  static bool cmp(const Suggestion& a, const Suggestion& b);

  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

struct SemanticDiagnostic {
  DiagnosticCode code = DiagnosticCode::UnknownConcept;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  SemanticTruth semantic_truth = SemanticTruth::Unknown;
  std::string message;
  SourceRef source_ref;
  PackRef pack_ref;
  std::vector<Suggestion> suggestions;  // absent on read: empty
  std::string recoverability_hint;      // may be empty, always written

  // Compact JSON object, the eight keys in declaration order.
  std::string serialize() const;

  // By source_ref.uri (bytes), source_ref.start_byte, the code's name (bytes, so alphabetical
  // and not by ordinal), then message (bytes). Use with a stable sort.
  static bool cmp(const SemanticDiagnostic& a, const SemanticDiagnostic& b);

  friend bool operator==(const SemanticDiagnostic&, const SemanticDiagnostic&) = default;
};

}  // namespace tev::semantic_pack

namespace tev::json {

template <>
struct Codec<semantic_pack::DiagnosticSeverity> : Enum<semantic_pack::DiagnosticSeverity> {
  static constexpr const auto& names = semantic_pack::kDiagnosticSeverityNames;
};
template <>
struct Codec<semantic_pack::SemanticTruth> : Enum<semantic_pack::SemanticTruth> {
  static constexpr const auto& names = semantic_pack::kSemanticTruthNames;
};
template <>
struct Codec<semantic_pack::DiagnosticCode> : Enum<semantic_pack::DiagnosticCode> {
  static constexpr const auto& names = semantic_pack::kDiagnosticCodeNames;
};

template <>
struct Codec<semantic_pack::Suggestion> : Record<semantic_pack::Suggestion> {
  using S = semantic_pack::Suggestion;
  static constexpr std::string_view name = "Suggestion";
  static constexpr auto members = std::tuple{member("label", &S::label), member("rank", &S::rank)};
};

template <>
struct Codec<semantic_pack::SemanticDiagnostic> : Record<semantic_pack::SemanticDiagnostic> {
  using D = semantic_pack::SemanticDiagnostic;
  static constexpr std::string_view name = "SemanticDiagnostic";
  static constexpr auto members = std::tuple{
      member("code", &D::code),
      member("severity", &D::severity),
      member("semantic_truth", &D::semantic_truth),
      member("message", &D::message),
      member("source_ref", &D::source_ref),
      member("pack_ref", &D::pack_ref),
      member("suggestions", &D::suggestions, defaulted),
      member("recoverability_hint", &D::recoverability_hint)};
};

}  // namespace tev::json
