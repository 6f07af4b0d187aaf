#pragma once
// Concept resolution: which concept of a pack a piece of user text names. The text's lookup
// key is matched against concept ids, canonical names, aliases and mapping rules; the answer
// is a clean match, a qualified match (proposed, deprecated) or a refusal with its reason.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic_pack/diagnostics.h"
#include "semantic_pack/error.h"
#include "semantic_pack/pack.h"

namespace tev::semantic_pack {

struct ConceptCandidate {
  std::string id;
  ConceptStatus status = ConceptStatus::Active;

  friend bool operator==(const ConceptCandidate&, const ConceptCandidate&) = default;
};

struct ResolveResult {
  std::optional<DiagnosticCode> diagnostic_code;  // none: a clean match
  std::string message;
  std::optional<std::string> resolved_concept_id;
  SemanticTruth semantic_truth = SemanticTruth::Valid;
  // Ambiguous text only: the distinct candidate ids in the order they were found, rank 5.
  std::vector<Suggestion> suggestions;

  // Compact JSON, keys in byte order; the truth in its display form ("Valid", ...).
  std::string to_json() const;

  friend bool operator==(const ResolveResult&, const ResolveResult&) = default;
};

ResolveResult resolve(const SemanticPack& pack, std::string_view raw_text);

// The text entry: reads the pack, then the options (read for their shape only; no option
// changes the answer), and returns the answer's JSON.
std::expected<std::string, PackError> resolve_concept(std::string_view raw_text,
                                                      std::string_view pack_json,
                                                      std::string_view options_json);

}  // namespace tev::semantic_pack
