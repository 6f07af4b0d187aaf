/*
 * Tests the formatter's comment scanner, its tree printer, and the error and configuration
 * handling of format_with_config. print runs a Printer with a default FormatConfig over a
 * hand-built Ast. spanned wraps a node at position 1:1, so printer tests need no parser. Expected
 * outputs are exact strings, including indents and final newlines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formatter/comments.h"
#include "formatter/formatter.h"
#include "formatter/printer.h"
#include "json/value.h"
#include "language/expression.h"
#include "model/mapping.h"
#include "parser/ast.h"

namespace tev::formatter {
namespace {

using policy::Expression;

std::string print(parser::Ast ast) {
  Printer printer(FormatConfig{}, {}, nullptr);
  return printer.print_file(ast);
}

parser::Spanned spanned(parser::AstNode::Variant node) { return {parser::AstNode{std::move(node)}, 1, 1}; }

// Comment markers inside a quoted string or a triple-quoted block are not comments. A trailing
// comment records its column, 17 for tail, and comment text is trimmed, so the CR and an empty //
// give plain text. first_code_column has one entry per line, with 0 where a line holds no code.
// The line that closes the triple-quoted string counts as code, so the last code line up to 6 is
// 4. The leading block stops at the first code line.
TEST(FormatterScan, CommentsKnowStringsLinesAndTrailing) {
  const std::string source =
      "// top  \r\n"
      "entity \"a // b\" // tail\n"
      "pattern \"\"\"x\n// inside\"\"\" matches \"y\"\n"
      "  //\n";
  SourceLayout layout = scan_source(source);
  std::vector<std::tuple<std::size_t, std::size_t, std::string, bool>> found;
  for (const auto& [line, comments] : layout.comments) {
    for (const auto& c : comments) found.emplace_back(c.line, c.column, c.text, c.trailing);
  }
  const std::vector<std::tuple<std::size_t, std::size_t, std::string, bool>> expected = {
      {1, 1, "top", false}, {2, 17, "tail", true}, {5, 3, "", false}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(layout.first_code_column, (std::vector<std::size_t>{0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(layout.last_code_line_up_to(6), 4u);

  auto block = leading_comment_block(source, layout.comments);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0].text, "top");
}

// Unicode spaces such as no-break, em and ideographic space are trimmed like ASCII ones. A
// non-space multibyte letter is left untouched.
TEST(FormatterScan, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00a0 x y\u3000\t"), "x y");
  EXPECT_EQ(trim_white_space(" \u2003 "), "");
  EXPECT_EQ(trim_white_space("é"), "é");
}

// Quote, backslash, newline, carriage return and tab are escaped, while form feed and non-ASCII
// letters pass through raw. A backslash followed by n in the value becomes an escaped backslash
// and a literal n.
TEST(FormatterPrinter, QuotesEscapeFiveCharactersOnly) {
  parser::Ast ast;
  ast.declarations.push_back(spanned(parser::AstNode::Dimension{"q\"b\\n\nr\rt\tf\fé"}));
  EXPECT_EQ(print(std::move(ast)), "Dimension \"q\\\"b\\\\n\\nr\\rt\\tf\fé\"\n");
}

// Mapping values are compact JSON text, but numbers never take an exponent, which the language's
// numbers lack, and 2^96 (what the largest decimals convert to) is written as the largest decimal.
TEST(FormatterPrinter, MappingValuesAreJsonTextWithPlainNumbers) {
  // The output lists option keys in sorted order, not in insertion order. 2.0 keeps its point, and
  // 1e23 is written in full. Inside mapping values the form feed is escaped as \f, unlike in the
  // Dimension string above.
  model::MappingRule rule{"Entity", "E", "Node", {}};
  json::Object options;
  options.emplace("tiny", json::Value(0.000001));
  options.emplace("huge", json::Value(1e23));
  options.emplace("top", json::Value(0x1p96));
  options.emplace("low", json::Value(-0x1p96));
  options.emplace("two", json::Value(2.0));
  rule.fields.insert_or_assign("s", json::Value(std::string("q\"b\\\n\f")));
  rule.fields.insert_or_assign("o", json::Value(std::move(options)));
  parser::Ast ast;
  ast.declarations.push_back(spanned(parser::AstNode::MappingDecl{"m", model::TargetFormat::Kg, {rule}}));
  EXPECT_EQ(print(std::move(ast)),
            "Mapping \"m\" for kg {\n    Entity \"E\" -> Node { s: \"q\\\"b\\\\\\n\\f\", "
            "o: {\"huge\":100000000000000000000000,\"low\":-79228162514264337593543950335,"
            "\"tiny\":0.000001,\"top\":79228162514264337593543950335,\"two\":2.0} }\n}\n");
}

// Trees that no source text yields have no grammar form and are printed by their display text.
TEST(FormatterPrinter, TreesWithoutGrammarFormUseTheDisplayText) {
  // A COUNT aggregation with a filter but no grouping argument, printed through its display text.
  auto filtered = Expression::aggregation(policy::AggregateFunction::Count,
                                          Expression::Variable{"flows"}, std::nullopt,
                                          Expression::Variable{"x"});
  parser::Ast ast;
  ast.declarations.push_back(spanned(parser::AstNode::Policy{
      "p", std::nullopt, {},
      Expression::binary(policy::BinaryOp::GreaterThan, filtered, Expression::Literal{json::Value(1.5)})}));
  EXPECT_EQ(print(std::move(ast)), "Policy p\n    as: COUNT(flows WHERE x) > 1.5\n");
}

TEST(FormatterErrors, DisplayTexts) {
  EXPECT_EQ((FormatError{FormatError::Kind::Parse, "x"}).message(), "Parse error: x");
  EXPECT_EQ((FormatError{FormatError::Kind::Internal, "y"}).message(), "Internal error: y");
  // The keyword alone leaves the parser at column 7, just past "entity", where a name is expected.
  // The parser's message is wrapped with the Parse prefix.
  auto result = format_with_config("entity", FormatConfig{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Parse error: Syntax error at 1:7: expected name");
}

// Empty input gives empty text unless a final newline is asked for. Non-empty output ends with a
// newline either way, and the keyword is written capitalized.
TEST(FormatterConfig, FinalNewlineOnlyWhenAsked) {
  FormatConfig config;
  config.insert_final_newline = false;
  EXPECT_EQ(*format_with_config("", config), "");
  EXPECT_EQ(*format_with_config("entity \"A\"", config), "Entity \"A\"\n");
  config.insert_final_newline = true;
  EXPECT_EQ(*format_with_config("", config), "\n");
}

}  // namespace
}  // namespace tev::formatter
