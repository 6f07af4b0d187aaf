#pragma once
// The Violation and EvaluationResult classes: the outcome of one policy evaluation as
// Python sees it. Both are read-only and made only by the library, from the engine's
// records: EvaluationResultClass::create_instance(std::move(result)).
//
// Messages: none of this layer's own; the binding layer's refusals (read-only attributes, no
// constructor) carry no prefix.

#include <string_view>

#include "policy/policy_evaluation.h"
#include "python/bind/bind.h"

namespace tev::python {

struct ViolationClass : bind::Class<ViolationClass, policy::Violation> {
  static constexpr std::string_view name = "Violation";
  static constexpr std::string_view doc = "A policy violation";
  static void define(bind::ClassBuilder<ViolationClass>& b);
};

struct EvaluationResultClass : bind::Class<EvaluationResultClass, policy::EvaluationResult> {
  static constexpr std::string_view name = "EvaluationResult";
  static constexpr std::string_view doc = "Result of evaluating a policy against a graph";
  static void define(bind::ClassBuilder<EvaluationResultClass>& b);
};

}  // namespace tev::python
