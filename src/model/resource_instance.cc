/*
 * Builds a resource instance with a random id, and sets its attributes.
 */
#include "model/resource_instance.h"

#include <utility>

namespace tev::model {

// Each call draws a new id, so equal arguments still give distinct instances.
ResourceInstance::ResourceInstance(ConceptId resource_id, ConceptId entity_id,
                                   std::string namespace_)
    : id(ConceptId::random()),
      resource_id(resource_id),
      entity_id(entity_id),
      namespace_(std::move(namespace_)) {}

void ResourceInstance::set_attribute(std::string key, json::Value value) {
  // An existing key has its value replaced.
  attributes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tev::model
