#include "projection/render.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tev::projection {
namespace {

constexpr std::array<std::string_view, 15> kScalarWords = {
    "double",  "float",   "int32",    "int64",    "uint32", "uint64", "sint32", "sint64",
    "fixed32", "fixed64", "sfixed32", "sfixed64", "bool",   "string", "bytes"};

// Comment texts hold model data (names, namespaces, unit symbols); every comment writer puts
// them through here. A line break inside one would end the comment and let the rest be read
// as declarations, so `line_break` stands in for each ("\r\n", "\n" and "\r" alike). Any other
// C0 control or DEL is written \xHH: protoc refuses a file with a NUL in it, and the others
// are invisible. Everything else, C1 controls included (protoc takes them), is kept.
void comment_text(std::string& out, std::string_view text, std::string_view line_break) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.append(line_break);
    } else if (c < 0x20 || c == 0x7f) {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(text[i]);
    }
  }
}

// A comment of its own: each line break in `text` starts a new "// " line.
void comment_line(std::string& out, std::string_view prefix, std::string_view text) {
  out.append("// ").append(prefix);
  comment_text(out, text, "\n// ");
  out.append("\n");
}

void comment_lines(std::string& out, const std::vector<std::string>& comments) {
  for (const auto& line : comments) comment_line(out, "", line);
}

// A trailing comment has the rest of its line only: a line break becomes a blank.
void trailing_comment(std::string& out, std::string_view text) { comment_text(out, text, " "); }

// Each line of `block` with two blanks in front.
void indented(std::string& out, std::string_view block) {
  while (!block.empty()) {
    const auto end = block.find('\n');
    const auto line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
    out.append("  ").append(line);
    block.remove_prefix(line.size());
  }
}

std::string_view well_known_import(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"google.protobuf.Timestamp", "google/protobuf/timestamp.proto"},
      {"google.protobuf.Duration", "google/protobuf/duration.proto"},
      {"google.protobuf.Any", "google/protobuf/any.proto"},
      {"google.protobuf.Struct", "google/protobuf/struct.proto"},
      {"google.protobuf.Value", "google/protobuf/struct.proto"},
      {"google.protobuf.ListValue", "google/protobuf/struct.proto"},
      {"google.protobuf.Empty", "google/protobuf/empty.proto"},
      {"google.protobuf.Int32Value", "google/protobuf/wrappers.proto"},
      {"google.protobuf.Int64Value", "google/protobuf/wrappers.proto"},
      {"google.protobuf.UInt32Value", "google/protobuf/wrappers.proto"},
      {"google.protobuf.UInt64Value", "google/protobuf/wrappers.proto"},
      {"google.protobuf.FloatValue", "google/protobuf/wrappers.proto"},
      {"google.protobuf.DoubleValue", "google/protobuf/wrappers.proto"},
      {"google.protobuf.BoolValue", "google/protobuf/wrappers.proto"},
      {"google.protobuf.StringValue", "google/protobuf/wrappers.proto"},
      {"google.protobuf.BytesValue", "google/protobuf/wrappers.proto"},
  };
  for (const auto& [name, path] : kTable)
    if (name == type) return path;
  return {};
}

void collect_from(const ProtoMessage& message, std::vector<std::string>& imports) {
  for (const auto& field : message.fields) {
    const auto* ref = std::get_if<MessageRef>(&field.type.kind);
    if (ref == nullptr) continue;
    const auto path = well_known_import(ref->name);
    if (!path.empty() && std::find(imports.begin(), imports.end(), path) == imports.end())
      imports.emplace_back(path);
  }
  for (const auto& nested : message.nested_messages) collect_from(nested, imports);
}

void text_option(std::string& out, std::string_view name, const std::optional<std::string>& v) {
  if (v) out.append("option ").append(name).append(" = \"").append(*v).append("\";\n");
}
void flag_option(std::string& out, std::string_view name, bool set) {
  if (set) out.append("option ").append(name).append(" = true;\n");
}

bool any_option(const FileOptions& o) {
  return o.java_package || o.java_multiple_files || o.go_package || o.csharp_namespace ||
         o.php_namespace || o.ruby_package || o.swift_prefix || o.objc_class_prefix ||
         o.optimize_for || o.deprecated;
}

}  // namespace

std::string_view to_string(ScalarType type) { return kScalarWords[static_cast<std::size_t>(type)]; }

std::string render_map_type(const ProtoType& type) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ScalarType>) {
          return std::string(to_string(t));
        } else if constexpr (std::is_same_v<T, MapType>) {
          std::string out = "map<";
          if (t.key) out += render_map_type(*t.key);
          out += ", ";
          if (t.value) out += render_map_type(*t.value);
          out += ">";
          return out;
        } else {
          return t.name;
        }
      },
      type.kind);
}

namespace {

// "  reserved a, b;" for the items as `text` writes them; nothing for none.
template <class T, class Text>
void reserved_line(std::string& out, const std::vector<T>& items, Text text) {
  if (items.empty()) return;
  out.append("  reserved ");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(text(items[i]));
  }
  out.append(";\n");
}

}  // namespace

std::string render_proto_enum(const ProtoEnum& proto_enum) {
  std::string out;
  comment_lines(out, proto_enum.comments);
  out.append("enum ").append(proto_enum.name).append(" {\n");
  for (const auto& value : proto_enum.values)
    out.append("  ").append(value.name).append(" = ").append(std::to_string(value.number)).append(";\n");
  out.append("}\n");
  return out;
}

std::string render_proto_message(const ProtoMessage& message) {
  std::string out;
  comment_lines(out, message.comments);
  out.append("message ").append(message.name).append(" {\n");
  reserved_line(out, message.reserved_numbers, [](std::int32_t n) { return std::to_string(n); });
  reserved_line(out, message.reserved_names,
                [](const std::string& name) { return "\"" + name + "\""; });
  for (const auto& nested : message.nested_enums) indented(out, render_proto_enum(nested));
  for (const auto& nested : message.nested_messages) indented(out, render_proto_message(nested));
  for (const auto& field : message.fields) {
    out.append("  ");
    if (field.optional) out.append("optional ");
    if (field.repeated) out.append("repeated ");
    out.append(render_map_type(field.type)).append(" ").append(field.name);
    out.append(" = ").append(std::to_string(field.number)).append(";");
    if (!field.comments.empty()) {
      out.append(" // ");
      for (std::size_t i = 0; i < field.comments.size(); ++i) {
        if (i != 0) out.append("; ");
        trailing_comment(out, field.comments[i]);
      }
    }
    out.append("\n");
  }
  out.append("}\n");
  return out;
}

std::string render_proto_service(const ProtoService& service) {
  std::string out;
  comment_lines(out, service.comments);
  out.append("service ").append(service.name).append(" {\n");
  for (const auto& rpc : service.rpcs) {
    const bool stream_request =
        rpc.streaming == StreamingMode::Client || rpc.streaming == StreamingMode::Bidirectional;
    const bool stream_response =
        rpc.streaming == StreamingMode::Server || rpc.streaming == StreamingMode::Bidirectional;
    out.append("  rpc ").append(rpc.name).append("(");
    if (stream_request) out.append("stream ");
    out.append(rpc.request_type).append(") returns (");
    if (stream_response) out.append("stream ");
    out.append(rpc.response_type).append(");\n");
  }
  out.append("}\n");
  return out;
}

std::string render_proto_file(const ProtoFile& file) {
  std::string out;
  const auto& h = file.header;
  out.append("// Generated by TEV Projection Framework\n");
  comment_line(out, "Projection: ", h.projection_name);
  comment_line(out, "Source Namespace: ", h.source_namespace);
  if (h.version) comment_line(out, "Version: ", *h.version);
  comment_line(out, "Generated At: ", h.generated_at);
  out.append("// DO NOT EDIT - This file is auto-generated\n\n");
  out.append("syntax = \"").append(file.syntax).append("\";\n\n");
  out.append("package ").append(file.package).append(";\n");

  const auto& o = file.options;
  if (any_option(o)) {
    out.append("\n");
    text_option(out, "java_package", o.java_package);
    flag_option(out, "java_multiple_files", o.java_multiple_files);
    text_option(out, "go_package", o.go_package);
    text_option(out, "csharp_namespace", o.csharp_namespace);
    text_option(out, "php_namespace", o.php_namespace);
    text_option(out, "ruby_package", o.ruby_package);
    text_option(out, "swift_prefix", o.swift_prefix);
    text_option(out, "objc_class_prefix", o.objc_class_prefix);
    if (o.optimize_for) out.append("option optimize_for = ").append(*o.optimize_for).append(";\n");
    flag_option(out, "deprecated", o.deprecated);
  }
  if (!file.imports.empty()) {
    out.append("\n");
    for (const auto& path : file.imports) out.append("import \"").append(path).append("\";\n");
  }
  for (const auto& e : file.enums) out.append("\n").append(render_proto_enum(e));
  for (const auto& m : file.messages) out.append("\n").append(render_proto_message(m));
  for (const auto& s : file.services) out.append("\n").append(render_proto_service(s));
  return out;
}

void collect_well_known_imports(ProtoFile& file) {
  for (const auto& message : file.messages) collect_from(message, file.imports);
  std::sort(file.imports.begin(), file.imports.end());
}

}  // namespace tev::projection
