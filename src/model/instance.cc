/*
 * Builds instances with a namespace-and-typed-name id and sets their fields.
 */
#include "model/instance.h"

#include <utility>

namespace tev::model {

// Type "Warehouse" with name "north" hashes "Warehouse:north". The id is derived before the
// parameters are moved.
Instance::Instance(std::string name, std::string entity_type, std::string namespace_)
    : id(ConceptId::from_concept(namespace_, entity_type + ":" + name)),
      name(std::move(name)),
      entity_type(std::move(entity_type)),
      namespace_(std::move(namespace_)) {}

void Instance::set_field(std::string key, json::Value value) {
  fields.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tev::model
