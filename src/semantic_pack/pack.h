#pragma once
// The semantic pack: one organisation's versioned concept vocabulary for one domain, with its
// identity, meaning version and fingerprint, the hashes tying it to its sources and review, its
// trust block and compatibility window. Packs cross every boundary as JSON text in the form
// read and written here; the record enforces nothing beyond the JSON shape (validation and
// the build judge the content).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <expected>
#include <tuple>
#include <vector>

#include "json/typed.h"
#include "semantic_pack/error.h"
#include "semantic_pack/vocabulary.h"

namespace tev::semantic_pack {

enum class ApprovalState : std::uint8_t { Candidate, Approved, Rejected };
enum class SignatureState : std::uint8_t { Unsigned, Signed, InvalidSignature };

inline constexpr std::array<std::string_view, 3> kApprovalStateNames = {"candidate", "approved",
                                                                        "rejected"};
inline constexpr std::array<std::string_view, 3> kSignatureStateNames = {"unsigned", "signed",
                                                                         "invalid_signature"};

std::string_view name(ApprovalState state);
std::string_view name(SignatureState state);

struct PackTrust {
  ApprovalState approval_state = ApprovalState::Candidate;
  SignatureState signature_state = SignatureState::Unsigned;
  std::optional<std::string> signed_by;
  std::optional<std::string> signature_alg;
  std::optional<std::string> signature;  // standard padded Base64

  friend bool operator==(const PackTrust&, const PackTrust&) = default;
};

struct GeneratorInfo {
  std::string name;
  std::string version;

  friend bool operator==(const GeneratorInfo&, const GeneratorInfo&) = default;
};

// Carried, hashed and written; nothing interprets these fields.
struct CompatibilityInfo {
  std::string tessalvorne_min_version;  // absent on read: empty
  std::optional<std::string> tessalvorne_max_version;
  std::optional<std::string> lsp_min_version;
  std::optional<std::string> deprecated_after;
  std::optional<std::string> retired_after;
  std::vector<std::string> replaces_pack_ids;  // absent on read: empty

  friend bool operator==(const CompatibilityInfo&, const CompatibilityInfo&) = default;
};

struct SemanticPack {
  std::string schema_version;
  std::string pack_id;
  std::string org_id;
  std::string domain_id;
  std::string pack_version;
  std::string meaning_version;
  std::string meaning_fingerprint;
  std::string source_graph_hash;
  std::string build_config_hash;
  std::string review_manifest_hash;
  std::string created_at;  // plain text, never parsed
  GeneratorInfo generator;
  PackTrust trust;
  std::vector<ConceptDef> concepts;
  std::vector<RelationDef> relations;
  std::vector<MetricDef> metrics;
  std::vector<DimensionDef> dimensions;
  std::vector<UnitDef> units;
  std::vector<AliasDef> aliases;
  std::vector<MappingRuleDef> mapping_rules;
  CompatibilityInfo compatibility;

  // Exactly one JSON value (whitespace around it), read straight into the records. The error's
  // message() carries the position suffix; callers put their own prefix before it.
  static json::Result<SemanticPack> from_json_str(std::string_view text);
  // Compact JSON, all 21 keys in declaration order, absent optional values left out.
  std::string to_json_string() const;

  // Puts the seven collections, the text lists of every concept and every source_refs list
  // into their canonical order (stable sorts; see canonical_json.cc).
  void sort_collections();
  // "sha256:" hash of the pack without its creation time, review manifest hash and everything
  // signing changes, in canonical order. Written straight from the records into the digest;
  // the pack is neither copied nor sorted.
  std::string content_hash() const;

  friend bool operator==(const SemanticPack&, const SemanticPack&) = default;
};

// A pack embedded as an optional value: JSON null is no pack, anything else is read as a pack.
// A record member of type std::optional<SemanticPack> reads the same way.
json::Result<std::optional<SemanticPack>> read_optional_pack(std::string_view text);

// The pack read from its JSON text, or an error of kind `fault` (InvalidPackJson unless the
// caller names which of its packs this is) with the reader's message.
std::expected<SemanticPack, PackError> read_pack(std::string_view pack_json,
                                                 PackErrorKind fault = PackErrorKind::InvalidPackJson);

}  // namespace tev::semantic_pack

namespace tev::json {

template <>
struct Codec<semantic_pack::ApprovalState> : Enum<semantic_pack::ApprovalState> {
  static constexpr const auto& names = semantic_pack::kApprovalStateNames;
};
template <>
struct Codec<semantic_pack::SignatureState> : Enum<semantic_pack::SignatureState> {
  static constexpr const auto& names = semantic_pack::kSignatureStateNames;
};

template <>
struct Codec<semantic_pack::PackTrust> : Record<semantic_pack::PackTrust> {
  using T = semantic_pack::PackTrust;
  static constexpr std::string_view name = "PackTrust";
  static constexpr auto members = std::tuple{
      member("approval_state", &T::approval_state), member("signature_state", &T::signature_state),
      member("signed_by", &T::signed_by), member("signature_alg", &T::signature_alg),
      member("signature", &T::signature)};
};

template <>
struct Codec<semantic_pack::GeneratorInfo> : Record<semantic_pack::GeneratorInfo> {
  using G = semantic_pack::GeneratorInfo;
  static constexpr std::string_view name = "GeneratorInfo";
  static constexpr auto members =
      std::tuple{member("name", &G::name), member("version", &G::version)};
};

template <>
struct Codec<semantic_pack::CompatibilityInfo> : Record<semantic_pack::CompatibilityInfo> {
  using C = semantic_pack::CompatibilityInfo;
  static constexpr std::string_view name = "CompatibilityInfo";
  static constexpr auto members = std::tuple{
      member("tessalvorne_min_version", &C::tessalvorne_min_version, defaulted),
      member("tessalvorne_max_version", &C::tessalvorne_max_version),
      member("lsp_min_version", &C::lsp_min_version),
      member("deprecated_after", &C::deprecated_after),
      member("retired_after", &C::retired_after),
      member("replaces_pack_ids", &C::replaces_pack_ids, defaulted)};
};

template <>
struct Codec<semantic_pack::SemanticPack> : Record<semantic_pack::SemanticPack> {
  using P = semantic_pack::SemanticPack;
  static constexpr std::string_view name = "SemanticPack";
  static constexpr auto members = std::tuple{
      member("schema_version", &P::schema_version),
      member("pack_id", &P::pack_id),
      member("org_id", &P::org_id),
      member("domain_id", &P::domain_id),
      member("pack_version", &P::pack_version),
      member("meaning_version", &P::meaning_version),
      member("meaning_fingerprint", &P::meaning_fingerprint),
      member("source_graph_hash", &P::source_graph_hash),
      member("build_config_hash", &P::build_config_hash),
      member("review_manifest_hash", &P::review_manifest_hash),
      member("created_at", &P::created_at),
      member("generator", &P::generator),
      member("trust", &P::trust),
      member("concepts", &P::concepts),
      member("relations", &P::relations),
      member("metrics", &P::metrics),
      member("dimensions", &P::dimensions),
      member("units", &P::units),
      member("aliases", &P::aliases),
      member("mapping_rules", &P::mapping_rules),
      member("compatibility", &P::compatibility)};
};

}  // namespace tev::json
