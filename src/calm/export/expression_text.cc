#include "calm/export/expression_text.h"

#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "policy/expression_pieces.h"
#include "policy/source_words.h"

namespace tev::calm {
namespace {

using policy::Expression;

using policy::source_quoted;

// The form of one node, its children left as pieces in place.
void pieces_of(const Expression& e, std::vector<policy::ExpressionPiece>& out) {
  std::visit(
      [&](const auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expression::Literal>) {
          out.emplace_back(json::to_string(n.value));
        } else if constexpr (std::is_same_v<T, Expression::QuantityLiteral>) {
          out.emplace_back(n.value.to_string() + " " + source_quoted(n.unit));
        } else if constexpr (std::is_same_v<T, Expression::TimeLiteral>) {
          out.emplace_back(source_quoted(n.text));
        } else if constexpr (std::is_same_v<T, Expression::IntervalLiteral>) {
          out.emplace_back("interval(" + source_quoted(n.start) + ", " + source_quoted(n.end) + ")");
        } else if constexpr (std::is_same_v<T, Expression::Variable>) {
          out.emplace_back(std::string_view(n.name));
        } else if constexpr (std::is_same_v<T, Expression::GroupBy>) {
          out.emplace_back("group_by(" + n.variable + " in ");
          out.emplace_back(n.collection.get());
          if (n.filter) {
            out.emplace_back(std::string_view(" where "));
            out.emplace_back(n.filter->get());
          }
          out.emplace_back(std::string_view(": "));
          out.emplace_back(n.key.get());
          out.emplace_back(std::string_view(") { "));
          out.emplace_back(n.condition.get());
          out.emplace_back(std::string_view(" }"));
        } else if constexpr (std::is_same_v<T, Expression::Binary>) {
          out.emplace_back(std::string_view("("));
          out.emplace_back(n.left.get());
          out.emplace_back(std::string_view(" "));
          out.emplace_back(policy::source_word(n.op));
          out.emplace_back(std::string_view(" "));
          out.emplace_back(n.right.get());
          out.emplace_back(std::string_view(")"));
        } else if constexpr (std::is_same_v<T, Expression::Unary>) {
          out.emplace_back(policy::source_word(n.op));
          out.emplace_back(std::string_view(" "));
          out.emplace_back(n.operand.get());
        } else if constexpr (std::is_same_v<T, Expression::Cast>) {
          out.emplace_back(n.operand.get());
          out.emplace_back(" as " + source_quoted(n.target_type));
        } else if constexpr (std::is_same_v<T, Expression::Quantifier>) {
          out.emplace_back(std::string(policy::source_word(n.quantifier)) + " " + n.variable +
                           " in ");
          out.emplace_back(n.collection.get());
          out.emplace_back(std::string_view(": ("));
          out.emplace_back(n.condition.get());
          out.emplace_back(std::string_view(")"));
        } else if constexpr (std::is_same_v<T, Expression::MemberAccess>) {
          out.emplace_back(n.object + "." + n.member);
        } else if constexpr (std::is_same_v<T, Expression::Aggregation>) {
          out.emplace_back(std::string(policy::source_word(n.function)) + "(");
          out.emplace_back(n.collection.get());
          if (n.field) out.emplace_back("." + *n.field);
          if (n.filter) {
            out.emplace_back(std::string_view(" where "));
            out.emplace_back(n.filter->get());
            out.emplace_back(std::string_view(")"));
          } else {
            out.emplace_back(std::string_view(n.field ? " )" : ")"));
          }
        } else {
          static_assert(std::is_same_v<T, Expression::AggregationComprehension>);
          out.emplace_back(std::string(policy::source_word(n.function)) + "(" + n.variable +
                           " in ");
          out.emplace_back(n.collection.get());
          if (n.window) {
            out.emplace_back(" over last " + std::to_string(n.window->duration) + " " +
                             source_quoted(n.window->unit));
          }
          if (!(n.predicate && n.predicate->is_true_literal())) {
            out.emplace_back(std::string_view(" WHERE "));
            out.emplace_back(n.predicate.get());
          }
          out.emplace_back(std::string_view(": "));
          out.emplace_back(n.projection.get());
          if (n.target_unit) out.emplace_back(" as " + source_quoted(*n.target_unit));
          out.emplace_back(std::string_view(")"));
        }
      },
      e.node);
}

}  // namespace

std::string expression_to_dsl(const Expression& expression) {
  return policy::render_pieces(expression, pieces_of);
}

}  // namespace tev::calm
