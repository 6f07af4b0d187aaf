// What source text cannot reach: the builders' guards against a wider grammar, AST JSON forms
// that only hand-built trees hold, and the size of the AST JSON text against limits below the
// one Python sees. Everything else reachable from source is tested through
// Graph.parse_to_ast_json (tests/python/test_ast_json.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "policy_test_util.h"

namespace tev::parser {
namespace {

using policy::Expression;
using policy::testing::on_small_stack;

// A hand-made parse tree: spans index into `text`; children follow their parent in pre-order.
struct Shape {
  Rule rule;
  // Byte offsets into the text, with end exclusive: in "a ~ b" the operator spans 2 to 3.
  std::uint32_t start;
  std::uint32_t end;
  std::vector<Shape> children = {};
};

// Appends s and its subtree in pre-order. next is written only after the children are placed, so
// it holds the index one past the subtree. Example: a root with two leaf children lands at 0 and
// the leaves at 1 and 2; the root's next becomes 3, and each leaf's next is its own index plus
// one.
void flatten(const Shape& s, std::vector<detail::NodeRecord>& out) {
  std::size_t at = out.size();
  out.push_back({s.start, s.end, 0, s.rule});
  for (const auto& c : s.children) flatten(c, out);
  out[at].next = static_cast<std::uint32_t>(out.size());
}

// Copies the flattened records into the array form that ParseTree takes; the root is the first
// record pushed.
ParseTree tree(std::string_view text, const Shape& root) {
  std::vector<detail::NodeRecord> nodes;
  flatten(root, nodes);
  auto records = std::make_unique<detail::NodeRecord[]>(nodes.size());
  std::copy(nodes.begin(), nodes.end(), records.get());
  return ParseTree(text, std::move(records), nodes.size());
}

std::string error_text(const ParseError& e) { return e.message(); }

// Each tree is built by hand into a shape the grammar would not emit, and build_expression must
// refuse it with exactly the expected message.
TEST(ExpressionBuilder, GuardsAgainstShapesTheGrammarNeverMakes) {
  struct Case {
    std::string_view text;
    Shape shape;
    const char* message;
  };
  // Messages read token text from the spans: the operator ~ comes from offsets 2 to 3 of "a ~ b",
  // and median from 0 to 6. A comparison whose sides are bare identifiers fails on the operand
  // before the operator is examined. Wrapping the same sides in primary_expr lets the unknown
  // operator surface instead.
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
    // The ASSERT stops the case before error() is read on a success; the expected message labels
    // the failure.
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), c.message);
  }
}

// Same pattern for declarations. build_declaration also takes a PositionTracker over the same
// text, which it uses for positions in messages.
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

// A node of each rule with no children at all: the first missing child is reported.
TEST(Builders, ReportTheFirstMissingChildOfAnEmptyNode) {
  struct Case {
    Rule rule;
    const char* message;
  };
  // Each declaration rule is refused at its first expected child. A flow asks first for its
  // resource name, not its own name.
  const Case declarations[] = {
      {Rule::pattern_decl, "Expected pattern name"},
      {Rule::role_decl, "Expected role name"},
      {Rule::dimension_decl, "Expected dimension name"},
      {Rule::unit_decl, "Expected unit symbol"},
      {Rule::resource_decl, "Expected resource name"},
      {Rule::flow_decl, "Expected resource name"},
      {Rule::relation_decl, "Expected relation name"},
      {Rule::instance_decl, "Expected instance name"},
      {Rule::concept_change_decl, "Expected concept change name"},
      {Rule::policy_decl, "Expected policy name"},
      {Rule::metric_decl, "Expected metric name"},
      {Rule::mapping_decl, "Expected mapping name"},
      {Rule::projection_decl, "Expected projection name"},
  };
  // An empty span over empty text leaves the builder nothing to read, so the first child check
  // fires.
  for (const auto& c : declarations) {
    ParseTree t = tree("", {c.rule, 0, 0});
    PositionTracker positions("");
    auto built = build_declaration(t.root(), positions);
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), std::string("Grammar error: ") + c.message);
  }
  const Case expressions[] = {
      {Rule::and_expr, "Expected left expression in AND"},
      {Rule::comparison_expr, "Expected left expression in comparison"},
      {Rule::additive_expr, "Expected left expression in additive"},
      {Rule::multiplicative_expr, "Expected left expression in multiplicative"},
      {Rule::unary_expr, "Expected expression in unary"},
      {Rule::cast_expr, "Expected primary expression in cast"},
  };
  for (const auto& c : expressions) {
    ParseTree t = tree("", {c.rule, 0, 0});
    auto built = build_expression(t.root());
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), std::string("Grammar error: ") + c.message);
  }
  // These rules are reached only through primary_expr, so each one sits as the sole child of an
  // empty primary_expr.
  const Case primaries[] = {
      {Rule::member_access, "Expected object identifier in member access"},
      {Rule::literal, "Expected literal content"},
      {Rule::group_by_expr, "Expected variable in group_by"},
      {Rule::aggregation_expr, "Expected aggregate function in aggregation expression"},
      {Rule::quantified_expr, "Expected quantifier in quantified expression"},
  };
  for (const auto& c : primaries) {
    ParseTree t = tree("", {Rule::primary_expr, 0, 0, {{c.rule, 0, 0}}});
    auto built = build_expression(t.root());
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), std::string("Grammar error: ") + c.message);
  }
}

// Partly filled nodes: the guards further along, and values of the wrong kind.
TEST(Builders, ReportGuardsFurtherAlong) {
  struct Case {
    std::string_view text;
    Shape shape;
    const char* message;
  };
  // x is a complete expression node reused as filler; coll and var fill the collection and
  // variable slots.
  const Shape x{Rule::expression, 0, 1, {{Rule::primary_expr, 0, 1, {{Rule::identifier, 0, 1}}}}};
  const Shape coll{Rule::collection, 0, 1};
  const Shape var{Rule::identifier, 0, 1};
  auto primary = [](Shape inner) { return Shape{Rule::primary_expr, 0, 1, {std::move(inner)}}; };
  // The group_by case puts four x nodes after the variable and collection, and the message reports
  // that count of 4. An aggregate_fn with an empty span yields an empty function name, which is
  // refused before the comprehension's expressions are counted. With count as the name, the three
  // expressions are refused instead. The multiline text opens with three quotes but closes with
  // only two.
  const Case cases[] = {
      {"x", primary({Rule::group_by_expr, 0, 1, {var, coll, x, x, x, x}}),
       "Grammar error: Unexpected number of expressions in group_by: 4"},
      {"x", primary({Rule::aggregation_expr, 0, 1,
                     {{Rule::aggregate_fn, 0, 0}, {Rule::aggregation_comprehension, 0, 1, {var, coll, x, x, x}}}}),
       "Invalid expression: Unknown aggregate function: "},
      {"count",
       primary({Rule::aggregation_expr, 0, 5,
                {{Rule::aggregate_fn, 0, 5}, {Rule::aggregation_comprehension, 0, 1, {var, coll, x, x, x}}}}),
       "Grammar error: Unexpected number of expressions in aggregation comprehension: 3"},
      {"count",
       primary({Rule::aggregation_expr, 0, 5,
                {{Rule::aggregate_fn, 0, 5}, {Rule::aggregation_comprehension, 0, 1, {var, coll, {Rule::number, 0, 1}}}}}),
       "Grammar error: Unexpected token number in aggregation comprehension"},
      {"count 7",
       primary({Rule::aggregation_expr, 0, 7,
                {{Rule::aggregate_fn, 0, 5},
                 {Rule::aggregation_comprehension, 0, 7, {var, coll, {Rule::window_clause, 6, 7, {{Rule::number, 6, 7}}}}}}}),
       "Grammar error: Expected unit in window clause"},
      {"count", primary({Rule::aggregation_expr, 0, 5, {{Rule::aggregate_fn, 0, 5}, {Rule::aggregation_simple, 0, 0}}}),
       "Grammar error: Expected collection or identifier in aggregation_simple"},
      {"forall", primary({Rule::quantified_expr, 0, 6, {{Rule::quantifier, 0, 6}, var, coll}}),
       "Grammar error: Expected quantified condition expression"},
      {"5", primary({Rule::literal, 0, 1, {{Rule::quantity_literal, 0, 1, {{Rule::number, 0, 1}}}}}),
       "Grammar error: Expected unit string in quantity literal"},
      {"\"a\"", primary({Rule::literal, 0, 3, {{Rule::interval_literal, 0, 3, {{Rule::string_literal, 0, 3}}}}}),
       "Grammar error: Expected end time in interval literal"},
      {"\"\"\"x\"\"", primary({Rule::literal, 0, 6, {{Rule::multiline_string, 0, 6}}}),
       "Grammar error: Invalid multiline string: \"\"\"x\"\""},
  };
  for (const auto& c : cases) {
    ParseTree t = tree(c.text, c.shape);
    auto built = build_expression(t.root());
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_EQ(error_text(built.error()), c.message);
  }

  const Shape str{Rule::string_literal, 0, 3};
  // Offsets 1 to 2 of "a" or "1" select the character inside the quotes. The letter a fails as an
  // integer and as an annotation or modality name. The digit 1 passes as an integer, so the
  // missing refresh interval unit is reported next. Both projection cases read the first child as
  // the quoted name whatever its rule, so an empty span and the bare kg are both refused.
  const Case declarations[] = {
      {"\"a\"", {Rule::relation_decl, 0, 3, {{Rule::name, 0, 3, {str}}, str, str}},
       "Grammar error: Expected object role in relation"},
      {"\"a\"", {Rule::relation_decl, 0, 3, {{Rule::name, 0, 3, {str}}, str, str, str, {Rule::identifier, 0, 3}}},
       "Grammar error: Expected flow name after via"},
      {"\"1\"", {Rule::unit_decl, 0, 3, {str, str, {Rule::number, 1, 2}}}, "Grammar error: Expected base unit"},
      {"\"a\"", {Rule::entity_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::entity_annotation, 0, 3, {{Rule::ea_replaces, 0, 1}}}}},
       "Grammar error: Expected name in replaces"},
      {"\"a\"", {Rule::entity_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::entity_annotation, 0, 3}}},
       "Grammar error: Empty annotation"},
      {"\"a\"", {Rule::concept_change_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::concept_change_annotation, 0, 3, {{Rule::cc_to_version, 0, 1}}}}},
       "Grammar error: Expected annotation value"},
      {"\"a\"", {Rule::instance_decl, 0, 3, {{Rule::identifier, 0, 1}, str, {Rule::instance_body, 0, 3, {{Rule::instance_field, 0, 3, {{Rule::identifier, 0, 1}}}}}}},
       "Grammar error: Expected field value"},
      {"\"a\"", {Rule::policy_decl, 0, 3, {{Rule::identifier, 0, 1}, {Rule::policy_annotation, 0, 3, {{Rule::policy_annotation_name, 1, 2}, str}}}},
       "Grammar error: Unknown policy annotation: a"},
      {"\"a\"", {Rule::policy_decl, 0, 3, {{Rule::identifier, 0, 1}, {Rule::policy_modality, 1, 2}}},
       "Grammar error: Unknown policy modality: a"},
      {"\"a\"", {Rule::metric_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::metric_annotation, 0, 3, {{Rule::ma_severity, 0, 1}}}}},
       "Grammar error: Expected severity"},
      {"\"a\"", {Rule::metric_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::metric_annotation, 0, 3, {{Rule::ma_window, 0, 1}, {Rule::number, 1, 2}}}}},
       "Grammar error: Invalid integer: a"},
      {"\"1\"", {Rule::metric_decl, 0, 3, {{Rule::name, 0, 3, {str}}, {Rule::metric_annotation, 0, 3, {{Rule::ma_refresh_interval, 0, 1}, {Rule::number, 1, 2}}}}},
       "Grammar error: Expected refresh interval unit"},
      {"\"a\"", {Rule::mapping_decl, 0, 3, {str, {Rule::target_format, 0, 0}}}, "Grammar error: Unknown target format: "},
      {"\"a\"", {Rule::projection_decl, 0, 3, {str}}, "Grammar error: Expected target format"},
      {"kg", {Rule::projection_decl, 0, 2, {{Rule::string_literal, 0, 0}, {Rule::target_format, 0, 2},
                                             {Rule::projection_rule, 0, 2, {{Rule::primitive_type, 0, 2}}}}},
       "Grammar error: Invalid string literal: "},
      {"kg", {Rule::projection_decl, 0, 2, {{Rule::target_format, 0, 2}, {Rule::target_format, 0, 2},
                                             {Rule::projection_rule, 0, 2, {{Rule::primitive_type, 0, 2}}}}},
       "Grammar error: Invalid string literal: kg"},
  };
  for (const auto& c : declarations) {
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
  // Read as -2 s plus 500,000,000 ns, that is -1.5 s; the expected PT-1S keeps only the whole
  // seconds.
  metric.metadata.refresh_interval = model::Duration{-2, 500'000'000};
  AstNode::Instance instance;
  instance.name = "i";
  instance.entity_type = "E";
  json::Object object;
  // The object is filled b before a, yet the written text below must show a first.
  object.emplace("b", json::Value(1));
  object.emplace("a", json::Value(nullptr));
  instance.fields.insert("o", Expression::Literal{json::Value(std::move(object))});
  // The arguments follow the key order checked at the end: function, variable f, collection, a 3
  // hours window, predicate, projection and the target unit kg.
  instance.fields.insert(
      "c", Expression(Expression::AggregationComprehension{
               policy::AggregateFunction::Avg, "f", Expression(Expression::Variable{"flows"}),
               policy::WindowSpec{3, "hours"}, Expression(Expression::Literal{json::Value(true)}),
               Expression(Expression::Variable{"f"}), std::string("kg")}));
  Ast ast;
  ast.declarations.push_back(Spanned{AstNode{std::move(metric)}, 1, 1});
  ast.declarations.push_back(Spanned{AstNode{std::move(instance)}, 2, 1});

  // Without a limit, ast_to_json is expected to succeed. Parsing the text back allows lookups by
  // key, but those lookups lose key order.
  auto out = json::parse(ast_to_json(ast).value());
  ASSERT_TRUE(out.has_value());
  const json::Value& m = *out->find("declarations")->at(0)->find("node");
  EXPECT_EQ(m.find("metadata")->find("refresh_interval")->get_string(), "PT-1S");
  // The compact form lists the aggregation's keys alphabetically, with the filter taken from the
  // last argument to aggregation.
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
  // Returns true only if every key appears, in the order given, at or after the previous match.
  // The leading quote in the pattern stops unit from matching inside target_unit.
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

// Chains nest without bound on either side: the writer must not recurse along them. (The
// indented text grows with the square of the depth, which keeps the depth here moderate.)
TEST(AstJson, DeepTreesOnEitherSideAreWrittenIteratively) {
  constexpr int kDepth = 3000;
  // The right chain wraps x in kDepth nested Not nodes. The left chain nests Plus to the left,
  // with each level adding b as its right operand.
  Expression right = Expression::Variable{"x"};
  for (int i = 0; i < kDepth; ++i) right = Expression::unary(policy::UnaryOp::Not, std::move(right));
  Expression left = Expression::Variable{"a"};
  for (int i = 0; i < kDepth; ++i) {
    left = Expression::binary(policy::BinaryOp::Plus, std::move(left), Expression::Variable{"b"});
  }
  std::string right_text, left_text;
  // Both writers run inside on_small_stack, so the whole depth of each chain is exercised there.
  on_small_stack([&] {
    right_text = expression_to_ast_json(right);
    left_text = expression_to_ast_json(left);
  });
  // Counting braces confirms every level was written. The Not chain gives one object per Not plus
  // x, 3001 in all. Each Plus and its b operand make two objects, plus one for a, giving 6001. The
  // innermost a sits kDepth + 1 levels deep at two spaces per level, hence 6002 spaces before its
  // name key.
  EXPECT_EQ(std::count(right_text.begin(), right_text.end(), '{'), kDepth + 1);
  EXPECT_EQ(std::count(left_text.begin(), left_text.end(), '{'), 2 * kDepth + 1);
  EXPECT_NE(left_text.find("\n" + std::string(2 * kDepth + 2, ' ') + "\"name\": \"a\""), std::string::npos);
}

// The size counted for a text is its length (the worked fixtures of every declaration kind,
// escapes, text beyond ASCII, numbers, empty objects), and a limit one byte below it refuses
// the text with that size.
TEST(AstJson, CountedSizeIsTheTextLengthAndALimitBelowItRefuses) {
  // The inline sources cover an empty file, imports, a multiline name, nested metadata objects,
  // empty instance bodies, and escapes with text beyond ASCII. The policy source is lengthened
  // below.
  std::vector<std::string> sources = {
      "",
      "@owner \"tab\\tand \\\"quote\\\" \xc3\xa9\xf0\x9f\x98\x80\"\nimport { a, b as c } from \"m\"\n"
      "import * as w from \"x\"",
      "entity \"\"\"Multi\nline \"name\\n\"\"\" @changes [\"\xe2\x80\xa8\", \"\\\\\"] in dom",
      "flow \"Cash\" @meta { \"b\": 1.5, \"a\": [\"x\", \"\xc3\xa9\\t\"], \"n\": {}, \"d\": { \"z\": false } } "
      "@w -0.25 from \"A\" to \"B\" quantity 10.0",
      "instance i of \"E\" { }\ninstance j of \"E\" { f: -x, g: \"s\\\"t\" }",
      "policy p as: a",
  };
  // Appends 300 and-terms, giving a chain of 301 operands.
  for (int i = 0; i < 300; ++i) sources.back() += " and a";
  // The fixture sources sit under python/fixtures/ast, beside the directory given by
  // TEV_GOLDEN_DIR. Only .tev files are read, in binary mode so their bytes arrive unchanged.
  const std::filesystem::path fixtures =
      std::filesystem::path(TEV_GOLDEN_DIR) / ".." / "python" / "fixtures" / "ast";
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".tev") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources.push_back(text.str());
  }
  // Six inline sources plus at least five fixtures; fewer means the fixture directory yielded too
  // little.
  ASSERT_GE(sources.size(), 11u);
  for (const std::string& source : sources) {
    auto ast = parse_source(source);
    ASSERT_TRUE(ast.has_value()) << ast.error().message() << "\n" << source;
    const std::string text = ast_to_json(*ast).value();
    const std::uint64_t size = ast_json_size(*ast);
    // The counted size must equal the built text's length, and a limit of exactly that size must
    // still give the same text.
    EXPECT_EQ(size, text.size()) << source;
    EXPECT_EQ(ast_to_json(*ast, size).value(), text);
    // One byte less must be refused, and the error reports the full size rather than the limit.
    auto refused = ast_to_json(*ast, size - 1);
    ASSERT_FALSE(refused.has_value()) << source;
    EXPECT_EQ(refused.error().size, size);
    EXPECT_EQ(refused.error().message(), "output of " + std::to_string(size) +
                                             " bytes exceeds the limit of " +
                                             std::to_string(size - 1) + " bytes");
  }
}

TEST(ParseSource, KeepsExpressionsOfLongChainsWithoutRecursion) {
  // Builds a chain of 100,000 or-terms; parsing must finish and keep Or at the top of the policy's
  // expression.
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
  // Mixes CRLF and LF line ends, an empty line and multi-byte characters.
  const std::string text = "ab\r\néé x\n\n😀 // c\r\n  z";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only offsets at other bytes, plus
    // the end, are character boundaries to query.
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  PositionTracker forward(text);
  // Increasing offsets exercise the tracker's incremental path.
  for (std::size_t o : offsets) EXPECT_EQ(forward.at(o), line_column(text, o)) << o;
  PositionTracker backward(text);
  // A fresh tracker queried from the end backwards must restart for each earlier offset and still
  // match the one-off scan.
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) EXPECT_EQ(backward.at(*it), line_column(text, *it)) << *it;
}

}  // namespace
}  // namespace tev::parser
