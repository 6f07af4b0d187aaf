#include "parser/parse_tree.h"

namespace tev::parser {

std::optional<ParseNode> ParseNode::child(std::size_t i) const {
  for (ParseNode node : children()) {
    if (i == 0) return node;
    --i;
  }
  return std::nullopt;
}

LineColumn ParseNode::line_column() const {
  // The text before the node is all that matters; its total length is not needed.
  return parser::line_column(std::string_view(text_, start()), start());
}

std::size_t ChildRange::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

ParseNode ChildRange::operator[](std::size_t i) const {
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

}  // namespace tev::parser
