/*
 * Converts a parse tree for a policy expression into a policy::Expression. build walks down
 * single-child grammar levels in a loop, collecting NOT and negation prefixes and applying them on
 * the way out. Levels with several operands go to fold_connective, fold_arithmetic or
 * build_comparison; primaries go to build_primary and its literal, group_by, aggregation and
 * quantifier builders, each of which calls build again for nested expressions. A missing child
 * yields GrammarError, an unknown operator or rule InvalidExpression, and a bad number
 * InvalidQuantity. build_expression is the only entry point with external linkage.
 */
#include "parser/expression_builder.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/literals.h"
#include "parser/node_cursor.h"
#include "support/decimal.h"
#include "support/try.h"

namespace tev::parser {
namespace {

using policy::AggregateFunction;
using policy::BinaryOp;
using policy::Expression;
using Result = std::expected<Expression, ParseError>;

// For structural problems, when a child the grammar promises is absent.
std::unexpected<ParseError> grammar(std::string text) {
  return std::unexpected(ParseError{GrammarError{std::move(text)}});
}
// For nodes that are present but carry an operator, function or rule this builder does not know.
std::unexpected<ParseError> invalid(std::string text) {
  return std::unexpected(ParseError{InvalidExpression{std::move(text)}});
}
std::string rule_text(Rule rule) { return std::string(rule_name(rule)); }

// Collection names are turned into Variable expressions, since the AST has no separate collection
// node.
Expression variable(std::string name) { return Expression::Variable{std::move(name)}; }

// Symbols must match exactly, while word operators ignore ASCII case. "CONTAINS" maps to Contains,
// and "=<" maps to nothing.
std::optional<BinaryOp> comparison_op(std::string_view text) {
  if (text == "=") return BinaryOp::Equal;
  if (text == "!=") return BinaryOp::NotEqual;
  if (text == ">") return BinaryOp::GreaterThan;
  if (text == "<") return BinaryOp::LessThan;
  if (text == ">=") return BinaryOp::GreaterThanOrEqual;
  if (text == "<=") return BinaryOp::LessThanOrEqual;
  static constexpr std::pair<std::string_view, BinaryOp> kWords[] = {
      {"contains", BinaryOp::Contains}, {"startswith", BinaryOp::StartsWith},
      {"endswith", BinaryOp::EndsWith}, {"matches", BinaryOp::Matches},
      {"before", BinaryOp::Before},     {"after", BinaryOp::After},
      {"during", BinaryOp::During},     {"has_role", BinaryOp::HasRole},
  };
  for (const auto& [word, op] : kWords) {
    if (equals_ignore_ascii_case(text, word)) return op;
  }
  return std::nullopt;
}

// Declared ahead because every helper below recurses into it for sub-expressions.
Result build(ParseNode node);

// OR and AND leave no operator nodes: every child is an operand, folded from the left.
Result fold_connective(const ParseNode& node, BinaryOp op, const char* missing_left) {
  NodeCursor c(node);
  auto first = c.next();
  if (!first) return grammar(missing_left);
  auto result = build(*first);
  if (!result) return result;
  // For example, "a or b or c" builds Or(Or(a, b), c).
  while (auto next = c.next()) {
    auto right = build(*next);
    if (!right) return right;
    *result = Expression::binary(op, std::move(*result), std::move(*right));
  }
  return result;
}

// Operands and operator nodes alternate, folded from the left.
Result fold_arithmetic(const ParseNode& node, bool additive) {
  const char* what = additive ? "additive" : "multiplicative";
  NodeCursor c(node);
  auto first = c.next();
  if (!first) return grammar(std::string("Expected left expression in ") + what);
  auto result = build(*first);
  if (!result) return result;
  // The additive flag decides which symbols are allowed, so "*" inside an additive node is
  // rejected. For example, "a - b - c" becomes Minus(Minus(a, b), c), keeping left associativity.
  while (auto op_node = c.next()) {
    std::string_view t = op_node->text();
    BinaryOp op;
    if (additive && t == "+") {
      op = BinaryOp::Plus;
    } else if (additive && t == "-") {
      op = BinaryOp::Minus;
    } else if (!additive && t == "*") {
      op = BinaryOp::Multiply;
    } else if (!additive && t == "/") {
      op = BinaryOp::Divide;
    } else {
      return invalid(additive ? "Invalid additive operator" : "Invalid multiplicative operator");
    }
    auto operand = c.next();
    // An operator with no operand after it is a grammar error, not a silent drop.
    if (!operand) return grammar(std::string("Expected right expression in ") + what);
    auto right = build(*operand);
    if (!right) return right;
    *result = Expression::binary(op, std::move(*result), std::move(*right));
  }
  return result;
}

// Takes at most one operator. Children after the right operand are not read.
Result build_comparison(const ParseNode& node) {
  NodeCursor c(node);
  auto left_node = c.next();
  if (!left_node) return grammar("Expected left expression in comparison");
  auto left = build(*left_node);
  if (!left) return left;
  auto op_node = c.next();
  // With no operator, the left side is the whole result and no Binary node is made.
  if (!op_node) return left;
  auto op = comparison_op(op_node->text());
  if (!op) return invalid("Unknown comparison operator: " + std::string(op_node->text()));
  auto right_node = c.next();
  if (!right_node) return grammar("Expected right expression in comparison");
  auto right = build(*right_node);
  if (!right) return right;
  return Expression::binary(*op, std::move(*left), std::move(*right));
}

Result build_literal(const ParseNode& node) {
  NodeCursor c(node);
  auto inner = c.next();
  if (!inner) return grammar("Expected literal content");
  switch (inner->rule()) {
    case Rule::string_literal: {
      auto s = parse_string_literal(*inner);
      TEV_TRY(s);
      return Expression::Literal{json::Value(std::move(*s))};
    }
    case Rule::multiline_string: {
      auto s = parse_multiline_string(*inner);
      TEV_TRY(s);
      return Expression::Literal{json::Value(std::move(*s))};
    }
    case Rule::number: {
      auto d = parse_decimal(*inner);
      TEV_TRY(d);
      // Plain numbers are stored as doubles. A Decimal too large for a double gives a non-finite
      // value and is refused, not stored as infinity.
      double v = d->to_double();
      if (!std::isfinite(v)) {
        return std::unexpected(ParseError{InvalidQuantity{"Decimal value " + d->to_string() +
                                                          " converts to non-finite f64: " +
                                                          support::double_plain_text(v)}});
      }
      return Expression::Literal{json::Value(v)};
    }
    case Rule::boolean:
      // Any text other than "true", in any case, counts as false.
      return Expression::Literal{json::Value(equals_ignore_ascii_case(inner->text(), "true"))};
    case Rule::time_literal: {
      std::string_view t = inner->text();
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      return Expression::TimeLiteral{std::string(t)};
    }
    case Rule::interval_literal: {
      NodeCursor ic(*inner);
      auto start_node = ic.next();
      if (!start_node) return grammar("Expected start time in interval literal");
      auto end_node = ic.next();
      if (!end_node) return grammar("Expected end time in interval literal");
      auto start = parse_string_literal(*start_node);
      TEV_TRY(start);
      auto end = parse_string_literal(*end_node);
      TEV_TRY(end);
      // Both ends are stored as parsed strings; no time check happens here.
      return Expression::IntervalLiteral{std::move(*start), std::move(*end)};
    }
    case Rule::quantity_literal: {
      NodeCursor qc(*inner);
      auto number_node = qc.next();
      if (!number_node) return grammar("Expected number in quantity literal");
      auto unit_node = qc.next();
      if (!unit_node) return grammar("Expected unit string in quantity literal");
      auto value = parse_decimal(*number_node);
      TEV_TRY(value);
      auto unit = parse_string_literal(*unit_node);
      TEV_TRY(unit);
      // Unlike a plain number, the quantity keeps its Decimal rather than converting to a double.
      return Expression::QuantityLiteral{*value, std::move(*unit)};
    }
    default:
      return invalid("Unknown literal type: " + rule_text(inner->rule()));
  }
}

Result build_group_by(const ParseNode& node) {
  NodeCursor c(node);
  auto var = c.next();
  if (!var) return grammar("Expected variable in group_by");
  auto coll = c.next();
  if (!coll) return grammar("Expected collection in group_by");
  std::vector<ParseNode> rest;
  while (auto n = c.next()) rest.push_back(*n);
  // After the variable and collection there must be two or three expressions.
  if (rest.empty()) return grammar("Expected key or where clause in group_by");
  if (rest.size() != 2 && rest.size() != 3) {
    return grammar("Unexpected number of expressions in group_by: " + std::to_string(rest.size()));
  }
  std::vector<Expression> built;
  for (const auto& n : rest) {
    auto e = build(n);
    if (!e) return e;
    built.push_back(std::move(*e));
  }
  Expression::GroupBy g{identifier_text(*var), variable(lowercase_text(*coll)), std::nullopt, {}, {}};
  std::size_t i = 0;
  // With three expressions the first is the filter, then the key, then the condition. With two,
  // there is no filter.
  if (built.size() == 3) g.filter = policy::Box(std::move(built[i++]));
  g.key = std::move(built[i++]);
  g.condition = std::move(built[i]);
  return Expression(std::move(g));
}

Result build_comprehension(AggregateFunction function, const ParseNode& node) {
  NodeCursor c(node);
  auto var = c.next();
  if (!var) return grammar("Expected variable in aggregation comprehension");
  auto coll = c.next();
  if (!coll) return grammar("Expected collection in aggregation comprehension");
  // Something must follow the collection: a window, a predicate or a projection.
  if (c.done()) {
    return grammar("Expected predicate expression, projection, or window in aggregation comprehension");
  }
  std::optional<policy::WindowSpec> window;
  if (c.peek()->rule() == Rule::window_clause) {
    ParseNode w = *c.next();
    NodeCursor wc(w);
    auto duration_node = wc.next();
    if (!duration_node) return grammar("Expected duration in window clause");
    auto duration = parse_number(*duration_node);
    TEV_TRY(duration);
    // A negative duration is refused before the unsigned cast below.
    if (*duration < 0) return std::unexpected(ParseError{InvalidQuantity{"Window duration must be non-negative"}});
    auto unit_node = wc.next();
    if (!unit_node) return grammar("Expected unit in window clause");
    auto unit = parse_string_literal(*unit_node);
    TEV_TRY(unit);
    window = policy::WindowSpec{static_cast<std::uint64_t>(*duration), std::move(*unit)};
    // A window alone is not enough; at least one expression must follow it.
    if (c.done()) return grammar("Expected predicate or projection expression in aggregation comprehension");
  }
  std::vector<Expression> expressions;
  std::optional<std::string> target_unit;
  while (auto n = c.next()) {
    if (n->rule() == Rule::expression) {
      auto e = build(*n);
      if (!e) return e;
      expressions.push_back(std::move(*e));
    } else if (n->rule() == Rule::identifier && equals_ignore_ascii_case(n->text(), "as")) {
      continue;
    } else if (n->rule() == Rule::string_literal) {
      auto s = parse_string_literal(*n);
      TEV_TRY(s);
      target_unit = std::move(*s);
    } else {
      return grammar("Unexpected token " + rule_text(n->rule()) + " in aggregation comprehension");
    }
  }
  Expression predicate, projection;
  // One expression is the projection, with an always-true predicate. Two are the predicate, then
  // the projection. For example, sum(x in flows: x.quantity) gets predicate true.
  if (expressions.size() == 1) {
    predicate = Expression::Literal{json::Value(true)};
    projection = std::move(expressions[0]);
  } else if (expressions.size() == 2) {
    predicate = std::move(expressions[0]);
    projection = std::move(expressions[1]);
  } else {
    return grammar("Unexpected number of expressions in aggregation comprehension: " +
                   std::to_string(expressions.size()));
  }
  return Expression(Expression::AggregationComprehension{
      function, identifier_text(*var), variable(lowercase_text(*coll)), std::move(window),
      std::move(predicate), std::move(projection), std::move(target_unit)});
}

Result build_aggregation(const ParseNode& node) {
  NodeCursor c(node);
  auto fn_node = c.next();
  if (!fn_node) return grammar("Expected aggregate function in aggregation expression");
  // Matched after lowercasing, so "SUM" and "Sum" both give Sum. The error quotes the original
  // text.
  std::string fn = lowercase_text(*fn_node);
  AggregateFunction function;
  if (fn == "count") {
    function = AggregateFunction::Count;
  } else if (fn == "sum") {
    function = AggregateFunction::Sum;
  } else if (fn == "min") {
    function = AggregateFunction::Min;
  } else if (fn == "max") {
    function = AggregateFunction::Max;
  } else if (fn == "avg") {
    function = AggregateFunction::Avg;
  } else {
    return invalid("Unknown aggregate function: " + std::string(fn_node->text()));
  }
  auto body = c.next();
  if (!body) return grammar("Expected collection in aggregation expression");
  // The bracketed comprehension form has its own builder; otherwise the body is the simple form.
  if (body->rule() == Rule::aggregation_comprehension) return build_comprehension(function, *body);

  NodeCursor sc(*body);
  auto source = sc.next();
  if (!source) return grammar("Expected collection or identifier in aggregation_simple");
  std::string collection;
  if (source->rule() == Rule::identifier) {
    // A bare identifier keeps identifier_text, while a collection keyword is lowercased.
    collection = identifier_text(*source);
  } else if (source->rule() == Rule::collection) {
    collection = lowercase_text(*source);
  } else {
    return grammar("Expected collection or identifier, got " + rule_text(source->rule()));
  }
  std::optional<std::string> field;
  std::optional<Expression> filter;
  // An expression child becomes the filter and an identifier the field. A later one replaces an
  // earlier one, and children of other rules are ignored.
  while (auto n = sc.next()) {
    if (n->rule() == Rule::expression) {
      auto e = build(*n);
      if (!e) return e;
      filter = std::move(*e);
    } else if (n->rule() == Rule::identifier) {
      field = identifier_text(*n);
    }
  }
  return Expression::aggregation(function, variable(std::move(collection)), std::move(field),
                                 std::move(filter));
}

Result build_quantified(const ParseNode& node) {
  NodeCursor c(node);
  auto q_node = c.next();
  if (!q_node) return grammar("Expected quantifier in quantified expression");
  std::string q = lowercase_text(*q_node);
  policy::Quantifier quantifier;
  if (q == "forall") {
    quantifier = policy::Quantifier::ForAll;
  } else if (q == "exists") {
    quantifier = policy::Quantifier::Exists;
  } else if (q == "exists_unique") {
    quantifier = policy::Quantifier::ExistsUnique;
  } else {
    return invalid("Unknown quantifier: " + std::string(q_node->text()));
  }
  auto var = c.next();
  if (!var) return grammar("Expected variable identifier in quantified expression");
  auto coll = c.next();
  if (!coll) return grammar("Expected collection identifier in quantified expression");
  auto cond = c.next();
  if (!cond) return grammar("Expected quantified condition expression");
  auto condition = build(*cond);
  if (!condition) return condition;
  // The bound variable is taken as raw node text, unlike the collection, which is lowercased.
  return Expression::quantifier(quantifier, var->text(), variable(lowercase_text(*coll)),
                                std::move(*condition));
}

// For a parenthesised expression, sets descend and returns a placeholder that build discards, so
// build keeps looping instead of recursing.
Result build_primary(const ParseNode& node, std::optional<ParseNode>& descend) {
  NodeCursor c(node);
  auto inner = c.next();
  if (!inner) return grammar("Expected inner expression in primary");
  switch (inner->rule()) {
    case Rule::expression:
      descend = *inner;  // parentheses leave no trace
      return Expression{};
    case Rule::identifier:
      return variable(identifier_text(*inner));
    case Rule::member_access: {
      NodeCursor mc(*inner);
      auto object = mc.next();
      if (!object) return grammar("Expected object identifier in member access");
      auto member = mc.next();
      if (!member) return grammar("Expected member identifier in member access");
      // Holds only the two identifiers; the object is not resolved here.
      return Expression(Expression::MemberAccess{identifier_text(*object), identifier_text(*member)});
    }
    case Rule::literal:
      return build_literal(*inner);
    case Rule::group_by_expr:
      return build_group_by(*inner);
    case Rule::aggregation_expr:
      return build_aggregation(*inner);
    case Rule::quantified_expr:
      return build_quantified(*inner);
    default:
      return invalid("Unexpected primary expression: " + rule_text(inner->rule()));
  }
}

// Walks down through single-child levels without recursing; recursion happens only where a
// node has several operands or where a bracketed construct holds its own expressions.
Result build(ParseNode node) {
  // Prefix operators met on the way down, applied innermost-first on the way out.
  std::vector<policy::UnaryOp> prefixes;
  // Walks the prefixes in reverse, so the operator closest to the operand wraps it first.
  auto finish = [&](Result r) -> Result {
    if (!r) return r;
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      *r = Expression::unary(*it, std::move(*r));
    }
    return r;
  };
  for (;;) {
    switch (node.rule()) {
      case Rule::expression: {
        auto first = node.children();
        // An expression node with no children is an error, not an empty result.
        if (first.empty()) return grammar("Empty expression");
        node = first.front();
        continue;
      }
      case Rule::or_expr:
      case Rule::and_expr: {
        bool is_or = node.rule() == Rule::or_expr;
        auto ch = node.children();
        // A single child is just a precedence level passed through, so the loop descends without
        // making a node.
        if (!ch.empty() && std::next(ch.begin()) == ch.end()) {
          node = ch.front();
          continue;
        }
        return finish(fold_connective(node, is_or ? BinaryOp::Or : BinaryOp::And,
                                      is_or ? "Expected left expression in OR"
                                            : "Expected left expression in AND"));
      }
      case Rule::not_expr:
      case Rule::unary_expr: {
        bool is_not = node.rule() == Rule::not_expr;
        auto ch = node.children();
        if (ch.empty()) return grammar(is_not ? "Expected expression in NOT" : "Expected expression in unary");
        ParseNode child = ch.front();
        // A child of the same rule marks one prefix operator; a child of another rule is the next
        // precedence level, with no operator. So a double negation pushes Negate twice and builds
        // Negate(Negate(x)).
        if (child.rule() == node.rule()) prefixes.push_back(is_not ? policy::UnaryOp::Not : policy::UnaryOp::Negate);
        node = child;
        continue;
      }
      case Rule::comparison_expr:
      case Rule::additive_expr:
      case Rule::multiplicative_expr:
      case Rule::cast_expr: {
        auto ch = node.children();
        // As with OR and AND, a single child means no operator at this level.
        if (!ch.empty() && std::next(ch.begin()) == ch.end()) {
          node = ch.front();
          continue;
        }
        if (node.rule() == Rule::comparison_expr) return finish(build_comparison(node));
        if (node.rule() == Rule::additive_expr) return finish(fold_arithmetic(node, true));
        if (node.rule() == Rule::multiplicative_expr) return finish(fold_arithmetic(node, false));
        // Reached only for a cast, after the three other rules have returned. The first child is
        // the operand and the second the unit string.
        if (ch.empty()) return grammar("Expected primary expression in cast");
        auto operand = build(ch.front());
        if (!operand) return operand;
        // The second child is read as the target unit; any further children are ignored.
        auto unit = parse_string_literal(*std::next(ch.begin()));
        TEV_TRY(unit);
        return finish(Expression(Expression::Cast{std::move(*operand), std::move(*unit)}));
      }
      case Rule::primary_expr: {
        std::optional<ParseNode> descend;
        auto r = build_primary(node, descend);
        // Prefixes gathered before the parentheses stay pending, so "-(a + b)" negates the whole
        // sum.
        if (descend) {
          node = *descend;
          continue;
        }
        return finish(std::move(r));
      }
      default:
        // Any rule not listed above, including a literal met outside a primary, is refused.
        return invalid("Unexpected expression rule: " + rule_text(node.rule()));
    }
  }
}

}  // namespace

// The one entry point with external linkage. All recursion stays inside build and its helpers.
std::expected<policy::Expression, ParseError> build_expression(const ParseNode& node) {
  return build(node);
}

}  // namespace tev::parser
