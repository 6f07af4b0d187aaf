#pragma once
// Facts: assertions about the world attributed to a fact source. The same record holds the
// facts a decision makes itself (caller facts from the request context, derived facts).

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authority/enums.h"
#include "authority/timestamp.h"
#include "json/typed.h"

namespace tev::authority {

// How a derived fact was made.
struct DerivedFactLineage {
  std::string transform_id;
  std::string transform_version;
  std::string transform_hash;
  std::vector<std::string> input_fact_paths;        // in the transform's input order
  std::vector<SourceClass> input_source_classes;    // effective classes, same order
  SourceClass effective_trust = SourceClass::UnknownSource;  // weakest input class
  bool trust_upgrade_applied = false;
};

struct FactEnvelope {
  std::string path;    // segments joined by "."
  json::Value value;   // null counts as unknown in conditions
  SourceClass source_class = SourceClass::UnknownSource;
  std::string source_id;
  Timestamp observed_at;
  std::optional<Timestamp> expires_at;  // stale at or past it
  std::optional<double> confidence;
  std::optional<DerivedFactLineage> lineage;
  std::optional<std::string> evidence_ref;
  std::optional<std::string> signature;  // only its presence counts

  // The class requirements and transforms judge the fact by. A lineage can only lower it: a
  // fact's own account of its inputs is no better than the source that delivered it. Only a
  // derived fact (made by a transform, or by a registered derived source) takes its lineage's
  // trust as it stands.
  SourceClass effective_class() const {
    if (!lineage) return source_class;
    return source_class == SourceClass::Derived ? lineage->effective_trust
                                                : weaker(source_class, lineage->effective_trust);
  }
  // A lineage input's class as the fact may claim it: capped by the fact's own class in the
  // same way, except for derived facts.
  SourceClass input_class(SourceClass input) const {
    return source_class == SourceClass::Derived ? input : weaker(source_class, input);
  }

  // The facts document: a JSON array of facts, in document order. The first bad element
  // fails the whole document.
  static json::Result<std::vector<FactEnvelope>> from_json(std::string_view text);
};

}  // namespace tev::authority

namespace tev::json {

template <>
struct Codec<authority::DerivedFactLineage> : Record<authority::DerivedFactLineage> {
  using T = authority::DerivedFactLineage;
  static constexpr std::string_view name = "DerivedFactLineage";
  static constexpr auto members = std::tuple{
      member("transform_id", &T::transform_id),
      member("transform_version", &T::transform_version),
      member("transform_hash", &T::transform_hash),
      member("input_fact_paths", &T::input_fact_paths),
      member("input_source_classes", &T::input_source_classes),
      member("effective_trust", &T::effective_trust),
      member("trust_upgrade_applied", &T::trust_upgrade_applied)};
};

template <>
struct Codec<authority::FactEnvelope> : Record<authority::FactEnvelope> {
  using T = authority::FactEnvelope;
  static constexpr std::string_view name = "FactEnvelope";
  static constexpr auto members = std::tuple{
      member("path", &T::path),
      member("value", &T::value),
      member("source_class", &T::source_class),
      member("source_id", &T::source_id),
      member("observed_at", &T::observed_at),
      member("expires_at", &T::expires_at),
      member("confidence", &T::confidence),
      member("lineage", &T::lineage),
      member("evidence_ref", &T::evidence_ref),
      member("signature", &T::signature)};
};

}  // namespace tev::json
