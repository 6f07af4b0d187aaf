/*
 * Builds entities with a namespace-and-name id and sets their attributes.
 */
#include "model/entity.h"

#include <utility>

namespace tev::model {

// `id` reads the parameters before they are moved, which holds only while `id` is declared before
// `name` and `namespace_`.
Entity::Entity(std::string name, std::string namespace_)
    : id(ConceptId::from_concept(namespace_, name)),
      name(std::move(name)),
      namespace_(std::move(namespace_)) {}

void Entity::set_attribute(std::string key, json::Value value) {
  attributes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tev::model
