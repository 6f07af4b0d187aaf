// Lexical rules, matching semantics, node making and the parse entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/char_class.h"
#include "parser/grammar.h"
#include "parser/grammar_test_util.h"

namespace tev::parser {
namespace {

using testing::outcome;

// Each case names its own entry rule, so single lexical rules can be tested in isolation.
struct Case {
  Rule rule;
  std::string input;
  std::string expected;
};

// The rule's name is printed with the input so a failing case shows which entry was used.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.rule, c.input), c.expected)
        << "rule " << rule_name(c.rule) << " on «" << c.input << "»";
  }
}

// An identifier starts with a letter or underscore and continues with letters, numbers or
// underscores, so "x2²" and "xⅫ" pass while "Ⅻx" fails. A number is an optional minus with no
// space, digits, and a fraction only if a digit follows the dot; it has no exponent and no plus
// sign. A version has three dot-separated digit groups with leading zeros allowed. in_keyword
// consumes the whitespace after it, newlines included, and fails when "(" or a comment follows
// directly. A no-break space is not taken as part of that whitespace, so it is left over.
TEST(GrammarLexical, Tokens) {
  check({
      {Rule::identifier, "_x", "identifier[_x]"},
      {Rule::identifier, "ŝtato", "identifier[ŝtato]"},
      {Rule::identifier, "x2²", "identifier[x2²]"},
      {Rule::identifier, "2x", "1:1 expected identifier"},
      {Rule::identifier, "x-y", "identifier[x] | -y"},
      {Rule::identifier, "日本語_1", "identifier[日本語_1]"},
      {Rule::identifier, "Ⅻx", "1:1 expected identifier"},  // a letter number is no LETTER
      {Rule::identifier, "xⅫ", "identifier[xⅫ]"},          // ... but it is a NUMBER
      {Rule::number, "-0", "number[-0]"},
      {Rule::number, "12", "number[12]"},
      {Rule::number, "3.25", "number[3.25]"},
      {Rule::number, "1e5", "number[1] | e5"},
      {Rule::number, "5.", "number[5] | ."},
      {Rule::number, ".5", "1:1 expected number"},
      {Rule::number, "+5", "1:1 expected number"},
      {Rule::number, "- 5", "1:1 expected number"},
      {Rule::boolean, "TRUE", "boolean[TRUE]"},
      {Rule::boolean, "False", "boolean[False]"},
      {Rule::boolean, "trueValue", "boolean[true] | Value"},
      {Rule::version, "01.2.30", "version[01.2.30]"},
      {Rule::version, "1.2", "1:1 expected version"},
      {Rule::version, "1. 2.3", "1:1 expected version"},
      {Rule::in_keyword, "in  \n x", "in_keyword[in  \n ] | x"},
      {Rule::in_keyword, "IN\tx", "in_keyword[IN\t] | x"},
      {Rule::in_keyword, "in(", "1:1 expected in_keyword"},
      {Rule::in_keyword, "in// c\n", "1:1 expected in_keyword"},
      {Rule::in_keyword, "in \u00a0", "in_keyword[in ] | \u00a0"},
      {Rule::EOI, "", "EOI[]"},
      {Rule::EOI, "x", "1:1 expected EOI"},
  });
}

// Calls the character-class predicates directly on single code points. The underscore, the
// no-break space and the highest code point are neither letter nor number.
TEST(GrammarLexical, UnicodeClasses) {
  struct C {
    char32_t c;
    bool letter;
    bool number;
  };
  const C cases[] = {
      {U'A', true, false},     {U'_', false, false},    {U'7', false, true},
      {U'\u00B2', false, true}, {U'\u216B', false, true}, {U'\u00A0', false, false},
      {U'\u1C89', true, false}, {0x10D4A, true, false},   {0x16D70, false, true},  // new in 16.0
      {0x10FFFF, false, false}, {U'\u3007', false, true}, {U'\uFF21', true, false},
  };
  for (const C& c : cases) {
    // Failures print the code point in hex so the failing case can be identified.
    EXPECT_EQ(is_letter(c.c), c.letter) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_number(c.c), c.number) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(GrammarLexical, Strings) {
  check({
      {Rule::string_literal, R"("")", R"(string_literal[""])"},
      {Rule::string_literal, R"("a // x")", R"(string_literal["a // x"])"},
      {Rule::string_literal, "\"line\nbreak\"", "string_literal[\"line\nbreak\"]"},
      {Rule::string_literal, R"("\\ \" \n \r \t")", R"(string_literal["\\ \" \n \r \t"])"},
      {Rule::string_literal, R"("\u{1F600}\u{0}")", R"(string_literal["\u{1F600}\u{0}"])"},
      {Rule::string_literal, R"("\u{10FFFF}")", R"(string_literal["\u{10FFFF}"])"},
      {Rule::string_literal, R"("\u{}")", "1:1 expected string_literal"},
      {Rule::string_literal, R"("\u{1234567}")", "1:1 expected string_literal"},
      {Rule::string_literal, R"("\x")", "1:1 expected string_literal"},
      {Rule::string_literal, R"("open)", "1:1 expected string_literal"},
      {Rule::string_literal, R"("a" "b")", R"(string_literal["a"] |  "b")"},
      {Rule::escape_sequence, R"(\u{41})", R"(escape_sequence[\u{41}])"},
      {Rule::string_content, "é", "string_content[é]"},
      {Rule::string_content, "\"", "1:1 expected string_content"},
      {Rule::multiline_string, "\"\"\"a\n\"b\" \"\"\"", "multiline_string[\"\"\"a\n\"b\" \"\"\"]"},
      {Rule::multiline_string, R"("""\x""" rest)", R"(multiline_string["""\x"""] |  rest)"},
      {Rule::multiline_string, R"("""a"""")", R"(multiline_string["""a"""] | ")"},
      {Rule::multiline_string, R"("""open "")", "1:1 expected multiline_string"},
      {Rule::name, R"("""m""")", R"(name(multiline_string["""m"""]))"},
      {Rule::name, R"("s")", R"(name(string_literal["s"]))"},
      {Rule::name, "x", "1:1 expected name"},
  });
}

// Malformed UTF-8 counts as no character: strings containing it fail at their start, and an
// identifier stops before an encoded surrogate. In the program case the failure is at column 5,
// the invalid byte.
TEST(GrammarLexical, InvalidUtf8IsNoCharacter) {
  check({
      {Rule::string_literal, "\"a\xff\"", "1:1 expected string_literal"},
      {Rule::multiline_string, "\"\"\"a\xc3\"\"\"", "1:1 expected multiline_string"},
      {Rule::identifier, "ab\xed\xa0\x80", "identifier[ab] | \xed\xa0\x80"},  // a surrogate
      {Rule::string_literal, "\"\xc0\xaf\"", "1:1 expected string_literal"},  // overlong
      // A comment ends at the first byte that begins no character; the rest is no text.
      {Rule::program, "// a\xff\n", "1:5 expected EOI, import_decl, annotation, or declaration"},
  });
}

// WHITESPACE and COMMENT match but add no node. Entering WHITESPACE on "x" records no expected
// rule, so the failure falls back to the generic message.
TEST(GrammarLexical, SilentRulesMakeNoNode) {
  check({
      {Rule::WHITESPACE, " ", "(no node)"},
      {Rule::COMMENT, "// x", "(no node)"},
  });
  auto failed = DslParser::parse(Rule::WHITESPACE, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "unknown parsing error");
}

TEST(GrammarEntry, ProgramOfBlanksAndComments) {
  check({
      {Rule::program, "", "program(file_header[] EOI[])"},
      {Rule::program, " \n// only a comment", "program(file_header[] EOI[])"},
      {Rule::program, "// c\r\n\t", "program(file_header[] EOI[])"},
  });
  // The program node spans all 8 bytes, including the skipped blanks and comment.
  auto tree = DslParser::parse(Rule::program, "  // c\n ");
  ASSERT_TRUE(tree);
  const ParseNode program = tree->root();
  EXPECT_EQ(program.start(), 0u);
  EXPECT_EQ(program.end(), 8u);
  ASSERT_EQ(program.children().size(), 2u);
  // The header is empty and starts where the skip ended, at 8.
  EXPECT_EQ(program.children()[0].start(), 8u);  // the header begins after the skip
  EXPECT_EQ(program.children()[1].rule(), Rule::EOI);
}

TEST(GrammarEntry, ExpressionEntrySkipsNothingFirst) {
  auto leading = DslParser::parse(Rule::expression, " a");
  ASSERT_FALSE(leading);
  EXPECT_EQ(leading.error().line, 1u);
  EXPECT_EQ(leading.error().column, 1u);
  EXPECT_EQ(leading.error().position, 0u);

  auto trailing = DslParser::parse(Rule::expression, "a b");
  ASSERT_TRUE(trailing);
  // Trailing whitespace after the match is consumed into the root node's text.
  EXPECT_EQ(trailing->root().text(), "a ");
  EXPECT_EQ(trailing->root().rule(), Rule::expression);

  const std::string whole = "a > 1 // note";
  auto all = DslParser::parse(Rule::expression, whole);
  ASSERT_TRUE(all);
  // A trailing comment is consumed as well, so the root ends at the end of the text.
  EXPECT_EQ(all->root().end(), whole.size());
}

TEST(GrammarEntry, TreeAccessors) {
  const std::string text = "x.y";
  // Entered at member_access so the root is that node, with the two identifiers as its only
  // children.
  auto tree = DslParser::parse(Rule::member_access, text);
  ASSERT_TRUE(tree);
  const ParseNode root = tree->root();
  EXPECT_EQ(root.rule(), Rule::member_access);
  EXPECT_EQ(root.children().size(), 2u);
  ASSERT_TRUE(root.child(1));
  EXPECT_EQ(root.child(1)->text(), "y");
  EXPECT_EQ(root.child(1)->start(), 2u);
  // child(i) gives an empty result past the last child rather than failing.
  EXPECT_FALSE(root.child(2));
  EXPECT_TRUE(root.child(0)->children().empty());
  // Three nodes: member_access and its two identifiers.
  EXPECT_EQ(tree->node_count(), 3u);
  // Handles survive moving the tree.
  ParseTree moved = std::move(*tree);
  // root was taken before the move, and its handle must still reach the same nodes.
  EXPECT_EQ(root.child(0)->text(), "x");
  EXPECT_EQ(moved.root(), root);
}

TEST(GrammarEntry, LineAndColumn) {
  struct P {
    std::string text;
    std::size_t offset;
    LineColumn expected;
  };
  const std::vector<P> cases = {
      {"", 0, {1, 1}},
      {"ab\ncd", 4, {2, 2}},
      {"a\r\nb\r\nc", 6, {3, 1}},
      {"a\rb", 2, {1, 3}},  // a lone CR is an ordinary character
      {"éé!", 4, {1, 3}},   // columns count characters, not bytes
      {"x\n😀y", 6, {2, 2}},
      {"ab", 99, {1, 3}},
  };
  for (const P& p : cases) {
    EXPECT_EQ(line_column(p.text, p.offset), p.expected) << p.text << " @" << p.offset;
    EXPECT_EQ(LineIndex(p.text).at(p.offset), p.expected) << p.text << " @" << p.offset;
  }
}

TEST(GrammarEntry, FailureMessageForms) {
  ParseFailure f;
  // A failure with no expected rule, no unexpected rule and no custom message gives the generic
  // text.
  EXPECT_EQ(f.message(), "unknown parsing error");
  f.expected = {Rule::name};
  EXPECT_EQ(f.message(), "expected name");
  f.expected = {Rule::name, Rule::string_literal};
  EXPECT_EQ(f.message(), "expected name or string_literal");
  f.expected = {Rule::name, Rule::string_literal, Rule::identifier};
  // Two names are joined with " or "; three or more with commas and a final ", or".
  EXPECT_EQ(f.message(), "expected name, string_literal, or identifier");
  f.unexpected = {Rule::declaration_keyword};
  // Unexpected rules come first, separated from the expected list by "; ".
  EXPECT_EQ(f.message(),
            "unexpected declaration_keyword; expected name, string_literal, or identifier");
  f.expected.clear();
  EXPECT_EQ(f.message(), "unexpected declaration_keyword");
  f.custom_message = "call limit reached";
  // A custom message replaces the whole text, even when expected and unexpected rules are set.
  EXPECT_EQ(f.message(), "call limit reached");
}

TEST(GrammarEntry, RuleNames) {
  EXPECT_EQ(rule_name(Rule::EOI), "EOI");
  EXPECT_EQ(rule_name(Rule::in_keyword), "in_keyword");
  EXPECT_EQ(rule_name(Rule::declaration_keyword), "declaration_keyword");
  EXPECT_EQ(rule_name(Rule::property_mapping), "property_mapping");
  // Rule's numeric values are pinned, so any change to the enum's order shows up here.
  EXPECT_EQ(static_cast<int>(Rule::property_mapping), 101);
  EXPECT_EQ(static_cast<int>(Rule::identifier), 82);
  // Every rule can be entered; only file_header matches where nothing fits.
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const Rule rule = static_cast<Rule>(i);
    EXPECT_EQ(DslParser::parse(rule, "\xff").has_value(), rule == Rule::file_header)
        << rule_name(rule);
  }
}

}  // namespace
}  // namespace tev::parser
