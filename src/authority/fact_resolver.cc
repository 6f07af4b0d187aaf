/*
 * Builds the fact set of one decision. The request context's leaves are flattened into caller
 * facts. Each provided fact is judged against its registered source, and the trusted ones are
 * merged in by path. Transforms then append derived facts, with a lineage for each. FactIndex and
 * find_fact are read-only lookups over a finished set, and path_admitted is the prefix rule that
 * source allow-lists use.
 */
#include "authority/fact_resolver.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "authority/transform.h"
#include "support/try.h"

namespace tev::authority {

// Returns the first fact in set order with exactly this path, or nullptr. It is a linear scan.
const FactEnvelope* find_fact(const std::vector<FactEnvelope>& facts, std::string_view path) {
  for (const FactEnvelope& f : facts)
    if (f.path == path) return &f;
  return nullptr;
}

// Keeps a pointer to `facts`, so that vector must outlive the index and keep its paths unchanged.
// The stable sort keeps facts that share a path in their set order, and a set already sorted by
// path skips the sort.
FactIndex::FactIndex(const std::vector<FactEnvelope>& facts) : facts_(&facts) {
  order_.resize(facts.size());
  for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
  auto by_path = [&](std::uint32_t a, std::uint32_t b) { return facts[a].path < facts[b].path; };
  if (!std::is_sorted(order_.begin(), order_.end(), by_path))
    std::stable_sort(order_.begin(), order_.end(), by_path);
}

// Returns the positions of every fact with `path`, in set order, or an empty span when there are
// none. ByPath supplies both argument orders that equal_range needs.
std::span<const std::uint32_t> FactIndex::with_path(std::string_view path) const {
  struct ByPath {
    const std::vector<FactEnvelope>& facts;
    bool operator()(std::uint32_t a, std::string_view b) const { return facts[a].path < b; }
    bool operator()(std::string_view a, std::uint32_t b) const { return a < facts[b].path; }
  };
  auto [lo, hi] = std::equal_range(order_.begin(), order_.end(), path, ByPath{*facts_});
  return {lo, hi};
}

// Allowed "user" admits "user" and "user.id" but not "username". Allowed "user." admits "user.id".
bool path_admitted(std::string_view allowed, std::string_view path) {
  if (path == allowed) return true;
  if (!path.starts_with(allowed)) return false;
  if (allowed.ends_with('.')) return true;
  return path.size() > allowed.size() && path[allowed.size()] == '.';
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
  // With prefix "ctx", {"a":{"b":1}} yields the path "ctx.a.b", and without a prefix it yields
  // "a.b". An empty inner object yields no fact, and any non-object value, an array included, is a
  // single leaf.
  stack.push_back({context.begin(), context.end(), std::string(prefix.value_or("")),
                   prefix.has_value()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    // The iterator is advanced before any push, so this level resumes after the key once its child
    // level is popped.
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

FactTrustDecision judge_fact(const OrderedRegistry<FactSource>& sources, const FactEnvelope& fact,
                             const Timestamp& evaluation_time) {
  FactTrustDecision d;
  d.fact_path = fact.path;
  d.observed_source = fact.source_class;
  d.evidence_ref = fact.evidence_ref;
  // An unregistered source leaves `trusted` false and `required_sources` empty.
  const FactSource* source = sources.find(fact.source_id);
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
  // Only the first failing check is reported, in this order. A fact both stale and unsigned
  // therefore reads "missing_signature" when its source requires signatures. A fact is stale at or
  // after its expiry.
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
  // Precondition: validate() must have succeeded on the environment.
  if (!env.validated())
    return std::unexpected(
        AuthorityError::environment("Environment not validated. Call validate() first."));
  TEV_TRY(request.validate());

  FactPhase phase;
  // The clock is read once. Caller facts and every staleness check use this one instant.
  phase.evaluation_time = Timestamp{clock()};

  if (const json::Object* context = request.context.as_object())
    flatten_context_facts(*context, std::nullopt, phase.evaluation_time, phase.facts);

  // Where each path first occurs in the set, so many provided facts are placed in linear time.
  std::unordered_map<std::string, std::size_t> first_with_path;
  first_with_path.reserve(phase.facts.size() + provided.size());
  for (std::size_t i = 0; i < phase.facts.size(); ++i)
    first_with_path.try_emplace(phase.facts[i].path, i);

  phase.trust_decisions.reserve(provided.size());
  phase.facts.reserve(phase.facts.size() + provided.size());
  for (FactEnvelope& fact : provided) {
    FactTrustDecision d = judge_fact(env.fact_sources(), fact, phase.evaluation_time);
    const bool trusted = d.trusted;
    phase.trust_decisions.push_back(std::move(d));
    if (!trusted) continue;
    // A trusted fact whose path already occurs replaces the first fact with that path, keeping its
    // position. So a provided fact overrides a caller fact, and a later provided fact overrides an
    // earlier one. Untrusted facts still leave their decision, so trust_decisions holds one entry
    // per provided fact, in order.
    auto [slot, fresh] = first_with_path.try_emplace(fact.path, phase.facts.size());
    if (fresh) {
      phase.facts.push_back(std::move(fact));
    } else {
      phase.facts[slot->second] = std::move(fact);
    }
  }

  // Transforms read the set after overriding. Derived facts go last, and the i-th lineage belongs
  // to the i-th derived fact. A transform error fails the whole phase.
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
