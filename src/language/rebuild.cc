/*
 * Rebuilds a node around new children. The visitor copies the node's own fields from `shape` and
 * takes its children from `kids` in a fixed order per kind, moving each one out, so `kids` is left
 * moved-from.
 */
#include "language/rebuild.h"

#include <type_traits>
#include <utility>

namespace tev::policy {

Expression with_children(const Expression& shape, std::span<Expression> kids) {
  std::size_t next = 0;
  // An empty box in `shape` has no entry in `kids`; it stays empty here rather than shifting
  // the later children.
  auto take = [&]() -> Box { return next < kids.size() ? Box(std::move(kids[next++])) : Box(); };
  return std::visit(
      [&](const auto& n) -> Expression {
        using T = std::remove_cvref_t<decltype(n)>;
        using E = Expression;
        // Each take() advances `next`, so children must be taken in the order children(shape)
        // lists them. A GroupBy with a filter uses kids[0] to kids[3] as collection, filter, key
        // and condition; one without a filter uses kids[0] to kids[2] as collection, key and
        // condition.
        if constexpr (std::is_same_v<T, E::GroupBy>) {
          Box collection = take();
          std::optional<Box> filter;
          if (n.filter) filter = take();
          Box key = take();
          Box condition = take();
          return E::GroupBy{n.variable, std::move(collection), std::move(filter), std::move(key),
                            std::move(condition)};
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          Box left = take();
          Box right = take();
          return E::Binary{n.op, std::move(left), std::move(right)};
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          return E::Unary{n.op, take()};
        } else if constexpr (std::is_same_v<T, E::Cast>) {
          return E::Cast{take(), n.target_type};
        } else if constexpr (std::is_same_v<T, E::Quantifier>) {
          Box collection = take();
          Box condition = take();
          return E::Quantifier{n.quantifier, n.variable, std::move(collection),
                               std::move(condition)};
        } else if constexpr (std::is_same_v<T, E::Aggregation>) {
          Box collection = take();
          std::optional<Box> filter;
          // The filter is taken only when `shape` has one, which matches a list that leaves absent
          // optional children out.
          if (n.filter) filter = take();
          return E::Aggregation{n.function, std::move(collection), n.field, std::move(filter)};
        } else if constexpr (std::is_same_v<T, E::AggregationComprehension>) {
          Box collection = take();
          Box predicate = take();
          Box projection = take();
          return E::AggregationComprehension{
              n.function,   n.variable,           std::move(collection),
              n.window,     std::move(predicate), std::move(projection),
              n.target_unit};
        } else {
          // Other kinds are copied whole from `shape` and take nothing from `kids`.
          return n;  // leaves
        }
      },
      shape.node);
}

}  // namespace tev::policy
