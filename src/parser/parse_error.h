// The one error type of the language front end: the parse entry, the builders and the
// lowering all report through it, and callers show it through `to_string`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tev::parser {

// Line and column are 1-based where the parser set them; 0:0 where no position is known.
struct SyntaxError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct UnsupportedExpression {
  std::string kind;
  std::optional<std::string> location;
};
struct GrammarError {
  std::string text;
};
struct UndefinedEntity {
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct UndefinedResource {
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct UndefinedVariable {
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct DuplicateDeclaration {
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct TypeError {
  std::string message;
  std::string location;
};
struct InvalidExpression {
  std::string text;
};
struct InvalidQuantity {
  std::string text;
};
struct ValidationError {
  std::string text;
};
struct NamespaceNotFound {
  std::string namespace_;
  std::optional<std::string> suggestion;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct ModuleNotFound {
  std::string module;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct SymbolNotExported {
  std::string symbol;
  std::string module;
  std::vector<std::string> available;
  std::size_t line = 0;
  std::size_t column = 0;
};
struct CircularDependency {
  std::vector<std::string> chain;
};

// Variant order is part of the contract (index 0 .. 14).
using ParseError =
    std::variant<SyntaxError, UnsupportedExpression, GrammarError, UndefinedEntity, UndefinedResource,
                 UndefinedVariable, DuplicateDeclaration, TypeError, InvalidExpression, InvalidQuantity,
                 ValidationError, NamespaceNotFound, ModuleNotFound, SymbolNotExported, CircularDependency>;

// The display text, e.g. "Syntax error at 3:7: expected string_literal".
std::string to_string(const ParseError& error);

}  // namespace tev::parser
