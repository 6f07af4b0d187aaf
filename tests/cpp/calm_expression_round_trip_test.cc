// Random expressions written in DSL text, so that their trees are exactly the shapes the parser
// produces, go through CALM export and import and must come back as the same tree with the
// same expression text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "calm/export/export.h"
#include "calm/export/expression_text.h"
#include "calm/import/import.h"
#include "json/writer.h"
#include "language/policy.h"
#include "parser/parse_error.h"

namespace tev::calm {
namespace {

using policy::Expression;

// Writes random source text by the grammar's levels, loosest first. `depth` counts the
// constructs that hold expressions of their own (parentheses, group_by, aggregations,
// quantifiers); none opens below kMaxDepth.
class SourceGenerator {
 public:
  static constexpr int kMaxDepth = 6;

  explicit SourceGenerator(std::uint64_t seed) : random_(seed) {}

  // An expression of about `size` operands at most.
  std::string expression(int depth, int size) {
    budget_ = size;
    return expression(depth);
  }

  // One chain of `terms` operands at a random chain level, its operands small.
  std::string long_chain(int terms) {
    static constexpr const char* kJoiners[][2] = {{" or ", " OR "}, {" and ", " And "}, {" + ", " - "}, {" * ", " / "}};
    const auto& joiners = kJoiners[below(4)];
    std::string out = leaf();
    for (int i = 1; i < terms; ++i) {
      out += joiners[below(2)];
      out += one_in(50) ? primary(kMaxDepth - 1) : leaf();
    }
    return out;
  }

 private:
  // Text joined by appending: GCC 12 takes `"text" + std::string` for an overlapping copy once
  // it is inlined here (-Wrestrict).
  static std::string cat(const auto&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
  }

  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  bool one_in(int n) { return below(n) == 0; }
  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(static_cast<int>(N))];
  }

  std::string expression(int depth) { return chain(depth, 0); }

  int operands() {
    if (budget_ <= 0 || !one_in(4)) return 1;
    const int n = 2 + below(one_in(4) ? 5 : 2);
    budget_ -= n;
    return n;
  }

  // Levels: 0 or, 1 and, 2 not, 3 comparison, 4 additive, 5 multiplicative, 6 unary.
  std::string chain(int depth, int level) {
    switch (level) {
      case 0: return joined(depth, 1, {" or ", " OR "});
      case 1: return joined(depth, 2, {" and ", " AND "});
      case 2: {
        std::string out;
        for (int n = one_in(3) ? below(3) : 0; n > 0; --n) out += pick({"not ", "NOT ", "Not "});
        return out + chain(depth, 3);
      }
      case 3: {
        std::string out = chain(depth, 4);
        if (one_in(2)) {
          static constexpr const char* kOps[] = {" = ",        " != ",     " > ",       " < ",        ">=",
                                                 " <= ",       " contains ", " STARTSWITH ", " endswith ", " matches ",
                                                 " before ",   " after ",  " during ",  " has_role "};
          out += pick(kOps);
          out += chain(depth, 4);
        }
        return out;
      }
      case 4: return joined(depth, 5, {" + ", " - ", "+", " -"});
      case 5: return joined(depth, 6, {" * ", " / ", "*"});
      default: {
        std::string out;
        for (int n = one_in(4) ? 1 + below(2) : 0; n > 0; --n) out += "- ";
        return out + cast(depth);
      }
    }
  }

  std::string joined(int depth, int next, std::initializer_list<const char*> joiners) {
    std::string out = chain(depth, next);
    for (int n = operands() - 1; n > 0; --n) {
      out += *(joiners.begin() + below(static_cast<int>(joiners.size())));
      out += chain(depth, next);
    }
    return out;
  }

  std::string cast(int depth) {
    std::string out = primary(depth);
    if (one_in(5)) out += cat(pick({" as ", " AS "}), string_literal());
    return out;
  }

  std::string primary(int depth) {
    if (depth >= kMaxDepth || budget_ <= 0 || !one_in(3)) return leaf();
    --budget_;
    const int inner = depth + 1;
    switch (below(5)) {
      case 0: return cat("(", expression(inner), ")");
      case 1: {
        std::string out = cat(pick({"group_by(", "GROUP_BY ("}), name(), " in ", collection());
        if (one_in(2)) out += cat(" where ", expression(inner));
        return cat(out, ": ", expression(inner), ") { ", expression(inner), " }");
      }
      case 2: {
        std::string out = cat(pick({"count", "SUM", "min", "max", "Avg"}), "(");
        if (one_in(3)) {
          out += one_in(2) ? collection() : std::string(pick({"xs", "myFlows", "totals"}));
          if (one_in(2)) out += cat(".", name());
          return out + ")";
        }
        out += cat(name(), " in ", collection());
        if (one_in(2)) out += cat(" over last ", std::to_string(below(1000)), " ", string_literal());
        if (one_in(2)) out += cat(pick({" where ", " WHERE "}), expression(inner));
        return cat(out, ": ", expression(inner), ")");
      }
      case 3:
        return cat(pick({"forall ", "exists ", "exists_unique ", "EXISTS "}), name(), " in ", collection(), ": (",
                   expression(inner), ")");
      default: return cat("(", long_chain(2 + below(20)), ")");
    }
  }

  // Names that the grammar reads as identifiers wherever the writer puts them: a name that
  // begins with "not", "true" or "false" is not one, since those words need no boundary.
  std::string name() {
    return pick({"a", "b", "x", "y1", "qty", "_u", "\xC5\x9Dtato", "\xC3\x84rger", "count", "sum", "flows", "interval",
                 "in", "as", "group_by", "forall", "andy", "ors"});
  }

  std::string collection() { return pick({"flows", "Entities", "RESOURCES", "instances", "relations"}); }

  std::string digits(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
    return out;
  }

  // Plain decimals within the decimal type's range and scale, some of them far from 1.
  std::string number() {
    switch (below(7)) {
      case 5: {
        const int whole = below(16);
        return cat(whole == 0 ? "0" : cat(std::to_string(1 + below(9)), digits(whole - 1)), ".",
                   digits(1 + below(28 - std::max(whole, 1) + 1)));
      }
      case 0: return pick({"100000000000000000000", "0.00000015", "0.0000000000000000000000000001",
                           "12345678901234567890123456789", "10000000000000000", "0.00001", "0", "7.50",
                           "5"});
      case 1: return cat(std::to_string(1 + below(9)), digits(below(28)));
      case 2: return cat("0.", std::string(static_cast<std::size_t>(below(20)), '0'), std::to_string(1 + below(9)),
                         digits(below(8)));
      default: return cat(std::to_string(below(1000)), one_in(2) ? cat(".", digits(1 + below(6))) : "");
    }
  }

  std::string string_literal() {
    std::string out = "\"";
    for (int n = below(6); n > 0; --n) {
      out += pick({"a", "Z", " ", "\\\"", "\\\\", "\\n", "\\r", "\\t", "\xC3\xA9", "/", "'", "{", ")", "//", "\x7F"});
    }
    return out + "\"";
  }

  std::string multiline_string() {
    if (one_in(3)) return pick({"\"\"\"2024-01-31T12:00:00Z\"\"\"", "\"\"\"2024-01-31T12:00:00+02:00\"\"\""});
    std::string out = "\"\"\"";
    for (int n = below(6); n > 0; --n) {
      const char* piece = pick({"a", "\n", "\r\n", "\t", "\"", "\\", "\\u0001", "\x7F", "x"});
      if (*piece == '"' && out.ends_with('"')) piece = "x";  // three quotes in a row would end it
      out += piece;
    }
    if (out.ends_with('"')) out += "z";
    return out + "\"\"\"";
  }

  std::string leaf() {
    switch (below(10)) {
      case 0: return number();
      case 1: return string_literal();
      case 2: return multiline_string();
      case 3: return pick({"\"2024-01-31T12:00:00Z\"", "\"1999-12-31T23:59:59-05:30\""});
      case 4: return cat("interval(", string_literal(), ", ", string_literal(), ")");
      case 5: return cat(number(), " ", string_literal());
      case 6: return pick({"true", "FALSE", "True"});
      case 7: return cat(name(), ".", name());
      default: return name();
    }
  }

  std::mt19937_64 random_;
  int budget_ = 0;
};

// The policy's expression after a CALM export and import of a graph that holds only it.
Expression through_calm(const Expression& expression) {
  graph::Graph graph;
  EXPECT_TRUE(graph.add_policy(policy::Policy("p", "default", expression)).has_value());
  auto exported = export_to_calm(graph);
  EXPECT_TRUE(exported.has_value()) << exported.error().message();
  if (!exported) return Expression::Literal{json::Value()};
  auto imported = import_calm(json::to_string(*exported));
  EXPECT_TRUE(imported.has_value()) << imported.error().message();
  if (!imported || imported->policies().size() != 1) return Expression::Literal{json::Value()};
  return imported->policies().begin()->second.expression;
}

void expect_round_trip(const std::string& source) {
  auto parsed = parse_standalone_expression(source);
  ASSERT_TRUE(parsed.has_value()) << "generated source does not parse: " << source << "\n"
                                  << parsed.error().message();
  const std::string text = expression_to_dsl(*parsed);
  const Expression back = through_calm(*parsed);
  EXPECT_TRUE(back == *parsed) << "source: " << source << "\nwritten: " << text;
  EXPECT_EQ(expression_to_dsl(back), text) << "source: " << source;
}

TEST(CalmExpressionRoundTrip, RandomExpressionsOfEveryFormComeBackUnchanged) {
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    SourceGenerator generator(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_round_trip(generator.expression(0, 40));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(CalmExpressionRoundTrip, LongChainsComeBackUnchanged) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SourceGenerator generator(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_round_trip(generator.long_chain(seed == 1 ? 10000 : 99 + static_cast<int>(seed) * 1200));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tev::calm
