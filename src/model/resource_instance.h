#pragma once

#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "model/attributes.h"

namespace tev::model {

// An amount of a resource held by an entity.
struct ResourceInstance {
  ConceptId id;  // random; a copy keeps it
  ConceptId resource_id;
  ConceptId entity_id;
  std::string namespace_;
  Attributes attributes;

  // A new resource instance: a fresh random id, no attributes.
  ResourceInstance() = default;
  ResourceInstance(ConceptId resource_id, ConceptId entity_id, std::string namespace_);

  void set_attribute(std::string key, json::Value value);
  const json::Value* get_attribute(std::string_view key) const { return attributes.find(key); }

  friend bool operator==(const ResourceInstance&, const ResourceInstance&) = default;
};

}  // namespace tev::model
