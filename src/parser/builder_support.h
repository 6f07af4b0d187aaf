// Small helpers shared by the declaration builders (not part of the public surface).
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "parser/node_cursor.h"
#include "parser/parse_error.h"
#include "support/try.h"

namespace tev::parser::detail {

inline std::unexpected<ParseError> grammar(std::string text) {
  return std::unexpected(ParseError{GrammarError{std::move(text)}});
}

// Reads the next child with `reader`, or fails with `missing` when there is none.
template <class Reader>
auto read_next(NodeCursor& c, const char* missing, Reader reader) -> decltype(reader(std::declval<ParseNode>())) {
  auto n = c.next();
  if (!n) return grammar(missing);
  return reader(*n);
}

}  // namespace tev::parser::detail
