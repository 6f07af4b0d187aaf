#pragma once
// The in-memory model of a Protocol Buffers definition file. It holds more than the graph
// projection fills (nested messages and enums, reserved numbers and names, map and enum
// fields, file options); render.h writes all of it. Names are stored as they will be written:
// convert free text with naming.h first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tev::projection {

enum class ScalarType {
  Double, Float, Int32, Int64, Uint32, Uint64, Sint32, Sint64,
  Fixed32, Fixed64, Sfixed32, Sfixed64, Bool, String, Bytes,
};

struct ProtoType;

// A message type by name, also a well-known type such as "google.protobuf.Timestamp".
struct MessageRef {
  std::string name;
  friend bool operator==(const MessageRef&, const MessageRef&) = default;
};
struct EnumRef {
  std::string name;
  friend bool operator==(const EnumRef&, const EnumRef&) = default;
};
// map<key, value>; owns both parts and copies them deeply.
struct MapType {
  std::unique_ptr<ProtoType> key;
  std::unique_ptr<ProtoType> value;

  MapType(ProtoType key, ProtoType value);
  MapType(const MapType& other);
  MapType& operator=(const MapType& other);
  MapType(MapType&&) noexcept = default;
  MapType& operator=(MapType&&) noexcept = default;
  ~MapType();
};

struct ProtoType {
  std::variant<ScalarType, MessageRef, EnumRef, MapType> kind;
};

struct ProtoField {
  std::string name;
  ProtoType type{ScalarType::String};
  std::int32_t number = 0;
  bool repeated = false;  // at most one of the two flags is set
  bool optional = false;
  std::vector<std::string> comments;
};

struct ProtoEnumValue {
  std::string name;
  std::int32_t number = 0;
};

struct ProtoEnum {
  std::string name;
  std::vector<ProtoEnumValue> values;
  std::vector<std::string> comments;
};

struct ProtoMessage {
  std::string name;
  std::vector<ProtoField> fields;
  std::vector<ProtoMessage> nested_messages;
  std::vector<ProtoEnum> nested_enums;
  std::vector<std::int32_t> reserved_numbers;
  std::vector<std::string> reserved_names;
  std::vector<std::string> comments;
};

enum class StreamingMode { None, Server, Client, Bidirectional };

struct ProtoRpc {
  std::string name;
  std::string request_type;
  std::string response_type;
  StreamingMode streaming = StreamingMode::None;
};

struct ProtoService {
  std::string name;
  std::vector<ProtoRpc> rpcs;
  std::vector<std::string> comments;
};

struct FileOptions {
  std::optional<std::string> java_package;
  bool java_multiple_files = false;
  std::optional<std::string> go_package;
  std::optional<std::string> csharp_namespace;
  std::optional<std::string> php_namespace;
  std::optional<std::string> ruby_package;
  std::optional<std::string> swift_prefix;
  std::optional<std::string> objc_class_prefix;
  std::optional<std::string> optimize_for;  // written without quotes, e.g. SPEED
  bool deprecated = false;
};

// What the header comment lines say.
struct FileHeader {
  std::string projection_name;
  std::string source_namespace;
  std::string generated_at;
  std::optional<std::string> version;
};

struct ProtoFile {
  std::string package;
  std::string syntax = "proto3";
  FileHeader header;
  FileOptions options;
  std::vector<std::string> imports;
  std::vector<ProtoEnum> enums;
  std::vector<ProtoMessage> messages;
  std::vector<ProtoService> services;
};

}  // namespace tev::projection
