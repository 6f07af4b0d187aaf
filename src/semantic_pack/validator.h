#pragma once
// Validation: the self-check of one pack (schema, uniqueness, definitions and owners,
// references) and the validation of a source against a pack under options, with its signature
// policy, ordered findings and a status derived from the mode. The source itself is not
// examined: it is bound into the result through the input hash.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/typed.h"
#include "semantic_pack/diagnostics.h"
#include "semantic_pack/error.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/references.h"

namespace tev::semantic_pack {


enum class ValidationMode : std::uint8_t { Off, Warn, Strict };
// Read and checked for their spelling; no result depends on them.
enum class UnknownConceptPolicy : std::uint8_t { Ignore, Warning, Error };
enum class DeprecatedConceptPolicy : std::uint8_t { Allow, Warn, ErrorInStrict, ErrorAlways };
enum class SemanticValidationStatus : std::uint8_t { Passed, Failed, Unknown, Blocked };

inline constexpr std::array<std::string_view, 3> kValidationModeNames = {"off", "warn", "strict"};
inline constexpr std::array<std::string_view, 3> kUnknownConceptPolicyNames = {"ignore", "warning",
                                                                               "error"};
inline constexpr std::array<std::string_view, 4> kDeprecatedConceptPolicyNames = {
    "allow", "warn", "error_in_strict", "error_always"};
inline constexpr std::array<std::string_view, 4> kSemanticValidationStatusNames = {
    "passed", "failed", "unknown", "blocked"};

std::string_view name(ValidationMode mode);
std::string_view name(SemanticValidationStatus status);

struct ValidationOptions {
  ValidationMode mode = ValidationMode::Warn;
  UnknownConceptPolicy unknown_concept_policy = UnknownConceptPolicy::Warning;
  DeprecatedConceptPolicy deprecated_policy = DeprecatedConceptPolicy::Warn;
  bool require_signed_pack = false;
  bool allow_unsigned_test_fixtures = false;
};

// The pack, then the options, each read from its JSON text: InvalidPackJson or
// InvalidOptionsJson with the reader's message, the pack's failure first.
std::expected<std::pair<SemanticPack, ValidationOptions>, PackError> read_pack_and_options(
    std::string_view pack_json, std::string_view options_json);

struct ExpectedHashCheck {
  std::string path;
  std::string expected_hash;
  std::optional<std::string> actual_hash;
  bool matched = false;

  friend bool operator==(const ExpectedHashCheck&, const ExpectedHashCheck&) = default;
};

struct SemanticValidationResult {
  SemanticValidationStatus status = SemanticValidationStatus::Passed;
  std::vector<SemanticDiagnostic> diagnostics;
  PackSetRef pack_set_ref;
  std::string input_hash;
  ValidationMode validation_mode = ValidationMode::Warn;
  std::vector<ExpectedHashCheck> expected_hashes;
  bool unsigned_fixture_bypass_used = false;
  bool first_approved_version_bypass_used = false;
  std::optional<std::string> evidence_ref;

  // The skeleton of a blocked validation (status still passed; the caller sets it).
  static SemanticValidationResult for_pack(const PackRef& pack_ref, ValidationMode mode);

  friend bool operator==(const SemanticValidationResult&,
                         const SemanticValidationResult&) = default;
};

// The self-validation, in production order (not sorted). Never fails.
std::vector<SemanticDiagnostic> validate_pack(const SemanticPack& pack);

// The validation of `source` against `pack`.
SemanticValidationResult validate_with_pack(const SemanticPack& pack, std::string_view source,
                                            const ValidationOptions& options);

// Text entries. validate_semantic_pack: one compact diagnostic text per finding.
std::expected<std::vector<std::string>, PackError> validate_semantic_pack(
    std::string_view pack_json);
// The compact result JSON; the pack is read before the options.
std::expected<std::string, PackError> validate_graph_with_pack(std::string_view pack_json,
                                                               std::string_view source,
                                                               std::string_view options_json);

}  // namespace tev::semantic_pack

namespace tev::json {

template <>
struct Codec<semantic_pack::ValidationMode> : Enum<semantic_pack::ValidationMode> {
  static constexpr const auto& names = semantic_pack::kValidationModeNames;
};
template <>
struct Codec<semantic_pack::UnknownConceptPolicy> : Enum<semantic_pack::UnknownConceptPolicy> {
  static constexpr const auto& names = semantic_pack::kUnknownConceptPolicyNames;
};
template <>
struct Codec<semantic_pack::DeprecatedConceptPolicy>
    : Enum<semantic_pack::DeprecatedConceptPolicy> {
  static constexpr const auto& names = semantic_pack::kDeprecatedConceptPolicyNames;
};
template <>
struct Codec<semantic_pack::SemanticValidationStatus>
    : Enum<semantic_pack::SemanticValidationStatus> {
  static constexpr const auto& names = semantic_pack::kSemanticValidationStatusNames;
};

template <>
struct Codec<semantic_pack::ValidationOptions> : Record<semantic_pack::ValidationOptions> {
  using O = semantic_pack::ValidationOptions;
  static constexpr std::string_view name = "ValidationOptions";
  static constexpr auto members = std::tuple{
      member("mode", &O::mode, defaulted),
      member("unknown_concept_policy", &O::unknown_concept_policy, defaulted),
      member("deprecated_policy", &O::deprecated_policy, defaulted),
      member("require_signed_pack", &O::require_signed_pack, defaulted),
      member("allow_unsigned_test_fixtures", &O::allow_unsigned_test_fixtures, defaulted)};
};

template <>
struct Codec<semantic_pack::ExpectedHashCheck> : Record<semantic_pack::ExpectedHashCheck> {
  using E = semantic_pack::ExpectedHashCheck;
  static constexpr std::string_view name = "ExpectedHashCheck";
  static constexpr auto members =
      std::tuple{member("path", &E::path), member("expected_hash", &E::expected_hash),
                 member("actual_hash", &E::actual_hash), member("matched", &E::matched)};
};

template <>
struct Codec<semantic_pack::SemanticValidationResult>
    : Record<semantic_pack::SemanticValidationResult> {
  using R = semantic_pack::SemanticValidationResult;
  static constexpr std::string_view name = "SemanticValidationResult";
  static constexpr auto members = std::tuple{
      member("status", &R::status),
      member("diagnostics", &R::diagnostics),
      member("pack_set_ref", &R::pack_set_ref),
      member("input_hash", &R::input_hash),
      member("validation_mode", &R::validation_mode),
      member("expected_hashes", &R::expected_hashes),
      member("unsigned_fixture_bypass_used", &R::unsigned_fixture_bypass_used),
      member("first_approved_version_bypass_used", &R::first_approved_version_bypass_used),
      member("evidence_ref", &R::evidence_ref)};
};

}  // namespace tev::json
