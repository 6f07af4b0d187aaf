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

FirstFactIndex::FirstFactIndex(const std::vector<FactEnvelope>& facts, std::size_t more)
    : facts_(&facts), slots_(path_slots(facts.size() + more)) {
  for (std::uint32_t i = 0; i < facts.size(); ++i) {
    std::uint32_t& s = slot(facts[i].path);
    if (s == 0) s = i + 1;
  }
}

std::uint32_t& FirstFactIndex::slot(std::string_view path) {
  return path_slot(slots_, path, [this](std::uint32_t i) -> std::string_view { return (*facts_)[i].path; });
}

const FactEnvelope* FirstFactIndex::find(std::string_view path) const {
  const std::uint32_t s =
      path_slot(slots_, path, [this](std::uint32_t i) -> std::string_view { return (*facts_)[i].path; });
  return s == 0 ? nullptr : &(*facts_)[s - 1];
}

namespace {

// Walks the leaves of a context depth first, keys in byte order, with an explicit stack (a
// context built in code may be nested deeper than the reader allows). enter(length, dotted,
// key) is given the length of the enclosing path, whether a "." comes between it and the key,
// and the key, and returns the length of the key's path; leaf(length, value) follows the
// enter of each key whose value is not an object.
template <class Enter, class Leaf>
void walk_context(const json::Object& context, std::uint64_t length, bool dotted, Enter enter,
                  Leaf leaf) {
  struct Level {
    json::Object::const_iterator next, end;
    std::uint64_t length;
    bool dotted;
  };
  std::vector<Level> stack;
  stack.push_back({context.begin(), context.end(), length, dotted});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const auto& [key, value] = *level.next++;
    const std::uint64_t path_length = enter(level.length, level.dotted, key);
    if (const json::Object* inner = value.as_object()) {
      // `level` may dangle once the stack grows.
      stack.push_back({inner->begin(), inner->end(), path_length, true});
      continue;
    }
    leaf(path_length, value);
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

std::uint64_t ContextSize::counted() const {
  // Saturating: a context built in code can claim more than 64 bits count.
  std::uint64_t leaf_costs = 0;
  if (__builtin_mul_overflow(leaves, kLeafCost, &leaf_costs)) return UINT64_MAX;
  return saturating_add(leaf_costs, path_bytes);
}

ContextSize context_size(const json::Object& context) {
  // The walk of flatten_context_facts, keeping each path's length instead of the path.
  ContextSize size;
  walk_context(
      context, 0, false,
      [](std::uint64_t length, bool dotted, const std::string& key) {
        return saturating_add(length + (dotted ? 1 : 0), key.size());
      },
      [&size](std::uint64_t length, const json::Value&) {
        ++size.leaves;
        size.path_bytes = saturating_add(size.path_bytes, length);
      });
  return size;
}

void flatten_context_facts(const json::Object& context, std::optional<std::string_view> prefix,
                           const Timestamp& evaluation_time, std::vector<FactEnvelope>& out) {
  // One buffer holds the path being visited: each key cuts it back to the length of its
  // enclosing path and extends it, so no level copies the path above it.
  std::string path(prefix.value_or(""));
  walk_context(
      context, path.size(), prefix.has_value(),
      [&path](std::uint64_t length, bool dotted, const std::string& key) {
        path.resize(length);
        if (dotted) path += '.';
        path += key;
        return std::uint64_t{path.size()};
      },
      [&](std::uint64_t, const json::Value& value) {
        FactEnvelope& fact = out.emplace_back();
        fact.path = path;
        fact.value = value;
        fact.source_id = "caller";
        fact.source_class = SourceClass::CallerSupplied;
        fact.observed_at = evaluation_time;
      });
}

FactTrustDecision judge_fact(const FactSource* source, const AllowedPaths* allowed,
                             const FactEnvelope& fact, const Timestamp& evaluation_time) {
  FactTrustDecision d;
  d.fact_path = fact.path;
  d.observed_source = fact.source_class;
  d.evidence_ref = fact.evidence_ref;
  if (source == nullptr) {
    d.reason = "unregistered_source";
    return d;
  }
  d.required_sources.push_back(source->source_class);
  if (fact.source_class != source->source_class) {
    d.reason = "source_class_mismatch";
  } else if (!allowed->admits(fact.path)) {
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

  if (const json::Object* context = request.context.as_object()) {
    // Each leaf's path is copied into its fact, the trace and the trace text: a few long keys
    // over many leaves would make gigabytes of a small request.
    const ContextSize size = context_size(*context);
    if (size.counted() > kContextLimit)
      return std::unexpected(AuthorityError::invalid_request(
          "context too large: its leaf paths take " + std::to_string(size.path_bytes) +
          " bytes over " + std::to_string(size.leaves) + " leaves, " +
          std::to_string(size.counted()) + " bytes counting " + std::to_string(kLeafCost) +
          " a leaf, above the limit of " + std::to_string(kContextLimit) + " bytes"));
    phase.facts.reserve(size.leaves + provided.size());
    flatten_context_facts(*context, std::nullopt, phase.evaluation_time, phase.facts);
  }

  // Where each path first occurs in the set, so many provided facts are placed in linear time.
  FirstFactIndex first_with_path(phase.facts, provided.size());

  phase.trust_decisions.reserve(provided.size());
  phase.facts.reserve(phase.facts.size() + provided.size());
  // Neighbouring facts mostly come from one source: it is looked up again only when the id
  // differs from the last one found (a source is registered under its own id).
  const FactSource* source = nullptr;
  const AllowedPaths* allowed = nullptr;
  for (FactEnvelope& fact : provided) {
    if (source == nullptr || !support::same_text(source->id, fact.source_id)) {
      const std::size_t i = env.fact_sources().index_of(fact.source_id);
      source = i == OrderedRegistry<FactSource>::npos ? nullptr : &env.fact_sources().at(i);
      allowed = source ? &env.allowed_paths()[i] : nullptr;
    }
    FactTrustDecision d = judge_fact(source, allowed, fact, phase.evaluation_time);
    const bool trusted = d.trusted;
    phase.trust_decisions.push_back(std::move(d));
    if (!trusted) continue;
    std::uint32_t& slot = first_with_path.slot(fact.path);
    if (slot == 0) {
      phase.facts.push_back(std::move(fact));
      slot = static_cast<std::uint32_t>(phase.facts.size());
    } else {
      phase.facts[slot - 1] = std::move(fact);
    }
  }

  auto derived = derive_facts(env.config().fact_transforms, env.transforms(), first_with_path, clock);
  TEV_TRY(derived);
  phase.facts.reserve(phase.facts.size() + derived->size());
  phase.derived_lineage.reserve(derived->size());
  for (DerivedFact& d : *derived) {
    phase.facts.push_back(std::move(d.fact));
    phase.derived_lineage.push_back(std::move(d.lineage));
  }
  return phase;
}

}  // namespace tev::authority
