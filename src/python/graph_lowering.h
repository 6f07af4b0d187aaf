#pragma once
// Graph.parse and Graph.evaluate_policy: the two Graph methods that run the front end and the
// policy engine over a whole model.

#include <string_view>

#include "python/bind/bind.h"
#include "python/graph.h"
#include "python/results.h"

namespace tev::python {

// ValueError "Parse error: " + the parse or lowering error's text.
bind::Result<bind::New<GraphClass>> graph_parse(std::string_view source);

// ValueError "Invalid Policy JSON: ..." or "Policy evaluation error: ...".
bind::Result<bind::New<EvaluationResultClass>> graph_evaluate_policy(bind::Shared<GraphClass> self,
                                                                     std::string_view policy_json);

}  // namespace tev::python
