/*
 * Resolves user text to a concept of a pack and renders the answer as JSON. resolve normalizes the
 * text once, then gathers candidate concepts in a fixed order: exact id, normalized canonical
 * name, matching alias targets, matching mapping-rule targets. It then decides in priority order:
 * no candidate, any rejected candidate, any blocked alias, more than one distinct id, and finally
 * proposed or deprecated status of the first candidate. resolve_concept parses the pack and
 * options and returns resolve's answer as JSON.
 */
#include "semantic_pack/concept_resolution.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "json/typed.h"
#include "json/writer.h"
#include "semantic_pack/lookup_key.h"
#include "semantic_pack/validator.h"
#include "support/try.h"

namespace tev::semantic_pack {

// Keys are written by hand in byte order. A missing code or id is written as null, and the truth
// uses display, not name.
std::string ResolveResult::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("diagnostic_code");
  if (diagnostic_code) w.string(name(*diagnostic_code));
  else w.null();
  w.key("message");
  w.string(message);
  w.key("resolved_concept_id");
  if (resolved_concept_id) w.string(*resolved_concept_id);
  else w.null();
  w.key("semantic_truth");
  w.string(display(semantic_truth));
  w.key("suggestions");
  w.begin_array();
  for (const Suggestion& s : suggestions) {
    w.begin_object();
    w.key("label");
    w.string(s.label);
    w.key("rank");
    w.u64(s.rank);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

namespace {

ResolveResult answer(std::optional<DiagnosticCode> code, std::string message, SemanticTruth truth,
                     std::optional<std::string> resolved = std::nullopt) {
  ResolveResult r;
  r.diagnostic_code = code;
  r.message = std::move(message);
  r.semantic_truth = truth;
  r.resolved_concept_id = std::move(resolved);
  return r;
}

}  // namespace

ResolveResult resolve(const SemanticPack& pack, std::string_view raw_text) {
  const std::string key = normalize_lookup_key(raw_text);
  // The first concept of each id, so that large packs resolve in linear time.
  std::unordered_map<std::string_view, const ConceptDef*> first_by_id;
  first_by_id.reserve(pack.concepts.size());
  for (const ConceptDef& c : pack.concepts) first_by_id.emplace(c.id, &c);

  std::vector<ConceptCandidate> candidates;
  std::unordered_set<std::string_view> candidate_ids;
  // An id enters candidates only on its first appearance.
  auto add_unique = [&](const ConceptDef* c) {
    if (c != nullptr && candidate_ids.insert(c->id).second)
      candidates.push_back({c->id, c->status});
  };
  auto add_target = [&](std::string_view id) {
    auto it = first_by_id.find(id);
    if (it != first_by_id.end()) add_unique(it->second);
  };
  // Exact-id matches skip deduplication, so several concepts sharing the id all enter with their
  // own statuses. The key is compared to the id as stored.
  for (const ConceptDef& c : pack.concepts)
    if (c.id == key) {
      candidates.push_back({c.id, c.status});
      candidate_ids.insert(c.id);
    }
  for (const ConceptDef& c : pack.concepts)
    if (normalize_lookup_key(c.canonical_name) == key) add_unique(&c);
  // Matching aliases are kept for the blocked, ambiguous and deprecated checks below.
  std::vector<const AliasDef*> aliases;
  for (const AliasDef& a : pack.aliases)
    if (a.normalized_alias == key) aliases.push_back(&a);
  // A target id absent from the pack adds nothing.
  for (const AliasDef* a : aliases) add_target(a->target_concept_id);
  for (const MappingRuleDef& m : pack.mapping_rules)
    if (normalize_lookup_key(m.source_term) == key) add_target(m.target_concept_id);

  std::string raw;  // built with append: GCC 12 misreports the concatenation under -Wrestrict
  // The message quotes the text as given, not its normalized key.
  raw.append(1, '\'').append(raw_text).append(1, '\'');
  auto alias_has = [&](AliasStatus s) {
    return std::any_of(aliases.begin(), aliases.end(),
                       [&](const AliasDef* a) { return a->status == s; });
  };

  if (candidates.empty())
    return answer(DiagnosticCode::UnknownConcept, "Unknown concept: " + raw, SemanticTruth::Unknown);
  // Rejection is checked across all candidates before ambiguity, so one rejected candidate refuses
  // the whole text.
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const ConceptCandidate& c) { return c.status == ConceptStatus::Rejected; }))
    return answer(DiagnosticCode::RejectedConcept, "Rejected concept: " + raw,
                  SemanticTruth::Invalid);
  // A blocked alias refuses the text even when its candidates are active.
  if (alias_has(AliasStatus::Blocked))
    return answer(DiagnosticCode::AliasConflict, "Blocked alias: " + raw, SemanticTruth::Invalid);

  // Distinct ids in the order they were found, so the listing is the same in every process.
  std::vector<std::string_view> ids;
  std::unordered_set<std::string_view> listed_ids;
  // Repeats from the exact-id stage collapse here.
  for (const ConceptCandidate& c : candidates)
    if (listed_ids.insert(c.id).second) ids.push_back(c.id);
  if (ids.size() >= 2) {
    std::string listed;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += ids[i];
    }
    // AmbiguousAlias needs at least one matching alias, with every matching alias Ambiguous.
    // Example: id "x" matches and an ambiguous alias targets "y", giving AmbiguousAlias with "x,
    // y".
    const bool all_ambiguous =
        !aliases.empty() && std::all_of(aliases.begin(), aliases.end(), [](const AliasDef* a) {
          return a->status == AliasStatus::Ambiguous;
        });
    ResolveResult r =
        all_ambiguous
            ? answer(DiagnosticCode::AmbiguousAlias,
                     "Ambiguous alias " + raw + " targets multiple concepts: " + listed,
                     SemanticTruth::Unknown)
            : answer(DiagnosticCode::AmbiguousConcept,
                     "Ambiguous concept " + raw + " resolves to: " + listed,
                     SemanticTruth::Unknown);
    for (std::string_view id : ids) r.suggestions.push_back({std::string(id), 5});
    return r;
  }

  // With a single distinct id, the front candidate's status decides, which is the first exact-id
  // match when there is one.
  const ConceptCandidate& first = candidates.front();
  if (first.status == ConceptStatus::Proposed)
    return answer(DiagnosticCode::ProposedConcept, "Proposed concept: " + raw,
                  SemanticTruth::Unknown, first.id);
  // A deprecated concept or alias still counts as Valid truth, but carries the code.
  if (first.status == ConceptStatus::Deprecated || alias_has(AliasStatus::Deprecated))
    return answer(DiagnosticCode::DeprecatedConcept, "Deprecated concept: " + raw,
                  SemanticTruth::Valid, first.id);
  // A clean match has no code and an empty message.
  return answer(std::nullopt, "", SemanticTruth::Valid, first.id);
}

std::expected<std::string, PackError> resolve_concept(std::string_view raw_text,
                                                      std::string_view pack_json,
                                                      std::string_view options_json) {
  // The options are read (and refused when unreadable) though resolving does not use them.
  auto read = read_pack_and_options(pack_json, options_json);
  TEV_TRY(read);
  return resolve(read->first, raw_text).to_json();
}

}  // namespace tev::semantic_pack
