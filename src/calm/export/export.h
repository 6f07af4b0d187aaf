#pragma once
// CALM export: a Graph written as a CALM architecture document (document.h).
//
// Nodes: entities, resources, resource instances, patterns, metrics and policies, each group
// in insertion order. Relationships: one per flow, then one per well-formed element of each
// entity's "associations" attribute. The first mapping and the first projection of the graph
// that target CALM may retype an entity node, add to its metadata and turn a flow into a
// plain string relationship; every other mapping and projection is ignored.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "calm/document.h"
#include "graph/graph.h"
#include "json/bounded_text.h"
#include "json/value.h"
#include "model/mapping.h"

namespace tev::calm {

// The failures of export.
struct ExportError {
  enum class Kind : std::uint8_t {
    // A policy or metric whose expression text the grammar's expression rule reads as another
    // expression (read_back.h), so that import would silently hold something else. A text
    // the rule refuses is written all the same: import refuses it.
    NotReadBack,
    // The indented text would pass the limit of json/bounded_text.h (export_calm_text only).
    TooLarge,
  };
  Kind kind = Kind::NotReadBack;
  std::string element;  // NotReadBack: "policy" or "metric", its name and its text
  std::string name;
  std::string text;
  json::TextTooLarge too_large;  // TooLarge

  static ExportError not_read_back(std::string element, std::string name, std::string text);
  ExportError(json::TextTooLarge refusal) : kind(Kind::TooLarge), too_large(refusal) {}

  // NotReadBack: "Failed to serialize CALM model: the expression of {element} '{name}' does
  // not read back: {text}"; TooLarge: "Failed to serialize CALM model: output of {size} bytes
  // exceeds the limit of {limit} bytes".
  std::string message() const;

 private:
  ExportError() = default;
};

// The document as a JSON value, every object's keys in byte-wise order. Reads the graph, the
// environment (SOURCE_DATE_EPOCH) and, when that gives no instant, the clock. While the graph
// holds a CALM mapping, each flow whose resource is missing from the graph costs one warning
// line on the process's standard error (fd 2, bypassing any interpreter's stream objects).
std::expected<json::Value, ExportError> export_to_calm(const graph::Graph& graph);

// The same document as text indented by two spaces, written straight from the records:
// exactly json::to_string_pretty(*export_to_calm(graph)), without the value in between, and
// the same failures, or TooLarge when the text would pass `limit` bytes (a value nested deep
// in an attribute makes text that grows with the square of its depth). Written once, however
// it is shaped (json/bounded_text.h).
std::expected<std::string, ExportError> export_calm_text(const graph::Graph& graph,
                                                         std::uint64_t limit = json::kTextLimit);

// The document records before conversion; export_to_calm converts their result.
std::expected<CalmModel, ExportError> build_calm_model(const graph::Graph& graph);

// The first rule whose primitive_type equals `primitive_type` ignoring ASCII case and whose
// primitive_name equals `primitive_name` byte for byte; nullptr when none does.
const model::MappingRule* find_mapping_rule(const std::vector<model::MappingRule>& rules,
                                            std::string_view primitive_type,
                                            std::string_view primitive_name);

// "flow-" and the SHA-256 hex digest of the three id texts joined by single zero bytes.
std::string flow_unique_id(const ConceptId& resource, const ConceptId& from, const ConceptId& to);

}  // namespace tev::calm
