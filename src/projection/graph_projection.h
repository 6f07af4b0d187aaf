#pragma once
// The proto3 projection of a Graph: one message per entity and per resource (attributes as
// fields), optional governance event messages, optional gRPC services derived from flows.
//
// Names that coincide after conversion are not written twice, since proto3 refuses a file
// that repeats them: of two messages with one name the one placed first in the sorted order
// is kept (an element's message before a generated one), of two fields of one message the
// earlier, and of two rpcs of one service the one of the earlier flow. Messages and services
// share one scope, so a service whose name a message holds is left out with its rpcs (a
// response message only they would need is then not made); a response message can never take
// a service's name, the one ending "Response" and the other "Service". Inside a service an rpc
// name hides the message of that name from the service's request and response types, so an
// rpc whose name is a type an earlier rpc of its service uses, or whose type is the name of an
// earlier rpc, is left out too. Attribute fields are numbered consecutively over those kept.

#include <string>
#include <string_view>

#include "graph/graph.h"
#include "projection/proto_model.h"

namespace tev::projection {

struct ProjectionOptions {
  std::string package;
  std::string namespace_;  // "" projects every namespace
  std::string projection_name;
  bool include_governance = false;
  bool include_services = false;
};

// The model of the file. Reads SOURCE_DATE_EPOCH for the "Generated At" line (empty when it
// gives no instant); never the clock.
ProtoFile project_graph(const graph::Graph& graph, const ProjectionOptions& options);

// The rendered .proto text of project_graph. Never fails.
std::string export_to_protobuf(const graph::Graph& graph, std::string_view package,
                               std::string_view namespace_, std::string_view projection_name,
                               bool include_governance, bool include_services);

// The mode named by a flow's "streaming" attribute (any letter case); None otherwise.
StreamingMode streaming_mode(const json::Value* attribute);

}  // namespace tev::projection
