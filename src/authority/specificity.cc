/*
 * Computes and compares the sparse specificity scores of authority policies. `score` turns a
 * policy's applies_to keys and `when` conditions into dimension numbers, then merges them into one
 * sorted entry per dimension. `keep_scores` does this once for every policy of the packs and
 * stores the results end to end, with an address index so `scores` can later find a policy's slice
 * from a pointer. `dominates` compares two score lists as a partial order, and `dominated_among`
 * compares each list only with the lists on its rarest dimension.
 */
#include "authority/specificity.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace tev::authority {

// Walks both sorted lists together. Example: with A = {(0,2),(2,1)} and B = {(0,1)}, A's entry on
// 0 meets and beats B's, so A dominates. With B = {(0,1),(1,1)}, B's dimension 1 finds no entry in
// A, so the answer is false.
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
  // Equal lists give false, so a list never dominates itself.
  return greater || i < a.size();
}

std::vector<bool> dominated_among(const std::vector<const SparseScores*>& lists) {
  // (dimension, list) for every score, by dimension: the lists scoring on a dimension are a run.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scoring;
  for (std::uint32_t i = 0; i < lists.size(); ++i)
    for (const auto& [dimension, _] : *lists[i]) scoring.emplace_back(dimension, i);
  std::sort(scoring.begin(), scoring.end());
  // equal_range compares dimensions only, so it returns the whole run of one dimension whatever
  // the list numbers are.
  auto scoring_on = [&scoring](std::uint32_t dimension) {
    return std::equal_range(scoring.begin(), scoring.end(), std::pair{dimension, 0u},
                            [](const auto& x, const auto& y) { return x.first < y.first; });
  };
  std::vector<bool> out(lists.size(), false);
  for (std::uint32_t b = 0; b < lists.size(); ++b) {
    const SparseScores& scores = *lists[b];
    if (scores.empty()) {
      out[b] = !scoring.empty();  // no scores at all: any list with one dominates it
      continue;
    }
    auto fewest = scoring_on(scores.front().first);
    for (const auto& [dimension, _] : scores) {
      auto those = scoring_on(dimension);
      if (those.second - those.first < fewest.second - fewest.first) fewest = those;
    }
    // A dominator must score on every dimension of B, so it lies in the run of B's rarest
    // dimension. B also appears in that run and is skipped.
    for (auto it = fewest.first; it != fewest.second; ++it) {
      if (it->second != b && dominates(*lists[it->second], scores)) {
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
    // Only the first "condition" sets condition_; without one, `when` entries add nothing.
    if (d == "condition" && !condition_) condition_ = n;
  }
}

void Specificity::score(const AuthorityPolicy& policy, SparseScores& out) const {
  const std::size_t begin = out.size();
  for (const auto& [key, _] : policy.applies_to.predicates)
    dimensions_.find(key, [&out](std::uint32_t d, bool) {
      out.emplace_back(d, 1);
      return false;
    });
  if (policy.when && condition_ && !policy.when->conditions.empty())
    out.emplace_back(*condition_, policy.when->conditions.size());
  if (out.size() - begin < 2) return;  // most policies: nothing to order or merge
  // Example: keys "actor.id" and "actor.role", both under dimension 0, give (0,1),(0,1), which the
  // loop below merges into (0,2).
  std::sort(out.begin() + begin, out.end());
  // One entry per dimension, its counts summed.
  std::size_t kept = begin;
  for (std::size_t i = begin; i < out.size(); ++i) {
    if (kept > begin && out[kept - 1].first == out[i].first) {
      out[kept - 1].second += out[i].second;
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
}

void Specificity::keep_scores(const std::vector<AuthorityPack>& packs) {
  std::size_t policies = 0;
  for (const AuthorityPack& pack : packs) policies += pack.policies.size();
  starts_.reserve(policies + 1);
  packs_.reserve(packs.size());
  for (const AuthorityPack& pack : packs) {
    // Empty packs get no index entry, so every KeptPack holds at least one policy; `number` is the
    // pack's first index into starts_.
    if (pack.policies.empty()) continue;
    packs_.push_back({pack.policies.data(), pack.policies.size(), starts_.size()});
    for (const AuthorityPolicy& policy : pack.policies) {
      starts_.push_back(kept_.size());
      score(policy, kept_);
    }
  }
  // The closing start lets the last policy's slice end at kept_.size().
  starts_.push_back(kept_.size());
  // std::less<> orders pointers into different arrays, which the upper_bound in kept_number needs.
  std::sort(packs_.begin(), packs_.end(),
            [](const KeptPack& a, const KeptPack& b) { return std::less<>()(a.first, b.first); });
}

std::size_t Specificity::kept_number(const AuthorityPolicy* policy) const {
  auto after = std::upper_bound(packs_.begin(), packs_.end(), policy, [](const AuthorityPolicy* p, const KeptPack& k) {
    return std::less<>()(p, k.first);
  });
  // Example: a pack at P with 3 policies of 100 bytes, numbered from 5. P+200 gives offset 2 and
  // number 7; P+300 or P+50 give npos.
  if (after == packs_.begin()) return static_cast<std::size_t>(-1);
  const KeptPack& pack = *(after - 1);
  // By address: a policy of no kept pack may lie anywhere.
  const std::uintptr_t bytes =
      reinterpret_cast<std::uintptr_t>(policy) - reinterpret_cast<std::uintptr_t>(pack.first);
  const std::size_t offset = bytes / sizeof(AuthorityPolicy);
  if (bytes % sizeof(AuthorityPolicy) != 0 || offset >= pack.count) return static_cast<std::size_t>(-1);
  return pack.number + offset;
}

SparseScores Specificity::scores(const AuthorityPolicy& policy) const {
  const std::size_t k = kept_number(&policy);
  if (k == static_cast<std::size_t>(-1)) {
    SparseScores out;
    score(policy, out);
    return out;
  }
  return SparseScores(kept_.begin() + static_cast<std::ptrdiff_t>(starts_[k]),
                      kept_.begin() + static_cast<std::ptrdiff_t>(starts_[k + 1]));
}

}  // namespace tev::authority
