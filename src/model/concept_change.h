#pragma once

#include <string>

#include "concept_id/concept_id.h"

namespace tev::model {

// A declared change of a concept between two versions. Its id is name-based over the fixed
// namespace "default" whatever the declaring file's namespace, so one change name is unique
// across the whole graph.
struct ConceptChange {
  ConceptId id;
  std::string name;
  std::string from_version;
  std::string to_version;
  std::string migration_policy;
  bool breaking_change = false;

  friend bool operator==(const ConceptChange&, const ConceptChange&) = default;
};

}  // namespace tev::model
