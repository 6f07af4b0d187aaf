#pragma once
// Writing an expression tree as text without recursion. Each text form supplies its own
// layout of one node as pieces (fixed text, owned text, or a child still to be laid out); the
// walk keeps the pending pieces on a heap stack, so a deep tree (a long expanded chain) never
// exhausts the call stack, whichever form is written.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "policy/expression.h"

namespace tev::policy {

// Output still to be written: fixed text, owned text or a subtree (null: an empty box, which
// writes nothing). Fixed text may point into the tree being written.
using ExpressionPiece = std::variant<std::string_view, std::string, const Expression*>;

// Appends the pieces of one node to `out`, its children left in place as subtrees.
using PiecesOf = void (*)(const Expression& node, std::vector<ExpressionPiece>& out);

// Hands the text of `root` to `sink` piece by piece: the pieces of each node in order, every
// subtree replaced by its own.
template <class Sink>
void write_pieces(const Expression& root, PiecesOf pieces_of, Sink&& sink) {
  std::vector<ExpressionPiece> stack{ExpressionPiece(&root)};
  std::vector<ExpressionPiece> pieces;
  while (!stack.empty()) {
    ExpressionPiece piece = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&piece)) {
      sink(*text);
    } else if (auto* owned = std::get_if<std::string>(&piece)) {
      sink(std::string_view(*owned));
    } else if (const Expression* e = std::get<const Expression*>(piece)) {
      pieces.clear();
      pieces_of(*e, pieces);
      // Pushed in reverse so that the node's first piece is written first.
      for (std::size_t i = pieces.size(); i-- > 0;) stack.push_back(std::move(pieces[i]));
    }
  }
}

// The whole text of `root`.
std::string render_pieces(const Expression& root, PiecesOf pieces_of);

}  // namespace tev::policy
