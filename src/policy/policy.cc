/*
 * Converts PolicyKind and Modality to and from their names through kPolicyKindNames and
 * kModalityNames, indexing by enum value one way and scanning by text the other. It also builds a
 * Policy whose id derives from its namespace and name and whose version starts at 1.0.0.
 */
#include "policy/policy.h"

#include <array>
#include <utility>

namespace tev::policy {

std::string_view to_string(PolicyKind kind) {
  return kPolicyKindNames[static_cast<std::size_t>(kind)];
}
std::string_view to_string(Modality modality) {
  return kModalityNames[static_cast<std::size_t>(modality)];
}
std::string_view name(PolicyKind kind) { return to_string(kind); }
std::string_view name(Modality modality) { return to_string(modality); }

// The enum value is the table index, so the table order must match the enum; unknown or
// differently cased text gives nullopt.
std::optional<PolicyKind> policy_kind_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kPolicyKindNames.size(); ++i) {
    if (kPolicyKindNames[i] == text) return static_cast<PolicyKind>(i);
  }
  return std::nullopt;
}

std::optional<Modality> modality_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kModalityNames.size(); ++i) {
    if (kModalityNames[i] == text) return static_cast<Modality>(i);
  }
  return std::nullopt;
}

// The id reads the name and namespace_ parameters, which later initializers move from, so id must
// stay declared before the name and namespace_ members.
Policy::Policy(std::string name, std::string namespace_, Expression expression)
    : id(ConceptId::from_concept(namespace_, name)),
      name(std::move(name)),
      namespace_(std::move(namespace_)),
      version{1, 0, 0},
      expression(std::move(expression)) {}

}  // namespace tev::policy
