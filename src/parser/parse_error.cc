/*
 * Renders every ParseError alternative as display text. message() visits the variant and calls the
 * render overload for the held type. Each of the Labelled and NamedAt families shares one
 * template, which takes its label from a table indexed by the enum value, so the tables' order
 * must follow the enums'. Positions print as line:column.
 */
#include "parser/parse_error.h"

namespace tev::parser {
namespace {

std::string at(std::size_t line, std::size_t column) {
  return std::to_string(line) + ":" + std::to_string(column);
}

// The separator goes only between items, so an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// In the order of TextFault.
constexpr const char* kTextFaultLabel[] = {"Grammar error: ", "Invalid expression: ", "Invalid quantity: ",
                                           "Validation error: "};

// In the order of NameFault.
constexpr const char* kNameFaultLabel[] = {"Undefined entity: ", "Undefined resource: ", "Undefined variable: ",
                                           "Duplicate declaration: "};

template <TextFault F>
std::string render(const Labelled<F>& e) {
  // Example: ValidationError{"bad unit"} gives "Validation error: bad unit".
  return kTextFaultLabel[static_cast<int>(F)] + e.text;
}

template <NameFault F>
std::string render(const NamedAt<F>& e) {
  // Example: UndefinedEntity{"Order", 0, 0} gives "Undefined entity: Order at 0:0".
  return kNameFaultLabel[static_cast<int>(F)] + e.name + " at " + at(e.line, e.column);
}

std::string render(const SyntaxError& e) { return "Syntax error at " + at(e.line, e.column) + ": " + e.message; }

std::string render(const UnsupportedExpression& e) {
  std::string s = "Unsupported expression '" + e.kind + "'";
  // The location is appended only when set.
  if (e.location) s += " at " + *e.location;
  return s;
}

std::string render(const TypeError& e) { return "Type error at " + e.location + ": " + e.message; }

std::string render(const NamespaceNotFound& e) {
  std::string s = "Namespace '" + e.namespace_ + "' not found at " + at(e.line, e.column);
  if (e.suggestion) s += ". Did you mean '" + *e.suggestion + "'?";
  return s;
}

std::string render(const ModuleNotFound& e) {
  return "Module '" + e.module + "' not found at " + at(e.line, e.column);
}

std::string render(const SymbolNotExported& e) {
  std::string s =
      "Symbol '" + e.symbol + "' is not exported by module '" + e.module + "' at " + at(e.line, e.column);
  // The list of exports is left out when it is empty.
  if (!e.available.empty()) s += ". Available exports: " + join(e.available, ", ");
  return s;
}

std::string render(const CircularDependency& e) { return "Circular dependency detected: " + join(e.chain, " -> "); }

}  // namespace

std::string ParseError::message() const {
  // Overload resolution picks the template for the Labelled and NamedAt alternatives. A new
  // alternative with no render overload fails to compile here.
  return std::visit([](const auto& e) { return render(e); }, detail);
}

}  // namespace tev::parser
