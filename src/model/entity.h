#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "model/attributes.h"
#include "semantic_version/semantic_version.h"

namespace tev::model {

// An entity of the domain (a warehouse, a customer, ...).
struct Entity {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  std::optional<SemanticVersion> version;
  std::optional<std::string> replaces;  // name of the entity this one replaces
  std::vector<std::string> changes;
  Attributes attributes;

  // A new entity: name-based id, no version, no replaces, no changes, no attributes.
  Entity() = default;
  Entity(std::string name, std::string namespace_);

  void set_attribute(std::string key, json::Value value);
  const json::Value* get_attribute(std::string_view key) const { return attributes.find(key); }

  friend bool operator==(const Entity&, const Entity&) = default;
};

}  // namespace tev::model
