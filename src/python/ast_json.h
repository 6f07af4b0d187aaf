#pragma once
// Graph.parse_to_ast_json: source text to its AST JSON, without building a graph.

#include <string>
#include <string_view>

#include "python/bind/bind.h"

namespace tev::python {

// ValueError "Parse error: " + the parse error's text on failure.
bind::Result<std::string> parse_to_ast_json(std::string_view source);

inline constexpr std::string_view kParseToAstJsonDoc =
    "Parse TEV DSL source and return AST as JSON string.\n"
    "\n"
    "This returns the Abstract Syntax Tree (AST) representation of the source,\n"
    "which preserves the exact structure and line numbers from the source file.\n"
    "Use this for tools that need to work with the raw parsed structure.\n"
    "\n"
    "For a semantic graph representation, use `Graph.parse()` instead.\n"
    "\n"
    "Args:\n"
    "    source: TEV DSL source code string\n"
    "\n"
    "Returns:\n"
    "    JSON string conforming to ast-v3.schema.json";

}  // namespace tev::python
