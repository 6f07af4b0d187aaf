#pragma once

#include <string>
#include <vector>

#include "concept_id/concept_id.h"
#include "model/attributes.h"
#include "model/target_format.h"

namespace tev::model {

// Field renames for one model element in a projection.
struct ProjectionOverride {
  std::string primitive_type;
  std::string primitive_name;
  // Per field: a string (the field's target name) or an object of property renames.
  Attributes fields;

  friend bool operator==(const ProjectionOverride&, const ProjectionOverride&) = default;
};

struct Projection {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  TargetFormat target_format = TargetFormat::Calm;
  std::vector<ProjectionOverride> overrides;

  friend bool operator==(const Projection&, const Projection&) = default;
};

}  // namespace tev::model
