/*
 * Exposes the engine's policy evaluation records to Python as read-only Violation and
 * EvaluationResult objects. Each getter is a free function that takes a shared handle to the
 * wrapped record and returns a fresh Python value. define() attaches these getters as attributes,
 * along with a repr. Severity crosses as a number that indexes SeverityClass, so that enum's
 * member order must follow policy::Severity.
 */
#include "python/results.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/policy_enums.h"

namespace tev::python {
namespace {

// violation_severity converts by numeric value, so these asserts stop the build if SeverityClass's
// member order drifts from the engine's Severity enumerators.
static_assert(SeverityClass::members[static_cast<int>(policy::Severity::Error)] == "Error" &&
              SeverityClass::members[static_cast<int>(policy::Severity::Warning)] == "Warning" &&
              SeverityClass::members[static_cast<int>(policy::Severity::Info)] == "Info");

using bind::New;
using bind::Shared;

std::string violation_name(Shared<ViolationClass> self) { return self->name; }
std::string violation_message(Shared<ViolationClass> self) { return self->message; }
New<SeverityClass> violation_severity(Shared<ViolationClass> self) {
  // The engine enumerator's number picks the SeverityClass member at the same index; for example,
  // Warning becomes the member named "Warning".
  return {static_cast<std::uint8_t>(self->severity)};
}
std::string violation_repr(Shared<ViolationClass> self) {
  return "Violation(name='" + self->name + "', message='" + self->message + "', severity='" +
         std::string(policy::to_string(self->severity)) + "')";
}

bool result_is_satisfied(Shared<EvaluationResultClass> self) { return self->is_satisfied; }
std::optional<bool> result_tristate(Shared<EvaluationResultClass> self) { return self->is_satisfied_tristate; }
// New objects on every read, so changing the list handed out never reaches the result.
std::vector<New<ViolationClass>> result_violations(Shared<EvaluationResultClass> self) {
  std::vector<New<ViolationClass>> out;
  out.reserve(self->violations.size());
  for (const auto& violation : self->violations) out.push_back(New<ViolationClass>{violation});
  return out;
}
std::string result_repr(Shared<EvaluationResultClass> self) {
  const auto& tristate = self->is_satisfied_tristate;
  // Example: is_satisfied false, no tristate value and two violations gives
  // "EvaluationResult(is_satisfied=false, is_satisfied_tristate=None, violations=2)". Only the
  // count of violations appears, not their text.
  return std::string("EvaluationResult(is_satisfied=") + (self->is_satisfied ? "true" : "false") +
         ", is_satisfied_tristate=" + (!tristate ? "None" : *tristate ? "Some(true)" : "Some(false)") +
         ", violations=" + std::to_string(self->violations.size()) + ")";
}

}  // namespace

void ViolationClass::define(bind::ClassBuilder<ViolationClass>& b) {
  b.getter<&violation_name>("name");
  b.getter<&violation_message>("message");
  b.getter<&violation_severity>("severity");
  b.repr<&violation_repr>();
}

void EvaluationResultClass::define(bind::ClassBuilder<EvaluationResultClass>& b) {
  b.getter<&result_is_satisfied>("is_satisfied", "Backwards compatible boolean: false if evaluation is unknown (NULL)");
  b.getter<&result_tristate>("is_satisfied_tristate", "Tri-state evaluation result: True, False, or None (NULL)");
  b.getter<&result_violations>("violations", "List of violations");
  b.repr<&result_repr>();
}

}  // namespace tev::python
