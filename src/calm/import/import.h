#pragma once
// CALM import: a CALM architecture document (document.h) read back into a new Graph.
//
// Three passes over the document: nodes (entities, resources, patterns, policies; metric and
// other constraint nodes are skipped), then instance nodes, then relationships (flows and
// associations). Nodes are tied together by an id map from each node's "unique-id" to the id of
// the element made for it; a later node with the same unique-id takes the entry over. Every
// element goes through the graph's own insertion checks, and the first failure ends the
// import with nothing returned.
//
// Export writes an entity's "associations" attribute twice: inside "tev:attributes" and as
// one relationship per element. An "association" relationship whose element the restored
// attribute already holds is therefore not appended again, so a round trip keeps the list as
// it was; each attribute element answers for one relationship only.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "json/value.h"
#include "language/expression.h"
#include "parser/parse_error.h"

namespace tev::calm {

struct ImportError {
  enum class Kind : std::uint8_t {
    InvalidJson,              // detail: the JSON library's message
    InvalidModel,             // "Failed to parse CALM model: {detail}"
    Rejected,                 // detail: a refusal of the graph, as it stands
    MissingRegex,             // "Missing tev:regex for Pattern node"
    InvalidPatternRegex,      // "Invalid pattern regex: {detail}"
    MissingExpression,        // "Missing tev:expression for constraint node"
    InvalidPolicyExpression,  // "Failed to parse policy expression: {detail}"
    InvalidPriority,  // "Invalid tev:priority {detail} for constraint node {cause}: outside ..."
    MissingEntityId,          // "Missing tev:entity_id in instance metadata"
    MissingResourceId,        // "Missing tev:resource_id in instance metadata"
    UnknownEntityId,          // "Unknown entity ID: {detail}"
    UnknownResourceId,        // "Unknown resource ID: {detail}"
    UnknownSourceId,          // "Unknown source ID: {detail}"
    UnknownDestinationId,     // "Unknown destination ID: {detail}"
    FlowParties,              // "Flow relationship must have source/destination parties"
    AssociationParties,  // "Association relationship must have source/destination parties"
    InvalidQuantity,     // "Invalid quantity '{detail}': {cause}"
    Ownership,  // "Ownership relationships should be modeled as Instances, not Simple ..."
  };
  Kind kind;
  std::string detail;
  std::string cause;

  // The text above; for InvalidJson the JSON library's message alone. Callers add the step's
  // prefix: "Invalid JSON: " for InvalidJson, "Import error: " for every other kind.
  std::string message() const;
};

// Reads one complete JSON text (only whitespace may follow it) and imports it.
std::expected<graph::Graph, ImportError> import_calm(std::string_view calm_json);

// The same through a generic JSON value of the whole text first: slower, and the reference
// that import_calm must agree with, results and errors alike.
std::expected<graph::Graph, ImportError> import_calm_plain(std::string_view calm_json);

// Imports an already-parsed document. Never fails with InvalidJson.
std::expected<graph::Graph, ImportError> import_calm_document(const json::Value& document);

// A policy's expression text as the grammar's expression rule reads it. The whole text must be
// one expression; only Unicode white space may follow it. Failures of the match itself are
// GrammarErrors ("Parse error: {e}", "Empty expression", "Trailing input detected after
// expression", "Trailing input after expression: '{rest}'"); those of building the tree pass
// through as they come.
std::expected<policy::Expression, parser::ParseError> parse_standalone_expression(
    std::string_view text);

}  // namespace tev::calm
