// DSL source through the whole front end: parse, AST JSON, lowering into a Graph (from the
// whole tree and while parsing, which must fail alike), and the formatter, whose output must
// parse again and come back unchanged when formatted again.
#include <string>
#include <utility>

#include "formatter/formatter.h"
#include "fuzz_support.h"
#include "parser/ast.h"
#include "parser/lowering.h"
#include "reference/ast_to_graph.h"
#include "parser/parse_source.h"

using namespace tev;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source = fuzz::as_text(data, size);

  auto streamed = parser::parse_to_graph(source);
  auto ast = parser::parse_source(source);
  const bool parsed = ast.has_value();
  std::string whole_error;
  if (parsed) {
    auto text = parser::ast_to_json(*ast);
    fuzz::check(text && text->size() == parser::ast_json_size(*ast), "AST JSON size differs from its count");
    auto whole = parser::ast_to_graph(std::move(*ast));
    if (!whole) whole_error = whole.error().message();
  } else {
    whole_error = ast.error().message();
  }
  fuzz::check(streamed ? whole_error.empty() : streamed.error().message() == whole_error,
              "lowering while parsing fails as lowering the whole tree does", whole_error);

  const formatter::FormatConfig config;
  auto formatted = formatter::format_with_config(source, config);
  if (!formatted) {
    fuzz::check(!parsed, "a source that parses also formats", formatted.error().message());
    return 0;
  }
  auto reparsed = parser::parse_source(*formatted);
  fuzz::check(reparsed.has_value(), "formatted output parses again", *formatted);
  auto again = formatter::format_with_config(*formatted, config);
  fuzz::check(again.has_value() && *again == *formatted, "formatting is idempotent", *formatted);
  return 0;
}
