#pragma once
// The two tests that look an operand up in the graph: HAS_ROLE and MATCHES.

#include <expected>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "language/expression.h"
#include "policy/engine_error.h"

namespace tev::policy {

// Whether the subject (an item with "roles", a named entity, an array of names, or a role's
// own name) has the role named by `role`.
std::expected<bool, EngineError> evaluate_has_role(const Expression& subject,
                                                   const Expression& role,
                                                   const graph::Graph& graph);

// The pattern named `pattern_name` (the namespace's first, else any of that name) searched in
// `text`.
std::expected<bool, EngineError> evaluate_matches(const std::string& text,
                                                  const std::string& pattern_name,
                                                  std::string_view namespace_,
                                                  const graph::Graph& graph);

}  // namespace tev::policy
