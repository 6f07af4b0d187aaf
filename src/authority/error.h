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
  std::string message;
  std::optional<std::string> hint;  // advice to the operator
  json::Value details = json::Object{};
  bool retryable = false;  // whether repeating the same call may succeed
  AuthorityErrorCode code = AuthorityErrorCode::InvalidAuthorityEnvironment;

  // No hint, empty details, not retryable: the form of every error but the trace sink's.
  static AuthorityError make(AuthorityErrorCode code, std::string message);
  static AuthorityError invalid_request(std::string message);  // InvalidRequest
  static AuthorityError environment(std::string message);      // InvalidAuthorityEnvironment
  // InvalidTransform: "Transform '{key}' invalid: {reason}".
  static AuthorityError invalid_transform(std::string_view key, std::string_view reason);

  // "[{code name}] {message}"; hint, details and retryable are not shown.
  std::string fmt() const;

  friend bool operator==(const AuthorityError&, const AuthorityError&) = default;
};

}  // namespace tev::authority
