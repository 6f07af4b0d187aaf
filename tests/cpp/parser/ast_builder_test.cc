// What source text cannot reach: the builders' guards against a wider grammar, and AST JSON
// forms that only hand-built trees hold. Everything reachable from source is tested through
// Graph.parse_to_ast_json (tests/python/test_ast_json.py).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "parser/ast.h"
#include "parser/declaration_builder.h"
#include "parser/expression_builder.h"
#include "parser/grammar.h"
#include "parser/literals.h"
#include "parser/parse_source.h"
#include "parser/policy_builder.h"

namespace tev::parser {
namespace {

using policy::Expression;

// A hand-made parse tree: spans index into `text`; children follow their parent in pre-order.
struct Shape {
  Rule rule;
  std::uint32_t start;
  std::uint32_t end;
  std::vector<Shape> children = {};
};

void flatten(const Shape& s, std::vector<detail::NodeRecord>& out) {
  std::size_t at = out.size();
  out.push_back({s.start, s.end, 0, s.rule});
  for (const auto& c : s.children) flatten(c, out);
  out[at].next = static_cast<std::uint32_t>(out.size());
}

ParseTree tree(std::string_view text, const Shape& root) {
  std::vector<detail::NodeRecord> nodes;
  flatten(root, nodes);
  auto records = std::make_unique<detail::NodeRecord[]>(nodes.size());
  std::copy(nodes.begin(), nodes.end(), records.get());
  return ParseTree(text, std::move(records), nodes.size());
}

std::string error_text(const ParseError& e) { return to_string(e); }

TEST(ExpressionBuilder, GuardsAgainstShapesTheGrammarNeverMakes) {
  struct Case {
    std::string_view text;
    Shape shape;
    const char* message;
  };
  const Case cases[] = {
      {"x", {Rule::identifier, 0, 1}, "Invalid expression: Unexpected expression rule: identifier"},
      {"", {Rule::expression, 0, 0}, "Grammar error: Empty expression"},
      {"", {Rule::or_expr, 0, 0}, "Grammar error: Expected left expression in OR"},
      {"", {Rule::not_expr, 0, 0}, "Grammar error: Expected expression in NOT"},
      {"a ~ b",
       {Rule::comparison_expr, 0, 5,
        {{Rule::identifier, 0, 1}, {Rule::comparison_op, 2, 3}, {Rule::identifier, 4, 5}}},
       "Invalid expression: Unexpected expression rule: identifier"},
      {"a ~ b",
       {Rule::comparison_expr, 0, 5,
        {{Rule::primary_expr, 0, 1, {{Rule::identifier, 0, 1}}}, {Rule::comparison_op, 2, 3},
         {Rule::primary_expr, 4, 5, {{Rule::identifier, 4, 5}}}}},
       "Invalid expression: Unknown comparison operator: ~"},
      {"a =",
       {Rule::comparison_expr, 0, 3,
        {{Rule::primary_expr, 0, 1, {{Rule::identifier, 0, 1}}}, {Rule::comparison_op, 2, 3}}},
       "Grammar error: Expected right expression in comparison"},
      {"a % b",
       {Rule::additive_expr, 0, 5,
        {{Rule::primary_expr, 0, 1, {{Rule::identifier, 0, 1}}}, {Rule::add_op, 2, 3},
         {Rule::primary_expr, 4, 5, {{Rule::identifier, 4, 5}}}}},
       "Invalid expression: Invalid additive operator"},
      {"a *",
       {Rule::multiplicative_expr, 0, 3,
        {{Rule::primary_expr, 0, 1, {{Rule::identifier, 0, 1}}}, {Rule::mul_op, 2, 3}}},
       "Grammar error: Expected right expression in multiplicative"},
      {"", {Rule::primary_expr, 0, 0}, "Grammar error: Expected inner expression in primary"},
      {"x", {Rule::primary_expr, 0, 1, {{Rule::literal, 0, 1, {{Rule::identifier, 0, 1}}}}},
       "Invalid expression: Unknown literal type: identifier"},
      {"median(flows)",
       {Rule::primary_expr, 0, 13,
        {{Rule::aggregation_expr, 0, 13,
          {{Rule::aggregate_fn, 0, 6}, {Rule::aggregation_simple, 7, 12, {{Rule::collection, 7, 12}}}}}}},
       "Invalid expression: Unknown aggregate function: median"},
      {"count(1)",
       {Rule::primary_expr, 0, 8,
        {{Rule::aggregation_expr, 0, 8,
          {{Rule::aggregate_fn, 0, 5}, {Rule::aggregation_simple, 6, 7, {{Rule::number, 6, 7}}}}}}},
       "Grammar error: Expected collection or identifier, got number"},
      {"count(f in flows)",
       {Rule::primary_expr, 0, 17,
        {{Rule::aggregation_expr, 0, 17,
          {{Rule::aggregate_fn, 0, 5},
           {Rule::aggregation_comprehension, 6, 16, {{Rule::identifier, 6, 7}, {Rule::collection, 11, 16}}}}}}},
       "Grammar error: Expected predicate expression, projection, or window in aggregation comprehension"},
      {"some x in flows",
       {Rule::primary_expr, 0, 15,
        {{Rule::quantified_expr, 0, 15,
          {{Rule::quantifier, 0, 4}, {Rule::identifier, 5, 6}, {Rule::collection, 10, 15}}}}},
       "Invalid expression: Unknown quantifier: some"},
      {"group_by(x in flows)",
       {Rule::primary_expr, 0, 20,
        {{Rule::group_by_expr, 0, 20, {{Rule::identifier, 9, 10}, {Rule::collection, 14, 19}}}}},
       "Grammar error: Expected key or where clause in group_by"},
  };
  for (const auto& c : cases) {
    ParseTree t = tree(c.text, c.shape);
    auto built = build_expression(t.root());
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), c.message);
  }
}

TEST(DeclarationBuilder, GuardsAgainstShapesTheGrammarNeverMakes) {
  struct Case {
    std::string_view text;
    Shape shape;
    const char* message;
  };
  const Case cases[] = {
      {"x", {Rule::identifier, 0, 1}, "Grammar error: Unexpected rule: identifier"},
      {"", {Rule::declaration_inner, 0, 0}, "Grammar error: Empty declaration"},
      {"export", {Rule::export_decl, 0, 6}, "Grammar error: Expected declaration after export"},
      {"entity", {Rule::entity_decl, 0, 6}, "Grammar error: Expected entity name"},
      {"entity x", {Rule::entity_decl, 0, 8, {{Rule::name, 7, 8, {{Rule::identifier, 7, 8}}}}},
       "Grammar error: Expected string or multiline string for name, got identifier"},
      {"entity x", {Rule::entity_decl, 0, 8, {{Rule::name, 7, 8}}},
       "Grammar error: Expected inner token for name but got empty pair"},
      {"flow \"a\"", {Rule::flow_decl, 0, 8, {{Rule::string_literal, 5, 8}}}, "Grammar error: Expected from entity"},
      {"flow \"a\" \"b\"", {Rule::flow_decl, 0, 12, {{Rule::string_literal, 5, 8}, {Rule::string_literal, 9, 12}}},
       "Grammar error: Expected to entity"},
      {"flow \"a\" @x",
       {Rule::flow_decl, 0, 11, {{Rule::string_literal, 5, 8}, {Rule::flow_annotation, 9, 11, {{Rule::number, 10, 11}}}}},
       "Grammar error: Unexpected flow annotation: x"},
      {"policy p", {Rule::policy_decl, 0, 8, {{Rule::identifier, 7, 8}}}, "Grammar error: Policy missing expression"},
      {"policy p per Rule",
       {Rule::policy_decl, 0, 17, {{Rule::identifier, 7, 8}, {Rule::policy_kind, 13, 17}}},
       "Grammar error: Unknown policy kind: Rule"},
      {"metric \"m\"", {Rule::metric_decl, 0, 10, {{Rule::name, 7, 10, {{Rule::string_literal, 7, 10}}}}},
       "Grammar error: Expected metric expression"},
      {"metric \"m\"\n @color",
       {Rule::metric_decl, 0, 18,
        {{Rule::name, 7, 10, {{Rule::string_literal, 7, 10}}},
         {Rule::metric_annotation, 12, 18, {{Rule::identifier, 13, 18}}}}},
       "Grammar error: Unknown metric annotation 'color' at 2:3"},
      {"Mapping \"m\" for json",
       {Rule::mapping_decl, 0, 20, {{Rule::string_literal, 8, 11}, {Rule::target_format, 16, 20}}},
       "Grammar error: Unknown target format: json"},
      {"Mapping \"m\" for kg { Entity \"A\" -> N { x: 1 } }",
       {Rule::mapping_decl, 0, 46,
        {{Rule::string_literal, 8, 11},
         {Rule::target_format, 16, 18},
         {Rule::mapping_rule, 21, 44,
          {{Rule::primitive_type, 21, 27},
           {Rule::string_literal, 28, 31},
           {Rule::target_structure, 35, 44,
            {{Rule::identifier, 35, 36}, {Rule::mapping_field, 39, 43, {{Rule::identifier, 39, 40}, {Rule::number, 42, 43}}}}}}}}},
       "Grammar error: Unexpected mapping field value"},
  };
  for (const auto& c : cases) {
    ParseTree t = tree(c.text, c.shape);
    PositionTracker positions(c.text);
    auto built = build_declaration(t.root(), positions);
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), c.message);
  }
}

// Forms no source produces: an aggregation with a filter, a comprehension with a target unit,
// a negative fractional duration, a literal holding an object.
TEST(AstJson, WritesFormsOnlyHandBuiltTreesHold) {
  AstNode::Metric metric;
  metric.name = "m";
  metric.expression = Expression::aggregation(policy::AggregateFunction::Sum, Expression::Variable{"flows"},
                                              "quantity", Expression(Expression::Variable{"p"}));
  metric.metadata.refresh_interval = model::Duration{-2, 500'000'000};
  AstNode::Instance instance;
  instance.name = "i";
  instance.entity_type = "E";
  json::Object object;
  object.emplace("b", json::Value(1));
  object.emplace("a", json::Value(nullptr));
  instance.fields.insert("o", Expression::Literal{json::Value(std::move(object))});
  instance.fields.insert(
      "c", Expression(Expression::AggregationComprehension{
               policy::AggregateFunction::Avg, "f", Expression(Expression::Variable{"flows"}),
               policy::WindowSpec{3, "hours"}, Expression(Expression::Literal{json::Value(true)}),
               Expression(Expression::Variable{"f"}), std::string("kg")}));
  Ast ast;
  ast.declarations.push_back(Spanned{AstNode{std::move(metric)}, 1, 1});
  ast.declarations.push_back(Spanned{AstNode{std::move(instance)}, 2, 1});

  auto out = json::parse(ast_to_json(ast));
  ASSERT_TRUE(out.has_value());
  const json::Value& m = *out->find("declarations")->at(0)->find("node");
  EXPECT_EQ(m.find("metadata")->find("refresh_interval")->get_string(), "PT-1S");
  EXPECT_EQ(json::to_string(*m.find("expression")),
            R"({"collection":{"name":"flows","type":"Variable"},"field":"quantity",)"
            R"("filter":{"name":"p","type":"Variable"},"function":"Sum","type":"Aggregation"})");

  // Key order is only visible in the text.
  std::string text = declaration_to_ast_json(ast.declarations[1]);
  EXPECT_NE(text.find(R"("value": {
          "a": null,
          "b": 1
        })"),
            std::string::npos)
      << text;
  auto keys = [&](std::initializer_list<const char*> ks) {
    std::size_t at = 0;
    for (const char* k : ks) {
      std::size_t next = text.find(std::string("\"") + k + "\":", at);
      if (next == std::string::npos) return false;
      at = next;
    }
    return true;
  };
  EXPECT_TRUE(keys({"function", "variable", "collection", "window", "duration", "unit", "predicate",
                    "projection", "target_unit"}))
      << text;
}

// Runs `body` on a thread whose stack is far too small for one frame per tree level.
template <class F>
void on_small_stack(F body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Chains nest without bound on either side: the writer must not recurse along them. (The
// indented text grows with the square of the depth, which keeps the depth here moderate.)
TEST(AstJson, DeepTreesOnEitherSideAreWrittenIteratively) {
  constexpr int kDepth = 3000;
  Expression right = Expression::Variable{"x"};
  for (int i = 0; i < kDepth; ++i) right = Expression::unary(policy::UnaryOp::Not, std::move(right));
  Expression left = Expression::Variable{"a"};
  for (int i = 0; i < kDepth; ++i) {
    left = Expression::binary(policy::BinaryOp::Plus, std::move(left), Expression::Variable{"b"});
  }
  std::string right_text, left_text;
  on_small_stack([&] {
    right_text = expression_to_ast_json(right);
    left_text = expression_to_ast_json(left);
  });
  EXPECT_EQ(std::count(right_text.begin(), right_text.end(), '{'), kDepth + 1);
  EXPECT_EQ(std::count(left_text.begin(), left_text.end(), '{'), 2 * kDepth + 1);
  EXPECT_NE(left_text.find("\n" + std::string(2 * kDepth + 2, ' ') + "\"name\": \"a\""), std::string::npos);
}

TEST(ParseSource, KeepsExpressionsOfLongChainsWithoutRecursion) {
  std::string source = "policy p as: a";
  for (int i = 0; i < 100'000; ++i) source += " or a";
  auto ast = parse_source(source);
  ASSERT_TRUE(ast.has_value());
  const auto& policy = std::get<AstNode::Policy>(ast->declarations[0].node.value);
  EXPECT_EQ(policy.expression.get_if<Expression::Binary>()->op, policy::BinaryOp::Or);
}

}  // namespace
}  // namespace tev::parser

namespace tev::parser {
namespace {

// The tracker answers forward queries incrementally and restarts for backward ones; either
// way it must agree with the one-off scan at every character boundary.
TEST(PositionTracker, AgreesWithLineColumnForwardAndBackward) {
  const std::string text = "ab\r\néé x\n\n😀 // c\r\n  z";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  PositionTracker forward(text);
  for (std::size_t o : offsets) EXPECT_EQ(forward.at(o), line_column(text, o)) << o;
  PositionTracker backward(text);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) EXPECT_EQ(backward.at(*it), line_column(text, *it)) << *it;
}

}  // namespace
}  // namespace tev::parser
