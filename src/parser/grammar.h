// DslParser: the TEV DSL grammar (102 rules, see rule.h) on a PEG engine.
//
// Matching: ordered choice, greedy repetition that never gives back, literals matched exactly
// or ASCII-case-insensitively. Normal rules skip whitespace and "//" comments between their
// elements (never before their first or after their last); atomic rules skip nothing, make
// no child nodes and run every rule they use atomically; silent rules make no node and are
// never reported.
//
// Failure report: the parser keeps the farthest position at which a reportable rule failed
// (or, inside a negative look-ahead, succeeded) together with the rules expected (resp.
// found unexpectedly) there; an inner rule that alone accounts for its parent's failure at
// the same position stands for it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parse_tree.h"
#include "parser/position.h"
#include "parser/rule.h"

namespace tev::parser {

struct ParseFailure {
  std::size_t position = 0;  // byte offset
  std::size_t line = 1;
  std::size_t column = 1;
  std::vector<Rule> expected;    // sorted by rule number, no repeats
  std::vector<Rule> unexpected;  // sorted by rule number, no repeats
  // Set instead of the lists when the parse was stopped for a reason of its own
  // ("call limit reached").
  std::optional<std::string> custom_message;

  // "expected name, string_literal, or identifier", "unexpected declaration_keyword; expected
  // identifier", "unknown parsing error", or the custom message.
  std::string message() const;
};

class DslParser {
 public:
  // Rules nested deeper than this (counting every rule entered outside an atomic rule, i.e.
  // the depth of the parse tree plus one attempt) stop the parse with "call limit reached".
  // Any walk over a parse tree, or over a tree built from one, therefore never recurses
  // deeper than this.
  static constexpr std::size_t kMaxDepth = 1000;

  // Matches `rule` at the start of `text`. The match may end before the end of the text
  // (only `program` insists on the end of input): compare root().end() with text.size().
  // The returned tree borrows `text`.
  static std::expected<ParseTree, ParseFailure> parse(Rule rule, std::string_view text);
};

}  // namespace tev::parser
