#include "parser/parse_error.h"

#include <type_traits>

namespace tev::parser {
namespace {

std::string at(std::size_t line, std::size_t column) {
  return std::to_string(line) + ":" + std::to_string(column);
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// In the order of NameFault.
constexpr const char* kNameFaultLabel[] = {"Undefined entity: ", "Undefined resource: ", "Undefined variable: ",
                                           "Duplicate declaration: "};

template <class E>
struct IsNamedAt : std::false_type {};
template <NameFault F>
struct IsNamedAt<NamedAt<F>> : std::true_type {
  static constexpr NameFault fault = F;
};

}  // namespace

std::string ParseError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (IsNamedAt<E>::value) {
          return kNameFaultLabel[static_cast<int>(IsNamedAt<E>::fault)] + e.name + " at " + at(e.line, e.column);
        } else if constexpr (std::is_same_v<E, SyntaxError>) {
          return "Syntax error at " + at(e.line, e.column) + ": " + e.message;
        } else if constexpr (std::is_same_v<E, UnsupportedExpression>) {
          std::string s = "Unsupported expression '" + e.kind + "'";
          if (e.location) s += " at " + *e.location;
          return s;
        } else if constexpr (std::is_same_v<E, GrammarError>) {
          return "Grammar error: " + e.text;
        } else if constexpr (std::is_same_v<E, TypeError>) {
          return "Type error at " + e.location + ": " + e.message;
        } else if constexpr (std::is_same_v<E, InvalidExpression>) {
          return "Invalid expression: " + e.text;
        } else if constexpr (std::is_same_v<E, InvalidQuantity>) {
          return "Invalid quantity: " + e.text;
        } else if constexpr (std::is_same_v<E, ValidationError>) {
          return "Validation error: " + e.text;
        } else if constexpr (std::is_same_v<E, NamespaceNotFound>) {
          std::string s = "Namespace '" + e.namespace_ + "' not found at " + at(e.line, e.column);
          if (e.suggestion) s += ". Did you mean '" + *e.suggestion + "'?";
          return s;
        } else if constexpr (std::is_same_v<E, ModuleNotFound>) {
          return "Module '" + e.module + "' not found at " + at(e.line, e.column);
        } else if constexpr (std::is_same_v<E, SymbolNotExported>) {
          std::string s = "Symbol '" + e.symbol + "' is not exported by module '" + e.module + "' at " +
                          at(e.line, e.column);
          if (!e.available.empty()) s += ". Available exports: " + join(e.available, ", ");
          return s;
        } else {
          static_assert(std::is_same_v<E, CircularDependency>);
          return "Circular dependency detected: " + join(e.chain, " -> ");
        }
      },
      detail);
}

}  // namespace tev::parser
