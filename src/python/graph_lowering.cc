/*
 * Implements Graph.parse and Graph.evaluate_policy. Parsing runs in two steps, source text to
 * syntax tree and tree to graph, and a failure in either step becomes a ValueError. Policy
 * evaluation reads the caller's graph and returns a new result object.
 */
#include "python/graph_lowering.h"

#include <utility>

#include "parser/lowering.h"
#include "parser/parse_source.h"
#include "policy/core.h"

namespace tev::python {

bind::Result<bind::New<GraphClass>> graph_parse(std::string_view source) {
  auto ast = parser::parse_source(source);
  if (!ast) return bind::value_error("Parse error: " + parser::to_string(ast.error()));
  // Lowering uses default options and consumes the tree. Its error gets the same "Parse error: "
  // prefix as a parse error, so the prefix does not tell the two steps apart.
  auto graph = parser::ast_to_graph(std::move(*ast), parser::LoweringOptions{});
  if (!graph) return bind::value_error("Parse error: " + parser::to_string(graph.error()));
  return bind::New<GraphClass>{std::move(*graph)};
}

bind::Result<bind::New<EvaluationResultClass>> graph_evaluate_policy(bind::Shared<GraphClass> self,
                                                                     std::string_view policy_json) {
  auto result = policy::evaluate_policy(*self, policy_json);
  // The error's text already carries its step's prefix.
  if (!result) return bind::value_error(result.error().message());
  return bind::New<EvaluationResultClass>{std::move(*result)};
}

}  // namespace tev::python
