#pragma once
// Writing an expression tree as text without recursion. Each text form supplies its own
// layout of one node as pieces (fixed text, owned text, or a child still to be laid out); the
// walk keeps the pending pieces on a heap stack, so a deep tree (a long expanded chain) never
// exhausts the call stack, whichever form is written.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "policy/expression.h"

namespace tev::policy {

// Output still to be written: fixed text, owned text or a subtree (null: an empty box, which
// writes nothing). Fixed text may point into the tree being written.
using ExpressionPiece = std::variant<std::string_view, std::string, const Expression*>;

// Appends the pieces of one node to `out`, its children left in place as subtrees.
using PiecesOf = void (*)(const Expression& node, std::vector<ExpressionPiece>& out);

// The text of `root`: the pieces of each node in order, every subtree replaced by its own.
std::string render_pieces(const Expression& root, PiecesOf pieces_of);

}  // namespace tev::policy
