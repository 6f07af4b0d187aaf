#pragma once
// The first phase of a decision: admission (validated environment, well-formed request), the
// evaluation time, and the fact set policies are judged on: caller facts from the request
// context, provided facts that pass the trust decision against their registered source, then
// the facts derived from those by the configured transforms.

#include <expected>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authority/clock.h"
#include "authority/config.h"
#include "authority/decision.h"
#include "authority/environment.h"
#include "authority/error.h"
#include "authority/fact.h"
#include "authority/ordered_registry.h"
#include "authority/request.h"
#include "json/typed.h"

namespace tev::authority {

// What the phase hands to policy evaluation and to the trace.
struct FactPhase {
  Timestamp evaluation_time;
  // Caller facts, then trusted provided facts (each replacing the first fact with its path),
  // then derived facts. Lookups take the first fact with a path.
  std::vector<FactEnvelope> facts;
  std::vector<FactTrustDecision> trust_decisions;   // one per provided fact, in order
  std::vector<DerivedFactLineage> derived_lineage;  // one per derived fact, in order
};

// The first fact of the set with that path, or nullptr.
const FactEnvelope* find_fact(const std::vector<FactEnvelope>& facts, std::string_view path);

// The facts of a set grouped by path (a group in set order), found through a hash table of
// the distinct paths: every requirement and condition of every candidate policy looks facts
// up, and a walk over the whole set each time grows with policies times facts. The set must
// outlive the index and stay unchanged.
class FactIndex {
 public:
  explicit FactIndex(const std::vector<FactEnvelope>& facts);
  // Indices into the set of the facts with `path`, in set order.
  std::span<const std::uint32_t> with_path(std::string_view path) const;
  // find_fact through the index.
  const FactEnvelope* first(std::string_view path) const {
    auto found = with_path(path);
    return found.empty() ? nullptr : &(*facts_)[found.front()];
  }

 private:
  const std::vector<FactEnvelope>* facts_;
  std::vector<std::uint32_t> slots_;  // open addressing: a path's group + 1, or 0
  std::vector<std::uint32_t> start_;  // group g is order_[start_[g]] .. order_[start_[g + 1]]
  std::vector<std::uint32_t> order_;  // fact indices, group after group
};

// Whether an allowed_paths entry admits a path: equal; or, for an entry ending in ".", a path
// starting with it; otherwise a path starting with the entry and a ".".
bool path_admitted(std::string_view allowed, std::string_view path);

// Appends a caller fact for every non-object leaf of `context`, keys in byte order, depth
// first; nested keys are joined with ".". An empty object makes no fact.
void flatten_context_facts(const json::Object& context, std::optional<std::string_view> prefix,
                           const Timestamp& evaluation_time, std::vector<FactEnvelope>& out);

// The verdict on one provided fact; the reasons are tested in their fixed order. `source` is
// the registered source with the fact's source_id, or nullptr when there is none.
FactTrustDecision judge_fact(const FactSource* source, const FactEnvelope& fact,
                             const Timestamp& evaluation_time);

// The whole phase. Errors: the environment is not validated (checked first), the request
// checks, a transform key that is not "id@version". Trusted provided facts are moved into
// the set.
std::expected<FactPhase, AuthorityError> resolve_facts(const AuthorityEnvironment& env,
                                                       const AuthorityRequest& request,
                                                       std::vector<FactEnvelope> provided,
                                                       const Clock& clock);

}  // namespace tev::authority
