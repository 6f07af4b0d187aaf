#pragma once
// The one traversal of expression trees. Every pass over an `Expression` is a visitor on it:
//
//  - `walk` reads a tree: `enter` sees each node before its children, `leave` after them,
//    children in field order. A pass that computes a value per node keeps its own value stack
//    and pushes in `leave` (post-order); a pass that writes text writes in `enter`/`leave`.
//  - `rebuild` rewrites a tree it owns, bottom-up: each node's children are rebuilt first and
//    put back, then the node itself is handed (by value) to `leave`, whose result takes its
//    place. It can fail: when `leave` returns std::expected, the first error ends the rebuild.
//
// Both keep their pending work on a heap stack, so a left-nested chain of any length (an
// expanded quantifier over a million elements) never exhausts the call stack, and a new node
// kind is taught to the traversal once, in `for_each_child`, instead of to every pass.

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "language/expression.h"

namespace tev::policy {

// Which field of its parent a child sits in (Root: the tree itself). Named as the JSON keys.
enum class ChildField : std::uint8_t {
  Root,
  Collection,
  Filter,
  Key,
  Condition,
  Left,
  Right,
  Operand,
  Predicate,
  Projection,
};

// "collection", "filter", ... ("" for Root).
std::string_view field_name(ChildField field);

// Where a visited node sits: its parent (null for the root) and the parent's field holding it.
struct Place {
  const Expression* parent = nullptr;
  ChildField field = ChildField::Root;
};

// What `enter` asks of the walk. An `enter` returning void always means Children.
enum class Visit : std::uint8_t {
  Children,      // visit the children, then call `leave`
  SkipChildren,  // call `leave` without visiting the children
  Skip,          // neither the children nor `leave` of this node
  Stop,          // end the whole walk now (walk returns false; rebuild does not accept it)
};

// Calls fn(box, field) for each child box of `node` in field order. Absent optional children
// are left out; an empty box (only ever a moved-from one) is passed as it is.
template <class Node, class Fn>
  requires std::is_same_v<std::remove_const_t<Node>, Expression::Node>
void for_each_child(Node& node, Fn&& fn) {
  using F = ChildField;
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expression::GroupBy>) {
          fn(n.collection, F::Collection);
          if (n.filter) fn(*n.filter, F::Filter);
          fn(n.key, F::Key);
          fn(n.condition, F::Condition);
        } else if constexpr (std::is_same_v<T, Expression::Binary>) {
          fn(n.left, F::Left);
          fn(n.right, F::Right);
        } else if constexpr (std::is_same_v<T, Expression::Unary> ||
                             std::is_same_v<T, Expression::Cast>) {
          fn(n.operand, F::Operand);
        } else if constexpr (std::is_same_v<T, Expression::Quantifier>) {
          fn(n.collection, F::Collection);
          fn(n.condition, F::Condition);
        } else if constexpr (std::is_same_v<T, Expression::Aggregation>) {
          fn(n.collection, F::Collection);
          if (n.filter) fn(*n.filter, F::Filter);
        } else if constexpr (std::is_same_v<T, Expression::AggregationComprehension>) {
          fn(n.collection, F::Collection);
          fn(n.predicate, F::Predicate);
          fn(n.projection, F::Projection);
        }
      },
      node);
}

// The child of `node` in `field`, or null when the node has no such (present) child.
const Expression* child_at(const Expression& node, ChildField field);

namespace traversal_detail {

// At most four children per node (GroupBy).
template <class B>
struct ChildList {
  struct Entry {
    B* box;
    ChildField field;
  };
  Entry at[4];
  std::uint8_t size = 0;
};

template <class Node>
auto child_list(Node& node) {
  using B = std::conditional_t<std::is_const_v<Node>, const Box, Box>;
  ChildList<B> list;
  for_each_child(node, [&](B& box, ChildField f) { list.at[list.size++] = {&box, f}; });
  return list;
}

template <class Enter>
Visit call_enter(Enter& enter, const Expression& e, Place at) {
  using R = std::conditional_t<std::is_invocable_v<Enter&, const Expression&, Place>,
                               std::invoke_result<Enter&, const Expression&, Place>,
                               std::invoke_result<Enter&, const Expression&>>::type;
  auto call = [&]() -> decltype(auto) {
    if constexpr (std::is_invocable_v<Enter&, const Expression&, Place>) {
      return enter(e, at);
    } else {
      return enter(e);
    }
  };
  if constexpr (std::is_void_v<R>) {
    call();
    return Visit::Children;
  } else {
    return call();
  }
}

template <class Leave, class Node>
decltype(auto) call_leave(Leave& leave, Node&& e, Place at) {
  if constexpr (std::is_invocable_v<Leave&, Node&&, Place>) {
    return leave(std::forward<Node>(e), at);
  } else {
    return leave(std::forward<Node>(e));
  }
}

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

}  // namespace traversal_detail

// Visits `root` depth first: enter(node[, place]) before the node's children, leave(node[,
// place]) after them. `enter` returns void or a Visit; `leave` returns void or bool (false
// ends the walk). Returns false when a callback ended the walk, true otherwise.
template <class Enter, class Leave>
bool walk(const Expression& root, Enter&& enter, Leave&& leave) {
  struct Step {
    const Expression* node;
    Place at;
    bool leaving;
  };
  std::vector<Step> stack{Step{&root, Place{}, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leaving) {
      using R = decltype(traversal_detail::call_leave(leave, *step.node, step.at));
      if constexpr (std::is_void_v<R>) {
        traversal_detail::call_leave(leave, *step.node, step.at);
      } else {
        if (!traversal_detail::call_leave(leave, *step.node, step.at)) return false;
      }
      continue;
    }
    const Visit visit = traversal_detail::call_enter(enter, *step.node, step.at);
    if (visit == Visit::Stop) return false;
    if (visit == Visit::Skip) continue;
    stack.push_back(Step{step.node, step.at, true});
    if (visit == Visit::SkipChildren) continue;
    const auto kids = traversal_detail::child_list(step.node->node);
    // Pushed in reverse so that the first field is visited first.
    for (std::size_t i = kids.size; i-- > 0;) {
      if (const Expression* child = kids.at[i].box->get()) {
        stack.push_back(Step{child, Place{step.node, kids.at[i].field}, false});
      }
    }
  }
  return true;
}

// A walk with only a pre-order callback.
template <class Enter>
bool walk(const Expression& root, Enter&& enter) {
  return walk(root, std::forward<Enter>(enter), [](const Expression&) {});
}

// A walk driven by one visitor object: visitor.enter(node, place) and visitor.leave(node,
// place), as for `walk`. The text writers are such objects.
template <class Visitor>
bool walk_with(const Expression& root, Visitor& visitor) {
  return walk(
      root, [&](const Expression& e, Place at) { return visitor.enter(e, at); },
      [&](const Expression& e, Place at) { return visitor.leave(e, at); });
}

namespace traversal_detail {

// Rebuild's hold on the boxes it rewrites in place: each node it enters is made its own
// (cloned first when shared) before it is changed.
struct BoxAccess {
  static Expression& open(Box& box) { return box.open(); }
};

}  // namespace traversal_detail

// Rewrites `root` bottom-up. enter(node[, place]) may return Visit::Skip to keep a subtree as
// it is, or SkipChildren to hand the node to `leave` with its children untouched (void or
// Children: rebuild them first). leave(Expression node[, place]) receives the node with
// its rebuilt children and returns its replacement: an Expression, or std::expected<Expression,
// Error>, in which case rebuild returns std::expected too and stops at the first error. In
// `place`, the parent is the node as it stands mid-rebuild (earlier siblings already rebuilt).
// A subtree that `root` shares with other trees is copied one level per node entered, never
// changed where the others see it; a skipped subtree stays shared.
template <class Enter, class Leave>
auto rebuild(Expression root, Enter&& enter, Leave&& leave) {
  using R = std::remove_cvref_t<decltype(traversal_detail::call_leave(
      leave, std::declval<Expression&&>(), Place{}))>;
  constexpr bool kFallible = traversal_detail::is_expected<R>::value;
  using Out = std::conditional_t<kFallible, R, Expression>;
  using traversal_detail::BoxAccess;
  struct Frame {
    Expression* node;
    Place at;
    traversal_detail::ChildList<Box> kids;
    std::uint8_t next;
  };
  std::vector<Frame> stack;
  auto enter_node = [&](const Expression& seen, Box* box, Place at) {
    const Visit visit = traversal_detail::call_enter(enter, seen, at);
    if (visit == Visit::Skip) return;
    Expression* node = box != nullptr ? &BoxAccess::open(*box) : &root;
    stack.push_back(Frame{node, at, traversal_detail::child_list(node->node), 0});
    if (visit == Visit::SkipChildren) stack.back().kids.size = 0;
  };
  enter_node(root, nullptr, Place{});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.kids.size) {
      const auto entry = top.kids.at[top.next++];
      Expression* parent = top.node;
      if (*entry.box) enter_node(**entry.box, entry.box, Place{parent, entry.field});
      continue;
    }
    Expression* node = top.node;
    const Place at = top.at;
    stack.pop_back();
    if constexpr (kFallible) {
      R replacement = traversal_detail::call_leave(leave, std::move(*node), at);
      if (!replacement) return Out(std::unexpect, std::move(replacement.error()));
      *node = std::move(*replacement);
    } else {
      *node = traversal_detail::call_leave(leave, std::move(*node), at);
    }
  }
  return Out(std::move(root));
}

// A rebuild of every node.
template <class Leave>
auto rebuild(Expression root, Leave&& leave) {
  return rebuild(std::move(root), [](const Expression&) {}, std::forward<Leave>(leave));
}

}  // namespace tev::policy
