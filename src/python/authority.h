#pragma once
// The authority engine's Python surface: the AuthorityEnvironment class, the module function
// evaluate_authority and the four enumeration classes. Decisions and traces cross as JSON text.
//
// Messages: the core's AuthorityError::message() is "[{code name}] {text}" and the JSON
// reader's message() its text with the position; neither carries a step prefix. This layer
// adds the prefix that names the failed step, and it alone:
//   reading the configuration  "Invalid config JSON: " (class) / "Invalid config: " (function)
//   building the environment   "Authority error: " (class) / "Environment error: " (function)
//   validating it              "Validation error: "
//   reading the request        "Invalid request JSON: " (class) / "Invalid request: " (function)
//   reading the facts          "Invalid facts JSON: " (class) / "Invalid facts: " (function)
//   deciding                   "Evaluation error: "
// The core adds one prefix of its own: a pack that fails to read becomes InvalidPolicyPack
// "Failed to parse pack: {reader message}".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "authority/environment.h"
#include "python/bind/bind.h"

namespace tev::python {

using FinalDecisionClass =
    bind::Enum<"FinalDecision", "", "Allow", "Deny", "Escalate", "NotApplicable", "Reject">;
using PolicyModalityClass =
    bind::Enum<"PolicyModality", "", "Permission", "Prohibition", "Obligation", "Override">;
using SourceClassClass =
    bind::Enum<"SourceClass", "", "CallerSupplied", "RuntimeObserved", "SystemOfRecord",
               "Attested", "ManualApproval", "Derived", "UnknownSource">;
using ClaimLevelClass = bind::Enum<"ClaimLevel", "", "AuditBacked", "Validated", "FormallyProven">;

// Built on construction, validated on request; keeps its evidence sink across evaluations.
struct AuthorityEnvironmentClass
    : bind::Class<AuthorityEnvironmentClass, authority::AuthorityEnvironment> {
  static constexpr std::string_view name = "AuthorityEnvironment";
  static constexpr std::string_view signature = "(config_json)";
  static void define(bind::ClassBuilder<AuthorityEnvironmentClass>& b);
};

// (trace JSON, decision JSON) with a fresh environment that is discarded afterwards.
bind::Result<PyObject*> evaluate_authority(
    std::string_view config_json, std::string_view request_json,
    std::optional<std::string_view> facts_json);

using EvaluateAuthority = bind::Function<
    &evaluate_authority, "evaluate_authority(config_json, request_json, facts_json=\"[]\")",
    "Evaluate an authority request against a policy environment configuration.\n"
    "\n"
    "Args:\n"
    "    config_json: JSON string of AuthorityEnvironmentConfig\n"
    "    request_json: JSON string of AuthorityRequest\n"
    "    facts_json: JSON array of FactEnvelope objects (optional)\n"
    "\n"
    "Returns:\n"
    "    Tuple of (trace_json, decision_json)">;

}  // namespace tev::python
