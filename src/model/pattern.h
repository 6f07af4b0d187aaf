#pragma once

// Pattern: a named regular expression of the model.
//
// The expression is checked when the pattern is made and compiled again, once, on the first
// match. Matching is an unanchored search (the expression may match anywhere in the text),
// case-sensitive, with `.` not matching a line break: the engine's default syntax, except
// that \d \s \w and their negations are read over Unicode (unicode_classes.h; \b and \B stay
// ASCII). The engine compiles that Unicode form; the expression text kept, shown and exported
// is the one written, and a refusal quotes it.
//
// Copies of a pattern share its compiled matcher. The compiled form is immutable and safe to
// use from several threads at once, and the expression text of a pattern never changes, so
// sharing is invisible except that the expression is compiled at most once for a pattern and
// all its copies.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "concept_id/concept_id.h"

namespace tev::model {

struct PatternError {
  enum class Kind {
    InvalidRegex,   // the expression does not compile when the pattern is made
    CompileFailed,  // the expression does not compile on the first match
  };
  Kind kind;
  std::string name;    // the pattern's name
  std::string detail;  // the regular-expression engine's description of the error

  // InvalidRegex: "Invalid regex for pattern '{name}': {detail}"; CompileFailed: the detail.
  std::string message() const;
};

// The expression texts already found to compile, for a reader that makes many patterns:
// models often give one format several names, and checking a text once is enough.
class CheckedRegexes {
 private:
  friend class Pattern;
  std::unordered_set<std::string> compiled_;
};

class Pattern {
 public:
  // A new pattern: the id is the name-based id of namespace and name. Fails with InvalidRegex
  // when `regex` does not compile; the compiled form is discarded either way.
  static std::expected<Pattern, PatternError> create(std::string name, std::string namespace_,
                                                     std::string regex);
  // The same, compiling `regex` only when `checked` has not seen it compile before.
  static std::expected<Pattern, PatternError> create(std::string name, std::string namespace_,
                                                     std::string regex, CheckedRegexes& checked);

  const std::string& name() const noexcept { return name_; }
  const std::string& namespace_() const noexcept { return ns_; }
  const std::string& regex() const noexcept { return regex_; }
  const ConceptId& id() const noexcept { return id_; }

  // Whether the expression matches anywhere in `text`. Compiles the expression on the first
  // call; a compile failure leaves the matcher empty (a later call tries again) and is
  // reported as CompileFailed.
  std::expected<bool, PatternError> is_match(std::string_view text) const;

  // Whether the compiled matcher has been filled by a match call.
  bool has_compiled_matcher() const noexcept;

  friend bool operator==(const Pattern& a, const Pattern& b) {
    return a.name_ == b.name_ && a.ns_ == b.ns_ && a.regex_ == b.regex_ &&
           a.id_ == b.id_;
  }

 private:
  struct Matcher;
  Pattern(std::string name, std::string namespace_, std::string regex);

  std::string name_;
  std::string ns_;
  std::string regex_;
  ConceptId id_;
  std::shared_ptr<Matcher> matcher_;
};

}  // namespace tev::model
