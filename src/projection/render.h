#pragma once
// The text of a proto model: header comments, syntax, package, options, imports, then every
// enum, message and service, each block after one blank line; every line ends with "\n".
// Rendering never fails and writes names exactly as stored. Inside a comment text a line
// break starts a new "// " line (a blank in a field's trailing comment), and any other C0
// control character or DEL is written as \x and two lower-case hex digits ("\x00").

#include <string>
#include <string_view>

#include "projection/proto_model.h"

namespace tev::projection {

std::string render_proto_file(const ProtoFile& file);
std::string render_proto_message(const ProtoMessage& message);
std::string render_proto_enum(const ProtoEnum& proto_enum);
std::string render_proto_service(const ProtoService& service);
// Any type: a scalar word, a stored message or enum name, or "map<{key}, {value}>".
std::string render_map_type(const ProtoType& type);

std::string_view to_string(ScalarType type);

// The import of every well-known google.protobuf type that a field (nested messages included)
// names directly, added once; then the whole import list sorted byte-wise.
void collect_well_known_imports(ProtoFile& file);

}  // namespace tev::projection
