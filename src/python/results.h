#pragma once
// The Violation and EvaluationResult classes: the outcome of one policy evaluation as
// Python sees it. Both are read-only and made only by the library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/bind.h"

namespace tev::python {

// What a Python Violation carries of the engine's violation.
struct ViolationRecord {
  std::string name;
  std::string message;
  std::uint8_t severity = 0;  // a Severity discriminant: Error, Warning, Info
};

struct EvaluationResultRecord {
  bool is_satisfied = false;
  std::optional<bool> is_satisfied_tristate;  // nothing: the outcome is unknown
  std::vector<ViolationRecord> violations;    // in the engine's order
};

struct ViolationClass : bind::Class<ViolationClass, ViolationRecord> {
  static constexpr std::string_view name = "Violation";
  static constexpr std::string_view doc = "A policy violation";
  static void define(bind::ClassBuilder<ViolationClass>& b);
};

struct EvaluationResultClass : bind::Class<EvaluationResultClass, EvaluationResultRecord> {
  static constexpr std::string_view name = "EvaluationResult";
  static constexpr std::string_view doc = "Result of evaluating a policy against a graph";
  static void define(bind::ClassBuilder<EvaluationResultClass>& b);
};

}  // namespace tev::python
