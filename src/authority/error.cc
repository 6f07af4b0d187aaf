#include "authority/error.h"

#include <utility>

namespace tev::authority {

AuthorityError AuthorityError::make(AuthorityErrorCode code, std::string message) {
  AuthorityError e;
  e.message = std::move(message);
  e.code = code;
  return e;
}

AuthorityError AuthorityError::invalid_request(std::string message) {
  return make(AuthorityErrorCode::InvalidRequest, std::move(message));
}

AuthorityError AuthorityError::environment(std::string message) {
  return make(AuthorityErrorCode::InvalidAuthorityEnvironment, std::move(message));
}

AuthorityError AuthorityError::invalid_transform(std::string_view key, std::string_view reason) {
  std::string m = "Transform '";
  m.append(key).append("' invalid: ").append(reason);
  return make(AuthorityErrorCode::InvalidTransform, std::move(m));
}

std::string AuthorityError::fmt() const {
  std::string s = "[";
  s.append(name(code)).append("] ").append(message);
  return s;
}

}  // namespace tev::authority
