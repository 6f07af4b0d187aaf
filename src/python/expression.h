#pragma once
// The Expression, NormalizedExpression and WindowSpec classes: policy expressions built
// from Python, their canonical form with its stable hash, and the aggregation window.
//
// Messages: the decimal and timestamp readers give their bare texts; this layer adds
// "Invalid decimal value: ", "Invalid timestamp: ", "Invalid start timestamp: " or
// "Invalid end timestamp: ".

#include <cstdint>
#include <string_view>

#include "language/expression.h"
#include "language/normalize.h"
#include "python/bind/bind.h"

namespace tev::python {

// An Expression object's tree and its size (`Expression::size`: counted as a tree, a subtree
// held twice counting twice). Trees share their subtrees, so a few factory calls can stand for
// an enormous tree; the size kept beside each tree lets a factory bound what it builds in
// constant time, and so bounds every walk of what it accepted.
struct CountedExpression {
  policy::Expression tree;
  std::uint64_t size = policy::Expression::kNodeSize;
};

// Made only by the static factories (and by NormalizedExpression.inner_expression).
struct ExpressionClass : bind::Class<ExpressionClass, CountedExpression> {
  static constexpr std::string_view name = "Expression";
  static constexpr std::string_view doc = "A policy expression that can be normalized and compared for equivalence.";
  static void define(bind::ClassBuilder<ExpressionClass>& b);
};

// Made only by Expression.normalize; hashable by its stable hash.
struct NormalizedExpressionClass : bind::Class<NormalizedExpressionClass, policy::NormalizedExpression> {
  static constexpr std::string_view name = "NormalizedExpression";
  static constexpr std::string_view doc =
      "A normalized expression with a stable hash for caching and equivalence checks.";
  static void define(bind::ClassBuilder<NormalizedExpressionClass>& b);
};

struct WindowSpecClass : bind::Class<WindowSpecClass, policy::WindowSpec> {
  static constexpr std::string_view name = "WindowSpec";
  static constexpr std::string_view signature = "(duration, unit)";
  static void define(bind::ClassBuilder<WindowSpecClass>& b);
};

}  // namespace tev::python
