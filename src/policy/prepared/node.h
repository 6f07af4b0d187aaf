#pragma once
// The prepared form of a policy expression: a tree of nodes, each of one family, that the runner
// (runner.h) evaluates for the items its scopes hold. Variables bound by a quantifier, an
// aggregation or a group-by are slots read from item views.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "language/expression.h"
#include "policy/aggregation.h"
#include "policy/item_view.h"

namespace tev::policy::prepared {

// Preparing and running recurse once per level of nesting (a chain down the left operands is one
// level), as a compiled form must to stay fast; past this depth the tests, negations and casts of
// a subtree become one Expand node, whose walk keeps its own stack, so the stack holds no more
// than these levels per scope.
constexpr int kMaxDepth = 64;

enum class NodeKind {
  Const,     // a literal
  Atom,      // an item bound by an enclosing scope, or one member of it
  Fold,      // a comparison or text test whose operands always expand to literals
  Residual,  // a binary test evaluation decides: its operands expand, the test is evaluated
  Leaf,      // a quantity, time or interval literal, or a name no scope binds: expansion leaves
             // it as it is
  Cast,      // a cast of an operand that expands to a literal, a leaf or a cast: never folded
  Logic,     // a left-nested run of AND and OR: kids are the leftmost operand, then each right one
  Unary,     // NOT, negation
  Quant,     // FORALL, EXISTS, EXISTS UNIQUE
  Agg,       // a simple aggregation
  Comp,      // an aggregation comprehension without a window
  Group,     // a group-by
  Expand,    // tests, negations and casts past the depth limit, or around an operand box left
             // empty (only a moved-from tree has one): rebuilt with a stack of their own around
             // the kids, every node below them that is no test, negation or cast, in tree order
};

// Where a scope's items come from.
struct Collection {
  enum class Kind { Graph, Value, Unknown, Invalid } kind = Kind::Invalid;
  ItemSource source = ItemSource::Value;  // Graph
  std::string name;                       // Unknown: the name the error shows
};

struct Node {
  NodeKind kind = NodeKind::Const;
  bool always_literal = false;   // expands to a literal (or fails) for every item
  json::Value value;             // Const
  std::optional<double> number;  // Const: the value when it is a number
  int level = 0;                 // Atom: the scope read; scopes: the slot they fill
  std::optional<ItemKey> key;    // Atom: the member read; nothing: the whole item
  BinaryOp op = BinaryOp::And;
  std::vector<BinaryOp> ops;  // Logic: the operator joining each right operand, innermost first
  UnaryOp unary = UnaryOp::Not;
  bool all = true;        // Quant: FORALL
  bool unique = false;    // Quant: EXISTS UNIQUE, which expands to a literal
  bool filtered = false;  // Group: kids are filter (when filtered), key, condition
  AggregateFunction function = AggregateFunction::Count;
  std::optional<ItemKey> field;  // Agg
  Collection collection;
  std::unique_ptr<Node> collection_value;  // Collection::Value: a Const or an Atom
  std::vector<std::unique_ptr<Node>> kids;
  const Expression* source = nullptr;  // Agg, Comp, Leaf, Cast, Expand: the expression itself
  std::unique_ptr<Expression> folded;  // Leaf: a negated quantity literal, which `source` points to
};

}  // namespace tev::policy::prepared
