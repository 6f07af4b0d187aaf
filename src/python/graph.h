#pragma once
// The Graph class: one model store per object. Elements cross in both directions as copies.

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
