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

#include "parser/line_column.h"
#include "parser/parse_tree.h"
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

// Receives the top-level parts of a program while the program is being parsed.
class ProgramSink {
 public:
  virtual ~ProgramSink() = default;
  // A `file_header` or a `declaration` just matched; the node and its subtree (and the text
  // it borrows) are valid during the call only.
  virtual void top_level(ParseNode part) = 0;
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

  // Matches `program` as parse(Rule::program, text) does, with the same failures, but hands
  // each top-level part to `sink` as soon as it is matched and then drops its nodes, so the
  // nodes of one declaration at a time are held, never the whole tree. A part once handed
  // over stays matched (the grammar never takes back a whole declaration); when the program
  // fails further on, whatever the sink made of the parts before must be thrown away.
  static std::expected<void, ParseFailure> parse_program(std::string_view text, ProgramSink& sink);
};

}  // namespace tev::parser
