#pragma once
// The CALM architecture document: records shared by the writer (export.h) and the reader.
//
// Keys are kebab-case, element details travel in "tev:"-prefixed metadata entries. Written
// through json::to_value, every object of the document comes out with its keys in byte-wise
// order; the members below are declared in the order a record given as a JSON array lists
// its values. Reading goes through an already-parsed json::Value (json::from_value).
//
// `RelationshipType` and `Parties` have two forms each, told apart by shape alone: the reader
// tries the first form, then the second, and reports "data did not match any variant of
// untagged enum {name}" when neither fits.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/typed.h"

namespace tev::calm {

enum class CalmNodeType { Actor, Location, Resource, Instance, Constraint };

// "actor", "location", "resource", "instance", "constraint".
std::string_view to_string(CalmNodeType type);

// The version a document without "version" is read as: "2.0".
std::string default_calm_version();

struct CalmMetadata {
  bool exported = false;                // "tev:exported"
  std::string version;                  // "tev:version"
  std::optional<std::string> timestamp; // "tev:timestamp": RFC 3339 text
};

struct CalmNode {
  std::string unique_id;
  CalmNodeType node_type = CalmNodeType::Actor;
  std::string name;
  std::optional<std::string> namespace_;
  json::Object metadata;  // empty when absent on reading
};

struct FlowDetails {
  std::string quantity;  // exact decimal text, stored scale kept
  std::string resource;  // unique-id of the resource node
};

// The `Flow` form {"flow": {...}} or the `Simple` form, a plain string.
struct RelationshipType {
  struct Flow {
    FlowDetails flow;
  };
  std::variant<Flow, std::string> form;
};

// The `SourceDestination` form {"source", "destination"} or the `OwnerOwned` form
// {"owner", "owned"}.
struct Parties {
  struct SourceDestination {
    std::string source;
    std::string destination;
  };
  struct OwnerOwned {
    std::string owner;
    std::string owned;
  };
  std::variant<SourceDestination, OwnerOwned> form;
};

struct CalmRelationship {
  std::string unique_id;
  RelationshipType relationship_type;
  Parties parties;
};

struct CalmModel {
  std::string version = default_calm_version();
  CalmMetadata metadata;
  std::vector<CalmNode> nodes;
  std::vector<CalmRelationship> relationships;
};

}  // namespace tev::calm

// ---- codecs -------------------------------------------------------------------------------

namespace tev::json {

template <>
struct Codec<calm::CalmNodeType> : Enum<calm::CalmNodeType> {
  static constexpr std::array<std::string_view, 5> names = {"actor", "location", "resource",
                                                            "instance", "constraint"};
};

template <>
struct Codec<calm::CalmMetadata> : Record<calm::CalmMetadata> {
  static constexpr std::string_view name = "CalmMetadata";
  static constexpr auto members =
      std::tuple{member("tev:exported", &calm::CalmMetadata::exported),
                 member("tev:version", &calm::CalmMetadata::version),
                 member("tev:timestamp", &calm::CalmMetadata::timestamp)};
};

template <>
struct Codec<calm::CalmNode> : Record<calm::CalmNode> {
  static constexpr std::string_view name = "CalmNode";
  static constexpr auto members =
      std::tuple{member("unique-id", &calm::CalmNode::unique_id),
                 member("node-type", &calm::CalmNode::node_type),
                 member("name", &calm::CalmNode::name),
                 member("namespace", &calm::CalmNode::namespace_),
                 member("metadata", &calm::CalmNode::metadata, defaulted)};
};

template <>
struct Codec<calm::FlowDetails> : Record<calm::FlowDetails> {
  static constexpr std::string_view name = "FlowDetails";
  static constexpr auto members = std::tuple{member("quantity", &calm::FlowDetails::quantity),
                                             member("resource", &calm::FlowDetails::resource)};
};

template <>
struct Codec<calm::RelationshipType::Flow> : Record<calm::RelationshipType::Flow> {
  static constexpr std::string_view name = "Flow";
  static constexpr auto members = std::tuple{member("flow", &calm::RelationshipType::Flow::flow)};
};

template <>
struct Codec<calm::Parties::SourceDestination> : Record<calm::Parties::SourceDestination> {
  static constexpr std::string_view name = "SourceDestination";
  static constexpr auto members =
      std::tuple{member("source", &calm::Parties::SourceDestination::source),
                 member("destination", &calm::Parties::SourceDestination::destination)};
};

template <>
struct Codec<calm::Parties::OwnerOwned> : Record<calm::Parties::OwnerOwned> {
  static constexpr std::string_view name = "OwnerOwned";
  static constexpr auto members =
      std::tuple{member("owner", &calm::Parties::OwnerOwned::owner),
                 member("owned", &calm::Parties::OwnerOwned::owned)};
};

template <>
struct Codec<calm::RelationshipType> {
  static Status read(TextReader& r, calm::RelationshipType& out);
  static Status read(const Value& v, calm::RelationshipType& out);
  static void write(Writer& w, const calm::RelationshipType& v);
};

template <>
struct Codec<calm::Parties> {
  static Status read(TextReader& r, calm::Parties& out);
  static Status read(const Value& v, calm::Parties& out);
  static void write(Writer& w, const calm::Parties& v);
};

template <>
struct Codec<calm::CalmRelationship> : Record<calm::CalmRelationship> {
  static constexpr std::string_view name = "CalmRelationship";
  static constexpr auto members =
      std::tuple{member("unique-id", &calm::CalmRelationship::unique_id),
                 member("relationship-type", &calm::CalmRelationship::relationship_type),
                 member("parties", &calm::CalmRelationship::parties)};
};

template <>
struct Codec<calm::CalmModel> : Record<calm::CalmModel> {
  static constexpr std::string_view name = "CalmModel";
  static constexpr auto members =
      std::tuple{member("version", &calm::CalmModel::version, defaulted),
                 member("metadata", &calm::CalmModel::metadata),
                 member("nodes", &calm::CalmModel::nodes),
                 member("relationships", &calm::CalmModel::relationships)};
};

}  // namespace tev::json
