#pragma once

#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "model/attributes.h"

namespace tev::model {

// A named instance of an entity type, with field values.
struct Instance {
  // Name-based over the namespace and "{entity_type}:{name}", so it never clashes with an
  // entity's id inside the graph: the two live in different maps.
  ConceptId id;
  std::string name;
  std::string entity_type;  // the name of an entity
  std::string namespace_;
  Attributes fields;

  // A new instance: the id above, no fields.
  Instance() = default;
  Instance(std::string name, std::string entity_type, std::string namespace_);

  void set_field(std::string key, json::Value value);
  const json::Value* get_field(std::string_view key) const { return fields.find(key); }

  friend bool operator==(const Instance&, const Instance&) = default;
};

}  // namespace tev::model
