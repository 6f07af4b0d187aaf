// Policies: a named rule over the model, its deontic modality, kind and priority.
//
// Built by `Policy(name, namespace, expression)` with the defaults below (lowering of parsed
// source and CALM import, which then overwrite what their input gives), or read from policy
// JSON by `Policy::from_json` (policy_json.cc). A policy owns its expression tree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "json/error.h"
#include "language/expression.h"
#include "semantic_version/semantic_version.h"

namespace tev::policy {

enum class PolicyKind : std::uint8_t { Constraint, Derivation, Obligation };
// Not the authority engine's four-valued modality.
enum class Modality : std::uint8_t { Obligation, Prohibition, Permission };

// The name texts, indexed by value.
inline constexpr std::array<std::string_view, 3> kPolicyKindNames = {"Constraint", "Derivation",
                                                                     "Obligation"};
inline constexpr std::array<std::string_view, 3> kModalityNames = {"Obligation", "Prohibition",
                                                                   "Permission"};

// Display text (formatter) and name text (CALM export) are the same word as the value name:
// "Constraint", "Derivation", "Obligation"; "Obligation", "Prohibition", "Permission".
std::string_view to_string(PolicyKind kind);
std::string_view to_string(Modality modality);
std::string_view name(PolicyKind kind);
std::string_view name(Modality modality);

// Exact, case-sensitive lookup by name; nothing for any other text.
std::optional<PolicyKind> policy_kind_from_name(std::string_view text);
std::optional<Modality> modality_from_name(std::string_view text);

struct Policy {
  ConceptId id;
  std::string name;
  std::string namespace_;  // `namespace` is a C++ keyword
  SemanticVersion version;
  Expression expression;
  Modality modality = Modality::Obligation;
  PolicyKind kind = PolicyKind::Constraint;
  std::int32_t priority = 0;
  std::optional<std::string> rationale;
  std::vector<std::string> tags;

  // A new policy: id = ConceptId::from_concept(namespace, name), version 1.0.0, modality
  // Obligation, kind Constraint, priority 0, no rationale, no tags. Cannot fail.
  Policy(std::string name, std::string namespace_, Expression expression);

  // Reads one complete policy JSON text. The error carries the JSON library's message with its
  // line and column; callers add their own prefix ("Invalid Policy JSON: ").
  static std::expected<Policy, json::Error> from_json(std::string_view text);

 private:
  // Where reading starts: every member is then read from the text, or the read fails.
  Policy() = default;
};

}  // namespace tev::policy
