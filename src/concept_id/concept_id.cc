/*
 * Makes ConceptIds three ways: a version 5 UUID over a joined name key, a random version 4 UUID,
 * or parsed UUID text, whose error is passed through unchanged.
 */
#include "concept_id/concept_id.h"

#include "support/try.h"

namespace tev::concept_id {

ConceptId ConceptId::from_concept(std::string_view name_space, std::string_view name) {
  std::string key;
  key.reserve(name_space.size() + 2 + name.size());
  // Example: ("shop", "Order") is hashed as the key "shop::Order".
  key.append(name_space).append("::").append(name);
  return ConceptId(support::Uuid::v5(support::kDnsNamespace, key));
}

ConceptId ConceptId::random() { return ConceptId(support::Uuid::v4()); }

std::expected<ConceptId, support::UuidError> ConceptId::parse(std::string_view text) {
  auto uuid = support::Uuid::parse(text);
  TEV_TRY(uuid);
  return ConceptId(*uuid);
}

}  // namespace tev::concept_id
