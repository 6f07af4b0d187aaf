// Positions of declarations, for the builders.
//
// Declarations are visited in source order, so the tracker moves forward from its last answer
// and a whole file costs one pass, however long its lines are. Lines and columns are counted
// as `line_column` counts them.
#pragma once

#include <cstddef>
#include <string_view>

#include "parser/line_column.h"

namespace tev::parser {

class PositionTracker {
 public:
  explicit PositionTracker(std::string_view text) : text_(text) {}

  // `offset` is clamped to the text's size. Going backwards restarts from the top.
  LineColumn at(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  LineColumn here_;
};

}  // namespace tev::parser
