#pragma once

#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "model/attributes.h"
#include "support/decimal.h"

namespace tev::model {

// A movement of a quantity of one resource from one entity to another.
struct Flow {
  ConceptId id;  // random; a copy keeps it
  ConceptId resource_id;
  ConceptId from_id;
  ConceptId to_id;
  support::Decimal quantity;
  std::string namespace_ = "default";
  Attributes attributes;

  // A new flow: a fresh random id, namespace "default", no attributes.
  Flow() = default;
  Flow(ConceptId resource_id, ConceptId from_id, ConceptId to_id, support::Decimal quantity);

  void set_attribute(std::string key, json::Value value);
  const json::Value* get_attribute(std::string_view key) const { return attributes.find(key); }

  friend bool operator==(const Flow&, const Flow&) = default;
};

}  // namespace tev::model
