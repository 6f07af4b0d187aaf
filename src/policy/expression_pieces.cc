/*
 * Collects write_pieces' output for root into one string, using the given node layout.
 */
#include "policy/expression_pieces.h"

#include <utility>

namespace tev::policy {

std::string render_pieces(const Expression& root, PiecesOf pieces_of) {
  std::string out;
  write_pieces(root, pieces_of, [&](std::string_view text) { out += text; });
  return out;
}

}  // namespace tev::policy
