/*
 * Implements the two Python formatter functions: each builds a FormatConfig from its optional
 * arguments with fallback defaults, runs format_with_config, and turns a formatter failure into a
 * ValueError that carries the formatter's message.
 */
#include "python/format.h"

#include "formatter/formatter.h"

namespace tev::python {

bind::Result<std::string> format_source(std::string_view source,
                                        std::optional<std::uint64_t> indent_width,
                                        std::optional<bool> use_tabs,
                                        std::optional<bool> preserve_comments,
                                        std::optional<bool> sort_imports) {
  formatter::FormatConfig config;
  config.indent_width = indent_width.value_or(4);
  config.use_tabs = use_tabs.value_or(false);
  // Always set here; callers have no argument to switch it off.
  config.insert_final_newline = true;
  config.preserve_comments = preserve_comments.value_or(true);
  config.sort_imports = sort_imports.value_or(true);
  auto formatted = formatter::format_with_config(source, config);
  if (!formatted) return bind::value_error(formatted.error().message());
  return std::move(*formatted);
}

bind::Result<bool> check_format(std::string_view source, std::optional<std::uint64_t> indent_width,
                                std::optional<bool> use_tabs) {
  formatter::FormatConfig config;
  config.indent_width = indent_width.value_or(4);
  config.use_tabs = use_tabs.value_or(false);
  // Only indent and tab options are set, so every other field keeps FormatConfig's own default;
  // the result is true only when formatting leaves the text byte-for-byte unchanged.
  auto formatted = formatter::format_with_config(source, config);
  if (!formatted) return bind::value_error(formatted.error().message());
  return *formatted == source;
}

}  // namespace tev::python
