// The lowering of one declaration into the graph being built, shared by the road that lowers
// while parsing and the one that lowers a whole tree. Each add_* checks what it adds through the
// graph's own add checks and names its failure as lowering reports it; the first failure of a
// pass ends it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "graph/graph.h"
#include "json/value.h"
#include "model/instance.h"
#include "model/pattern.h"
#include "parser/ast.h"
#include "parser/lowering.h"
#include "parser/name_index.h"
#include "parser/parse_error.h"
#include "support/text_arena.h"

namespace tev::parser {

using LoweringStep = std::expected<void, ParseError>;

// Looks through exports; nullptr for an empty export (never built by the parser).
AstNode* unwrap_export(AstNode& node);

// The file's profile (header, else options, else "default") must be known, unless the options
// allow an unknown one.
LoweringStep check_profile(const FileMetadata& header, const LoweringOptions& options);

// The first pass: dimensions and units into the process-wide registry. Registrations are never
// undone: a later failure of this call, or of the whole parse, leaves them in place, and a
// redeclaration elsewhere must then agree with them.
LoweringStep register_units(const std::vector<AstNode*>& declarations);

struct DeclarationLowering {
  graph::Graph graph;
  // Set when the declarations go before the lowering does: index keys are copied into it.
  support::TextArena* arena = nullptr;
  std::string file_namespace;
  std::optional<std::string> header_version;
  NameIndex entities;
  NameIndex resources;
  NameIndex roles;
  model::CheckedRegexes regexes;

  // The namespace of an entity, resource or role; a view of text that outlives the indexes.
  std::string_view home(const std::optional<std::string>& domain) const;
  // An index key that lives as long as the indexes.
  std::string_view key(std::string_view text) const { return arena ? arena->keep(text) : text; }

  LoweringStep add_pattern(AstNode::Pattern& d);
  LoweringStep add_concept_change(AstNode::ConceptChange& d);
  LoweringStep add_entity(AstNode::Entity& d);
  LoweringStep add_resource(AstNode::Resource& d);
  LoweringStep add_role(AstNode::Role& d);

  // What a flow or relation resolves, loaded ahead while earlier ones lower: each name's
  // first probe is otherwise a cache miss waited for in turn on a large model.
  void prefetch(const AstNode::Flow& d) const;
  void prefetch(const AstNode::Relation& d) const;
  LoweringStep add_flow(AstNode::Flow& d);
  LoweringStep add_relation(AstNode::Relation& d);
  std::expected<model::Instance, ParseError> instance_record(AstNode::Instance& d) const;
  LoweringStep add_instance_record(model::Instance instance);
  LoweringStep add_instance(AstNode::Instance& d);
  LoweringStep add_policy(AstNode::Policy& d);
  LoweringStep add_metric(AstNode::Metric& d);
  LoweringStep add_mapping(AstNode::MappingDecl& d);
  LoweringStep add_projection(AstNode::ProjectionDecl& d);

  // Entities, resources and roles share one pass so that their ids follow source order.
  LoweringStep add_model_element(AstNode& node);

 private:
  static std::unexpected<ParseError> duplicate(std::string_view kind, std::string_view name,
                                               std::string_view namespace_);
  // A resolved reference, or the caller's "undefined" error when nothing has the name.
  template <class Undefined>
  std::expected<ConceptId, ParseError> resolve(const NameIndex& index, const std::string& name,
                                               Undefined&& undefined) const;
  static json::Value quantity_value(const policy::Expression::QuantityLiteral& q);
  static std::expected<json::Value, ParseError> field_value(const policy::Expression& e);
};

}  // namespace tev::parser
