#pragma once
// The Graph class: one model store per object. Elements cross in both directions as copies.
//
// Messages: the core's errors give their bare texts (parse, lowering, graph, CALM import);
// this layer adds the step's prefix: "Parse error: ", "Add entity error: " and the other
// "Add ... error: " prefixes, "Invalid Policy JSON: ", "Invalid JSON: " or "Import error: ",
// "Invalid UUID: ". Policy evaluation's error already carries its own prefix.

#include <string_view>

#include "graph/graph.h"
#include "python/bind/bind.h"

namespace tev::python {

struct GraphClass : bind::Class<GraphClass, graph::Graph> {
  static constexpr std::string_view name = "Graph";
  static constexpr std::string_view signature = "()";
  static void define(bind::ClassBuilder<GraphClass>& b);
};

}  // namespace tev::python
