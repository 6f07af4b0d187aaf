/*
 * Turns a Graph into a ProtoFile model and renders it: messages for entities and resources in the
 * filtered namespace, optional governance messages, and optional services keyed by each flow's
 * destination entity. project_graph fixes an order that the helpers depend on. Element messages
 * are sorted and deduplicated first, so their count marks a name-ordered prefix that
 * drop_services_named_like_messages walks in step with the ordered service map. Generated messages
 * are appended after that prefix and re-sorted only when services are built; because every sort is
 * stable and every deduplication keeps the first, an element's message beats a generated one of
 * the same name.
 */
#include "projection/graph_projection.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "support/source_date.h"
#include "projection/naming.h"
#include "projection/render.h"

namespace tev::projection {
namespace {

// An empty comment adds no comment line, so the two response fields are written bare.
ProtoField field(std::string name, ScalarType type, std::int32_t number, std::string comment,
                 bool optional = false) {
  ProtoField f;
  f.name = std::move(name);
  f.type = ProtoType{type};
  f.number = number;
  f.optional = optional;
  if (!comment.empty()) f.comments.push_back(std::move(comment));
  return f;
}

// Attribute fields in byte-wise key order, numbered from `first`; a name already taken in the
// message is skipped.
void attribute_fields(ProtoMessage& message, const model::Attributes& attributes,
                      std::int32_t first) {
  // Sorting pointers leaves the attributes untouched and numbers the fields by key order rather
  // than by the container's iteration order.
  std::vector<const std::pair<std::string, json::Value>*> sorted;
  sorted.reserve(attributes.size());
  for (const auto& entry : attributes) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  // Seeded with the fixed fields, so an attribute that converts to "id" or "name" (or "quantity"
  // or "unit" for a resource) is skipped instead of written twice.
  std::set<std::string, std::less<>> taken;
  for (const auto& f : message.fields) taken.insert(f.name);
  std::int32_t number = first;
  for (const auto* entry : sorted) {
    std::string name = to_proto_field_name(entry->first);
    // A skipped attribute uses up no number. With keys "A-", "a" and "b" and first 3, the byte
    // order puts "A-" first, so it becomes a = 3; "a" also converts to a and is skipped; b = 4.
    if (!taken.insert(name).second) continue;
    ProtoField f;
    f.name = std::move(name);
    f.type = ProtoType{proto_type_for_json(entry->second)};
    f.number = number++;
    // proto_type_for_json sees the array itself, not its elements, so an array attribute becomes
    // repeated string. optional is set only on non-repeated fields, which keeps at most one of the
    // two flags set.
    f.repeated = entry->second.is_array();
    f.optional = !f.repeated;
    message.fields.push_back(std::move(f));
  }
}

ProtoMessage entity_message(const model::Entity& entity) {
  ProtoMessage m;
  m.name = to_proto_type_name(entity.name);
  m.comments = {"TEV Entity: " + entity.name, "Namespace: " + entity.namespace_};
  m.fields.push_back(field("id", ScalarType::String, 1, "Unique identifier"));
  m.fields.push_back(field("name", ScalarType::String, 2, "Entity name"));
  attribute_fields(m, entity.attributes, 3);
  return m;
}

ProtoMessage resource_message(const model::Resource& resource) {
  ProtoMessage m;
  m.name = to_proto_type_name(resource.name);
  m.comments = {"TEV Resource: " + resource.name, "Unit: " + resource.unit.symbol};
  m.fields.push_back(field("id", ScalarType::String, 1, "Unique identifier"));
  m.fields.push_back(field("name", ScalarType::String, 2, "Resource name"));
  m.fields.push_back(
      field("quantity", ScalarType::Double, 3, "Quantity in " + resource.unit.symbol, true));
  m.fields.push_back(field("unit", ScalarType::String, 4, "Unit of measurement"));
  attribute_fields(m, resource.attributes, 5);
  return m;
}

ProtoMessage policy_violation_message() {
  ProtoMessage m;
  m.name = "PolicyViolation";
  m.comments = {"Represents a policy violation event"};
  m.fields.push_back(field("policy_name", ScalarType::String, 1, "Name of the violated policy"));
  m.fields.push_back(
      field("entity_id", ScalarType::String, 2, "ID of the entity that violated the policy"));
  m.fields.push_back(field("severity", ScalarType::String, 3, "Severity level (error, warn, info)"));
  m.fields.push_back(field("message", ScalarType::String, 4, "Human-readable violation message"));
  m.fields.push_back(field("timestamp", ScalarType::String, 5, "When the violation occurred"));
  return m;
}

ProtoMessage metric_event_message() {
  ProtoMessage m;
  m.name = "MetricEvent";
  m.comments = {"Represents a metric measurement event"};
  m.fields.push_back(field("metric_name", ScalarType::String, 1, "Name of the metric"));
  m.fields.push_back(field("value", ScalarType::Double, 2, "Measured value"));
  m.fields.push_back(field("unit", ScalarType::String, 3, "Unit of measurement", true));
  m.fields.push_back(field("timestamp", ScalarType::String, 4, "When the measurement was taken"));
  return m;
}

ProtoMessage response_message(const std::string& name, const std::string& rpc_name) {
  ProtoMessage m;
  m.name = name;
  m.comments = {"Response message for " + rpc_name};
  m.fields.push_back(field("success", ScalarType::Bool, 1, ""));
  m.fields.push_back(field("message", ScalarType::String, 2, "", true));
  return m;
}

// Stable, so messages of one name keep their relative order, and drop_repeated_names then keeps
// the one placed earlier.
void sort_by_name(std::vector<ProtoMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ProtoMessage& a, const ProtoMessage& b) { return a.name < b.name; });
}

// Keeps the first message of each name (stable: the order is otherwise unchanged).
void drop_repeated_names(std::vector<ProtoMessage>& messages) {
  std::set<std::string, std::less<>> seen;
  std::vector<ProtoMessage> kept;
  kept.reserve(messages.size());
  for (auto& m : messages)
    if (seen.insert(m.name).second) kept.push_back(std::move(m));
  messages = std::move(kept);
}

// Services and messages share one scope in proto3: a service whose name a message holds is
// left out with its rpcs, the message having come first. The first `sorted` messages are in
// name order, as the services are, so one walk over both finds them; any after are looked at
// one by one.
void drop_services_named_like_messages(std::map<std::string, ProtoService>& services,
                                       const std::vector<ProtoMessage>& messages,
                                       std::size_t sorted) {
  // m only moves forward: services come in ascending std::string order, as the prefix does, so
  // each prefix message is passed at most once. For the prefix [Order, OrderService] and the
  // services [OrderService, UserService], m stops on OrderService and that service is erased; at
  // UserService m reaches sorted_end.
  auto m = messages.begin();
  const auto sorted_end = m + static_cast<std::ptrdiff_t>(sorted);
  for (auto it = services.begin(); it != services.end();) {
    while (m != sorted_end && m->name < it->first) ++m;
    const bool taken = (m != sorted_end && m->name == it->first) ||
                       std::any_of(sorted_end, messages.end(),
                                   [&](const ProtoMessage& other) { return other.name == it->first; });
    // erase returns the next node, so the loop never touches an erased entry.
    it = taken ? services.erase(it) : std::next(it);
  }
}

bool passes(std::string_view filter, const std::string& element_namespace) {
  return filter.empty() || element_namespace == filter;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// A missing attribute, or one whose as_string gives null, is None. "Server_Streaming" lower-cases
// to server_streaming and gives Server; "bi-di" matches no word and gives None.
StreamingMode streaming_mode(const json::Value* attribute) {
  const std::string* text = attribute ? attribute->as_string() : nullptr;
  if (text == nullptr) return StreamingMode::None;
  // ASCII lower-casing decides as full Unicode lower-casing would: the only non-ASCII
  // character that lower-cases to ASCII is the Kelvin sign ("k"), which no mode word holds.
  const std::string mode = ascii_lower(*text);
  if (mode == "streaming" || mode == "server_streaming" || mode == "serverstreaming")
    return StreamingMode::Server;
  if (mode == "client_streaming" || mode == "clientstreaming") return StreamingMode::Client;
  if (mode == "bidirectional" || mode == "bidi" || mode == "duplex")
    return StreamingMode::Bidirectional;
  return StreamingMode::None;
}

ProtoFile project_graph(const graph::Graph& graph, const ProjectionOptions& options) {
  ProtoFile file;
  file.package = options.package;
  file.syntax = "proto3";
  file.header.projection_name = options.projection_name;
  file.header.source_namespace = options.namespace_;
  // When no instant is pinned, generated_at stays empty and the header line shows nothing after
  // the label.
  if (auto pinned = support::source_date_epoch()) file.header.generated_at = pinned->to_rfc3339();

  const std::string_view filter = options.namespace_;
  for (const auto& [id, entity] : graph.entities())
    if (passes(filter, entity.namespace_)) file.messages.push_back(entity_message(entity));
  for (const auto& [id, resource] : graph.resources())
    if (passes(filter, resource.namespace_)) file.messages.push_back(resource_message(resource));
  sort_by_name(file.messages);
  drop_repeated_names(file.messages);
  // A repeated call lists no path twice, because collect_from skips a path that is already in
  // imports.
  collect_well_known_imports(file);
  // This must be taken before the governance messages are appended, or the prefix would include
  // unsorted names.
  const std::size_t element_messages = file.messages.size();  // sorted, distinct names

  if (options.include_governance) {
    file.messages.push_back(policy_violation_message());
    file.messages.push_back(metric_event_message());
  }

  if (options.include_services) {
    std::map<std::string, ProtoService> services;  // ordered by name, byte-wise
    // The string_view scopes point at the map's keys, which stay in place while further nodes are
    // inserted. Both sets are last read before any service is erased.
    std::set<std::pair<std::string_view, std::string>> rpc_names;  // (service, rpc)
    // Inside a service an rpc name hides the message of that name from the request and
    // response types of the service's rpcs, so the two must stay apart per service. Rpc names
    // all begin "Process": only types that do can meet one.
    std::set<std::pair<std::string_view, std::string>> process_types;  // (service, type)
    const auto may_be_rpc = [](const std::string& type) { return type.starts_with("Process"); };
    for (const auto& [id, flow] : graph.flows()) {
      if (!passes(filter, flow.namespace_)) continue;
      const model::Entity* destination = graph.get_entity(flow.to_id);
      const model::Resource* resource = graph.get_resource(flow.resource_id);
      // A flow whose destination entity or resource is not in the graph yields no rpc and creates
      // no service.
      if (destination == nullptr || resource == nullptr) continue;
      const std::string service_name = to_proto_type_name(destination->name) + "Service";
      // The first accepted flow to a destination creates its service and sets the name and
      // comment. A service whose rpcs are all rejected later stays in the map with no rpcs.
      auto [it, added] = services.try_emplace(service_name);
      ProtoService& service = it->second;
      if (added) {
        service.name = service_name;
        service.comments = {"gRPC service for " + destination->name};
      }
      const std::string request = to_proto_type_name(resource->name);
      // A resource named "order line" gives rpc ProcessOrderLine(OrderLine) returns
      // (OrderLineResponse).
      ProtoRpc rpc{"Process" + request, request, request + "Response",
                   streaming_mode(flow.get_attribute("streaming"))};
      const std::string_view scope = it->first;
      // emplace comes last, so an rpc rejected by an earlier test never registers its name. In one
      // service, after an rpc for resource "x" (ProcessX), a later resource "process x" has
      // request type ProcessX, which names that rpc, and is skipped. In the reverse order,
      // ProcessX is already recorded as a type and the later rpc is skipped. A second flow with
      // the same resource fails the emplace.
      if ((!process_types.empty() && process_types.contains({scope, rpc.name})) ||
          (may_be_rpc(rpc.request_type) && rpc_names.contains({scope, rpc.request_type})) ||
          (may_be_rpc(rpc.response_type) && rpc_names.contains({scope, rpc.response_type})) ||
          !rpc_names.emplace(scope, rpc.name).second)
        continue;
      // Types are recorded only for accepted rpcs, so a rejected rpc blocks no later one.
      for (const std::string* type : {&rpc.request_type, &rpc.response_type})
        if (may_be_rpc(*type)) process_types.emplace(scope, *type);
      service.rpcs.push_back(std::move(rpc));
    }
    drop_services_named_like_messages(services, file.messages, element_messages);
    // Runs after services are dropped, so no response message is made for a dropped service's
    // rpcs. A response type shared across services is made once, with the comment of the first rpc
    // in service-name order.
    std::set<std::string, std::less<>> responses;
    for (const auto& [name, service] : services) {
      for (const auto& rpc : service.rpcs) {
        if (responses.insert(rpc.response_type).second)
          file.messages.push_back(response_message(rpc.response_type, rpc.name));
      }
    }
    // The stable re-sort keeps an element message ahead of a response message of the same name, so
    // the drop below keeps the element's message and the rpc returns that type.
    sort_by_name(file.messages);
    // Moving out of the ordered map writes the services in byte-wise name order.
    for (auto& [name, service] : services) file.services.push_back(std::move(service));
  }
  // Also dedups when services are off: a governance message whose name an element message already
  // holds is dropped.
  drop_repeated_names(file.messages);
  collect_well_known_imports(file);
  return file;
}

std::string export_to_protobuf(const graph::Graph& graph, std::string_view package,
                               std::string_view namespace_, std::string_view projection_name,
                               bool include_governance, bool include_services) {
  ProjectionOptions options{std::string(package), std::string(namespace_),
                            std::string(projection_name), include_governance, include_services};
  return render_proto_file(project_graph(graph, options));
}

}  // namespace tev::projection
