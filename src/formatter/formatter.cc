/*
 * Formats a source text: with preserve_comments set it first scans the text's comments and leading
 * block, then parses it and prints the AST with a Printer.
 */
#include "formatter/formatter.h"

#include <optional>

#include "formatter/comments.h"
#include "formatter/printer.h"
#include "parser/parse_source.h"

namespace tev::formatter {

std::string FormatError::message() const {
  return (kind == FormatError::Kind::Parse ? "Parse error: " : "Internal error: ") + text;
}

std::expected<std::string, FormatError> format_with_config(std::string_view source,
                                                           const FormatConfig& config) {
  std::optional<SourceLayout> layout;
  std::vector<SourceComment> header;
  // Comments are scanned from the raw text before parsing; with this option off, the Printer gets
  // no layout and no header, and so writes no comments.
  if (config.preserve_comments) {
    layout = scan_source(source);
    header = leading_comment_block(source, layout->comments);
  }
  auto ast = parser::parse_source(source);
  if (!ast) return std::unexpected(FormatError{FormatError::Kind::Parse, ast.error().message()});
  Printer printer(config, std::move(header), layout ? &*layout : nullptr);
  return printer.print_file(*ast);
}

}  // namespace tev::formatter
