#pragma once
// AuthorityError: the one error value of the authority engine. Its code numbers are fixed (the
// numbering is part of the engine's interface), including codes no operation raises.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tev::authority {

enum class AuthorityErrorCode : std::uint8_t {
  InvalidAuthorityEnvironment,
  InvalidPolicyPack,
  FactTrustViolation,
  SourceUnavailable,
  InvalidTransform,
  SpecificityConflict,
  AmbiguousCompatibilityLowering,
  TracePersistenceFailure,
  MissingConfigError,
  ParseError,
  SchemaError,
  UnsupportedKindError,
  MissingCredentialError,
  PolicyParseError,
  PolicyEvaluationError,
  InvalidReloadError,
  ConflictingSpecificityProfileError,
  InvalidFactSourceError,
  InvalidTransformError,  // distinct from InvalidTransform
  ResolverSemanticsHashMismatch,
  PackHashMismatch,
  InvalidRequest,
  ConflictResolutionError,
};

inline constexpr std::array<std::string_view, 23> kAuthorityErrorCodeNames = {
    "InvalidAuthorityEnvironment",
    "InvalidPolicyPack",
    "FactTrustViolation",
    "SourceUnavailable",
    "InvalidTransform",
    "SpecificityConflict",
    "AmbiguousCompatibilityLowering",
    "TracePersistenceFailure",
    "MissingConfigError",
    "ParseError",
    "SchemaError",
    "UnsupportedKindError",
    "MissingCredentialError",
    "PolicyParseError",
    "PolicyEvaluationError",
    "InvalidReloadError",
    "ConflictingSpecificityProfileError",
    "InvalidFactSourceError",
    "InvalidTransformError",
    "ResolverSemanticsHashMismatch",
    "PackHashMismatch",
    "InvalidRequest",
    "ConflictResolutionError",
};

constexpr std::string_view name(AuthorityErrorCode c) {
  return kAuthorityErrorCodeNames[static_cast<std::size_t>(c)];
}

struct AuthorityError {
  std::string text;  // what follows the code name
  std::optional<std::string> hint;  // advice to the operator
  json::Value details = json::Object{};
  bool retryable = false;  // whether repeating the same call may succeed
  AuthorityErrorCode code = AuthorityErrorCode::InvalidAuthorityEnvironment;

  // No hint, empty details, not retryable: the form of every error but the trace sink's.
  static AuthorityError make(AuthorityErrorCode code, std::string text);
  static AuthorityError invalid_request(std::string text);  // InvalidRequest
  static AuthorityError environment(std::string text);      // InvalidAuthorityEnvironment
  // InvalidTransform: "Transform '{key}' invalid: {reason}".
  static AuthorityError invalid_transform(std::string_view key, std::string_view reason);

  // "[{code name}] {text}": the whole text a caller reports; hint, details and retryable
  // are not shown.
  std::string message() const;

  friend bool operator==(const AuthorityError&, const AuthorityError&) = default;
};

}  // namespace tev::authority
