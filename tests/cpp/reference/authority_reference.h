#pragma once
// The rules of allowed paths and of specificity as they are stated, one entry and one
// dimension at a time: the references that the indexed forms (authority/allowed_paths.h,
// authority/specificity.h) are held to.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "authority/allowed_paths.h"
#include "authority/pack.h"

namespace tev::authority {

// Whether any entry admits a path, tried in order (the rule of one entry is path_admitted).
bool admitted_by_scan(const std::vector<std::string>& allowed_paths, std::string_view path);

using SpecificityScores = std::vector<std::pair<std::string, std::uint64_t>>;

// One (dimension, score) pair per profile dimension, in profile order: the applies_to keys
// equal to the dimension or below it ("actor" counts "actor.id"), plus, on the first
// "condition" pair, the number of `when` entries.
SpecificityScores score_specificity(const AuthorityPolicy& policy,
                                    const std::vector<std::string>& dimensions);
// The score of the first pair with that name; 0 when there is none.
std::uint64_t dimension_score(const SpecificityScores& scores, std::string_view dimension);
// The policy's score on each distinct dimension, in the order of their first places.
std::vector<std::uint64_t> distinct_scores(const AuthorityPolicy& policy,
                                           const std::vector<std::string>& dimensions);
// A dominates B over scores of the same dimensions.
bool dominates_dense(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

}  // namespace tev::authority
