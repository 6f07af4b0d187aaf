// Line and column of a byte offset, both counted from 1. A line ends at each "\n" (so "\r\n"
// ends one line and a lone "\r" is an ordinary character); the column is 1 plus the number of
// characters (Unicode scalar values, not bytes) between the start of the line and the offset.
// A byte that begins no valid UTF-8 sequence counts as one character.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tev::parser {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// One-off lookup: scans the text up to `offset` (clamped to the text's size).
LineColumn line_column(std::string_view text, std::size_t offset);

// For many lookups in one text (e.g. one per declaration): indexes the line starts once, then
// each lookup costs a binary search plus a scan of its own line up to the offset.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  LineColumn at(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

// Number of characters in `bytes`, counted as line_column counts them.
std::size_t count_characters(std::string_view bytes);

}  // namespace tev::parser
