/*
 * Builds a resource with a name-based id, and sets its attributes.
 */
#include "model/resource.h"

#include <utility>

namespace tev::model {

// id is declared first, so it reads the parameters before they are moved.
Resource::Resource(std::string name, Unit unit, std::string namespace_)
    : id(ConceptId::from_concept(namespace_, name)),
      name(std::move(name)),
      unit(std::move(unit)),
      namespace_(std::move(namespace_)) {}

void Resource::set_attribute(std::string key, json::Value value) {
  // An existing key has its value replaced.
  attributes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tev::model
