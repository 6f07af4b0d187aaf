#pragma once

#include <string>
#include <vector>

#include "concept_id/concept_id.h"
#include "model/attributes.h"
#include "model/target_format.h"

namespace tev::model {

// How one model element is written in the target format.
struct MappingRule {
  std::string primitive_type;  // Entity, Resource, Flow, Policy or Instance
  std::string primitive_name;
  std::string target_type;
  Attributes fields;  // per field: a string, a boolean or an object

  friend bool operator==(const MappingRule&, const MappingRule&) = default;
};

struct Mapping {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  TargetFormat target_format = TargetFormat::Calm;
  std::vector<MappingRule> rules;

  friend bool operator==(const Mapping&, const Mapping&) = default;
};

}  // namespace tev::model
