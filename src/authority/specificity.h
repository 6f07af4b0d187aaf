#pragma once
// Specificity: how specific each policy is on the dimensions of the environment's profile, for
// choosing among policies tied on modality and priority. A policy's score on a dimension is
// the number of its applies_to keys that the dimension lies over ("actor" over "actor.id"),
// plus, on the dimension "condition", the number of its `when` entries. A profile that names a
// dimension twice compares it once.
//
// The profile and the policies are fixed once the environment is built, so each policy's
// scores are worked out then and kept sparse: the non-zero scores only, by dimension number.
// Ties in a decision then cost the scores they hold, not the size of the profile.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authority/dotted_prefixes.h"
#include "authority/pack.h"

namespace tev::authority {

// (dimension number, score) for each non-zero score, in dimension order. Dimensions are
// numbered by their first place among the profile's distinct names.
using SparseScores = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// A dominates B: at least as specific on every dimension, and more specific on one.
bool dominates(const SparseScores& a, const SparseScores& b);
// For each of `lists` (all different), whether another of them dominates it. Only a list that
// scores on every dimension of B can dominate B, so B is compared with the lists scoring on
// its dimension that the fewest lists score on: policies that each score on dimensions of
// their own are found undominated without comparing every pair.
std::vector<bool> dominated_among(const std::vector<const SparseScores*>& lists);

class Specificity {
 public:
  Specificity() = default;  // a profile without dimensions
  explicit Specificity(const std::vector<std::string>& dimensions);

  // Works out and keeps the scores of every policy of `packs`, which must outlive this and
  // keep their policies in place (moving the vector of packs does).
  void keep_scores(const std::vector<AuthorityPack>& packs);

  // The policy's scores: kept ones, or worked out now for a policy of no kept pack.
  SparseScores scores(const AuthorityPolicy& policy) const;

 private:
  // Appends the policy's scores to `out`.
  void score(const AuthorityPolicy& policy, SparseScores& out) const;
  // The policy's number among the kept ones, or npos.
  std::size_t kept_number(const AuthorityPolicy* policy) const;

  DottedPrefixes dimensions_;
  std::optional<std::uint32_t> condition_;  // the number of "condition", when it is one
  // The kept scores, policy after policy: policy k's are kept_[starts_[k]] .. kept_[starts_[k + 1]].
  SparseScores kept_;
  std::vector<std::size_t> starts_;
  // Each kept pack's policies (contiguous) by their address, for finding a policy's number.
  struct KeptPack {
    const AuthorityPolicy* first;
    std::size_t count, number;  // its policies, and the number of its first
  };
  std::vector<KeptPack> packs_;  // by `first`
};

}  // namespace tev::authority
