#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "json/reader.h"
#include "projection/graph_projection.h"
#include "projection/naming.h"
#include "projection/render.h"
#include "units/dimension.h"

namespace tev::projection {
namespace {

using namespace tev::model;

json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

Unit unit(std::string symbol) {
  return Unit(symbol, symbol, units::Dimension::Kind::Count, support::Decimal::from_int(1), symbol);
}

ProtoType scalar(ScalarType t) { return ProtoType{t}; }
ProtoType message_ref(std::string name) { return ProtoType{MessageRef{std::move(name)}}; }
ProtoType map_of(ProtoType k, ProtoType v) { return ProtoType{MapType(std::move(k), std::move(v))}; }

ProtoField make_field(std::string name, ProtoType type, int number, std::vector<std::string> comments = {},
                      bool optional = false, bool repeated = false) {
  ProtoField f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.number = number;
  f.optional = optional;
  f.repeated = repeated;
  f.comments = std::move(comments);
  return f;
}

class ProtoProjection : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST(ProtoNaming, TypeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"order line", "OrderLine"}, {"order_line", "OrderLine"}, {"XML parser", "XMLParser"},
      {"3d model", "Tev3dModel"},  {"message", "TevMessage"},   {"Émile", "Tevmile"},
      {"café", "Caf"},             {"", "TevUnnamed"},          {"--", "TevUnnamed"},
      {"int32", "TevInt32"},       {"STREAM", "TevSTREAM"},     {"ßa b", "SSaB"},
      {"é", "Tev"},                {"a-b.c", "ABC"},            {"Widget Response", "WidgetResponse"},
      {"messages", "Messages"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(to_proto_type_name(text), name) << text;
}

TEST(ProtoNaming, FieldNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"createdAt", "created_at"}, {"XMLParser", "xmlparser"}, {"user-name", "user_name"},
      {"user_name", "user_name"},  {"User Name", "user__name"}, {"__x__", "x"},
      {"2fa", "2fa"},              {"--", ""},                  {"a  b", "a_b"},
      {"Émile", "émile"},          {"aÉ", "a_é"},               {" Name", "name"},
      {"a_B", "a__b"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(to_proto_field_name(text), name) << text;
}

TEST(ProtoNaming, CapitalizeFirstAndJsonTypes) {
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("élan vital"), "Élan vital");
  EXPECT_EQ(capitalize_first("ßa"), "SSa");
  EXPECT_EQ(capitalize_first("1x"), "1x");
  const std::vector<std::pair<std::string, ScalarType>> cases = {
      {"true", ScalarType::Bool},     {"3", ScalarType::Int64},          {"-3", ScalarType::Int64},
      {"18446744073709551615", ScalarType::Int64}, {"0.5", ScalarType::Double},
      {"-0.0", ScalarType::Double},  {"\"x\"", ScalarType::String},     {"null", ScalarType::String},
      {"[1]", ScalarType::String},   {"{}", ScalarType::String},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(proto_type_for_json(J(text)), type) << text;
}

TEST(ProtoRender, MessageWithNestingReservedAndMaps) {
  ProtoMessage inner;
  inner.name = "Inner";
  inner.comments = {"deep"};
  inner.fields.push_back(make_field("x", scalar(ScalarType::Sint32), 1, {"a", "b"}));
  ProtoMessage middle;
  middle.name = "Middle";
  middle.nested_messages.push_back(inner);
  ProtoEnum status{"Status", {{"NONE", 0}, {"ACTIVE", 1}}, {"state"}};
  ProtoMessage outer;
  outer.name = "Outer";
  outer.comments = {"one", "two"};
  outer.reserved_numbers = {4, 9};
  outer.reserved_names = {"old", "older"};
  outer.nested_enums.push_back(status);
  outer.nested_messages.push_back(middle);
  outer.fields.push_back(make_field("quantity", scalar(ScalarType::Double), 3, {"Quantity in kg"}, true));
  outer.fields.push_back(make_field("tags", scalar(ScalarType::String), 5, {}, false, true));
  outer.fields.push_back(make_field("counts", map_of(scalar(ScalarType::String), scalar(ScalarType::Int64)), 6));
  outer.fields.push_back(make_field(
      "flags",
      map_of(scalar(ScalarType::String), map_of(scalar(ScalarType::String), scalar(ScalarType::Bool))), 7));
  outer.fields.push_back(make_field("state", ProtoType{EnumRef{"Status"}}, 8));
  outer.fields.push_back(make_field("at", message_ref("google.protobuf.Timestamp"), 10));
  EXPECT_EQ(render_proto_message(outer),
            "// one\n"
            "// two\n"
            "message Outer {\n"
            "  reserved 4, 9;\n"
            "  reserved \"old\", \"older\";\n"
            "  // state\n"
            "  enum Status {\n"
            "    NONE = 0;\n"
            "    ACTIVE = 1;\n"
            "  }\n"
            "  message Middle {\n"
            "    // deep\n"
            "    message Inner {\n"
            "      sint32 x = 1; // a; b\n"
            "    }\n"
            "  }\n"
            "  optional double quantity = 3; // Quantity in kg\n"
            "  repeated string tags = 5;\n"
            "  map<string, int64> counts = 6;\n"
            "  map<string, map<string, bool>> flags = 7;\n"
            "  Status state = 8;\n"
            "  google.protobuf.Timestamp at = 10;\n"
            "}\n");
  ProtoMessage empty;
  empty.name = "Empty";
  empty.comments = {"c"};
  EXPECT_EQ(render_proto_message(empty), "// c\nmessage Empty {\n}\n");
}

TEST(ProtoRender, ServiceStreamingAndScalarWords) {
  ProtoService s{"S",
                 {{"A", "Req", "Res", StreamingMode::None},
                  {"B", "Req", "Res", StreamingMode::Server},
                  {"C", "Req", "Res", StreamingMode::Client},
                  {"D", "Req", "Res", StreamingMode::Bidirectional}},
                 {"svc"}};
  EXPECT_EQ(render_proto_service(s),
            "// svc\n"
            "service S {\n"
            "  rpc A(Req) returns (Res);\n"
            "  rpc B(Req) returns (stream Res);\n"
            "  rpc C(stream Req) returns (Res);\n"
            "  rpc D(stream Req) returns (stream Res);\n"
            "}\n");
  std::string words;
  for (int t = 0; t <= static_cast<int>(ScalarType::Bytes); ++t) words += std::string(to_string(ScalarType(t))) + " ";
  EXPECT_EQ(words,
            "double float int32 int64 uint32 uint64 sint32 sint64 fixed32 fixed64 sfixed32 sfixed64 bool "
            "string bytes ");
}

TEST(ProtoRender, FileWithEveryBlock) {
  ProtoFile file;
  file.package = "acme.v1";
  file.header = {"Inventory", "sales", "2024-01-01T00:00:00+00:00", "1.2.0"};
  file.options.java_package = "com.acme";
  file.options.java_multiple_files = true;
  file.options.go_package = "acme/v1";
  file.options.csharp_namespace = "Acme";
  file.options.php_namespace = "Acme\\V1";
  file.options.ruby_package = "Acme";
  file.options.swift_prefix = "AC";
  file.options.objc_class_prefix = "ACM";
  file.options.optimize_for = "SPEED";
  file.options.deprecated = true;
  file.imports = {"a.proto"};
  file.enums.push_back(ProtoEnum{"E", {{"E_NONE", 0}}, {}});
  ProtoMessage m;
  m.name = "M";
  file.messages.push_back(m);
  file.services.push_back(ProtoService{"S", {}, {}});
  EXPECT_EQ(render_proto_file(file),
            "// Generated by TEV Projection Framework\n"
            "// Projection: Inventory\n"
            "// Source Namespace: sales\n"
            "// Version: 1.2.0\n"
            "// Generated At: 2024-01-01T00:00:00+00:00\n"
            "// DO NOT EDIT - This file is auto-generated\n"
            "\n"
            "syntax = \"proto3\";\n"
            "\n"
            "package acme.v1;\n"
            "\n"
            "option java_package = \"com.acme\";\n"
            "option java_multiple_files = true;\n"
            "option go_package = \"acme/v1\";\n"
            "option csharp_namespace = \"Acme\";\n"
            "option php_namespace = \"Acme\\V1\";\n"
            "option ruby_package = \"Acme\";\n"
            "option swift_prefix = \"AC\";\n"
            "option objc_class_prefix = \"ACM\";\n"
            "option optimize_for = SPEED;\n"
            "option deprecated = true;\n"
            "\n"
            "import \"a.proto\";\n"
            "\n"
            "enum E {\n"
            "  E_NONE = 0;\n"
            "}\n"
            "\n"
            "message M {\n"
            "}\n"
            "\n"
            "service S {\n"
            "}\n");
}

// Names and unit symbols reach comments; a line break in them must not end the comment and
// leave the rest to be read as declarations.
TEST(ProtoRender, LineBreaksInCommentTextsStayInComments) {
  ProtoFile file;
  file.package = "p";
  file.header = {"a\nmessage X {}", "ns\r\nb", "", std::nullopt};
  ProtoMessage m;
  m.name = "M";
  m.comments = {"TEV Entity: w\rmessage Evil {", "\n"};
  m.fields.push_back(make_field("q", scalar(ScalarType::Double), 3, {"Quantity in k\ng", "x\r\ny"}));
  file.messages.push_back(m);
  EXPECT_EQ(render_proto_file(file),
            "// Generated by TEV Projection Framework\n"
            "// Projection: a\n"
            "// message X {}\n"
            "// Source Namespace: ns\n"
            "// b\n"
            "// Generated At: \n"
            "// DO NOT EDIT - This file is auto-generated\n"
            "\n"
            "syntax = \"proto3\";\n"
            "\n"
            "package p;\n"
            "\n"
            "// TEV Entity: w\n"
            "// message Evil {\n"
            "// \n"
            "// \n"
            "message M {\n"
            "  double q = 3; // Quantity in k g; x y\n"
            "}\n");
}

// protoc refuses a NUL even inside a comment, and other controls would be invisible there: a
// C0 control or DEL is written \xHH, alike in own-line and trailing comments; the rest is kept.
TEST(ProtoRender, ControlCharactersInCommentsAreEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\0b"s, "a\\x00b"},
      {"\x01", "\\x01"},
      {"\x1f\x7f", "\\x1f\\x7f"},
      {"k\tg", "k\\x09g"},
      {"\x1b[31m", "\\x1b[31m"},
      {"\xc2\x85 \xc2\x9f", "\xc2\x85 \xc2\x9f"},  // C1 controls: protoc takes them
      {"\\x00 \xc3\xa9 ~", "\\x00 \xc3\xa9 ~"},
  };
  for (const auto& c : cases) {
    ProtoMessage m;
    m.name = "M";
    m.comments = {c.text};
    m.fields.push_back(make_field("q", scalar(ScalarType::Double), 1, {c.text}));
    EXPECT_EQ(render_proto_message(m),
              "// " + c.written + "\nmessage M {\n  double q = 1; // " + c.written + "\n}\n")
        << c.written;
  }
}

TEST(ProtoRender, WellKnownImports) {
  ProtoFile file;
  file.imports = {"google/protobuf/empty.proto", "z.proto"};
  ProtoMessage m;
  m.name = "M";
  m.fields.push_back(make_field("a", message_ref("google.protobuf.Timestamp"), 1));
  m.fields.push_back(make_field("b", message_ref("google.protobuf.Timestamp"), 2));
  m.fields.push_back(make_field("c", message_ref("google.protobuf.Empty"), 3));
  m.fields.push_back(make_field("d", map_of(scalar(ScalarType::String), message_ref("google.protobuf.Any")), 4));
  m.fields.push_back(make_field("e", message_ref("google.protobuf.Unknown"), 5));
  m.fields.push_back(make_field("f", ProtoType{EnumRef{"google.protobuf.Duration"}}, 6));
  ProtoMessage nested;
  nested.name = "N";
  nested.fields.push_back(make_field("g", message_ref("google.protobuf.BoolValue"), 1));
  nested.fields.push_back(make_field("h", message_ref("google.protobuf.ListValue"), 2));
  m.nested_messages.push_back(nested);
  file.messages.push_back(m);
  collect_well_known_imports(file);
  EXPECT_EQ(file.imports, (std::vector<std::string>{"google/protobuf/empty.proto", "google/protobuf/struct.proto",
                                                     "google/protobuf/timestamp.proto",
                                                     "google/protobuf/wrappers.proto", "z.proto"}));
}

// Entities Warehouse (sales) and Store (default), resource Widget (sales, unit kg).
struct World {
  graph::Graph g;
  Entity warehouse{"Warehouse", "sales"};
  Entity store{"Store", "default"};
  Resource widget{"Widget", unit("kg"), "sales"};
  World() {
    EXPECT_TRUE(g.add_entity(warehouse));
    EXPECT_TRUE(g.add_entity(store));
    EXPECT_TRUE(g.add_resource(widget));
  }
  Flow flow(const Resource& r, const Entity& from, const Entity& to, std::string ns = "default",
            const char* streaming = nullptr) {
    Flow f(r.id, from.id, to.id, support::Decimal::from_int(1));
    f.namespace_ = std::move(ns);
    if (streaming) f.set_attribute("streaming", json::Value(streaming));
    EXPECT_TRUE(g.add_flow(f));
    return f;
  }
  std::string proto(ProjectionOptions o) const { return render_proto_file(project_graph(g, o)); }
};

std::vector<std::string> message_names(const ProtoFile& file) {
  std::vector<std::string> out;
  for (const auto& m : file.messages) out.push_back(m.name);
  return out;
}

TEST_F(ProtoProjection, EmptyGraphGivesHeaderSyntaxAndPackage) {
  EXPECT_EQ(export_to_protobuf(graph::Graph(), "p.q", "", "", false, false),
            "// Generated by TEV Projection Framework\n"
            "// Projection: \n"
            "// Source Namespace: \n"
            "// Generated At: \n"
            "// DO NOT EDIT - This file is auto-generated\n"
            "\n"
            "syntax = \"proto3\";\n"
            "\n"
            "package p.q;\n");
  ::setenv("SOURCE_DATE_EPOCH", "abc", 1);
  EXPECT_NE(export_to_protobuf(graph::Graph(), "p", "", "", false, false).find("// Generated At: \n"),
            std::string::npos);
  ::setenv("SOURCE_DATE_EPOCH", "0", 1);
  EXPECT_NE(export_to_protobuf(graph::Graph(), "p", "ns", "view", false, false)
                .find("// Projection: view\n// Source Namespace: ns\n// Generated At: 1970-01-01T00:00:00+00:00\n"),
            std::string::npos);
  ::unsetenv("SOURCE_DATE_EPOCH");
}

TEST_F(ProtoProjection, EntityAndResourceMessages) {
  World w;
  Entity e("Order", "default");
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"tags", R"(["a"])"}, {"active", "true"}, {"count", "3"}, {"ratio", "0.5"}, {"note", "null"}}) {
    e.set_attribute(k, J(v));
  }
  ASSERT_TRUE(w.g.add_entity(e));
  Resource r("Gold Bar", unit("oz"), "default");
  r.set_attribute("purity", J("0.999"));
  ASSERT_TRUE(w.g.add_resource(r));
  const auto file = project_graph(w.g, {"p", "", "", false, false});
  EXPECT_EQ(message_names(file), (std::vector<std::string>{"GoldBar", "Order", "Store", "Warehouse", "Widget"}));
  EXPECT_EQ(render_proto_message(file.messages[1]),
            "// TEV Entity: Order\n"
            "// Namespace: default\n"
            "message Order {\n"
            "  string id = 1; // Unique identifier\n"
            "  string name = 2; // Entity name\n"
            "  optional bool active = 3;\n"
            "  optional int64 count = 4;\n"
            "  optional string note = 5;\n"
            "  optional double ratio = 6;\n"
            "  repeated string tags = 7;\n"
            "}\n");
  EXPECT_EQ(render_proto_message(file.messages[0]),
            "// TEV Resource: Gold Bar\n"
            "// Unit: oz\n"
            "message GoldBar {\n"
            "  string id = 1; // Unique identifier\n"
            "  string name = 2; // Resource name\n"
            "  optional double quantity = 3; // Quantity in oz\n"
            "  string unit = 4; // Unit of measurement\n"
            "  optional double purity = 5;\n"
            "}\n");
}

TEST_F(ProtoProjection, NamespaceFilter) {
  World w;
  w.flow(w.widget, w.store, w.warehouse, "sales");
  Resource coal("Coal", unit("t"), "default");
  ASSERT_TRUE(w.g.add_resource(coal));
  w.flow(coal, w.warehouse, w.store, "sales");
  w.flow(w.widget, w.warehouse, w.store, "default");
  const auto file = project_graph(w.g, {"p", "sales", "", false, true});
  EXPECT_EQ(message_names(file), (std::vector<std::string>{"CoalResponse", "Warehouse", "Widget", "WidgetResponse"}));
  ASSERT_EQ(file.services.size(), 2u);
  EXPECT_EQ(file.services[0].name, "StoreService");
  // The flow passes while its resource does not: its rpc names a message the file lacks.
  EXPECT_EQ(file.services[0].rpcs[0].request_type, "Coal");
  EXPECT_EQ(file.services[1].name, "WarehouseService");
}

TEST_F(ProtoProjection, GovernanceMessagesLastWithoutServicesSortedWithThem) {
  World w;
  Entity zoo("Zoo", "default");
  ASSERT_TRUE(w.g.add_entity(zoo));
  EXPECT_EQ(message_names(project_graph(w.g, {"p", "", "", true, false})),
            (std::vector<std::string>{"Store", "Warehouse", "Widget", "Zoo", "PolicyViolation", "MetricEvent"}));
  EXPECT_EQ(message_names(project_graph(w.g, {"p", "", "", true, true})),
            (std::vector<std::string>{"MetricEvent", "PolicyViolation", "Store", "Warehouse", "Widget", "Zoo"}));
}

TEST_F(ProtoProjection, ServicesFromFlows) {
  World w;
  Resource coal("Coal", unit("t"), "default");
  ASSERT_TRUE(w.g.add_resource(coal));
  Entity shop("Shop", "default");
  ASSERT_TRUE(w.g.add_entity(shop));
  w.flow(w.widget, w.warehouse, w.store, "default", "Server_Streaming");
  w.flow(coal, w.warehouse, w.store, "default", "duplex");
  w.flow(coal, w.warehouse, shop, "default", "ClientStreaming");
  w.flow(w.widget, w.store, w.store, "default", "push");  // same rpc again: kept once
  const std::string text = w.proto({"p", "", "", false, true});
  EXPECT_NE(text.find("// Response message for ProcessCoal\n"
                      "message CoalResponse {\n"
                      "  bool success = 1;\n"
                      "  optional string message = 2;\n"
                      "}\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n// gRPC service for Shop\n"
                             "service ShopService {\n"
                             "  rpc ProcessCoal(stream Coal) returns (CoalResponse);\n"
                             "}\n"
                             "\n"
                             "// gRPC service for Store\n"
                             "service StoreService {\n"
                             "  rpc ProcessWidget(Widget) returns (stream WidgetResponse);\n"
                             "  rpc ProcessCoal(stream Coal) returns (stream CoalResponse);\n"
                             "}\n"))
      << text;
  EXPECT_EQ(text.find("message CoalResponse"), text.rfind("message CoalResponse"));
}

TEST_F(ProtoProjection, StreamingModes) {
  const std::vector<std::pair<std::string, StreamingMode>> cases = {
      {R"("streaming")", StreamingMode::Server},        {R"("Server_Streaming")", StreamingMode::Server},
      {R"("SERVERSTREAMING")", StreamingMode::Server},  {R"("client_streaming")", StreamingMode::Client},
      {R"("clientStreaming")", StreamingMode::Client},  {R"("bidirectional")", StreamingMode::Bidirectional},
      {R"("BiDi")", StreamingMode::Bidirectional},      {R"("duplex")", StreamingMode::Bidirectional},
      {R"("push")", StreamingMode::None},               {R"(" bidi")", StreamingMode::None},
      {"true", StreamingMode::None},                    {R"(["bidi"])", StreamingMode::None},
  };
  for (const auto& [text, mode] : cases) {
    const json::Value v = J(text);
    EXPECT_EQ(streaming_mode(&v), mode) << text;
  }
  EXPECT_EQ(streaming_mode(nullptr), StreamingMode::None);
}

TEST_F(ProtoProjection, CoincidingNamesAreWrittenOnce) {
  graph::Graph g;
  Entity a("Widget", "x"), b("Widget", "y"), c("Widget Response", "x");
  a.set_attribute("id", J("1"));
  a.set_attribute("userName", J("1"));
  a.set_attribute("user_name", J("true"));
  a.set_attribute("zeta", J("1"));
  for (const auto& e : {a, b, c}) ASSERT_TRUE(g.add_entity(e));
  Resource widget("Widget", unit("kg"), "x");
  ASSERT_TRUE(g.add_resource(widget));
  auto with_flow = g;
  ASSERT_TRUE(with_flow.add_flow(Flow(widget.id, a.id, b.id, support::Decimal::from_int(1))));
  const auto projected = project_graph(with_flow, {"p", "", "", false, true});
  EXPECT_EQ(message_names(projected), (std::vector<std::string>{"Widget", "WidgetResponse"}));
  // The first entity's message wins; its attribute fields skip names already taken.
  const auto& widget_message = projected.messages[0];
  EXPECT_EQ(widget_message.comments[1], "Namespace: x");
  std::vector<std::pair<std::string, int>> fields;
  for (const auto& f : widget_message.fields) fields.emplace_back(f.name, f.number);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, int>>{{"id", 1}, {"name", 2}, {"user_name", 3}, {"zeta", 4}}));
  EXPECT_EQ(projected.messages[1].comments[0], "TEV Entity: Widget Response");
}

}  // namespace
}  // namespace tev::projection
