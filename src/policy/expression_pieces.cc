#include "policy/expression_pieces.h"

#include <utility>

namespace tev::policy {

std::string render_pieces(const Expression& root, PiecesOf pieces_of) {
  std::string out;
  std::vector<ExpressionPiece> stack{ExpressionPiece(&root)};
  std::vector<ExpressionPiece> pieces;
  while (!stack.empty()) {
    ExpressionPiece piece = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&piece)) {
      out += *text;
    } else if (auto* owned = std::get_if<std::string>(&piece)) {
      out += *owned;
    } else if (const Expression* e = std::get<const Expression*>(piece)) {
      pieces.clear();
      pieces_of(*e, pieces);
      // Pushed in reverse so that the node's first piece is written first.
      for (std::size_t i = pieces.size(); i-- > 0;) stack.push_back(std::move(pieces[i]));
    }
  }
  return out;
}

}  // namespace tev::policy
