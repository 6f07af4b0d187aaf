#pragma once
// Normalisation by the rules applied literally, one node at a time: every chain step flattens
// both sides, sorts by whole canonical keys and scans every pair. The reference the product's
// chain-at-once normaliser (language/normalize.h) is held to. Recursive, and quadratic or worse
// in a chain's length: for small trees only.

#include "language/expression.h"

namespace tev::policy {

Expression normalize_by_the_rules(const Expression& expression);

}  // namespace tev::policy
