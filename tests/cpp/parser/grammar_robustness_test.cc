// Structural invariants of trees and failures over every prefix and many byte mutations of a
// source that uses every declaration kind (run under the sanitizers as well).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "parser/grammar.h"

namespace tev::parser {
namespace {

// The sample packs every declaration form and many awkward tokens into one text: escapes, triple
// quotes, a trailing comma in braces, negative numbers, nested JSON-like maps and a trailing line
// comment. Its prefixes and mutations therefore reach deep into many grammar paths.
const char* const kSource = R"(@namespace "demo"
import { a, b as c } from "lib"
import * as all from "other"
dimension "Energy"
unit "kWh" of "Energy" factor 1000 base "Wh"
entity "Customer" v2.0.0 @replaces "Client" v1.0.0 @changes ["split"] in sales
resource "Water" @changes ["unit"] L in utilities
export flow "Cash" @channel { "k": [ "v" ], "n": -1.5 } from "A" to "B" quantity 2
pattern """Sku""" matches "^[A-Z]{3}\u{2D}[0-9]{4}$"
role "Buyer" in commerce
relation "P" subject: "B" predicate: "p" object: "S" via: flow "Cash"
instance acme of "Customer" { name: "Acme", since: "2024-01-31T12:00:00Z", at: @hq, }
ConceptChange "C" @from_version v1.0.0 @breaking_change false
policy p per Constraint Obligation priority 1 @tags ["t"] v1.0.0 as:
  forall f in flows: (not f.quantity * -2 >= 5 "kg" as "g" or count(x in flows over last 7 "days" where x.a: x.b) < 3)
metric "M" as: group_by(e in entities: e.kind) { avg(resources.amount) } @window 7 "days"
Mapping "m" for kg { Entity "A" -> N { f: { "x": true }, g: "h" } }
Projection "p" for proto { Flow "F" { m: { "a" -> "b" } } } // done
)";

// Every node lies inside its parent, children follow one another without overlap, and the
// whole tree sits inside the text.
void check_tree(const ParseTree& tree, std::string_view text) {
  // Walks each root's subtree depth first with an explicit stack. Each node is popped once and
  // checked against the text bounds, and its children are checked against it before they are
  // pushed.
  for (ParseNode root : tree.roots()) {
    std::vector<ParseNode> stack = {root};
    while (!stack.empty()) {
      const ParseNode node = stack.back();
      stack.pop_back();
      ASSERT_LE(node.start(), node.end());
      ASSERT_LE(node.end(), text.size());
      // The cursor starts at the parent's start and then moves to each child's end. This requires
      // the children to be in order, disjoint and inside the parent. For example, children [0,3)
      // and [2,5) fail at the second, since 2 < 3. The streamed message names the parent's rule.
      std::size_t cursor = node.start();
      for (ParseNode child : node.children()) {
        ASSERT_GE(child.start(), cursor) << rule_name(node.rule());
        ASSERT_LE(child.end(), node.end()) << rule_name(node.rule());
        cursor = child.end();
        stack.push_back(child);
      }
    }
  }
}

// A failure must point inside the text or just past its end. Its line and column must equal what
// line_column computes for that position, and it must carry a non-empty message.
void check_failure(const ParseFailure& f, std::string_view text) {
  ASSERT_LE(f.position, text.size());
  EXPECT_EQ(LineColumn(f.line, f.column), line_column(text, f.position));
  EXPECT_FALSE(f.message().empty());
}

// Entered at program, the full sample must parse, and the root must end at the last byte.
TEST(GrammarRobustness, WholeSourceParses) {
  auto tree = DslParser::parse(Rule::program, kSource);
  ASSERT_TRUE(tree) << tree.error().line << ":" << tree.error().column << " "
                    << tree.error().message();
  check_tree(*tree, kSource);
  EXPECT_EQ(tree->root().end(), std::string_view(kSource).size());
}

// The bound is inclusive, so the empty prefix and the whole source are both tried.
TEST(GrammarRobustness, EveryPrefix) {
  const std::string source = kSource;
  for (std::size_t n = 0; n <= source.size(); ++n) {
    const std::string prefix = source.substr(0, n);  // own buffer: reads past it are caught
    auto result = DslParser::parse(Rule::program, prefix);
    if (result) {
      check_tree(*result, prefix);
      // A successful program parse must consume the whole prefix; a match that stopped early would
      // fail here.
      EXPECT_EQ(result->root().end(), prefix.size());
    } else {
      check_failure(result.error(), prefix);
    }
  }
}

TEST(GrammarRobustness, ByteMutations) {
  const std::string source = kSource;
  const char replacements[] = {'"', '\\', '{', '}', '(', ')', '@', '/', '\n', '\xff', '\xc3',
                               '-', '.', ':', ',', 'x', ' '};
  // The fixed seed makes the same 3000 mutants on every run, so any failure reproduces.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    // A linear congruential step; unsigned arithmetic wraps it modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    std::string text = source;
    // Shifted bits pick the position and the byte, rather than the lowest bits, which repeat with
    // short periods in such a generator.
    const std::size_t at = (seed >> 8) % text.size();
    // sizeof gives the 17 entries of the char array. The replacement keeps the length and includes
    // 0xff and a lone 0xc3 lead byte, which are not valid UTF-8 here.
    text[at] = replacements[(seed >> 3) % sizeof(replacements)];
    // Each mutant is also entered at expression. For both rules only the structural checks apply,
    // with no check that the whole text was consumed.
    for (Rule rule : {Rule::program, Rule::expression}) {
      auto result = DslParser::parse(rule, text);
      if (result) {
        check_tree(*result, text);
      } else {
        check_failure(result.error(), text);
      }
    }
  }
}

}  // namespace
}  // namespace tev::parser
