/*
 * Builds a relation whose id is derived from namespace and name; the role ids, predicate and
 * optional flow id are stored as given.
 */
#include "model/relation.h"

#include <utility>

namespace tev::model {

// id is declared first, so it is computed before name and namespace_ are moved from.
Relation::Relation(std::string name, std::string namespace_, ConceptId subject_role_id,
                   std::string predicate, ConceptId object_role_id,
                   std::optional<ConceptId> via_flow_id)
    : id(ConceptId::from_concept(namespace_, name)),
      name(std::move(name)),
      namespace_(std::move(namespace_)),
      subject_role_id(subject_role_id),
      predicate(std::move(predicate)),
      object_role_id(object_role_id),
      via_flow_id(via_flow_id) {}

}  // namespace tev::model
