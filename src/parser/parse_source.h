// The parse entry: one source text to its `Ast`, or the first error met.
//
// Runs the grammar from `program`; a syntax error carries the parser's line, column and
// message. The header (annotations and imports) is read here, every top-level declaration by
// `build_declaration`. Nothing is resolved or checked beyond the builders' own reading: that
// is the lowering's work. No side effects, no state between calls.
#pragma once

#include <expected>
#include <string_view>

#include "parser/ast.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"

namespace tev::parser {

std::expected<Ast, ParseError> parse_source(std::string_view source);

// The annotations and imports of a `file_header` node into `metadata`, in source order; the
// first error ends the reading.
std::expected<void, ParseError> read_file_header(const ParseNode& header, FileMetadata& metadata);

}  // namespace tev::parser
