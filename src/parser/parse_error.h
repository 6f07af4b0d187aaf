// The one error type of the language front end: the parse entry, the builders and the
// lowering all report through it, and callers show it through `message()`.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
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
// The failures that carry one text differ only in the label put before it.
enum class TextFault { Grammar, InvalidExpression, InvalidQuantity, Validation };
template <TextFault F>
struct Labelled {
  std::string text;
};
using GrammarError = Labelled<TextFault::Grammar>;
using InvalidExpression = Labelled<TextFault::InvalidExpression>;
using InvalidQuantity = Labelled<TextFault::InvalidQuantity>;
using ValidationError = Labelled<TextFault::Validation>;

// The failures that name one thing at one place differ only in what they say about it.
enum class NameFault { UndefinedEntity, UndefinedResource, UndefinedVariable, DuplicateDeclaration };
template <NameFault F>
struct NamedAt {
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
};
using UndefinedEntity = NamedAt<NameFault::UndefinedEntity>;
using UndefinedResource = NamedAt<NameFault::UndefinedResource>;
using UndefinedVariable = NamedAt<NameFault::UndefinedVariable>;
using DuplicateDeclaration = NamedAt<NameFault::DuplicateDeclaration>;

struct TypeError {
  std::string message;
  std::string location;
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

struct ParseError {
  // Alternative order is part of the contract (index 0 .. 14).
  using Detail =
      std::variant<SyntaxError, UnsupportedExpression, GrammarError, UndefinedEntity, UndefinedResource,
                   UndefinedVariable, DuplicateDeclaration, TypeError, InvalidExpression, InvalidQuantity,
                   ValidationError, NamespaceNotFound, ModuleNotFound, SymbolNotExported, CircularDependency>;
  Detail detail;

  // Any one failure is a ParseError as it stands, so builders return the record itself.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, ParseError> && std::constructible_from<Detail, T &&>)
  ParseError(T&& failure) : detail(std::forward<T>(failure)) {}

  // The display text, e.g. "Syntax error at 3:7: expected string_literal".
  std::string message() const;
};

}  // namespace tev::parser
