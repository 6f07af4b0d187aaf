// Reads a node's children front to back: "the next child" is always the first one not yet read.
#pragma once

#include <optional>

#include "parser/parse_tree.h"

namespace tev::parser {

class NodeCursor {
 public:
  explicit NodeCursor(const ParseNode& node)
      : range_(node.children()), it_(range_.begin()), end_(range_.end()) {}

  bool done() const { return it_ == end_; }
  std::optional<ParseNode> next() {
    if (it_ == end_) return std::nullopt;
    ParseNode n = *it_;
    ++it_;
    return n;
  }
  // The next child without reading it.
  std::optional<ParseNode> peek() const {
    if (it_ == end_) return std::nullopt;
    return *it_;
  }

 private:
  ChildRange range_;
  ChildRange::iterator it_;
  ChildRange::iterator end_;
};

}  // namespace tev::parser
