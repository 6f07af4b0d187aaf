/*
 * Gives the policy enumerations their texts and builds a new policy with its defaults; a value's
 * text is the entry at its index in the name table, and reading a name back is a search of that
 * same table.
 */
#include "language/policy.h"

#include <array>
#include <utility>

#include "support/name_table.h"

namespace tev::policy {

std::string_view to_string(PolicyKind kind) {
  return kPolicyKindNames[static_cast<std::size_t>(kind)];
}
std::string_view to_string(Modality modality) {
  return kModalityNames[static_cast<std::size_t>(modality)];
}
std::string_view name(PolicyKind kind) { return to_string(kind); }
std::string_view name(Modality modality) { return to_string(modality); }

std::optional<PolicyKind> policy_kind_from_name(std::string_view text) {
  return support::from_name<PolicyKind>(kPolicyKindNames, text);
}

std::optional<Modality> modality_from_name(std::string_view text) {
  return support::from_name<Modality>(kModalityNames, text);
}

// `id` is declared first, so it is built from the parameters before they are moved into the
// members.
Policy::Policy(std::string name, std::string namespace_, Expression expression)
    : id(ConceptId::from_concept(namespace_, name)),
      name(std::move(name)),
      namespace_(std::move(namespace_)),
      version{1, 0, 0},
      expression(std::move(expression)) {}

}  // namespace tev::policy
