/*
 * Builds a CALM document from the model graph. each_element makes the nodes (entities, resources,
 * instances, patterns, metrics, policies), then the relationships (flows, then entity
 * associations), using rules drawn from the first CALM mapping and projection and indexed by name.
 * build_calm_model collects the elements into a CalmModel, which export_to_calm turns into a
 * json::Value. export_calm_text instead streams each element straight into pretty text under a
 * size limit, writing keys in the same byte-wise order. A metric or policy expression that fails
 * to read back stops either path with an ExportError.
 */
#include "calm/export/export.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>

#include "calm/export/expression_text.h"
#include "calm/export/read_back.h"
#include "support/source_date.h"
#include "support/try.h"
#include "json/typed.h"
#include "model/metric.h"
#include "model/target_format.h"
#include "support/hash.h"
#include "support/version.h"

namespace tev::calm {
namespace {

// Only ASCII letters fold, so "entity" equals "Entity" and strings of different lengths are never
// equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ASCII lower-casing decides the same as full Unicode lower-casing here: the only non-ASCII
// character whose lower-case form is pure ASCII is the Kelvin sign (to "k"), and no node-type
// word holds a "k".
std::optional<CalmNodeType> node_type_from_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // An unknown word gives whatever from_name returns for it, and entity_node then keeps the Actor
  // type.
  return json::Codec<CalmNodeType>::from_name(lower);
}

json::Object attributes_object(const model::Attributes& attributes) {
  json::Object out;
  // insert_or_assign lets a later duplicate key win.
  for (const auto& [key, value] : attributes) out.insert_or_assign(key, value);
  return out;
}

// Straight to fd 2: the text must not pass through any buffered or redirected stream object.
void write_stderr(std::string_view text) {
  // Loops because write may take only part of the text. It retries on EINTR, and on any other
  // error drops the rest without reporting.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The first rule or override of each primitive_name among those of one primitive type: one
// lookup per element instead of a scan of every rule, which a rule per entity made quadratic.
template <class T>
using FirstByName = std::unordered_map<std::string_view, const T*>;

template <class T>
FirstByName<T> first_by_name(const std::vector<T>& items, std::string_view primitive_type) {
  FirstByName<T> out;
  for (const auto& item : items)
    if (ascii_iequal(item.primitive_type, primitive_type)) out.try_emplace(item.primitive_name, &item);
  return out;
}

template <class T>
const T* lookup(const FirstByName<T>& index, std::string_view name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// What the CALM mapping and the CALM projection say, indexed.
struct CalmRules {
  bool has_mapping = false;
  FirstByName<model::MappingRule> entity_rules;
  FirstByName<model::MappingRule> flow_rules;
  FirstByName<model::ProjectionOverride> entity_overrides;
};

template <class V>
const V* first_calm(const graph::Graph::Map<V>& map) {
  for (const auto& [id, element] : map)
    if (element.target_format == model::TargetFormat::Calm) return &element;
  return nullptr;
}

// A node with its primitive named; the caller adds the rest of its metadata.
CalmNode node_of(std::string id, CalmNodeType type, std::string name,
                 std::optional<std::string> namespace_, const char* primitive) {
  CalmNode node{std::move(id), type, std::move(name), std::move(namespace_), {}};
  node.metadata.insert_or_assign("tev:primitive", primitive);
  return node;
}

// Metadata is layered: the built-in entries come first, then the rule's "metadata" entries, then
// the override's fields. A later layer replaces an earlier key, so an override field
// "tev:primitive" replaces "Entity".
CalmNode entity_node(const model::Entity& entity, const CalmRules& rules) {
  CalmNode node = node_of(entity.id.to_string(), CalmNodeType::Actor, entity.name,
                          entity.namespace_, "Entity");
  node.metadata.insert_or_assign("tev:attributes", attributes_object(entity.attributes));
  if (const auto* rule = lookup(rules.entity_rules, entity.name)) {
    if (const json::Value* type = rule->fields.find("node_type")) {
      if (const std::string* text = type->as_string()) {
        // A non-string or unknown "node_type" leaves the node an Actor.
        if (auto mapped = node_type_from_text(*text)) node.node_type = *mapped;
      }
    }
    if (const json::Value* extra = rule->fields.find("metadata")) {
      if (const json::Object* entries = extra->as_object()) {
        for (const auto& [key, value] : *entries) node.metadata.insert_or_assign(key, value);
      }
    }
  }
  if (const auto* override_ = lookup(rules.entity_overrides, entity.name)) {
    for (const auto& [key, value] : override_->fields) node.metadata.insert_or_assign(key, value);
  }
  return node;
}

CalmNode resource_node(const model::Resource& resource) {
  CalmNode node = node_of(resource.id.to_string(), CalmNodeType::Resource, resource.name,
                          resource.namespace_, "Resource");
  node.metadata.insert_or_assign("tev:unit", resource.unit.symbol);
  node.metadata.insert_or_assign("tev:attributes", attributes_object(resource.attributes));
  return node;
}

CalmNode instance_node(const model::ResourceInstance& instance) {
  CalmNode node = node_of(instance.id.to_string(), CalmNodeType::Instance,
                          "Instance of " + instance.id.to_string(), instance.namespace_,
                          "Instance");
  node.metadata.insert_or_assign("tev:entity_id", instance.entity_id.to_string());
  node.metadata.insert_or_assign("tev:resource_id", instance.resource_id.to_string());
  node.metadata.insert_or_assign("tev:attributes", attributes_object(instance.attributes));
  return node;
}

CalmNode pattern_node(const model::Pattern& pattern) {
  CalmNode node = node_of(pattern.id().to_string(), CalmNodeType::Constraint, pattern.name(),
                          pattern.namespace_(), "Pattern");
  node.metadata.insert_or_assign("tev:regex", pattern.regex());
  return node;
}

// The expression's text, unless the grammar's expression rule would read it as another one.
std::expected<std::string, ExportError> expression_text(const policy::Expression& expression,
                                                        const char* element,
                                                        const std::string& name) {
  // `plain` skips the check; any other text must parse back to the same expression, and on failure
  // the error carries the text.
  auto [text, plain] = expression_to_dsl_checked(expression);
  if (!plain && !reads_back(expression, text))
    return std::unexpected(ExportError::not_read_back(element, name, std::move(text)));
  return text;
}

std::expected<CalmNode, ExportError> metric_node(const model::Metric& metric) {
  CalmNode node = node_of(metric.id.to_string(), CalmNodeType::Constraint, metric.name,
                          metric.namespace_, "Metric");
  auto& m = node.metadata;
  auto text = expression_text(metric.expression, "metric", metric.name);
  TEV_TRY(text);
  m.insert_or_assign("tev:expression", std::move(*text));
  m.insert_or_assign("tev:metric_type", "Metric");
  if (metric.refresh_interval)
    m.insert_or_assign("tev:refresh_interval", metric.refresh_interval->whole_seconds());
  if (metric.unit) m.insert_or_assign("tev:unit", *metric.unit);
  if (metric.threshold) m.insert_or_assign("tev:threshold", metric.threshold->to_string());
  if (metric.severity) m.insert_or_assign("tev:severity", model::to_string(*metric.severity));
  if (metric.target) m.insert_or_assign("tev:target", metric.target->to_string());
  if (metric.window) m.insert_or_assign("tev:window", metric.window->whole_seconds());
  return node;
}

std::expected<CalmNode, ExportError> policy_node(const policy::Policy& policy) {
  CalmNode node = node_of(policy.id.to_string(), CalmNodeType::Constraint, policy.name,
                          policy.namespace_, "Policy");
  auto& m = node.metadata;
  auto text = expression_text(policy.expression, "policy", policy.name);
  TEV_TRY(text);
  m.insert_or_assign("tev:expression", std::move(*text));
  m.insert_or_assign("tev:expression_type", "TEV");
  m.insert_or_assign("tev:priority", policy.priority);
  m.insert_or_assign("tev:modality", policy::name(policy.modality));
  m.insert_or_assign("tev:kind", policy::name(policy.kind));
  return node;
}

// `warn`: whether a missing resource costs its warning line (once per export, also when the
// document is made twice).
CalmRelationship flow_relationship(const graph::Graph& graph, const model::Flow& flow,
                                   const CalmRules& rules, bool warn) {
  CalmRelationship rel;
  rel.unique_id = flow_unique_id(flow.resource_id, flow.from_id, flow.to_id);
  rel.relationship_type.form =
      RelationshipType::Flow{{flow.quantity.to_string(), flow.resource_id.to_string()}};
  // The flow rule is looked up by the resource's name. A missing or non-string
  // "relationship_type", or "flow", keeps the Flow form; any other string becomes the plain-string
  // form. Without a mapping no lookup or warning happens.
  if (rules.has_mapping) {
    if (const model::Resource* resource = graph.get_resource(flow.resource_id)) {
      const auto* rule = lookup(rules.flow_rules, resource->name);
      const json::Value* type = rule ? rule->fields.find("relationship_type") : nullptr;
      const std::string* text = type ? type->as_string() : nullptr;
      if (text != nullptr && *text != "flow") rel.relationship_type.form = *text;
    } else if (warn) {
      write_stderr("Warning: Resource with ID " + flow.resource_id.to_string() +
                   " not found for flow " + flow.id.to_string() + ". Skipping mapping.\n");
    }
  }
  rel.parties.form = Parties::SourceDestination{flow.from_id.to_string(), flow.to_id.to_string()};
  return rel;
}

// Reads the "associations" attribute as an array of objects with string "type" and "target"; any
// other element is skipped. Example: entity e1 with {"type":"uses","target":"e2"} gives id
// "assoc-e1-e2", type "uses", and parties e1 to e2.
void append_associations(const model::Entity& entity, std::vector<CalmRelationship>& out) {
  const json::Value* associations = entity.get_attribute("associations");
  const json::Array* elements = associations ? associations->as_array() : nullptr;
  if (elements == nullptr) return;
  const std::string source = entity.id.to_string();
  for (const json::Value& element : *elements) {
    const json::Value* type = element.find("type");
    const json::Value* target = element.find("target");
    if (type == nullptr || target == nullptr || !type->is_string() || !target->is_string())
      continue;
    CalmRelationship rel;
    rel.unique_id = "assoc-" + source + "-" + target->get_string();
    rel.relationship_type.form = type->get_string();
    rel.parties.form = Parties::SourceDestination{source, target->get_string()};
    out.push_back(std::move(rel));
  }
}

}  // namespace

const model::MappingRule* find_mapping_rule(const std::vector<model::MappingRule>& rules,
                                            std::string_view primitive_type,
                                            std::string_view primitive_name) {
  // Linear scan that returns the first match; the type matches case-insensitively and the name
  // exactly.
  for (const auto& rule : rules) {
    if (ascii_iequal(rule.primitive_type, primitive_type) && rule.primitive_name == primitive_name)
      return &rule;
  }
  return nullptr;
}

std::string flow_unique_id(const ConceptId& resource, const ConceptId& from, const ConceptId& to) {
  // NUL separators keep the ids apart, so ("ab","c") and ("a","bc") hash differently. The same
  // three ids always give the same id.
  std::string input = resource.to_string();
  input.push_back('\0');
  input += from.to_string();
  input.push_back('\0');
  input += to.to_string();
  return "flow-" + support::sha256_hex(input);
}

namespace {

CalmMetadata document_metadata() {
  return CalmMetadata{true, std::string(tev::kVersion), support::export_timestamp()};
}

// Makes the document's nodes, then its relationships, one at a time and in document order,
// until a node cannot be made.
template <class OnNode, class OnRelationship>
std::expected<void, ExportError> each_element(const graph::Graph& graph, OnNode&& on_node,
                                              OnRelationship&& on_relationship, bool warn = true) {
  CalmRules rules;
  if (const model::Mapping* mapping = first_calm(graph.mappings())) {
    rules.has_mapping = true;
    rules.entity_rules = first_by_name(mapping->rules, "Entity");
    rules.flow_rules = first_by_name(mapping->rules, "Flow");
  }
  if (const model::Projection* projection = first_calm(graph.projections()))
    rules.entity_overrides = first_by_name(projection->overrides, "Entity");

  // Entities, resources, instances and patterns cannot fail. A failing metric or policy ends the
  // walk, and the nodes made before it have already reached on_node.
  for (const auto& [id, entity] : graph.entities()) on_node(entity_node(entity, rules));
  for (const auto& [id, resource] : graph.resources()) on_node(resource_node(resource));
  for (const auto& [id, instance] : graph.instances()) on_node(instance_node(instance));
  for (const auto& [id, pattern] : graph.patterns()) on_node(pattern_node(pattern));
  auto on_made = [&](std::expected<CalmNode, ExportError> node) -> std::expected<void, ExportError> {
    TEV_TRY(node);
    on_node(std::move(*node));
    return {};
  };
  for (const auto& [id, metric] : graph.metrics()) TEV_TRY(on_made(metric_node(metric)));
  for (const auto& [id, policy] : graph.policies()) TEV_TRY(on_made(policy_node(policy)));

  // Every relationship follows every node, which export_calm_text relies on to close the nodes
  // array at the first relationship. All flows come before any association.
  for (const auto& [id, flow] : graph.flows()) {
    on_relationship(flow_relationship(graph, flow, rules, warn));
  }
  std::vector<CalmRelationship> associations;
  for (const auto& [id, entity] : graph.entities()) {
    // One vector serves every entity, so its capacity carries over.
    associations.clear();
    append_associations(entity, associations);
    for (CalmRelationship& association : associations) on_relationship(std::move(association));
  }
  return {};
}

std::size_t node_count(const graph::Graph& graph) {
  // Used only to reserve room.
  return graph.entity_count() + graph.resource_count() + graph.instance_count() +
         graph.pattern_count() + graph.metrics().size() + graph.policies().size();
}

}  // namespace

ExportError ExportError::not_read_back(std::string element, std::string name, std::string text) {
  ExportError e;
  e.element = std::move(element);
  e.name = std::move(name);
  e.text = std::move(text);
  return e;
}

// Example: "Failed to serialize CALM model: the expression of policy 'p' does not read back:
// <text>".
std::string ExportError::message() const {
  constexpr std::string_view kPrefix = "Failed to serialize CALM model: ";
  if (kind == Kind::TooLarge) return std::string(kPrefix) + too_large.message();
  return std::string(kPrefix) + "the expression of " + element + " '" + name +
         "' does not read back: " + text;
}

std::expected<CalmModel, ExportError> build_calm_model(const graph::Graph& graph) {
  CalmModel model;
  model.version = default_calm_version();
  model.metadata = document_metadata();
  model.nodes.reserve(node_count(graph));
  // Only flows are counted here; associations grow the vector past this.
  model.relationships.reserve(graph.flow_count());
  TEV_TRY(each_element(
      graph, [&](CalmNode&& node) { model.nodes.push_back(std::move(node)); },
      [&](CalmRelationship&& relationship) { model.relationships.push_back(std::move(relationship)); }));
  return model;
}

std::expected<json::Value, ExportError> export_to_calm(const graph::Graph& graph) {
  auto model = build_calm_model(graph);
  TEV_TRY(model);
  // to_value writes each object's keys in byte-wise order, as the streamed writer below does by
  // hand.
  return json::to_value(*model);
}

namespace {

// Each record's keys are written in byte-wise order, the order a generic object gives them.
void write_node(json::Writer& w, const CalmNode& node) {
  // Keys go out as metadata, name, namespace, node-type, unique-id. "namespace" is left out when
  // absent.
  w.begin_object();
  w.key("metadata");
  w.begin_object();
  for (const auto& [key, value] : node.metadata) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
  w.key("name");
  w.string(node.name);
  if (node.namespace_) {
    w.key("namespace");
    w.string(*node.namespace_);
  }
  w.key("node-type");
  w.string(to_string(node.node_type));
  w.key("unique-id");
  w.string(node.unique_id);
  w.end_object();
}

// Callers pass the keys already in byte order: destination before source, owned before owner,
// quantity before resource.
void write_pair(json::Writer& w, std::string_view key1, const std::string& value1,
                std::string_view key2, const std::string& value2) {
  w.begin_object();
  w.key(key1);
  w.string(value1);
  w.key(key2);
  w.string(value2);
  w.end_object();
}

void write_relationship(json::Writer& w, const CalmRelationship& relationship) {
  w.begin_object();
  w.key("parties");
  if (const auto* sd = std::get_if<Parties::SourceDestination>(&relationship.parties.form)) {
    write_pair(w, "destination", sd->destination, "source", sd->source);
  } else {
    // Parties has only two forms, so anything not SourceDestination is OwnerOwned.
    const auto& oo = std::get<Parties::OwnerOwned>(relationship.parties.form);
    write_pair(w, "owned", oo.owned, "owner", oo.owner);
  }
  w.key("relationship-type");
  if (const auto* flow = std::get_if<RelationshipType::Flow>(&relationship.relationship_type.form)) {
    w.begin_object();
    w.key("flow");
    write_pair(w, "quantity", flow->flow.quantity, "resource", flow->flow.resource);
    w.end_object();
  } else {
    w.string(std::get<std::string>(relationship.relationship_type.form));
  }
  w.key("unique-id");
  w.string(relationship.unique_id);
  w.end_object();
}

}  // namespace

std::expected<std::string, ExportError> export_calm_text(const graph::Graph& graph,
                                                         std::uint64_t limit) {
  const CalmMetadata metadata = document_metadata();
  // A generous guess of the text's size: growing the text copies all of it again, and frees
  // of large blocks make the allocator sweep its small free blocks. Untouched room costs no
  // memory. Ordinary graphs need about a third of it.
  const std::uint64_t guess = 4096 + 1024 * node_count(graph) + 512 * graph.flow_count();
  bool first_run = true;
  auto write = [&](json::Writer& w) -> std::expected<void, ExportError> {
    // True on the first run of `write` only, so the missing-resource warnings print once even if
    // the text is built again.
    const bool warn = std::exchange(first_run, false);
    w.reserve(static_cast<std::size_t>(std::min(guess, limit)));
    w.begin_object();
    w.key("metadata");
    w.begin_object();
    w.key("tev:exported");
    w.boolean(metadata.exported);
    // The metadata keys stay in byte order: tev:exported, tev:timestamp (only when present),
    // tev:version.
    if (metadata.timestamp) {
      w.key("tev:timestamp");
      w.string(*metadata.timestamp);
    }
    w.key("tev:version");
    w.string(metadata.version);
    w.end_object();
    // Each element is written as soon as it is made and then dropped, so no document of
    // records is held and the memory of one element serves the next.
    w.key("nodes");
    w.begin_array();
    bool in_relationships = false;
    auto open_relationships = [&] {
      w.end_array();
      w.key("relationships");
      w.begin_array();
      in_relationships = true;
    };
    TEV_TRY(each_element(
        graph, [&](const CalmNode& node) { write_node(w, node); },
        [&](const CalmRelationship& relationship) {
          if (!in_relationships) open_relationships();
          write_relationship(w, relationship);
        },
        warn));
    if (!in_relationships) open_relationships();
    w.end_array();
    // "version" comes last among the top-level keys, after metadata, nodes and relationships, in
    // byte order.
    w.key("version");
    w.string(default_calm_version());
    w.end_object();
    return {};
  };
  // json::bounded_text runs `write` with a pretty writer under `limit`, and its result is returned
  // unchanged.
  return json::bounded_text(json::Writer::Mode::pretty, write, limit);
}

}  // namespace tev::calm
