#pragma once
// Turning an expression into prepared nodes (node.h). Scopes are numbered by nesting: the slot
// of a scope holds its current item while its body runs.

#include <memory>

#include "language/expression.h"
#include "policy/prepared/node.h"

namespace tev::policy::prepared {

struct PreparedTree {
  std::unique_ptr<Node> root;  // points into the expression, which must outlive it
  int slots = 0;               // the deepest nesting of scopes: the item slots a run needs
};

PreparedTree prepare(const Expression& expression);


}  // namespace tev::policy::prepared
