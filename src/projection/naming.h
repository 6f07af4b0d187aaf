#pragma once
// Free text to proto identifiers, and the scalar type of a JSON attribute value.

#include <string>
#include <string_view>

#include "json/value.h"
#include "projection/proto_model.h"

namespace tev::projection {

// A message, service or type name: pieces between non-alphanumeric characters (Unicode),
// each capitalised and joined; "Tev" in front when the result starts with neither an ASCII
// letter nor "_"; then only ASCII letters, digits and "_" kept; "TevUnnamed" when nothing is
// left; "Tev" in front of a proto keyword or scalar word (any case).
// 'order line' -> OrderLine, '3d model' -> Tev3dModel, 'message' -> TevMessage, 'café' -> Caf.
std::string to_proto_type_name(std::string_view text);

// A field name in snake case: 'createdAt' -> created_at, 'XMLParser' -> xmlparser,
// 'User Name' -> user__name, '__x__' -> x. Non-ASCII letters are kept; may be empty.
std::string to_proto_field_name(std::string_view text);

// The first character upper-cased by its full Unicode mapping ('ßa' -> 'SSa'), the rest as is.
std::string capitalize_first(std::string_view text);

// bool for a boolean, int64 for an integer, double for any other number, string otherwise.
ScalarType proto_type_for_json(const json::Value& value);

}  // namespace tev::projection
