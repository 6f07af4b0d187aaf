/*
 * Gives the authority engine its Python entry points: a class holding a built environment and a
 * one-shot module function, both of which hand their request and fact texts to `decide`. `decide`
 * reads the request, then the facts, resolves them against the environment and returns the trace
 * and decision JSON as a tuple of two str. The two routes differ only in the error prefixes they
 * add and in the steps they run. The class validates only when `validate` is called. The function
 * always builds, validates and decides in that order with an environment it then drops.
 */
#include "python/authority.h"

#include <cstdint>
#include <cstring>

#include "authority/config.h"
#include "authority/fact.h"
#include "authority/request.h"
#include "authority/request_decision.h"
#include "support/byte_scan.h"

namespace tev::python {
namespace {

using authority::AuthorityEnvironment;
using authority::AuthorityEnvironmentConfig;
using authority::AuthorityRequest;
using authority::FactEnvelope;
using bind::Exclusive;
using bind::Result;
using bind::Shared;
using bind::value_error;

// Used when the caller leaves facts_json out, so an empty JSON array stands for "no facts" on both
// routes.
constexpr std::string_view kNoFacts = "[]";

// The prefixes that name each failed step; the class and the function word them differently.
struct Prefixes {
  std::string_view request, facts;
};
constexpr Prefixes kClassRoute{"Invalid request JSON: ", "Invalid facts JSON: "};
constexpr Prefixes kFunctionRoute{"Invalid request: ", "Invalid facts: "};

// A trace runs to tens of kilobytes and is nearly always ASCII: then the str is filled by one
// copy instead of being decoded.
PyObject* trace_text(std::string_view text) {
  // PyUnicode_New with a maximum character of 127 gives a one-byte-per-character ASCII string, so
  // a plain byte copy is correct only after all_ascii has held; any other text goes through the
  // normal UTF-8 conversion.
  if (!support::all_ascii(text)) return bind::to_python(text);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (str != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
  return str;
}

// (trace, decision) as a tuple of two str.
Result<PyObject*> decide(const AuthorityEnvironment& env, std::string_view request_json,
                         std::string_view facts_json, const Prefixes& prefixes) {
  // The order of steps decides which prefix a caller sees: a bad request is reported before the
  // facts are even read.
  auto request = AuthorityRequest::from_json(request_json);
  if (!request) return value_error(std::string(prefixes.request) + request.error().message());
  auto facts = FactEnvelope::from_json(facts_json);
  if (!facts) return value_error(std::string(prefixes.facts) + facts.error().message());
  // The facts are moved into resolve, so they are not usable after this call.
  auto resolved = env.resolve(*request, std::move(*facts));
  if (!resolved) return value_error("Evaluation error: " + resolved.error().message());
  PyObject* trace = trace_text(*resolved->trace_json);
  if (trace == nullptr) return bind::raised();
  PyObject* decision = bind::to_python(resolved->decision.to_json());
  if (decision == nullptr) {
    Py_DECREF(trace);
    return bind::raised();
  }
  // PyTuple_SET_ITEM steals both references, so neither trace nor decision is released on success;
  // each failure path above releases what it already made.
  PyObject* pair = PyTuple_New(2);
  if (pair == nullptr) {
    Py_DECREF(trace);
    Py_DECREF(decision);
    return bind::raised();
  }
  PyTuple_SET_ITEM(pair, 0, trace);
  PyTuple_SET_ITEM(pair, 1, decision);
  return pair;
}

Result<AuthorityEnvironment> environment_new(std::string_view config_json) {
  auto config = AuthorityEnvironmentConfig::from_json(config_json);
  if (!config) return value_error("Invalid config JSON: " + config.error().message());
  auto env = AuthorityEnvironment::from_config(std::move(*config));
  if (!env) return value_error("Authority error: " + env.error().message());
  return std::move(*env);
}

// Exclusive borrow: validation is refused while any other call holds the object, whereas evaluate
// takes only a shared borrow.
Result<void> environment_validate(Exclusive<AuthorityEnvironmentClass> self) {
  if (auto st = self->validate(); !st) return value_error("Validation error: " + st.error().message());
  return {};
}

Result<PyObject*> environment_evaluate(
    Shared<AuthorityEnvironmentClass> self, std::string_view request_json,
    std::optional<std::string_view> facts_json) {
  return decide(*self, request_json, facts_json.value_or(kNoFacts), kClassRoute);
}

std::string environment_repr(Shared<AuthorityEnvironmentClass>) {
  return "<Py AuthorityEnvironment>";
}

}  // namespace

void AuthorityEnvironmentClass::define(bind::ClassBuilder<AuthorityEnvironmentClass>& b) {
  b.constructor<&environment_new>();
  b.method<&environment_validate, "validate($self)">();
  b.method<&environment_evaluate, "evaluate($self, request_json, facts_json=\"[]\")">();
  b.repr<&environment_repr>();
}

Result<PyObject*> evaluate_authority(
    std::string_view config_json, std::string_view request_json,
    std::optional<std::string_view> facts_json) {
  auto config = AuthorityEnvironmentConfig::from_json(config_json);
  if (!config) return value_error("Invalid config: " + config.error().message());
  auto env = AuthorityEnvironment::from_config(std::move(*config));
  if (!env) return value_error("Environment error: " + env.error().message());
  // Unlike the class, whose evaluate runs without validating, this route always validates before
  // deciding, adding "Validation error: " on failure.
  if (auto st = env->validate(); !st) return value_error("Validation error: " + st.error().message());
  return decide(*env, request_json, facts_json.value_or(kNoFacts), kFunctionRoute);
}

}  // namespace tev::python
