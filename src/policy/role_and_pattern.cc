/*
 * HAS_ROLE and MATCHES are decided here against the graph. evaluate_has_role resolves both
 * operands through the runtime-value readers and collects the subject's role names from one of
 * several shapes. evaluate_matches looks a pattern up by name and namespace and runs it on the
 * text.
 */
#include "policy/role_and_pattern.h"

#include <vector>

#include "policy/runtime_value.h"
#include "support/try.h"

namespace tev::policy {

namespace {

using E = Expression;
using K = EngineErrorKind;

}  // namespace

std::expected<bool, EngineError> evaluate_has_role(const E& subject, const E& role,
                                                   const graph::Graph& graph) {
  // The role operand is resolved first, so its error is returned ahead of any error from the
  // subject.
  auto wanted = string_operand(role, graph);
  TEV_TRY(wanted);
  auto value = resolve_runtime_value(subject, graph);
  TEV_TRY(value);
  std::vector<std::string> names;
  auto strings_of = [&](const json::Array& array) {
    for (const json::Value& v : array) {
      if (v.is_string()) names.push_back(v.get_string());
    }
  };
  // A "roles" array wins over "name". Only when it is absent or not an array is the name looked up
  // as an entity. Non-string entries are skipped.
  if (value->is_object()) {
    const json::Value* roles = value->find("roles");
    if (roles != nullptr && roles->is_array()) {
      strings_of(roles->get_array());
    } else if (const json::Value* n = value->find("name"); n != nullptr && n->is_string()) {
      if (auto id = graph.find_entity_by_name(n->get_string())) {
        names = graph.entity_role_names(*id);
      }
    }
  } else if (value->is_array()) {
    strings_of(value->get_array());
  } else if (value->is_string()) {
    // An entity of that name wins. Otherwise a string naming a role counts as having itself, so
    // "admin" HAS_ROLE "admin" holds when a role "admin" exists. Any other value, or an unknown
    // name, leaves the list empty and the result false.
    if (auto id = graph.find_entity_by_name(value->get_string())) {
      names = graph.entity_role_names(*id);
    } else if (graph.find_role_by_name(value->get_string())) {
      names.push_back(value->get_string());
    }
  }
  for (const std::string& n : names) {
    if (n == *wanted) return true;
  }
  return false;
}

std::expected<bool, EngineError> evaluate_matches(const std::string& text,
                                                  const std::string& pattern_name,
                                                  std::string_view namespace_,
                                                  const graph::Graph& graph) {
  const model::Pattern* pattern = graph.find_pattern(pattern_name, namespace_);
  if (pattern == nullptr) return engine_failure(K::PatternNotFound, pattern_name, std::string(namespace_));
  auto matched = pattern->is_match(text);
  if (!matched) return engine_failure(K::PatternFailed, pattern_name, matched.error().message());
  return *matched;
}

}  // namespace tev::policy
