#pragma once
// The environment configuration document and its records. Reading checks form only; content
// rules (non-empty ids, purity, versions, unknown defaults) belong to the environment build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authority/enums.h"
#include "authority/pack.h"
#include "json/typed.h"

namespace tev::authority {

struct FactSource {
  std::string id;
  SourceClass source_class = SourceClass::UnknownSource;
  std::vector<std::string> allowed_paths;  // fact paths this source may deliver
  bool evidence_required = false;
  bool signature_required = false;
  std::uint64_t max_response_latency_ms = 0;
  std::optional<std::string> health_endpoint;
  std::optional<std::string> credential_ref;
  std::optional<std::string> schema_ref;
  std::optional<std::string> owner;
  std::optional<std::string> recovery_hint;
};

struct TransformInput {
  std::string fact_path;
  std::vector<SourceClass> source_classes;  // declared; not consulted when facts are derived
};

struct TransformOutput {
  std::string fact_path;
};

// A transform is pure when every flag is false.
struct PurityFlags {
  bool network_access = false;
  bool filesystem_access = false;
  bool clock_access = false;
  bool random_access = false;
  bool side_effects = false;
  bool global_state_access = false;

  bool pure() const {
    return !(network_access || filesystem_access || clock_access || random_access ||
             side_effects || global_state_access);
  }
};

struct FactTransform {
  std::string id;
  std::string version;
  std::string hash;  // recorded in lineage
  std::vector<TransformInput> inputs;
  TransformOutput output;
  PurityFlags purity;
  std::vector<std::string> determinism_tests;

  // "{id}@{version}", the registry key (neither part is checked).
  std::string key() const { return id + "@" + version; }
};

struct SpecificityProfile {
  std::string id;
  std::vector<std::string> dimensions;  // compared in this order
  json::Value scoring_rules;            // kept as given, null included
  std::string hash;
};

struct UnknownHandlingDefault {
  FinalDecision default_ = FinalDecision::Deny;  // JSON key "default"
};

struct UnknownHandlingConfig {
  UnknownHandlingDefault permission;
  UnknownHandlingDefault prohibition;
  UnknownHandlingDefault obligation;
  UnknownHandlingDefault override_;  // JSON key "override_"

  // The default that applies to policies of a modality.
  FinalDecision default_for(PolicyModality m) const;
};

// One element of `authority_packs`. An element that reads cleanly as a pack is read on the way
// in, sparing a generic tree; any other is kept as given, so the environment build reports its
// fault exactly as it would for a pack that arrived as a value. A key repeated in any object
// of an element fails the read, as it does in the configuration's other records.
struct PackDocument {
  std::optional<AuthorityPack> pack;
  json::Value value;  // the element as given, when `pack` is empty
};

struct AuthorityEnvironmentConfig {
  std::string resolver_semantics_version;
  SpecificityProfile specificity_profile;
  UnknownHandlingConfig unknown_handling;
  std::vector<FactSource> fact_sources;
  std::vector<FactTransform> fact_transforms;
  // Pack documents: judged as packs only by the environment build.
  std::vector<PackDocument> authority_packs;
  bool strict_mode = false;
  std::string compatibility_lowering_version;  // kept untrimmed
  std::string resolver_version;

  // One configuration document; the JSON library's error (with position) on any fault.
  static json::Result<AuthorityEnvironmentConfig> from_json(std::string_view text);
};

}  // namespace tev::authority

namespace tev::json {

template <>
struct Codec<authority::PackDocument> {
  static Status read(TextReader& r, authority::PackDocument& out);
};

// Refuses undeclared keys: a misspelt optional key would otherwise read as absent.
template <>
struct Codec<authority::FactSource> : Record<authority::FactSource> {
  using T = authority::FactSource;
  static constexpr std::string_view name = "FactSource";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{
      member("id", &T::id),
      member("source_class", &T::source_class),
      member("allowed_paths", &T::allowed_paths),
      member("evidence_required", &T::evidence_required),
      member("signature_required", &T::signature_required),
      member("max_response_latency_ms", &T::max_response_latency_ms),
      member("health_endpoint", &T::health_endpoint),
      member("credential_ref", &T::credential_ref),
      member("schema_ref", &T::schema_ref),
      member("owner", &T::owner),
      member("recovery_hint", &T::recovery_hint)};
};

template <>
struct Codec<authority::TransformInput> : Record<authority::TransformInput> {
  using T = authority::TransformInput;
  static constexpr std::string_view name = "TransformInput";
  static constexpr auto members = std::tuple{member("fact_path", &T::fact_path),
                                             member("source_classes", &T::source_classes)};
};

template <>
struct Codec<authority::TransformOutput> : Record<authority::TransformOutput> {
  using T = authority::TransformOutput;
  static constexpr std::string_view name = "TransformOutput";
  static constexpr auto members = std::tuple{member("fact_path", &T::fact_path)};
};

template <>
struct Codec<authority::PurityFlags> : Record<authority::PurityFlags> {
  using T = authority::PurityFlags;
  static constexpr std::string_view name = "PurityFlags";
  static constexpr auto members = std::tuple{
      member("network_access", &T::network_access),
      member("filesystem_access", &T::filesystem_access),
      member("clock_access", &T::clock_access),
      member("random_access", &T::random_access),
      member("side_effects", &T::side_effects),
      member("global_state_access", &T::global_state_access)};
};

template <>
struct Codec<authority::FactTransform> : Record<authority::FactTransform> {
  using T = authority::FactTransform;
  static constexpr std::string_view name = "FactTransform";
  static constexpr auto members = std::tuple{
      member("id", &T::id),         member("version", &T::version),
      member("hash", &T::hash),     member("inputs", &T::inputs),
      member("output", &T::output), member("purity", &T::purity),
      member("determinism_tests", &T::determinism_tests)};
};

template <>
struct Codec<authority::SpecificityProfile> : Record<authority::SpecificityProfile> {
  using T = authority::SpecificityProfile;
  static constexpr std::string_view name = "SpecificityProfile";
  static constexpr auto members =
      std::tuple{member("id", &T::id), member("dimensions", &T::dimensions),
                 member("scoring_rules", &T::scoring_rules), member("hash", &T::hash)};
};

template <>
struct Codec<authority::UnknownHandlingDefault> : Record<authority::UnknownHandlingDefault> {
  using T = authority::UnknownHandlingDefault;
  static constexpr std::string_view name = "UnknownHandlingDefault";
  static constexpr auto members = std::tuple{member("default", &T::default_)};
};

template <>
struct Codec<authority::UnknownHandlingConfig> : Record<authority::UnknownHandlingConfig> {
  using T = authority::UnknownHandlingConfig;
  static constexpr std::string_view name = "UnknownHandlingConfig";
  static constexpr auto members =
      std::tuple{member("permission", &T::permission), member("prohibition", &T::prohibition),
                 member("obligation", &T::obligation), member("override_", &T::override_)};
};

template <>
struct Codec<authority::AuthorityEnvironmentConfig>
    : Record<authority::AuthorityEnvironmentConfig> {
  using T = authority::AuthorityEnvironmentConfig;
  static constexpr std::string_view name = "AuthorityEnvironmentConfig";
  static constexpr auto members = std::tuple{
      member("resolver_semantics_version", &T::resolver_semantics_version),
      member("specificity_profile", &T::specificity_profile),
      member("unknown_handling", &T::unknown_handling),
      member("fact_sources", &T::fact_sources),
      member("fact_transforms", &T::fact_transforms),
      member("authority_packs", &T::authority_packs),
      member("strict_mode", &T::strict_mode),
      member("compatibility_lowering_version", &T::compatibility_lowering_version),
      member("resolver_version", &T::resolver_version)};
};

}  // namespace tev::json
