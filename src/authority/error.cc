/*
 * Builds AuthorityError values from a code and text, with helpers that fix the code for common
 * kinds, and renders them as the code's name in brackets, a space, then the text.
 */
#include "authority/error.h"

#include <utility>

namespace tev::authority {

AuthorityError AuthorityError::make(AuthorityErrorCode code, std::string text) {
  AuthorityError e;
  e.text = std::move(text);
  e.code = code;
  return e;
}

AuthorityError AuthorityError::invalid_request(std::string text) {
  return make(AuthorityErrorCode::InvalidRequest, std::move(text));
}

AuthorityError AuthorityError::environment(std::string text) {
  return make(AuthorityErrorCode::InvalidAuthorityEnvironment, std::move(text));
}

AuthorityError AuthorityError::invalid_transform(std::string_view key, std::string_view reason) {
  std::string m = "Transform '";
  // invalid_transform("t@1", "impure") gives the text "Transform 't@1' invalid: impure".
  m.append(key).append("' invalid: ").append(reason);
  return make(AuthorityErrorCode::InvalidTransform, std::move(m));
}

std::string AuthorityError::message() const {
  std::string s = "[";
  s.append(name(code)).append("] ").append(text);
  return s;
}

}  // namespace tev::authority
