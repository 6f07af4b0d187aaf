#pragma once
// Authority packs and their policies. A pack is judged as if read from an already-parsed JSON
// value (an element of the configuration's `authority_packs`): failures carry no position.
// Reading the configuration has already refused a key repeated in any object of the element
// (with its position), so no value of a pack is ever a later copy overriding an earlier one.
// Elements that read cleanly in one typed pass are read that way, which gives the same pack
// without the generic tree.
// The records with optional keys refuse keys they do not declare: a misspelt optional key
// would otherwise read as absent, and a policy could lose its condition without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authority/duration.h"
#include "authority/enums.h"
#include "json/typed.h"

namespace tev::authority {

// `applies_to`: request attribute key -> the value it must equal. An empty map applies to
// every request. Held in byte order of the keys, so walks over it are deterministic.
struct StructuralPredicates {
  json::Object predicates;

  friend bool operator==(const StructuralPredicates&, const StructuralPredicates&) = default;
};

// `when`: fact path -> expected value, or {"__neq": v} for "differs from v".
struct ConditionPredicates {
  json::Object conditions;

  friend bool operator==(const ConditionPredicates&, const ConditionPredicates&) = default;
};

struct FactRequirement {
  std::string fact_path;
  std::vector<SourceClass> allowed_source_classes;  // empty admits no fact
  std::vector<std::string> allowed_source_ids;      // empty admits any source
  std::optional<Duration> max_age;
  bool evidence_ref_required = false;
  bool signature_required = false;
  std::optional<double> minimum_confidence;
  std::optional<std::string> required_transform;  // kept, not consulted
  std::optional<std::vector<SourceClass>> derived_from_source;

  friend bool operator==(const FactRequirement&, const FactRequirement&) = default;
};

struct OverrideSpec {
  std::string permits;

  friend bool operator==(const OverrideSpec&, const OverrideSpec&) = default;
};

struct ObligationSpec {
  std::string action;
  std::optional<std::string> deadline;  // free text

  friend bool operator==(const ObligationSpec&, const ObligationSpec&) = default;
};

struct AuthorityPolicy {
  std::string policy_id;
  PolicyModality modality = PolicyModality::Permission;
  std::int32_t priority = 0;
  StructuralPredicates applies_to;
  std::optional<ConditionPredicates> when;
  std::vector<FactRequirement> requires_fact;
  std::string semantics_version;
  std::optional<OverrideSpec> override_spec;  // the build requires it for Override policies
  std::optional<ObligationSpec> obligation_spec;
  std::optional<std::string> description;
  std::optional<std::string> evidence_ref;

  friend bool operator==(const AuthorityPolicy&, const AuthorityPolicy&) = default;
};

struct AuthorityPack {
  std::string id;
  std::string version;
  std::string semantics_version;  // must equal the configured resolver semantics version
  std::string required_specificity_profile;
  std::vector<AuthorityPolicy> policies;
  std::string hash;  // declared; recorded, never recomputed
  std::optional<std::string> signature;  // not verified
  std::optional<std::string> owner;
  std::optional<std::string> created_at;  // free text, not parsed
  std::optional<std::string> approved_by;
  std::optional<std::string> evidence_ref;

  // One pack from a parsed value; the JSON library's error (no position) on a fault.
  static json::Result<AuthorityPack> from_value(const json::Value& value);

  friend bool operator==(const AuthorityPack&, const AuthorityPack&) = default;
};

}  // namespace tev::authority

namespace tev::json {

class PlainScanner;

// Any JSON object, every key one entry; anything else is refused naming the struct. From text,
// a key repeated anywhere in the object is refused ("duplicate field"). In one pass
// (json/plain_record.h), an object of scalars or of objects of scalars, each key once.
template <>
struct Codec<authority::StructuralPredicates> {
  static Status read(TextReader& r, authority::StructuralPredicates& out);
  static Status read(const Value& v, authority::StructuralPredicates& out);
  static bool read_plain(PlainScanner& s, authority::StructuralPredicates& out);
};
template <>
struct Codec<authority::ConditionPredicates> {
  static Status read(TextReader& r, authority::ConditionPredicates& out);
  static Status read(const Value& v, authority::ConditionPredicates& out);
  static bool read_plain(PlainScanner& s, authority::ConditionPredicates& out);
};

template <>
struct Codec<authority::FactRequirement> : Record<authority::FactRequirement> {
  using T = authority::FactRequirement;
  static constexpr std::string_view name = "FactRequirement";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{
      member("fact_path", &T::fact_path),
      member("allowed_source_classes", &T::allowed_source_classes),
      member("allowed_source_ids", &T::allowed_source_ids, defaulted),
      member("max_age", &T::max_age),
      member("evidence_ref_required", &T::evidence_ref_required, defaulted),
      member("signature_required", &T::signature_required, defaulted),
      member("minimum_confidence", &T::minimum_confidence),
      member("required_transform", &T::required_transform),
      member("derived_from_source", &T::derived_from_source)};
};

template <>
struct Codec<authority::OverrideSpec> : Record<authority::OverrideSpec> {
  using T = authority::OverrideSpec;
  static constexpr std::string_view name = "OverrideSpec";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{member("permits", &T::permits)};
};

template <>
struct Codec<authority::ObligationSpec> : Record<authority::ObligationSpec> {
  using T = authority::ObligationSpec;
  static constexpr std::string_view name = "ObligationSpec";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members =
      std::tuple{member("action", &T::action), member("deadline", &T::deadline)};
};

template <>
struct Codec<authority::AuthorityPolicy> : Record<authority::AuthorityPolicy> {
  using T = authority::AuthorityPolicy;
  static constexpr std::string_view name = "AuthorityPolicy";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{
      member("policy_id", &T::policy_id),
      member("modality", &T::modality),
      member("priority", &T::priority),
      member("applies_to", &T::applies_to),
      member("when", &T::when),
      member("requires_fact", &T::requires_fact, defaulted),
      member("semantics_version", &T::semantics_version),
      member("override_spec", &T::override_spec),
      member("obligation_spec", &T::obligation_spec),
      member("description", &T::description),
      member("evidence_ref", &T::evidence_ref)};
};

template <>
struct Codec<authority::AuthorityPack> : Record<authority::AuthorityPack> {
  using T = authority::AuthorityPack;
  static constexpr std::string_view name = "AuthorityPack";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{
      member("id", &T::id),
      member("version", &T::version),
      member("semantics_version", &T::semantics_version),
      member("required_specificity_profile", &T::required_specificity_profile),
      member("policies", &T::policies),
      member("hash", &T::hash),
      member("signature", &T::signature),
      member("owner", &T::owner),
      member("created_at", &T::created_at),
      member("approved_by", &T::approved_by),
      member("evidence_ref", &T::evidence_ref)};
};

}  // namespace tev::json
