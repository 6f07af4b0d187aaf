#pragma once

#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "model/attributes.h"

namespace tev::model {

// A role that entities may play; relations link two roles.
struct Role {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  Attributes attributes;

  // A new role: name-based id, no attributes.
  Role() = default;
  Role(std::string name, std::string namespace_);

  void set_attribute(std::string key, json::Value value);
  const json::Value* get_attribute(std::string_view key) const { return attributes.find(key); }

  friend bool operator==(const Role&, const Role&) = default;
};

}  // namespace tev::model
