#pragma once
// Derived facts: each configured transform, in configuration order, turns the facts it names
// into one new fact with a lineage. A derived fact is only as trusted as its weakest input.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "authority/clock.h"
#include "authority/config.h"
#include "authority/error.h"
#include "authority/fact.h"
#include "authority/ordered_registry.h"

namespace tev::authority {

struct DerivedFact {
  FactEnvelope fact;
  DerivedFactLineage lineage;
};

class FirstFactIndex;  // authority/fact_trust.h

// The derived fact of one transform over the fact set, whose source id is `key`; nothing when
// an input has no fact (the first fact of the set with the input's path is used, found through
// `fact_set`'s index). The derived fact is observed when its oldest input was; the clock is
// read only for a transform without inputs.
std::optional<DerivedFact> apply_transform(const FactTransform& transform, const std::string& key,
                                           const FirstFactIndex& fact_set, const Clock& clock);

// Runs `listed` in order (a transform listed twice runs twice), each through the registered
// transform of its key. No transform sees another's output. InvalidTransform when a key does
// not split at "@" into exactly two parts.
std::expected<std::vector<DerivedFact>, AuthorityError> derive_facts(
    const std::vector<FactTransform>& listed, const OrderedRegistry<FactTransform>& registered,
    const FirstFactIndex& fact_set, const Clock& clock);

}  // namespace tev::authority
