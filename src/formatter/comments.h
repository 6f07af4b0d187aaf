// Line comments of a source text, found with a small scanner that knows string literals, so a
// "//" inside a quoted or triple-quoted string is never taken for a comment (a textual search
// would invent comments out of URLs and regular expressions, and printing those would change
// the file on every run).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tev::formatter {

struct SourceComment {
  std::string text;          // after "//", surrounding white space trimmed
  std::size_t line = 0;      // 1-based
  std::size_t column = 0;    // 1-based, in characters, of the "//"
  bool trailing = false;     // code precedes the comment on its line
};

// Line number to that line's comments (a line holds at most one).
using CommentMap = std::map<std::size_t, std::vector<SourceComment>>;

struct SourceLayout {
  CommentMap comments;
  // Per line (index 0 is line 1): the 1-based column of the first character of code, or 0
  // when the line holds none. String contents count as code.
  std::vector<std::size_t> first_code_column;

  // The last line at or before `line` that holds code, or 0.
  std::size_t last_code_line_up_to(std::size_t line) const;
};

SourceLayout scan_source(std::string_view source);

// The comments of the leading comment block: from the first line, blank lines skipped, up to
// the first line that does not start with "//"; in line order.
std::vector<SourceComment> leading_comment_block(std::string_view source, const CommentMap& comments);

// Trims Unicode white space from both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace tev::formatter
