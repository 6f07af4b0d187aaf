#include "calm/import/import.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "calm/document.h"
#include "json/reader.h"
#include "json/typed.h"
#include "language/policy.h"
#include "model/entity.h"
#include "model/flow.h"
#include "model/pattern.h"
#include "model/position_index.h"
#include "model/resource.h"
#include "model/resource_instance.h"
#include "model/seeded_hash.h"
#include "parser/expression_builder.h"
#include "parser/grammar.h"
#include "support/decimal.h"
#include "support/text_arena.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::calm {
namespace {

using Kind = ImportError::Kind;
using Result = std::expected<void, ImportError>;

std::unexpected<ImportError> fail(Kind kind, std::string detail = {}, std::string cause = {}) {
  return std::unexpected(ImportError{kind, std::move(detail), std::move(cause)});
}

std::unexpected<ImportError> rejected(const graph::GraphError& error) {
  return fail(Kind::Rejected, error.message());
}

// Unicode White_Space, the set a text is trimmed of before its end is compared with the match.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The length of `text` without its trailing white space. A byte sequence that is not UTF-8
// stops the trimming (JSON strings are always UTF-8, so this is only a guard).
std::size_t trimmed_length(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = end - start;
    char32_t c = 0;
    if (length == 1 && lead < 0x80) {
      c = lead;
    } else if (length == 2 && (lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
    } else if (length == 3 && (lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
    } else if (length == 4 && (lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
    } else {
      break;
    }
    for (std::size_t i = start + 1; i < end; ++i) c = (c << 6) | (text[i] & 0x3F);
    if (!is_white_space(c)) break;
    end = start;
  }
  return end;
}

// The metadata entries import reads; no other entry is ever looked at.
enum class Meta : std::uint8_t {
  Attributes,
  Primitive,
  Unit,
  Regex,
  Expression,
  Priority,
  Modality,
  PolicyKind,
  EntityId,
  ResourceId,
};
constexpr std::size_t kMetaCount = static_cast<std::size_t>(Meta::ResourceId) + 1;

// Whether `key`, known to be as long as `name`, is `name`: a comparison of a known size, which
// the compiler turns into a few loads.
template <std::size_t N>
bool same(std::string_view key, const char (&name)[N]) {
  return std::memcmp(key.data(), name, N - 1) == 0;
}

// Looked up once per metadata entry of every node.
std::optional<Meta> meta_of(std::string_view key) {
  switch (key.size()) {
    case 8:
      if (same(key, "tev:unit")) return Meta::Unit;
      if (same(key, "tev:kind")) return Meta::PolicyKind;
      break;
    case 9:
      if (same(key, "tev:regex")) return Meta::Regex;
      break;
    case 12:
      if (same(key, "tev:priority")) return Meta::Priority;
      if (same(key, "tev:modality")) return Meta::Modality;
      break;
    case 13:
      if (same(key, "tev:primitive")) return Meta::Primitive;
      if (same(key, "tev:entity_id")) return Meta::EntityId;
      break;
    case 14:
      if (same(key, "tev:attributes")) return Meta::Attributes;
      if (same(key, "tev:expression")) return Meta::Expression;
      break;
    case 15:
      if (same(key, "tev:resource_id")) return Meta::ResourceId;
      break;
  }
  return std::nullopt;
}

// A node as import sees it: its fields, and its metadata entries by name (null when absent).
// Both roads fill it: from a parsed document, and straight from the text.
struct NodeView {
  std::string_view unique_id;
  CalmNodeType node_type = CalmNodeType::Actor;
  std::string_view name;
  const std::optional<std::string>* namespace_ = nullptr;
  std::array<const json::Value*, kMetaCount> entries{};

  const json::Value* entry(Meta key) const { return entries[static_cast<std::size_t>(key)]; }
  const std::string* string_entry(Meta key) const {
    const json::Value* value = entry(key);
    return value == nullptr ? nullptr : value->as_string();
  }
  std::string namespace_or_default() const {
    return namespace_ != nullptr && namespace_->has_value() ? **namespace_ : "default";
  }
};

NodeView view_of(const CalmNode& node) {
  NodeView view{node.unique_id, node.node_type, node.name, &node.namespace_};
  for (const auto& [key, value] : node.metadata) {
    if (auto meta = meta_of(key)) view.entries[static_cast<std::size_t>(*meta)] = &value;
  }
  return view;
}

// "tev:attributes", when it is an object, entry by entry in byte-wise key order.
template <class Element>
void restore_attributes(Element& element, const NodeView& node) {
  const json::Value* attributes = node.entry(Meta::Attributes);
  const json::Object* entries = attributes == nullptr ? nullptr : attributes->as_object();
  if (entries == nullptr) return;
  for (const auto& [key, value] : *entries) element.set_attribute(key, value);
}

// The priority a "tev:priority" value sets: none for a value that is no integer (a fraction,
// 1e20, a text), which keeps the default. An integer that a 32-bit priority cannot hold is
// refused with its text rather than wrapped or dropped, since either would silently change
// the policy's rank.
std::expected<std::optional<std::int32_t>, std::string> priority_of(const json::Value& value) {
  if (value.is_long_integer()) return std::unexpected(support::double_plain_text(value.get_f64()));
  if (!value.is_integer()) return std::nullopt;
  if (value.is_u64()) {
    const std::uint64_t n = value.get_u64();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(std::to_string(n));
    return static_cast<std::int32_t>(n);
  }
  const std::int64_t n = value.get_i64();
  if (n < std::numeric_limits<std::int32_t>::min()) return std::unexpected(std::to_string(n));
  return static_cast<std::int32_t>(n);
}

class Importer {
 public:
  std::expected<graph::Graph, ImportError> run(const CalmModel& model) {
    reserve(model);
    for (const CalmNode& node : model.nodes) {
      TEV_TRY(add_node(view_of(node)));
    }
    for (const CalmNode& node : model.nodes) {
      if (node.node_type != CalmNodeType::Instance) continue;
      TEV_TRY(add_instance(view_of(node)));
    }
    for (const CalmRelationship& relationship : model.relationships) {
      TEV_TRY(add_relationship(relationship));
    }
    return std::move(graph_);
  }

  graph::Graph take_graph() { return std::move(graph_); }

  // Sizes the graph and the id map from the document's counts; a flow is the only
  // relationship that makes an element.
  void reserve(const CalmModel& model) {
    graph::Graph::Capacity capacity;
    for (const CalmNode& node : model.nodes) {
      switch (node.node_type) {
        case CalmNodeType::Actor:
        case CalmNodeType::Location: ++capacity.entities; break;
        case CalmNodeType::Resource: ++capacity.resources; break;
        case CalmNodeType::Instance: ++capacity.instances; break;
        case CalmNodeType::Constraint: ++capacity.policies; break;
      }
    }
    for (const CalmRelationship& relationship : model.relationships) {
      if (std::holds_alternative<RelationshipType::Flow>(relationship.relationship_type.form)) ++capacity.flows;
    }
    graph_.reserve(capacity);
    ids_.reserve(model.nodes.size());
    id_index_.reserve(model.nodes.size());
  }

 private:

  std::optional<std::size_t> id_position(std::string_view unique_id, std::size_t hash) const {
    return id_index_.find(hash, [&](std::size_t pos) { return ids_[pos].first == unique_id; });
  }

  void map(std::string_view unique_id, const ConceptId& id) {
    const std::size_t hash = model::SeededStringHash{}(unique_id);
    if (auto pos = id_position(unique_id, hash)) {
      ids_[*pos].second = id;
      return;
    }
    ids_.emplace_back(keys_.keep(unique_id), id);
    id_index_.insert(hash, ids_.size() - 1);
  }

  const ConceptId* lookup(std::string_view unique_id) const {
    auto pos = id_position(unique_id, model::SeededStringHash{}(unique_id));
    return pos ? &ids_[*pos].second : nullptr;
  }

  friend class StreamingImport;

  Result add_node(const NodeView& node) {
    switch (node.node_type) {
      case CalmNodeType::Actor:
      case CalmNodeType::Location:
        return add_entity(node);
      case CalmNodeType::Resource:
        return add_resource(node);
      case CalmNodeType::Constraint:
        return add_constraint(node);
      case CalmNodeType::Instance:
        return {};  // after every other node, so they can refer to any of them
    }
    return {};
  }

  Result add_entity(const NodeView& node) {
    model::Entity entity(std::string(node.name), node.namespace_or_default());
    restore_attributes(entity, node);
    count_restored(entity);
    const ConceptId id = entity.id;
    if (auto r = graph_.add_entity(std::move(entity)); !r) return rejected(r.error());
    map(node.unique_id, id);
    return {};
  }

  Result add_resource(const NodeView& node) {
    const std::string* symbol = node.string_entry(Meta::Unit);
    model::Resource resource(std::string(node.name), units::unit_from_string(symbol ? *symbol : "units"),
                             node.namespace_or_default());
    restore_attributes(resource, node);
    const ConceptId id = resource.id;
    if (auto r = graph_.add_resource(std::move(resource)); !r) return rejected(r.error());
    map(node.unique_id, id);
    return {};
  }

  Result add_constraint(const NodeView& node) {
    const json::Value* primitive = node.entry(Meta::Primitive);
    const std::string* word = primitive == nullptr ? nullptr : primitive->as_string();
    if (word != nullptr && *word == "Pattern") return add_pattern(node);
    // Metrics, and constraints of kinds this model does not know, carry nothing to restore.
    if (word != nullptr && *word != "Policy") return {};
    return add_policy(node);
  }

  Result add_pattern(const NodeView& node) {
    const std::string* regex = node.string_entry(Meta::Regex);
    if (regex == nullptr) return fail(Kind::MissingRegex);
    auto pattern = model::Pattern::create(std::string(node.name), node.namespace_or_default(),
                                          *regex, regexes_);
    if (!pattern) return fail(Kind::InvalidPatternRegex, pattern.error().message());
    const ConceptId id = pattern->id();
    if (auto r = graph_.add_pattern(std::move(*pattern)); !r) return rejected(r.error());
    map(node.unique_id, id);
    return {};
  }

  Result add_policy(const NodeView& node) {
    const std::string* text = node.string_entry(Meta::Expression);
    if (text == nullptr) return fail(Kind::MissingExpression);
    auto expression = parse_standalone_expression(*text);
    if (!expression) return fail(Kind::InvalidPolicyExpression, expression.error().message());
    policy::Policy policy(std::string(node.name), node.namespace_or_default(), std::move(*expression));
    if (const json::Value* priority = node.entry(Meta::Priority)) {
      auto value = priority_of(*priority);
      if (!value) return fail(Kind::InvalidPriority, std::move(value.error()), std::string(node.unique_id));
      if (*value) policy.priority = **value;
    }
    if (const std::string* modality = node.string_entry(Meta::Modality)) {
      if (auto m = policy::modality_from_name(*modality)) policy.modality = *m;
    }
    if (const std::string* kind = node.string_entry(Meta::PolicyKind)) {
      if (auto k = policy::policy_kind_from_name(*kind)) policy.kind = *k;
    }
    const ConceptId id = policy.id;
    if (auto r = graph_.add_policy(std::move(policy)); !r) return rejected(r.error());
    map(node.unique_id, id);
    return {};
  }

  Result add_instance(const NodeView& node) {
    const std::string* entity_ref = node.string_entry(Meta::EntityId);
    if (entity_ref == nullptr) return fail(Kind::MissingEntityId);
    const std::string* resource_ref = node.string_entry(Meta::ResourceId);
    if (resource_ref == nullptr) return fail(Kind::MissingResourceId);
    const ConceptId* entity = lookup(*entity_ref);
    if (entity == nullptr) return fail(Kind::UnknownEntityId, *entity_ref);
    const ConceptId* resource = lookup(*resource_ref);
    if (resource == nullptr) return fail(Kind::UnknownResourceId, *resource_ref);
    model::ResourceInstance instance(*resource, *entity, node.namespace_or_default());
    restore_attributes(instance, node);
    const ConceptId id = instance.id;
    if (auto r = graph_.add_instance(std::move(instance)); !r) return rejected(r.error());
    map(node.unique_id, id);
    return {};
  }

  Result add_relationship(const CalmRelationship& relationship) {
    const auto& form = relationship.relationship_type.form;
    const auto* parties = std::get_if<Parties::SourceDestination>(&relationship.parties.form);
    if (const auto* flow = std::get_if<RelationshipType::Flow>(&form)) {
      if (parties == nullptr) return fail(Kind::FlowParties);
      return add_flow(flow->flow, *parties);
    }
    const std::string& type = std::get<std::string>(form);
    if (type == "ownership") return fail(Kind::Ownership);
    if (type != "association") return {};  // a type this model has no element for
    if (parties == nullptr) return fail(Kind::AssociationParties);
    return add_association(*parties);
  }

  Result add_flow(const FlowDetails& details, const Parties::SourceDestination& parties) {
    const ConceptId* source = lookup(parties.source);
    if (source == nullptr) return fail(Kind::UnknownSourceId, parties.source);
    const ConceptId* destination = lookup(parties.destination);
    if (destination == nullptr) return fail(Kind::UnknownDestinationId, parties.destination);
    const ConceptId* resource = lookup(details.resource);
    if (resource == nullptr) return fail(Kind::UnknownResourceId, details.resource);
    auto quantity = support::Decimal::parse(details.quantity);
    if (!quantity) {
      return fail(Kind::InvalidQuantity, details.quantity,
                  std::string(quantity.error().message()));
    }
    if (auto r = graph_.add_flow(model::Flow(*resource, *source, *destination, *quantity)); !r)
      return rejected(r.error());
    return {};
  }

  Result add_association(const Parties::SourceDestination& parties) {
    const ConceptId* source = lookup(parties.source);
    if (source == nullptr) return fail(Kind::UnknownSourceId, parties.source);
    const ConceptId* destination = lookup(parties.destination);
    if (destination == nullptr) return fail(Kind::UnknownDestinationId, parties.destination);
    // With either end not an entity, the graph refuses the association with its own message.
    if (!restored_.empty() && graph_.has_entity(*source) && graph_.has_entity(*destination) &&
        take_restored(*source, *destination)) {
      return {};
    }
    if (auto r = graph_.add_association(*source, *destination, "association"); !r)
      return rejected(r.error());
    return {};
  }

  // Counts the {"type": "association", "target": <text>} elements of an entity's restored
  // "associations" attribute, each to answer for one "association" relationship of the
  // document rather than be appended a second time.
  void count_restored(const model::Entity& entity) {
    const json::Value* list = entity.get_attribute("associations");
    const json::Array* elements = list == nullptr ? nullptr : list->as_array();
    if (elements == nullptr) return;
    const std::string owner_text = entity.id.to_string();
    for (const json::Value& element : *elements) {
      const json::Value* type = element.find("type");
      const json::Value* target = element.find("target");
      const std::string* type_text = type == nullptr ? nullptr : type->as_string();
      const std::string* target_text = target == nullptr ? nullptr : target->as_string();
      if (type_text == nullptr || target_text == nullptr || *type_text != "association") continue;
      ++restored_[owner_text + '\0' + *target_text];
    }
  }

  // Whether the owner's restored attribute still holds an unclaimed element for `owned`;
  // claims it if so.
  bool take_restored(const ConceptId& owner, const ConceptId& owned) {
    auto it = restored_.find(owner.to_string() + '\0' + owned.to_string());
    if (it == restored_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

  using CountMap = std::unordered_map<std::string, std::size_t, model::SeededStringHash, std::equal_to<>>;

  graph::Graph graph_;
  // Element ids by the unique-id of the node that made them, in one flat table; the keys are
  // copies, since a node read from text is dropped once imported.
  std::vector<std::pair<std::string_view, ConceptId>> ids_;
  support::TextArena keys_;
  model::PositionIndex id_index_;
  // Restored association elements not yet claimed, by owner id text, NUL and target text.
  CountMap restored_;
  model::CheckedRegexes regexes_;
};

// A node read straight from the text. Its metadata keeps only the entries import reads, each
// in a slot that keeps its room from node to node; every other entry is checked and skipped.
struct StreamedMetadata {
  std::array<json::Value, kMetaCount> values;
  std::array<bool, kMetaCount> present{};
};

struct StreamedNode {
  std::string unique_id;
  CalmNodeType node_type = CalmNodeType::Actor;
  std::string name;
  std::optional<std::string> namespace_;
  StreamedMetadata metadata;

  NodeView view() const {
    NodeView view{unique_id, node_type, name, &namespace_};
    for (std::size_t i = 0; i < kMetaCount; ++i) {
      if (metadata.present[i]) view.entries[i] = &metadata.values[i];
    }
    return view;
  }
};

}  // namespace
}  // namespace tev::calm

namespace tev::json {

// As a map of generic values reads it, a repeated key keeping its last value.
template <>
struct Codec<calm::StreamedMetadata> {
  static Status read(TextReader& r, calm::StreamedMetadata& out) {
    out.present = {};
    return detail::read_map_entries<std::string_view>(r, [&](std::string_view key) -> Status {
      const auto meta = calm::meta_of(key);
      if (!meta) return r.skip_value();
      const auto slot = static_cast<std::size_t>(*meta);
      out.present[slot] = true;
      return read_slot(r, out.values[slot]);
    });
  }

 private:
  // A text into a slot that already holds one reuses its room.
  static Status read_slot(TextReader& r, Value& slot) {
    std::string* text = slot.as_string();
    if (text == nullptr || r.skip_ws() != '"') return Codec<Value>::read(r, slot);
    r.eat();
    auto borrowed = r.parse_string_borrowed();
    if (!borrowed) return detail::fail(std::move(borrowed.error()));
    text->assign(*borrowed);
    return {};
  }
};

template <>
struct Codec<calm::StreamedNode> : Record<calm::StreamedNode> {
  static constexpr std::string_view name = "CalmNode";
  static constexpr auto members =
      std::tuple{member("unique-id", &calm::StreamedNode::unique_id),
                 member("node-type", &calm::StreamedNode::node_type),
                 member("name", &calm::StreamedNode::name),
                 member("namespace", &calm::StreamedNode::namespace_),
                 member("metadata", &calm::StreamedNode::metadata, defaulted)};
};

}  // namespace tev::json

namespace tev::calm {
namespace {

// Reads the document from text and imports each node as soon as it is read, instances once
// every node is in, and relationships as they are read once nodes and instances are in (a
// document that lists relationships first keeps them until then): the order of the plain
// road. Any failure, of reading or of importing, gives nothing back: the caller then takes the
// plain road, which decides what is reported.
class StreamingImport {
 public:
  explicit StreamingImport(std::string_view text) : r_(text) { r_.limit_skipped_depth(); }

  std::optional<graph::Graph> run() {
    auto peek = r_.skip_ws();
    if (!peek || *peek != '{' || !r_.enter()) return std::nullopt;  // other shapes: plain road
    r_.eat();
    bool first = true;
    std::string key;
    bool version = false, metadata = false, relationships = false;
    for (;;) {
      auto more = r_.next_key(first, key);
      if (!more) return std::nullopt;
      if (!*more) break;
      if (!r_.parse_colon()) return std::nullopt;
      bool ok;
      if (key == "version") {
        ok = once(version) && read<std::string>();
      } else if (key == "metadata") {
        ok = once(metadata) && read<CalmMetadata>();
      } else if (key == "nodes") {
        ok = once(nodes_) && read_nodes();
      } else if (key == "relationships") {
        ok = once(relationships) && read_relationships();
      } else {
        ok = bool(r_.skip_value());
      }
      if (!ok) return std::nullopt;
    }
    r_.leave();
    if (!r_.end_map() || !r_.end() || !metadata || !nodes_ || !relationships) return std::nullopt;
    for (const CalmRelationship& relationship : waiting_) {
      if (!importer_.add_relationship(relationship)) return std::nullopt;
    }
    return importer_.take_graph();
  }

 private:
  static bool once(bool& seen) { return !std::exchange(seen, true); }

  template <class T>
  bool read() {
    T value{};
    return bool(json::Codec<T>::read(r_, value));
  }

  // The items of a list, each read into `item` (reused, so its strings keep their room) and
  // handed to `take`.
  template <class T, class Take>
  bool read_list(T& item, Take take) {
    auto peek = r_.skip_ws();
    if (!peek || *peek != '[' || !r_.enter()) return false;
    r_.eat();
    bool first = true;
    for (;;) {
      auto more = r_.next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (!json::Codec<T>::read(r_, item) || !take(item)) return false;
    }
    r_.leave();
    return bool(r_.end_seq());
  }

  bool read_nodes() {
    StreamedNode node;
    std::vector<StreamedNode> instances;
    const bool read = read_list(node, [&](StreamedNode& n) {
      if (n.node_type == CalmNodeType::Instance) {
        instances.push_back(std::move(n));
        n = StreamedNode{};
        return true;
      }
      const bool added = bool(importer_.add_node(n.view()));
      n.metadata.present = {};  // a node without metadata has none
      return added;
    });
    if (!read) return false;
    for (const StreamedNode& instance : instances) {
      if (!importer_.add_instance(instance.view())) return false;
    }
    return true;
  }

  bool read_relationships() {
    CalmRelationship relationship;
    return read_list(relationship, [&](CalmRelationship& r) {
      if (!nodes_) {
        waiting_.push_back(r);
        return true;
      }
      return bool(importer_.add_relationship(r));
    });
  }

  json::TextReader r_;
  Importer importer_;
  bool nodes_ = false;
  std::vector<CalmRelationship> waiting_;
};

}  // namespace

std::string ImportError::message() const {
  switch (kind) {
    case Kind::InvalidJson:
    case Kind::Rejected:
      return detail;
    case Kind::InvalidModel:
      return "Failed to parse CALM model: " + detail;
    case Kind::MissingRegex:
      return "Missing tev:regex for Pattern node";
    case Kind::InvalidPatternRegex:
      return "Invalid pattern regex: " + detail;
    case Kind::MissingExpression:
      return "Missing tev:expression for constraint node";
    case Kind::InvalidPolicyExpression:
      return "Failed to parse policy expression: " + detail;
    case Kind::InvalidPriority:
      return "Invalid tev:priority " + detail + " for constraint node " + cause +
             ": outside the signed 32-bit range";
    case Kind::MissingEntityId:
      return "Missing tev:entity_id in instance metadata";
    case Kind::MissingResourceId:
      return "Missing tev:resource_id in instance metadata";
    case Kind::UnknownEntityId:
      return "Unknown entity ID: " + detail;
    case Kind::UnknownResourceId:
      return "Unknown resource ID: " + detail;
    case Kind::UnknownSourceId:
      return "Unknown source ID: " + detail;
    case Kind::UnknownDestinationId:
      return "Unknown destination ID: " + detail;
    case Kind::FlowParties:
      return "Flow relationship must have source/destination parties";
    case Kind::AssociationParties:
      return "Association relationship must have source/destination parties";
    case Kind::InvalidQuantity:
      return "Invalid quantity '" + detail + "': " + cause;
    case Kind::Ownership:
      return "Ownership relationships should be modeled as Instances, not Simple relationships";
  }
  return detail;
}

std::expected<graph::Graph, ImportError> import_calm(std::string_view calm_json) {
  // Straight from the text into the document's records, with no generic tree in between. When
  // that reading fails for any reason (also for a repeated key, which it refuses), the text is
  // read again the plain way, so what is reported, and what a repeated key means, are decided
  // in one place only.
  if (auto graph = StreamingImport(calm_json).run()) return std::move(*graph);
  return import_calm_plain(calm_json);
}

std::expected<graph::Graph, ImportError> import_calm_plain(std::string_view calm_json) {
  auto document = json::parse(calm_json);
  if (!document) return fail(Kind::InvalidJson, document.error().message());
  return import_calm_document(*document);
}

std::expected<graph::Graph, ImportError> import_calm_document(const json::Value& document) {
  auto model = json::from_value<CalmModel>(document);
  if (!model) return fail(Kind::InvalidModel, model.error().message());
  return Importer().run(*model);
}

std::expected<policy::Expression, parser::ParseError> parse_standalone_expression(
    std::string_view text) {
  using parser::GrammarError;
  auto tree = parser::DslParser::parse(parser::Rule::expression, text);
  if (!tree) return std::unexpected(GrammarError{"Parse error: " + tree.error().message()});
  auto roots = tree->roots();
  if (roots.empty()) return std::unexpected(GrammarError{"Empty expression"});
  if (std::next(roots.begin()) != roots.end())
    return std::unexpected(GrammarError{"Trailing input detected after expression"});
  const parser::ParseNode match = roots.front();
  if (match.end() < trimmed_length(text)) {
    return std::unexpected(GrammarError{"Trailing input after expression: '" +
                                        std::string(text.substr(match.end())) + "'"});
  }
  return parser::build_expression(match);
}

}  // namespace tev::calm
