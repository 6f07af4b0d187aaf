#include "python/ast_json.h"

#include "parser/ast.h"
#include "parser/parse_source.h"

namespace tev::python {

bind::Result<std::string> parse_to_ast_json(std::string_view source) {
  auto ast = parser::parse_source(source);
  if (!ast) return bind::value_error("Parse error: " + parser::to_string(ast.error()));
  // The writer has no failure of its own: every value in an Ast has a JSON form.
  return parser::ast_to_json(*ast);
}

}  // namespace tev::python
