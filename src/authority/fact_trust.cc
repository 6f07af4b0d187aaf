#include "authority/fact_trust.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "authority/transform.h"
#include "support/hash.h"
#include "support/same_text.h"
#include "support/try.h"

namespace tev::authority {

const FactEnvelope* find_fact(const std::vector<FactEnvelope>& facts, std::string_view path) {
  for (const FactEnvelope& f : facts)
    if (support::same_text(f.path, path)) return &f;
  return nullptr;
}

namespace {

// Open addressing over fact paths, at most half full. A slot holds a number + 1 (0 is empty)
// that `path_of` turns back into the path it was stored for.
std::vector<std::uint32_t> path_slots(std::size_t keys) {
  std::size_t n = 8;
  while (n < 2 * keys) n <<= 1;
  return std::vector<std::uint32_t>(n, 0);
}

// The slot of `path`: the one holding it, or the empty one where it would go.
template <class Slots, class PathOf>
auto& path_slot(Slots& slots, std::string_view path, PathOf path_of) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = support::xxh3_64(path) & mask;; i = (i + 1) & mask) {
    auto& s = slots[i];
    if (s == 0 || support::same_text(path_of(s - 1), path)) return s;
  }
}

}  // namespace

FactIndex::FactIndex(const std::vector<FactEnvelope>& facts)
    : facts_(&facts), slots_(path_slots(facts.size())) {
  const std::size_t n = facts.size();
  std::vector<std::uint32_t> group(n), first;  // each fact's group; each group's first fact
  first.reserve(n);
  auto path_of = [&](std::uint32_t g) -> std::string_view { return facts[first[g]].path; };
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t& slot = path_slot(slots_, facts[i].path, path_of);
    if (slot == 0) {
      first.push_back(i);
      slot = static_cast<std::uint32_t>(first.size());
    }
    group[i] = slot - 1;
  }
  // Counting the groups' sizes, then placing each fact after the earlier ones of its group.
  start_.assign(first.size() + 1, 0);
  for (std::uint32_t g : group) ++start_[g + 1];
  for (std::size_t g = 1; g < start_.size(); ++g) start_[g] += start_[g - 1];
  order_.resize(n);
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i) order_[next[group[i]]++] = i;
}

std::span<const std::uint32_t> FactIndex::with_path(std::string_view path) const {
  const std::vector<FactEnvelope>& facts = *facts_;
  auto path_of = [&](std::uint32_t g) -> std::string_view { return facts[order_[start_[g]]].path; };
  const std::uint32_t slot = path_slot(slots_, path, path_of);
  if (slot == 0) return {};
  const std::uint32_t g = slot - 1;
  return {order_.data() + start_[g], order_.data() + start_[g + 1]};
}

bool path_admitted(std::string_view allowed, std::string_view path) {
  if (!support::starts_with_text(path, allowed)) return false;
  if (path.size() == allowed.size()) return true;
  if (allowed.ends_with('.')) return true;
  return path[allowed.size()] == '.';  // the path is the longer
}

void flatten_context_facts(const json::Object& context, std::optional<std::string_view> prefix,
                           const Timestamp& evaluation_time, std::vector<FactEnvelope>& out) {
  // An explicit stack: a context built in code may be nested deeper than the reader allows.
  struct Level {
    json::Object::const_iterator next, end;
    std::string prefix;
    bool has_prefix;
  };
  std::vector<Level> stack;
  stack.push_back({context.begin(), context.end(), std::string(prefix.value_or("")),
                   prefix.has_value()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const auto& [key, value] = *level.next++;
    std::string path = level.has_prefix ? level.prefix + "." + key : key;
    if (const json::Object* inner = value.as_object()) {
      // `level` may dangle once the stack grows.
      stack.push_back({inner->begin(), inner->end(), std::move(path), true});
      continue;
    }
    FactEnvelope& fact = out.emplace_back();
    fact.path = std::move(path);
    fact.value = value;
    fact.source_id = "caller";
    fact.source_class = SourceClass::CallerSupplied;
    fact.observed_at = evaluation_time;
  }
}

FactTrustDecision judge_fact(const FactSource* source, const FactEnvelope& fact,
                             const Timestamp& evaluation_time) {
  FactTrustDecision d;
  d.fact_path = fact.path;
  d.observed_source = fact.source_class;
  d.evidence_ref = fact.evidence_ref;
  if (source == nullptr) {
    d.reason = "unregistered_source";
    return d;
  }
  d.required_sources.push_back(source->source_class);
  bool admitted = false;
  for (const std::string& p : source->allowed_paths) {
    if (path_admitted(p, fact.path)) {
      admitted = true;
      break;
    }
  }
  if (fact.source_class != source->source_class) {
    d.reason = "source_class_mismatch";
  } else if (!admitted) {
    d.reason = "path_not_allowed";
  } else if (source->evidence_required && !fact.evidence_ref) {
    d.reason = "missing_evidence_ref";
  } else if (source->signature_required && !fact.signature) {
    d.reason = "missing_signature";
  } else if (fact.expires_at && !(evaluation_time < *fact.expires_at)) {
    d.reason = "stale_fact";
  } else {
    d.reason = "trusted";
    d.trusted = true;
  }
  return d;
}

std::expected<FactPhase, AuthorityError> resolve_facts(const AuthorityEnvironment& env,
                                                       const AuthorityRequest& request,
                                                       std::vector<FactEnvelope> provided,
                                                       const Clock& clock) {
  if (!env.validated())
    return std::unexpected(
        AuthorityError::environment("Environment not validated. Call validate() first."));
  TEV_TRY(request.validate());

  FactPhase phase;
  phase.evaluation_time = Timestamp{clock()};

  if (const json::Object* context = request.context.as_object())
    flatten_context_facts(*context, std::nullopt, phase.evaluation_time, phase.facts);

  // Where each path first occurs in the set, so many provided facts are placed in linear time.
  // A slot keeps pointing at the right path when its fact is replaced: the new one has it too.
  std::vector<std::uint32_t> first_with_path = path_slots(phase.facts.size() + provided.size());
  auto path_of = [&](std::uint32_t i) -> std::string_view { return phase.facts[i].path; };
  for (std::uint32_t i = 0; i < phase.facts.size(); ++i) {
    std::uint32_t& slot = path_slot(first_with_path, phase.facts[i].path, path_of);
    if (slot == 0) slot = i + 1;
  }

  phase.trust_decisions.reserve(provided.size());
  phase.facts.reserve(phase.facts.size() + provided.size());
  // Neighbouring facts mostly come from one source: it is looked up again only when the id
  // differs from the last one found (a source is registered under its own id).
  const FactSource* source = nullptr;
  for (FactEnvelope& fact : provided) {
    if (source == nullptr || !support::same_text(source->id, fact.source_id))
      source = env.fact_sources().find(fact.source_id);
    FactTrustDecision d = judge_fact(source, fact, phase.evaluation_time);
    const bool trusted = d.trusted;
    phase.trust_decisions.push_back(std::move(d));
    if (!trusted) continue;
    std::uint32_t& slot = path_slot(first_with_path, fact.path, path_of);
    if (slot == 0) {
      phase.facts.push_back(std::move(fact));
      slot = static_cast<std::uint32_t>(phase.facts.size());
    } else {
      phase.facts[slot - 1] = std::move(fact);
    }
  }

  auto derived = derive_facts(env.config().fact_transforms, env.transforms(), phase.facts, clock);
  TEV_TRY(derived);
  phase.derived_lineage.reserve(derived->size());
  for (DerivedFact& d : *derived) {
    phase.facts.push_back(std::move(d.fact));
    phase.derived_lineage.push_back(std::move(d.lineage));
  }
  return phase;
}

}  // namespace tev::authority
