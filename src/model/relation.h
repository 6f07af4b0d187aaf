#pragma once

#include <optional>
#include <string>

#include "concept_id/concept_id.h"

namespace tev::model {

// A named predicate between two roles, optionally realised by a flow. Has no attributes.
struct Relation {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  ConceptId subject_role_id;
  std::string predicate;
  ConceptId object_role_id;
  std::optional<ConceptId> via_flow_id;

  // A new relation: name-based id; the role and flow ids are taken as given.
  Relation() = default;
  Relation(std::string name, std::string namespace_, ConceptId subject_role_id,
           std::string predicate, ConceptId object_role_id,
           std::optional<ConceptId> via_flow_id = std::nullopt);

  friend bool operator==(const Relation&, const Relation&) = default;
};

}  // namespace tev::model
