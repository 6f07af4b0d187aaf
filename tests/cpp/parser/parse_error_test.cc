/*
 * Pins the text that message() builds for each listed parse error variant, checked against a table
 * of error values and their expected strings. Parts that are optional, such as a location, a
 * suggestion or a list of exports, appear in the text only when the value holds them. This guards
 * the exact wording and punctuation that other code and users read.
 */
#include "parser/parse_error.h"

#include <gtest/gtest.h>

namespace tev::parser {
namespace {

// Most variants come only from the lowering or from no operation at all, so their texts are
// pinned here rather than through source text.
TEST(ParseErrorText, EveryVariant) {
  // Pairs an error value with the exact text its message() must give, so the whole check is one
  // table walk.
  struct Case {
    ParseError error;
    const char* text;
  };
  // Variants with an optional part are listed twice, once without it and once with it. Both the
  // short form and the appended tail (". Did you mean …?", ". Available exports: a, b") are
  // pinned.
  const Case cases[] = {
      {SyntaxError{"expected name", 3, 7}, "Syntax error at 3:7: expected name"},
      {UnsupportedExpression{"Foo", std::nullopt}, "Unsupported expression 'Foo'"},
      {UnsupportedExpression{"Foo", "x.y"}, "Unsupported expression 'Foo' at x.y"},
      {GrammarError{"Empty expression"}, "Grammar error: Empty expression"},
      {UndefinedEntity{"A", 2, 1}, "Undefined entity: A at 2:1"},
      {UndefinedResource{"Cash", 0, 0}, "Undefined resource: Cash at 0:0"},
      {UndefinedVariable{"v", 4, 12}, "Undefined variable: v at 4:12"},
      {DuplicateDeclaration{"A", 1, 1}, "Duplicate declaration: A at 1:1"},
      {TypeError{"bad", "1:2"}, "Type error at 1:2: bad"},
      {InvalidExpression{"x"}, "Invalid expression: x"},
      {InvalidQuantity{"Window duration must be non-negative"},
       "Invalid quantity: Window duration must be non-negative"},
      {ValidationError{"v"}, "Validation error: v"},
      {NamespaceNotFound{"a.b", std::nullopt, 1, 2}, "Namespace 'a.b' not found at 1:2"},
      {NamespaceNotFound{"a.b", "a.c", 1, 2}, "Namespace 'a.b' not found at 1:2. Did you mean 'a.c'?"},
      {ModuleNotFound{"m", 5, 6}, "Module 'm' not found at 5:6"},
      {SymbolNotExported{"s", "m", {}, 1, 1}, "Symbol 's' is not exported by module 'm' at 1:1"},
      {SymbolNotExported{"s", "m", {"a", "b"}, 1, 1},
       "Symbol 's' is not exported by module 'm' at 1:1. Available exports: a, b"},
      {CircularDependency{{"a", "b", "a"}}, "Circular dependency detected: a -> b -> a"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace tev::parser
