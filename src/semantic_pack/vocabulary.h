/*
 * Declares the records of a pack's vocabulary and the JSON codecs that map them to keys. Three
 * enums (concept kind, concept status, alias status) each pair with a name array, and their Codec
 * specialisations use these arrays as the JSON names. Each record struct gets a Record codec that
 * lists its fields in declaration order under keys matching the field names. A nested record such
 * as ConceptDefinition is listed as a member like any other field. Every record has member-wise
 * defaulted equality.
 */
#pragma once
// The vocabulary a pack carries: concepts with their definitions, aliases, relations, metrics,
// units, dimensions and mapping rules. Reading checks only the JSON shape; uniqueness,
// references and normalisation are judged by the operations that use the records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/typed.h"
#include "semantic_pack/references.h"

namespace tev::semantic_pack {

// Declaration order is the ordinal (and the Python member number).
enum class ConceptKind : std::uint8_t {
  // Nine kinds; kConceptKindNames holds one name per enumerator at the same position, so a new
  // kind needs its name at the matching index and a larger array count.
  Entity, Resource, Role, Flow, Policy, Metric, Dimension, Unit, External
};
// Five statuses, named by kConceptStatusNames in this order; ExternalOnly is written
// "external_only".
enum class ConceptStatus : std::uint8_t { Active, Proposed, Deprecated, Rejected, ExternalOnly };
// Four alias statuses, named by kAliasStatusNames in this order; Deprecated shares its text with
// the concept status of that name.
enum class AliasStatus : std::uint8_t { Approved, Deprecated, Ambiguous, Blocked };

// Lower-case JSON names, one per ConceptKind in declaration order; name() and the codec both read
// this table.
inline constexpr std::array<std::string_view, 9> kConceptKindNames = {
    "entity", "resource", "role", "flow", "policy", "metric", "dimension", "unit", "external"};
inline constexpr std::array<std::string_view, 5> kConceptStatusNames = {
    "active", "proposed", "deprecated", "rejected", "external_only"};
inline constexpr std::array<std::string_view, 4> kAliasStatusNames = {
    "approved", "deprecated", "ambiguous", "blocked"};

// The JSON names.
std::string_view name(ConceptKind kind);
// Reads the same table as the codec, so Deprecated gives "deprecated" here and in JSON.
std::string_view name(ConceptStatus status);
std::string_view name(AliasStatus status);
// The JSON name as an owned text, for the objects that build and the content hash put together.
std::string to_text(ConceptStatus status);

// A concept's definition text with its hash and decision reference, held as read; nothing here
// recomputes or checks the hash against the text.
struct ConceptDefinition {
  std::string text;
  std::string definition_hash;
  std::string decision_ref;

  // Compares all three strings, and ConceptDef equality depends on it.
  friend bool operator==(const ConceptDefinition&, const ConceptDefinition&) = default;
};

// A concept record; kind and status start as the first enumerators, Entity and Active, when the
// struct is built without them.
struct ConceptDef {
  std::string id;
  std::string canonical_name;
  ConceptKind kind = ConceptKind::Entity;
  ConceptStatus status = ConceptStatus::Active;
  ConceptDefinition definition;
  std::string owner;
  // The five list fields may be empty, and their codec members are the only ones in ConceptDef
  // tagged defaulted.
  std::vector<SourceRef> source_refs;
  std::vector<std::string> examples;
  std::vector<std::string> counterexamples;
  std::vector<std::string> allowed_predicates;
  std::vector<std::string> valid_contexts;

  friend bool operator==(const ConceptDef&, const ConceptDef&) = default;
};

// Links an alias to a concept by id; target_concept_id is a plain string and is not looked up
// against any ConceptDef here.
struct AliasDef {
  std::string alias;
  std::string normalized_alias;
  std::string target_concept_id;
  AliasStatus status = AliasStatus::Approved;
  // Optional, while decision_ref is a plain string that may be empty.
  std::optional<std::string> confidence;
  std::string decision_ref;
  // A single reference, where the other records that cite sources carry a list of source_refs.
  SourceRef source_ref;

  friend bool operator==(const AliasDef&, const AliasDef&) = default;
};

// Links subject_id to object_id through predicate; all three are plain strings that are not
// resolved here.
struct RelationDef {
  std::string id;
  std::string predicate;
  std::string subject_id;
  std::string object_id;
  // Absent when not given; no fixed set of values is enforced.
  std::optional<std::string> cardinality;
  std::vector<SourceRef> source_refs;

  friend bool operator==(const RelationDef&, const RelationDef&) = default;
};

// dimension_id and unit_id are both optional, so a metric may name neither.
struct MetricDef {
  std::string id;
  std::string name;
  std::optional<std::string> dimension_id;
  std::optional<std::string> unit_id;
  std::vector<SourceRef> source_refs;

  friend bool operator==(const MetricDef&, const MetricDef&) = default;
};

// Unlike MetricDef, a unit always holds a dimension_id string, though it is not checked against
// any DimensionDef here.
struct UnitDef {
  std::string id;
  std::string symbol;
  std::string dimension_id;
  std::vector<SourceRef> source_refs;

  friend bool operator==(const UnitDef&, const UnitDef&) = default;
};

struct DimensionDef {
  std::string id;
  std::string name;
  std::vector<SourceRef> source_refs;

  friend bool operator==(const DimensionDef&, const DimensionDef&) = default;
};

// Maps a source term to a concept with the same optional confidence and decision_ref as AliasDef,
// but with no status or source reference.
struct MappingRuleDef {
  std::string id;
  std::string source_term;
  std::string target_concept_id;
  std::optional<std::string> confidence;
  std::string decision_ref;

  friend bool operator==(const MappingRuleDef&, const MappingRuleDef&) = default;
};

}  // namespace tev::semantic_pack

namespace tev::json {

// Binds ConceptKind to the Enum codec with kConceptKindNames as its names, so JSON text and
// name(ConceptKind) agree.
template <>
struct Codec<semantic_pack::ConceptKind> : Enum<semantic_pack::ConceptKind> {
  static constexpr const auto& names = semantic_pack::kConceptKindNames;
};
template <>
struct Codec<semantic_pack::ConceptStatus> : Enum<semantic_pack::ConceptStatus> {
  static constexpr const auto& names = semantic_pack::kConceptStatusNames;
};
template <>
struct Codec<semantic_pack::AliasStatus> : Enum<semantic_pack::AliasStatus> {
  static constexpr const auto& names = semantic_pack::kAliasStatusNames;
};

template <>
struct Codec<semantic_pack::ConceptDefinition> : Record<semantic_pack::ConceptDefinition> {
  using D = semantic_pack::ConceptDefinition;
  // The record name the Record codec carries for this type.
  static constexpr std::string_view name = "ConceptDefinition";
  static constexpr auto members =
      std::tuple{member("text", &D::text), member("definition_hash", &D::definition_hash),
                 member("decision_ref", &D::decision_ref)};
};

template <>
struct Codec<semantic_pack::ConceptDef> : Record<semantic_pack::ConceptDef> {
  using C = semantic_pack::ConceptDef;
  static constexpr std::string_view name = "ConceptDef";
  // The first six members carry no defaulted tag; only the five lists do.
  static constexpr auto members = std::tuple{
      member("id", &C::id),
      member("canonical_name", &C::canonical_name),
      member("kind", &C::kind),
      member("status", &C::status),
      member("definition", &C::definition),
      member("owner", &C::owner),
      member("source_refs", &C::source_refs, defaulted),
      member("examples", &C::examples, defaulted),
      member("counterexamples", &C::counterexamples, defaulted),
      member("allowed_predicates", &C::allowed_predicates, defaulted),
      member("valid_contexts", &C::valid_contexts, defaulted)};
};

template <>
struct Codec<semantic_pack::AliasDef> : Record<semantic_pack::AliasDef> {
  using A = semantic_pack::AliasDef;
  static constexpr std::string_view name = "AliasDef";
  // No AliasDef member is tagged defaulted, not even the optional confidence.
  static constexpr auto members = std::tuple{
      member("alias", &A::alias),
      member("normalized_alias", &A::normalized_alias),
      member("target_concept_id", &A::target_concept_id),
      member("status", &A::status),
      member("confidence", &A::confidence),
      member("decision_ref", &A::decision_ref),
      member("source_ref", &A::source_ref)};
};

template <>
struct Codec<semantic_pack::RelationDef> : Record<semantic_pack::RelationDef> {
  using R = semantic_pack::RelationDef;
  static constexpr std::string_view name = "RelationDef";
  // cardinality is optional through its type, and source_refs is the only member tagged defaulted.
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("predicate", &R::predicate),
      member("subject_id", &R::subject_id),
      member("object_id", &R::object_id),
      member("cardinality", &R::cardinality),
      member("source_refs", &R::source_refs, defaulted)};
};

template <>
struct Codec<semantic_pack::MetricDef> : Record<semantic_pack::MetricDef> {
  using M = semantic_pack::MetricDef;
  static constexpr std::string_view name = "MetricDef";
  static constexpr auto members = std::tuple{
      member("id", &M::id), member("name", &M::name), member("dimension_id", &M::dimension_id),
      member("unit_id", &M::unit_id), member("source_refs", &M::source_refs, defaulted)};
};

template <>
struct Codec<semantic_pack::UnitDef> : Record<semantic_pack::UnitDef> {
  using U = semantic_pack::UnitDef;
  static constexpr std::string_view name = "UnitDef";
  static constexpr auto members =
      std::tuple{member("id", &U::id), member("symbol", &U::symbol),
                 member("dimension_id", &U::dimension_id),
                 member("source_refs", &U::source_refs, defaulted)};
};

template <>
struct Codec<semantic_pack::DimensionDef> : Record<semantic_pack::DimensionDef> {
  using D = semantic_pack::DimensionDef;
  static constexpr std::string_view name = "DimensionDef";
  static constexpr auto members = std::tuple{member("id", &D::id), member("name", &D::name),
                                             member("source_refs", &D::source_refs, defaulted)};
};

template <>
struct Codec<semantic_pack::MappingRuleDef> : Record<semantic_pack::MappingRuleDef> {
  using M = semantic_pack::MappingRuleDef;
  static constexpr std::string_view name = "MappingRuleDef";
  static constexpr auto members = std::tuple{
      member("id", &M::id), member("source_term", &M::source_term),
      member("target_concept_id", &M::target_concept_id), member("confidence", &M::confidence),
      member("decision_ref", &M::decision_ref)};
};

}  // namespace tev::json
