/*
 * Plain-loop forms of path admission and specificity scoring. `score_specificity` counts, per
 * profile dimension, the `applies_to` keys at or below it; `distinct_scores` turns that into one
 * score per distinct dimension, and `dominates_dense` compares two such vectors.
 */
#include "reference/authority_reference.h"

#include <algorithm>

namespace tev::authority {

// Entries are tried in order and the first one that admits ends the scan; an empty list admits
// nothing.
bool admitted_by_scan(const std::vector<std::string>& allowed_paths, std::string_view path) {
  for (const std::string& p : allowed_paths)
    if (path_admitted(p, path)) return true;
  return false;
}

namespace {

// A key is below a dimension when it equals it or continues it after a dot: "actor.id" is below
// "actor", "actorx" is not.
bool below(std::string_view key, std::string_view dimension) {
  return key == dimension || (key.size() > dimension.size() && key.starts_with(dimension) &&
                              key[dimension.size()] == '.');
}

}  // namespace

SpecificityScores score_specificity(const AuthorityPolicy& policy,
                                    const std::vector<std::string>& dimensions) {
  SpecificityScores scores;
  for (const std::string& d : dimensions) {
    std::uint64_t n = 0;
    for (const auto& [key, _] : policy.applies_to.predicates)
      if (below(key, d)) ++n;
    scores.emplace_back(d, n);
  }
  // The `when` entries are added only to the first "condition" pair; a repeated "condition"
  // dimension keeps only its key count.
  if (policy.when) {
    for (auto& [d, n] : scores) {
      if (d == "condition") {
        n += policy.when->conditions.size();
        break;
      }
    }
  }
  return scores;
}

std::uint64_t dimension_score(const SpecificityScores& scores, std::string_view dimension) {
  for (const auto& [d, n] : scores)
    if (d == dimension) return n;
  return 0;
}

std::vector<std::uint64_t> distinct_scores(const AuthorityPolicy& policy,
                                           const std::vector<std::string>& dimensions) {
  const SpecificityScores scores = score_specificity(policy, dimensions);
  std::vector<std::string> distinct;
  std::vector<std::uint64_t> out;
  for (const std::string& d : dimensions) {
    // Repeated dimensions are dropped after their first place, and `dimension_score` reads the
    // first pair of that name, which is the one that may carry the `when` count.
    if (std::find(distinct.begin(), distinct.end(), d) != distinct.end()) continue;
    distinct.push_back(d);
    out.push_back(dimension_score(scores, d));
  }
  return out;
}

// B is indexed by A's positions, so it must be at least as long. Equal vectors do not dominate:
// {2,1} over {1,1} is true, {1,1} over {1,1} is false.
bool dominates_dense(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  bool greater = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] < b[i]) return false;
    if (a[i] > b[i]) greater = true;
  }
  return greater;
}

}  // namespace tev::authority
