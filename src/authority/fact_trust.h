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

#include "authority/allowed_paths.h"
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

// Where each path first occurs in a fact set that grows, found through a hash table of the
// distinct paths: provided facts are placed through it, and transforms find their inputs.
// The set must outlive the index, and change only through slot().
class FirstFactIndex {
 public:
  // Indexes `facts`, with room for `more` paths to come.
  FirstFactIndex(const std::vector<FactEnvelope>& facts, std::size_t more);
  // The entry of `path`: 0 while no fact has it, else the index of the first that has + 1.
  // Setting an empty entry records where the path now first occurs; a slot stays right when
  // its fact is replaced by one with the same path.
  std::uint32_t& slot(std::string_view path);
  // find_fact through the index.
  const FactEnvelope* find(std::string_view path) const;

 private:
  const std::vector<FactEnvelope>* facts_;
  std::vector<std::uint32_t> slots_;  // open addressing: a fact index + 1, or 0
};

// What flattening a context would hold, counted without building a path.
struct ContextSize {
  std::uint64_t leaves = 0;
  std::uint64_t path_bytes = 0;
  // The bytes charged against kContextLimit: every leaf's path and kLeafCost for the fact,
  // the trace entry and the trace text it becomes.
  std::uint64_t counted() const;
};
// The largest context a decision flattens, and what each leaf counts besides its path.
// A context at the limit holds a few hundred MB while it is decided (docs/authority.md).
inline constexpr std::uint64_t kContextLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kLeafCost = 256;
ContextSize context_size(const json::Object& context);

// Appends a caller fact for every non-object leaf of `context`, keys in byte order, depth
// first; nested keys are joined with ".". An empty object makes no fact.
void flatten_context_facts(const json::Object& context, std::optional<std::string_view> prefix,
                           const Timestamp& evaluation_time, std::vector<FactEnvelope>& out);

// The verdict on one provided fact; the reasons are tested in their fixed order. `source` is
// the registered source with the fact's source_id, or nullptr when there is none, and
// `allowed` its allowed paths.
FactTrustDecision judge_fact(const FactSource* source, const AllowedPaths* allowed,
                             const FactEnvelope& fact, const Timestamp& evaluation_time);

// The whole phase. Errors: the environment is not validated (checked first), the request
// checks, a context past kContextLimit (InvalidRequest, before anything is flattened), a
// transform key that is not "id@version". Trusted provided facts are moved into the set.
std::expected<FactPhase, AuthorityError> resolve_facts(const AuthorityEnvironment& env,
                                                       const AuthorityRequest& request,
                                                       std::vector<FactEnvelope> provided,
                                                       const Clock& clock);

}  // namespace tev::authority
