// The source formatter: parses a source text and prints it in one canonical layout that comes
// from the AST alone, never from the input's spacing. Comments are kept (see printer.h for
// where they go), and the output parses back to the same AST, so formatting is idempotent.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tev::formatter {

struct FormatConfig {
  std::size_t indent_width = 4;       // spaces per level when tabs are not used
  bool use_tabs = false;              // one tab per level instead
  bool insert_final_newline = true;   // end the output with a line feed
  bool preserve_comments = true;      // keep `//` comments
  bool sort_imports = true;           // imports by source path, stable
};

struct FormatError {
  enum class Kind { Parse, Internal };
  Kind kind = Kind::Parse;
  std::string text;  // for Parse: the parse error's display text

  // "Parse error: {text}" or "Internal error: {text}".
  std::string message() const;
};

// The formatted text, or the parse failure. No side effects.
std::expected<std::string, FormatError> format_with_config(std::string_view source,
                                                           const FormatConfig& config);

}  // namespace tev::formatter
