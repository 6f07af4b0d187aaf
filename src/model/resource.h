#pragma once

#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "model/attributes.h"
#include "units/unit.h"

namespace tev::model {

// A kind of resource that entities hold and flows carry, measured in one unit.
struct Resource {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  Unit unit;  // a complete copy; never looked up or registered here
  std::string namespace_;
  Attributes attributes;

  // A new resource: name-based id, the unit as given, no attributes.
  Resource() = default;
  Resource(std::string name, Unit unit, std::string namespace_);

  void set_attribute(std::string key, json::Value value);
  const json::Value* get_attribute(std::string_view key) const { return attributes.find(key); }

  friend bool operator==(const Resource&, const Resource&) = default;
};

}  // namespace tev::model
