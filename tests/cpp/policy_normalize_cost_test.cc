// The normaliser's cost held to its ledger (normalize_chain.h) by counting, not timing: every
// member of a generated family of chain shapes is normalised at n and at 4n operands, and the
// work counted may grow at most x5 (n log n grows x4.7 from 2,048 to 8,192; a quadratic road
// x16). Members combine an operator, a spine, a step size on both sides of every threshold, an
// operand kind and a wrapper per level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <random>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "language/normalize.h"
#include "language/normalize_chain_parts.h"
#include "language/normalize_work.h"
#include "policy_test_util.h"

namespace tev::policy {
namespace {

using namespace testing;
using normalizing::kIndexFrom;
using normalizing::kLocalLimit;
using normalizing::kOrderFrom;
using normalizing::kSmallShare;
using normalizing::kTreeFrom;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kSmall = 2048;
constexpr double kMaxGrowth = 5.0;

BinaryOp dual_of(BinaryOp op) { return op == BinaryOp::And ? BinaryOp::Or : BinaryOp::And; }
E identity_of(BinaryOp op) { return lit(op == BinaryOp::And ? "true" : "false"); }
std::string num(std::size_t i) { return std::to_string(i); }
// A name and a number. (Built by append: GCC 12 warns, wrongly, on a literal + a temporary.)
E named(const char* prefix, std::size_t i) { return var(std::string(prefix).append(num(i))); }

enum class Spine { Left, Right, Balanced };

E join(BinaryOp op, Spine spine, std::vector<E> items) {
  if (items.empty()) return var("empty");
  switch (spine) {
    case Spine::Left: {
      E acc = std::move(items[0]);
      for (std::size_t i = 1; i < items.size(); ++i) acc = bin(op, std::move(acc), std::move(items[i]));
      return acc;
    }
    case Spine::Right: {
      E acc = std::move(items.back());
      for (std::size_t i = items.size() - 1; i-- > 0;) acc = bin(op, std::move(items[i]), std::move(acc));
      return acc;
    }
    case Spine::Balanced:
      while (items.size() > 1) {
        std::vector<E> next;
        for (std::size_t i = 0; i < items.size(); i += 2) {
          next.push_back(i + 1 < items.size() ? bin(op, std::move(items[i]), std::move(items[i + 1]))
                                              : std::move(items[i]));
        }
        items = std::move(next);
      }
      return std::move(items[0]);
  }
  return E();
}

// The operands of a member: the i-th of n, for a chain of `op`.
using Operands = std::function<E(BinaryOp op, std::size_t i, std::size_t n)>;

struct OperandKind {
  std::string name;
  Operands make;
};

E sum12(std::size_t i) {
  std::vector<E> names;
  for (int k = 0; k < 12; ++k) names.push_back(named("c", static_cast<std::size_t>(k)));
  return bin(BinaryOp::Plus, join(BinaryOp::Plus, Spine::Left, std::move(names)), named("x", i));
}

std::vector<OperandKind> operand_kinds() {
  auto clause = [](BinaryOp op, E a, E b) { return bin(dual_of(op), std::move(a), std::move(b)); };
  const std::string text(300, 'T');
  return {
      {"names", [](BinaryOp, std::size_t i, std::size_t) { return named("n", i); }},
      {"dual clauses",
       [=](BinaryOp op, std::size_t i, std::size_t) { return clause(op, named("a", i), named("b", i)); }},
      {"comparisons",
       [](BinaryOp, std::size_t i, std::size_t) {
         return bin(BinaryOp::LessThan, mem("x", "v"), lit(num(i)));
       }},
      {"look-alikes deep alike",
       [=](BinaryOp op, std::size_t i, std::size_t) {
         return i % 2 == 0 ? sum12(i) : clause(op, sum12(i - 1), named("y", i));
       }},
      {"quantities of one unit",
       [=](BinaryOp op, std::size_t i, std::size_t) {
         E cmp = bin(BinaryOp::LessThan, var("weight"), qty(num(i), "kg"));
         return i % 2 == 0 ? std::move(cmp)
                           : clause(op, bin(BinaryOp::LessThan, var("weight"), qty(num(i + 7), "kg")),
                                    var("express"));
       }},
      {"long texts",
       [=](BinaryOp, std::size_t i, std::size_t) {
         return bin(BinaryOp::Equal, mem("t", "v"), lit("\"" + text + num(i) + "\""));
       }},
      {"absorbed by later ones",
       [=](BinaryOp op, std::size_t i, std::size_t n) {
         return i < n / 2 ? clause(op, named("y", i), named("w", i)) : named("y", i - n / 2);
       }},
      {"absorbing later ones",
       [=](BinaryOp op, std::size_t i, std::size_t n) {
         return i < n / 2 ? named("y", i) : clause(op, named("y", i - n / 2), named("w", i));
       }},
      {"absorbed by earlier comparisons",
       [=](BinaryOp op, std::size_t i, std::size_t n) {
         auto cmp = [](std::size_t j) { return bin(BinaryOp::GreaterThan, mem("e", std::string("v").append(num(j))), lit("0")); };
         return i < n / 2 ? cmp(i) : clause(op, cmp(i - n / 2), named("w", i));
       }},
      {"absorbing at once",
       [=](BinaryOp op, std::size_t i, std::size_t) {
         return i % 2 == 0 ? named("y", i) : clause(op, named("y", i - 1), named("w", i));
       }},
      // Clauses that all hold one clause (x DUAL q), then, among fresh names, that clause again
      // and again: x, which comes first, absorbs it each time.
      {"a clause absorbed again and again",
       [=](BinaryOp op, std::size_t i, std::size_t n) {
         E x = bin(BinaryOp::After, var("e"), var("f"));
         auto xq = [&] { return clause(op, x, var("q")); };
         if (i == 0) return x;
         if (i < n / 2) return clause(op, xq(), named("z", i));
         return i % 3 == 0 ? xq() : named("u", i);
       }},
  };
}

// How the operands are joined: the size of each next group, from the size joined so far.
struct Steps {
  std::string name;
  std::function<std::size_t(std::size_t joined)> group;
};

std::vector<Steps> step_kinds() {
  std::vector<Steps> out{{"steps of 1", [](std::size_t) { return std::size_t{1}; }}};
  for (std::size_t k : {kLocalLimit, kLocalLimit + 1, kOrderFrom - 1, kOrderFrom, kIndexFrom - 1,
                        kIndexFrom + 1, kTreeFrom - 1, kTreeFrom + 1}) {
    out.push_back({std::string("steps of ").append(num(k)), [k](std::size_t) { return k; }});
  }
  for (std::size_t share : {kSmallShare - 1, kSmallShare + 1}) {
    out.push_back({std::string("steps of 1/").append(num(share)).append(" of the chain"),
                   [share](std::size_t joined) { return std::max<std::size_t>(1, joined / share); }});
  }
  out.push_back({"doubling", [](std::size_t joined) { return std::max<std::size_t>(1, joined); }});
  return out;
}

// What stands around each level: the chain so far `acc` and the next group `g`.
struct Wrapper {
  std::string name;
  std::function<E(BinaryOp op, E acc, E g)> level;
};

std::vector<Wrapper> wrappers() {
  return {
      {"none", [](BinaryOp op, E acc, E g) { return bin(op, std::move(acc), std::move(g)); }},
      {"NOT", [](BinaryOp op, E acc, E g) { return not_(bin(op, std::move(acc), std::move(g))); }},
      {"NOT NOT",
       [](BinaryOp op, E acc, E g) { return not_(not_(bin(op, std::move(acc), std::move(g)))); }},
      {"NOT around an identity",
       [](BinaryOp op, E acc, E g) {
         return bin(op, not_(bin(op, not_(std::move(acc)), identity_of(op))), std::move(g));
       }},
      {"NOT around an identity on the left",
       [](BinaryOp op, E acc, E g) {
         return bin(op, not_(bin(dual_of(op), identity_of(dual_of(op)), not_(std::move(acc)))), std::move(g));
       }},
      {"an identity beside",
       [](BinaryOp op, E acc, E g) {
         return bin(op, bin(op, std::move(acc), identity_of(op)), std::move(g));
       }},
      {"a chain as first child",
       [](BinaryOp op, E acc, E g) {
         return bin(op, bin(op, bin(dual_of(op), std::move(acc), identity_of(dual_of(op))), var("h")),
                    std::move(g));
       }},
      {"a chain as first child, identity on the left",
       [](BinaryOp op, E acc, E g) {
         return bin(op, bin(op, bin(dual_of(op), identity_of(dual_of(op)), std::move(acc)), var("h")),
                    std::move(g));
       }},
  };
}

// The bodies the whole chain may stand in.
struct Body {
  std::string name;
  std::function<E(E)> wrap;
};

std::vector<Body> bodies() {
  return {
      {"", [](E e) { return e; }},
      {" in a forall body", [](E e) { return forall("f", var("flows"), std::move(e)); }},
      {" in an exists body", [](E e) { return exists("f", var("flows"), std::move(e)); }},
      {" in an aggregation filter",
       [](E e) {
         return bin(BinaryOp::GreaterThan,
                    E::Aggregation{AggregateFunction::Count, Box(var("flows")), std::nullopt,
                                   Box(std::move(e))},
                    lit("0"));
       }},
  };
}

struct Member {
  std::string name;
  std::function<E(std::size_t n)> make;
};

E build(BinaryOp op, Spine spine, const Steps& steps, const OperandKind& kind, const Wrapper& wrap,
        const Body& body, std::size_t n) {
  std::size_t i = 0;
  auto group = [&](std::size_t size) {
    std::vector<E> items;
    for (; items.size() < size && i < n; ++i) items.push_back(kind.make(op, i, n));
    return join(op, spine, std::move(items));
  };
  E acc = group(1);
  std::size_t joined = 1;
  while (i < n) {
    const std::size_t size = std::min(steps.group(joined), n - i);
    E g = group(size);
    joined += size;
    acc = spine == Spine::Right ? wrap.level(op, std::move(g), std::move(acc))
                                : wrap.level(op, std::move(acc), std::move(g));
  }
  return body.wrap(std::move(acc));
}

normalizing::Work work_of(const E& e) {
  normalizing::reset_work_count();
  NormalizedExpression::create(e);
  return normalizing::work_counted();
}

std::string breakdown(const normalizing::Work& w) {
  return std::string("visited ")
      .append(std::to_string(w.visited))
      .append(", shifted ")
      .append(std::to_string(w.shifted))
      .append(", compared ")
      .append(std::to_string(w.compared))
      .append(", hashed ")
      .append(std::to_string(w.hashed));
}

void expect_within_bound(const Member& m) {
  const normalizing::Work a = work_of(m.make(kSmall));
  const normalizing::Work b = work_of(m.make(4 * kSmall));
  EXPECT_LE(static_cast<double>(b.total()), kMaxGrowth * static_cast<double>(a.total()))
      << m.name << ": " << a.total() << " -> " << b.total() << " (x"
      << static_cast<double>(b.total()) / static_cast<double>(a.total()) << "; " << breakdown(a)
      << " -> " << breakdown(b) << ")";
}

std::vector<Member> family() {
  const std::vector<std::pair<BinaryOp, std::string>> ops{
      {BinaryOp::And, "and"}, {BinaryOp::Or, "or"}, {BinaryOp::Plus, "+"}, {BinaryOp::Multiply, "*"}};
  const std::vector<std::pair<Spine, std::string>> spines{
      {Spine::Left, "left"}, {Spine::Right, "right"}, {Spine::Balanced, "balanced"}};
  const auto kinds = operand_kinds();
  const auto steps = step_kinds();
  const auto wraps = wrappers();
  const auto bods = bodies();
  std::vector<Member> out;
  auto add = [&](BinaryOp op, const std::string& op_name, Spine spine, const std::string& spine_name,
                 const Steps& st, const OperandKind& kind, const Wrapper& w, const Body& b) {
    out.push_back({op_name + ", " + spine_name + ", " + st.name + ", " + kind.name + ", wrapper " +
                       w.name + b.name,
                   [=](std::size_t n) { return build(op, spine, st, kind, w, b, n); }});
  };
  // Every operator, spine, step and operand kind, bare; every wrapper and body with the and/or
  // operators, steps of 1 and just past the local limit.
  for (const auto& [op, op_name] : ops) {
    for (const auto& [spine, spine_name] : spines) {
      for (const Steps& st : steps) {
        for (const OperandKind& kind : kinds) add(op, op_name, spine, spine_name, st, kind, wraps[0], bods[0]);
      }
    }
  }
  for (std::size_t o = 0; o < 2; ++o) {
    for (const auto& [spine, spine_name] : spines) {
      for (std::size_t s : {std::size_t{0}, std::size_t{2}}) {
        for (const OperandKind& kind : kinds) {
          for (std::size_t w = 1; w < wraps.size(); ++w) {
            add(ops[o].first, ops[o].second, spine, spine_name, steps[s], kind, wraps[w], bods[0]);
          }
          for (std::size_t b = 1; b < bods.size(); ++b) {
            add(ops[o].first, ops[o].second, spine, spine_name, steps[s], kind, wraps[0], bods[b]);
          }
        }
      }
    }
  }
  return out;
}

// The family runs in chunks, so that the test shards run them side by side.
constexpr std::size_t kChunks = 16;
class PolicyNormalizeCostFamily : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PolicyNormalizeCostFamily, EveryMemberGrowsWithinTheBound) {
  static const std::vector<Member> members = family();
  // A sanitised build runs a fixed sample: the same members each time.
  const std::size_t stride = kChunks * (kSanitized ? 23 : 1);
  for (std::size_t i = GetParam(); i < members.size(); i += stride) expect_within_bound(members[i]);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PolicyNormalizeCostFamily, ::testing::Range<std::size_t>(0, kChunks));

// Names of 16 printable bytes that share one value of the standard library's string hash
// (64-bit murmur, unkeyed), made by inverting it block by block: what an adversary can make in
// seconds. Whole hashes must not let them crowd one bucket.
std::vector<std::string> names_of_one_std_hash(std::size_t count) {
  using u64 = std::uint64_t;
  const u64 mul = (u64{0xc6a4a793} << 32) + 0x5bd1e995;
  auto inverse = [](u64 a) {
    u64 x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
  };
  auto shift_mix = [](u64 v) { return v ^ (v >> 47); };
  auto printable = [](u64 k) {
    for (int i = 0; i < 8; ++i) {
      const unsigned c = (k >> (8 * i)) & 0xff;
      if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
  };
  const u64 mul_inverse = inverse(mul);
  const u64 target = std::hash<std::string_view>{}("collide-target-0");
  const u64 h2 = shift_mix(shift_mix(target) * mul_inverse);
  const u64 h0 = u64{0xc70f6907} ^ (16 * mul);
  std::mt19937_64 rng(1);
  std::vector<std::string> out;
  while (out.size() < count) {
    u64 k1 = 0;
    for (int i = 0; i < 8; ++i) k1 |= u64{0x21 + rng() % 94} << (8 * i);
    const u64 h1 = (h0 ^ (shift_mix(k1 * mul) * mul)) * mul;
    const u64 k2 = shift_mix(((h2 * mul_inverse) ^ h1) * mul_inverse) * mul_inverse;
    if (!printable(k2)) continue;
    std::string name(16, '\0');
    std::memcpy(name.data(), &k1, 8);
    std::memcpy(name.data() + 8, &k2, 8);
    out.push_back(std::move(name));
  }
  return out;
}

// Shapes found from outside, each as it was reported.
TEST(PolicyNormalizeCost, ReportedShapesGrowWithinTheBound) {
  std::vector<Member> shapes;
  for (BinaryOp op : {BinaryOp::And, BinaryOp::Or}) {
    const std::string o = op == BinaryOp::And ? "and" : "or";
    const BinaryOp dual = dual_of(op);
    // Clauses, then the names that absorb them one at a time. Numbered with six digits, the
    // operands arrive in key order, so each lands at the end of the chain; from the right, the
    // first operand is innermost, so that there too the operands arrive in that order.
    for (Spine spine : {Spine::Left, Spine::Right}) {
      const std::string side = spine == Spine::Left ? "left" : "right";
      shapes.push_back({o + ", " + side + ": clauses, then names that absorb them, appended",
                        [=](std::size_t n) {
                          auto six = [](const char* prefix, std::size_t i) {
                            const std::string d = num(i);
                            std::string name(prefix);
                            name.append(6 - d.size(), '0').append(d);
                            return var(std::move(name));
                          };
                          std::vector<E> items;
                          for (std::size_t i = 0; i < n; ++i) items.push_back(bin(dual, six("y", i), six("w", i)));
                          for (std::size_t i = 0; i < n; ++i) items.push_back(six("y", i));
                          if (spine == Spine::Right) std::reverse(items.begin(), items.end());
                          return join(op, spine, std::move(items));
                        }});
    }
    // x = (e AFTER f), clauses ((x OR q) OR z_i), then groups of 9 each bringing (x OR q).
    shapes.push_back({o + ": groups of 9 bringing a clause x absorbs", [=](std::size_t n) {
                        const E x = bin(BinaryOp::After, var("e"), var("f"));
                        const E xq = bin(dual, x, var("q"));
                        std::vector<E> items{x};
                        for (std::size_t i = 0; i < n; ++i) items.push_back(bin(dual, xq, named("z", i)));
                        E acc = join(op, Spine::Left, std::move(items));
                        for (std::size_t g = 0; g < n / 9; ++g) {
                          std::vector<E> group{xq};
                          for (int k = 1; k < 9; ++k) group.push_back(named("u", g * 9 + k));
                          acc = bin(op, std::move(acc), join(op, Spine::Left, std::move(group)));
                        }
                        return acc;
                      }});
    // e_k = NOT(NOT(e_k-1) op identity) op a_k.
    shapes.push_back({o + ": a double negation around an identity", [=](std::size_t n) {
                        E e = var("a0");
                        for (std::size_t k = 1; k < n; ++k) {
                          e = bin(op, not_(bin(op, not_(std::move(e)), identity_of(op))), named("a", k));
                        }
                        return e;
                      }});
    // e_k = ((e_k-1 DUAL identity) op a_k) op b_k.
    shapes.push_back({o + ": a chain of the frame's operator as first child", [=](std::size_t n) {
                        E e = var("a0");
                        for (std::size_t k = 1; k < n; ++k) {
                          e = bin(op, bin(op, bin(dual, std::move(e), identity_of(dual)), named("a", k)),
                                  named("b", k));
                        }
                        return e;
                      }});
    // weight < i kg op (weight < j kg DUAL express), by turns.
    shapes.push_back({o + ": quantities of one unit", [=](std::size_t n) {
                        std::vector<E> items;
                        for (std::size_t i = 0; i < n; ++i) {
                          items.push_back(bin(BinaryOp::LessThan, var("weight"), qty(num(i), "kg")));
                          items.push_back(bin(dual, bin(BinaryOp::LessThan, var("weight"), qty(num(n + i), "kg")),
                                              var("express")));
                        }
                        return join(op, Spine::Left, std::move(items));
                      }});
  }
  // Names of one standard hash, then a clause for each that the name absorbs. (Where the
  // standard library hashes otherwise, the names are merely distinct.)
  static const std::vector<std::string> alike = names_of_one_std_hash(4 * kSmall);
  for (BinaryOp op : {BinaryOp::And, BinaryOp::Or}) {
    const std::string o = op == BinaryOp::And ? "and" : "or";
    shapes.push_back({o + ": names of one standard hash, then clauses they absorb", [=](std::size_t n) {
                        std::vector<E> items;
                        for (std::size_t i = 0; i < n; ++i) items.push_back(var(alike[i]));
                        for (std::size_t i = 0; i < n; ++i) {
                          items.push_back(bin(dual_of(op), var(alike[i]), named("w", i)));
                        }
                        return join(op, Spine::Left, std::move(items));
                      }});
  }
  // One value written at many scales (1 kg as 1, 1.0, 1.00, ... in a three-deep sum): equal
  // operands kept apart, then a clause for each that it absorbs.
  for (BinaryOp op : {BinaryOp::And, BinaryOp::Or}) {
    const std::string o = op == BinaryOp::And ? "and" : "or";
    shapes.push_back({o + ": one value written at many scales, then clauses they absorb", [=](std::size_t n) {
                        auto kg = [](std::size_t scale) {
                          std::string digits("1");
                          if (scale > 0) digits.append(".").append(scale, '0');
                          return qty(digits, "kg");
                        };
                        auto alike = [&](std::size_t i) {
                          return bin(BinaryOp::LessThan, var("w"),
                                     bin(BinaryOp::Plus, kg(i % 28),
                                         bin(BinaryOp::Plus, kg(i / 28 % 28), kg(i / 784 % 28))));
                        };
                        std::vector<E> items;
                        for (std::size_t i = 0; i < n; ++i) items.push_back(alike(i));
                        for (std::size_t i = 0; i < n; ++i) items.push_back(bin(dual_of(op), alike(i), var("express")));
                        return join(op, Spine::Left, std::move(items));
                      }});
  }
  for (const Member& m : shapes) expect_within_bound(m);
}

}  // namespace
}  // namespace tev::policy
