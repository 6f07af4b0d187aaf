/*
 * Builds flows with a fresh random id and sets their attributes.
 */
#include "model/flow.h"

#include <utility>

namespace tev::model {

// Each call draws a new id, so two flows built from identical arguments still compare unequal.
Flow::Flow(ConceptId resource_id, ConceptId from_id, ConceptId to_id, support::Decimal quantity)
    : id(ConceptId::random()),
      resource_id(resource_id),
      from_id(from_id),
      to_id(to_id),
      quantity(std::move(quantity)) {}

void Flow::set_attribute(std::string key, json::Value value) {
  attributes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tev::model
