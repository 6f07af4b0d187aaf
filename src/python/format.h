/*
 * Declares the formatter entry points and binds each to Python through bind::Function, which pairs
 * the function pointer with a signature string and a docstring. The defaults written in each
 * signature are what Python callers see. They agree with the value_or fallbacks in the
 * implementation: 4, False, True and True for format_source, and 4 and False for check_format.
 */
#pragma once
// The module functions format_source and check_format.
//
// Messages: the formatter's error carries its whole text ("Parse error: ..."); this layer adds
// nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/bind/bind.h"

namespace tev::python {

// An empty optional means the Python caller left the argument out, and the implementation then
// uses the default shown in the signature string. For example, format_source(src, use_tabs=True)
// still indents by 4, keeps comments and sorts imports.
bind::Result<std::string> format_source(std::string_view source,
                                        std::optional<std::uint64_t> indent_width,
                                        std::optional<bool> use_tabs,
                                        std::optional<bool> preserve_comments,
                                        std::optional<bool> sort_imports);

// Reports whether formatting would change the text, without returning the formatted text.
// Unparseable source still raises ValueError rather than returning False, so callers must handle
// both outcomes.
bind::Result<bool> check_format(std::string_view source, std::optional<std::uint64_t> indent_width,
                                std::optional<bool> use_tabs);

using FormatSourceFunction = bind::Function<
    &format_source,
    "format_source(source, indent_width=4, use_tabs=False, preserve_comments=True, "
    "sort_imports=True)",
    "Format TEV-DSL source code.\n\nArgs:\n    source: The TEV-DSL source code to format\n    "
    "indent_width: Number of spaces per indent level (default: 4)\n    use_tabs: Use tabs instead "
    "of spaces for indentation (default: false)\n    preserve_comments: Preserve comments in "
    "output (default: true)\n    sort_imports: Sort imports alphabetically (default: true)\n\n"
    "Returns:\n    The formatted source code\n\nRaises:\n    ValueError: If the source code "
    "cannot be parsed\n\nExample:\n    >>> from tev_dsl import format_source\n    >>> formatted "
    "= format_source('Entity   \"Foo\"  in    bar')\n    >>> print(formatted)\n    Entity \"Foo\" "
    "in bar">;

using CheckFormatFunction = bind::Function<
    &check_format, "check_format(source, indent_width=4, use_tabs=False)",
    "Check if TEV-DSL source code is already formatted.\n\nArgs:\n    source: The TEV-DSL source "
    "code to check\n    indent_width: Number of spaces per indent level (default: 4)\n    "
    "use_tabs: Use tabs instead of spaces for indentation (default: false)\n\nReturns:\n    True "
    "if the source is already formatted, False otherwise\n\nRaises:\n    ValueError: If the "
    "source code cannot be parsed\n\nExample:\n    >>> from tev_dsl import check_format\n    >>> "
    "check_format('Entity \"Foo\" in bar\\\\n')\n    True\n    >>> check_format('Entity   \"Foo\"  "
    "in    bar')\n    False">;

}  // namespace tev::python
