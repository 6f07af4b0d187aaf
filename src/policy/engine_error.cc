/*
 * Turns an error kind into text: the kind's template comes from the shared table, and each
 * {placeholder} is replaced, left to right, by the next of the error's fields.
 */
#include "policy/engine_error.h"

namespace tev::policy {

std::string_view engine_error_template(EngineErrorKind kind) {
  switch (kind) {
#define TEV_ENGINE_ERROR_TEXT(kind, text) \
  case EngineErrorKind::kind:             \
    return text;
    TEV_ENGINE_ERRORS(TEV_ENGINE_ERROR_TEXT)
#undef TEV_ENGINE_ERROR_TEXT
  }
  return {};
}

std::string EngineError::message() const {
  const std::string_view text = engine_error_template(kind);
  std::string out;
  std::size_t field = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    // A brace with no closing brace, or any placeholder after the four fields are used up, is
    // copied character by character.
    if (close == std::string_view::npos || field == fields.size()) {
      out += text[i];
      continue;
    }
    out += fields[field++];
    i = close;
  }
  return out;
}

}  // namespace tev::policy
