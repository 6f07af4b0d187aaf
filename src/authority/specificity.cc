#include "authority/specificity.h"

#include <algorithm>

namespace tev::authority {

bool dominates(const SparseScores& a, const SparseScores& b) {
  // A missing entry is a zero score: B's entries must each be met by A's, and A must exceed B
  // somewhere, which an entry of A that B lacks does at once.
  bool greater = false;
  std::size_t i = 0;
  for (const auto& [dimension, score] : b) {
    while (i < a.size() && a[i].first < dimension) {
      greater = true;
      ++i;
    }
    if (i == a.size() || a[i].first != dimension || a[i].second < score) return false;
    if (a[i].second > score) greater = true;
    ++i;
  }
  return greater || i < a.size();
}

std::vector<bool> dominated_among(const std::vector<const SparseScores*>& lists) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> scoring_on;
  bool any_scores = false;
  for (std::uint32_t i = 0; i < lists.size(); ++i) {
    for (const auto& [dimension, _] : *lists[i]) scoring_on[dimension].push_back(i);
    any_scores = any_scores || !lists[i]->empty();
  }
  std::vector<bool> out(lists.size(), false);
  for (std::uint32_t b = 0; b < lists.size(); ++b) {
    const SparseScores& scores = *lists[b];
    if (scores.empty()) {
      out[b] = any_scores;  // no scores at all: any list with one dominates it
      continue;
    }
    const std::vector<std::uint32_t>* fewest = nullptr;
    for (const auto& [dimension, _] : scores) {
      const std::vector<std::uint32_t>& those = scoring_on.at(dimension);
      if (fewest == nullptr || those.size() < fewest->size()) fewest = &those;
    }
    for (std::uint32_t a : *fewest) {
      if (a != b && dominates(*lists[a], scores)) {
        out[b] = true;
        break;
      }
    }
  }
  return out;
}

Specificity::Specificity(const std::vector<std::string>& dimensions) {
  for (const std::string& d : dimensions) {
    const std::uint32_t n = dimensions_.add(d);
    if (d == "condition" && !condition_) condition_ = n;
  }
}

SparseScores Specificity::score(const AuthorityPolicy& policy) const {
  SparseScores out;
  for (const auto& [key, _] : policy.applies_to.predicates)
    dimensions_.find(key, [&out](std::uint32_t d, bool) {
      out.emplace_back(d, 1);
      return false;
    });
  if (policy.when && condition_ && !policy.when->conditions.empty())
    out.emplace_back(*condition_, policy.when->conditions.size());
  std::sort(out.begin(), out.end());
  // One entry per dimension, its counts summed.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].first == out[i].first) {
      out[kept - 1].second += out[i].second;
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
  return out;
}

void Specificity::keep_scores(const std::vector<AuthorityPack>& packs) {
  for (const AuthorityPack& pack : packs)
    for (const AuthorityPolicy& policy : pack.policies) kept_.emplace(&policy, score(policy));
}

SparseScores Specificity::scores(const AuthorityPolicy& policy) const {
  auto it = kept_.find(&policy);
  return it != kept_.end() ? it->second : score(policy);
}

}  // namespace tev::authority
