/*
 * Answers line and column for offsets by resuming from the previous answer, so a walk over rising
 * offsets scans the text only once.
 */
#include "parser/position_tracker.h"

#include <cstring>

namespace tev::parser {

LineColumn PositionTracker::at(std::size_t offset) {
  if (offset > text_.size()) offset = text_.size();
  if (offset < offset_) {
    offset_ = 0;
    here_ = LineColumn{};
  }
  std::size_t p = offset_;
  while (p < offset) {
    const void* nl = std::memchr(text_.data() + p, '\n', offset - p);
    if (nl == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
    ++here_.line;
    here_.column = 1;
    offset_ = p;
  }
  // Only the part after the last newline is counted, added to the column reached so far.
  here_.column += count_characters(text_.substr(offset_, offset - offset_));
  offset_ = offset;
  return here_;
}

}  // namespace tev::parser
