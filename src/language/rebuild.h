#pragma once
// Rebuilding a node around new children: the one place that knows which fields of each node
// kind are children, for the bottom-up transforms (normalisation, substitution) that walk
// trees with their own stacks.

#include <span>

#include "language/expression.h"

namespace tev::policy {

// A node with the kind and own fields of `shape` whose children are taken from `kids`, in
// the order `children(shape)` lists them (absent optional children are not in the list).
Expression with_children(const Expression& shape, std::span<Expression> kids);

}  // namespace tev::policy
