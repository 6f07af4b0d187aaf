/*
 * Builds one AstNode per declaration rule by walking the rule's parse-tree children with a
 * NodeCursor and filling the matching AstNode struct. build_declaration dispatches on the rule,
 * unwraps export_decl and declaration_inner, and attaches the line and column that PositionTracker
 * gives for the node's start. Names, strings and numbers go through the literal readers and
 * instance fields through build_expression. Entity, resource and flow annotations share
 * read_model_annotation. Every builder stops at the first failed read and returns its ParseError.
 */
#include "parser/declaration_builder.h"

#include <string>
#include <utility>

#include "parser/builder_support.h"
#include "parser/expression_builder.h"
#include "parser/literals.h"
#include "parser/node_cursor.h"
#include "parser/policy_builder.h"
#include "support/try.h"

namespace tev::parser {
namespace {

using detail::grammar;
using detail::read_next;

// One replaces/changes/generic annotation of an entity, resource or flow.
std::expected<void, ParseError> read_model_annotation(const ParseNode& node, model::Attributes& into) {
  // The first child picks the annotation form. Keys go in with insert_or_assign, so a repeated
  // annotation keeps its last value.
  NodeCursor c(node);
  auto first = c.next();
  if (!first) return grammar("Empty annotation");
  switch (first->rule()) {
    case Rule::ea_replaces: {
      std::string name;
      TEV_TRY_ASSIGN(name, read_next(c, "Expected name in replaces", parse_name));
      // An optional version child right after the name is folded into the string: name Old with
      // version 2.0 is stored as "Old v2.0".
      if (auto v = c.peek(); v && v->rule() == Rule::version) name += " v" + std::string(v->text());
      into.insert_or_assign("replaces", json::Value(std::move(name)));
      return {};
    }
    case Rule::ea_changes: {
      auto array = c.next();
      if (!array) return grammar("Expected string array in changes");
      json::Array items;
      // Every child of the array must read as a string literal; one bad element fails the whole
      // annotation.
      for (ParseNode s : array->children()) {
        std::string text;
        TEV_TRY_ASSIGN(text, parse_string_literal(s));
        items.emplace_back(std::move(text));
      }
      into.insert_or_assign("changes", json::Value(std::move(items)));
      return {};
    }
    case Rule::identifier: {
      // Generic keys are lowercased, so Owner and owner name the same attribute and the later one
      // wins.
      std::string key = lowercase_text(*first);
      json::Value value;
      TEV_TRY_ASSIGN(value, read_next(c, "Expected annotation value", annotation_value_to_json));
      into.insert_or_assign(std::move(key), std::move(value));
      return {};
    }
    default:
      // Any other first child fails with a grammar error, whether it appears in an entity,
      // resource or flow annotation.
      return grammar("Unexpected flow annotation: " + std::string(first->text()));
  }
}

std::expected<AstNode, ParseError> build_pattern_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Pattern p;
  TEV_TRY_ASSIGN(p.name, read_next(c, "Expected pattern name", parse_name));
  TEV_TRY_ASSIGN(p.regex, read_next(c, "Expected regex for pattern", parse_string_literal));
  return AstNode{std::move(p)};
}

std::expected<AstNode, ParseError> build_role_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Role r;
  TEV_TRY_ASSIGN(r.name, read_next(c, "Expected role name", parse_name));
  // Every identifier child after the name sets the domain, so the last one wins; other children
  // are skipped.
  while (auto n = c.next()) {
    if (n->rule() == Rule::identifier) r.domain = identifier_text(*n);
  }
  return AstNode{std::move(r)};
}

std::expected<AstNode, ParseError> build_dimension_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Dimension d;
  TEV_TRY_ASSIGN(d.name, read_next(c, "Expected dimension name", parse_string_literal));
  return AstNode{std::move(d)};
}

}  // namespace

std::expected<AstNode, ParseError> build_entity_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Entity e;
  TEV_TRY_ASSIGN(e.name, read_next(c, "Expected entity name", parse_name));
  while (auto n = c.next()) {
    switch (n->rule()) {
      case Rule::version:
        e.version = std::string(n->text());
        break;
      case Rule::identifier:
        e.domain = identifier_text(*n);
        break;
      case Rule::entity_annotation:
        TEV_TRY(read_model_annotation(*n, e.annotations));
        break;
      default:
        break;
    }
  }
  return AstNode{std::move(e)};
}

std::expected<AstNode, ParseError> build_resource_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Resource r;
  TEV_TRY_ASSIGN(r.name, read_next(c, "Expected resource name", parse_name));
  // Identifier children before the in_keyword child set unit_name; those after it set domain.
  bool seen_in = false;
  while (auto n = c.next()) {
    switch (n->rule()) {
      case Rule::in_keyword:
        seen_in = true;
        break;
      case Rule::identifier:
        (seen_in ? r.domain : r.unit_name) = identifier_text(*n);
        break;
      case Rule::resource_annotation:
        TEV_TRY(read_model_annotation(*n, r.annotations));
        break;
      default:
        break;
    }
  }
  return AstNode{std::move(r)};
}

std::expected<AstNode, ParseError> build_flow_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Flow f;
  TEV_TRY_ASSIGN(f.resource_name, read_next(c, "Expected resource name", parse_string_literal));
  // Counts string literals, capped at two: the first is the source and the second the destination.
  // Any later literal is still parsed, so it can fail, but it is dropped.
  int entities = 0;
  while (auto n = c.next()) {
    switch (n->rule()) {
      case Rule::string_literal: {
        std::string s;
        TEV_TRY_ASSIGN(s, parse_string_literal(*n));
        if (entities == 0) {
          f.from_entity = std::move(s);
        } else if (entities == 1) {
          f.to_entity = std::move(s);
        }
        if (entities < 2) ++entities;
        break;
      }
      case Rule::number:
        // A number child sets the quantity; if it is written twice, the last one stays.
        TEV_TRY_ASSIGN(f.quantity, parse_decimal(*n));
        break;
      case Rule::flow_annotation:
        TEV_TRY(read_model_annotation(*n, f.annotations));
        break;
      default:
        break;
    }
  }
  // Checked after the loop, so zero literals report the missing source and one literal reports the
  // missing destination.
  if (entities < 1) return grammar("Expected from entity");
  if (entities < 2) return grammar("Expected to entity");
  return AstNode{std::move(f)};
}

std::expected<AstNode, ParseError> build_relation_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::Relation r;
  TEV_TRY_ASSIGN(r.name, read_next(c, "Expected relation name", parse_name));
  TEV_TRY_ASSIGN(r.subject_role, read_next(c, "Expected subject role in relation", parse_string_literal));
  TEV_TRY_ASSIGN(r.predicate, read_next(c, "Expected predicate in relation", parse_string_literal));
  TEV_TRY_ASSIGN(r.object_role, read_next(c, "Expected object role in relation", parse_string_literal));
  // The via child is either the string literal itself or a node that wraps it as its first child.
  if (auto via = c.next()) {
    ParseNode flow = *via;
    if (flow.rule() != Rule::string_literal) {
      auto inner = flow.children();
      if (inner.empty()) return grammar("Expected flow name after via");
      flow = inner.front();
    }
    TEV_TRY_ASSIGN(r.via_flow, parse_string_literal(flow));
  }
  return AstNode{std::move(r)};
}

std::expected<AstNode, ParseError> build_instance_decl(const ParseNode& node, PositionTracker& positions) {
  NodeCursor c(node);
  AstNode::Instance inst;
  auto name = c.next();
  if (!name) return grammar("Expected instance name");
  // The instance name is read with identifier_text, not with parse_name as the other declaration
  // names are.
  inst.name = identifier_text(*name);
  TEV_TRY_ASSIGN(inst.entity_type, read_next(c, "Expected entity type", parse_string_literal));
  // The body is optional: if the next child is missing or is not an instance_body, the instance
  // has no fields.
  if (auto body = c.next(); body && body->rule() == Rule::instance_body) {
    for (ParseNode field : body->children()) {
      if (field.rule() != Rule::instance_field) continue;
      NodeCursor fc(field);
      auto key = fc.next();
      if (!key) return grammar("Expected field name");
      std::string field_name = identifier_text(*key);
      // Other builders keep the last of repeated parts, but a repeated field name here is an error
      // reported at the field's start. It is caught before the value is built, so a bad value in
      // the duplicate is never reported.
      if (inst.fields.contains(field_name)) {
        LineColumn at = positions.at(field.start());
        return grammar("Duplicate field name '" + field_name + "' at line " + std::to_string(at.line) +
                       ", column " + std::to_string(at.column));
      }
      policy::Expression value;
      TEV_TRY_ASSIGN(value, read_next(fc, "Expected field value", build_expression));
      // OrderedMap keeps fields in insertion order, which is source order because duplicates never
      // reach this line.
      inst.fields.insert(std::move(field_name), std::move(value));
    }
  }
  return AstNode{std::move(inst)};
}

std::expected<AstNode, ParseError> build_unit_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::UnitDeclaration u;
  // The four children are read strictly in order: symbol, dimension, factor as a decimal, then
  // base unit.
  TEV_TRY_ASSIGN(u.symbol, read_next(c, "Expected unit symbol", parse_string_literal));
  TEV_TRY_ASSIGN(u.dimension, read_next(c, "Expected dimension name", parse_string_literal));
  TEV_TRY_ASSIGN(u.factor, read_next(c, "Expected factor", parse_decimal));
  TEV_TRY_ASSIGN(u.base_unit, read_next(c, "Expected base unit", parse_string_literal));
  return AstNode{std::move(u)};
}

std::expected<AstNode, ParseError> build_concept_change_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::ConceptChange cc;
  TEV_TRY_ASSIGN(cc.name, read_next(c, "Expected concept change name", parse_name));
  while (auto n = c.next()) {
    // Only concept_change_annotation children count, and each must hold a key child and a value
    // child.
    if (n->rule() != Rule::concept_change_annotation) continue;
    NodeCursor ac(*n);
    auto key = ac.next();
    if (!key) return grammar("Expected annotation key");
    auto value = ac.next();
    if (!value) return grammar("Expected annotation value");
    switch (key->rule()) {
      case Rule::cc_from_version:
        // Values are stored as their raw source text, without unescaping.
        cc.from_version = std::string(value->text());
        break;
      case Rule::cc_to_version:
        cc.to_version = std::string(value->text());
        break;
      case Rule::cc_migration_policy:
        cc.migration_policy = std::string(value->text());
        break;
      case Rule::cc_breaking_change:
        // Any value other than true, in any ASCII case, sets breaking_change to false; without the
        // annotation it stays false.
        cc.breaking_change = equals_ignore_ascii_case(value->text(), "true");
        break;
      default:
        break;
    }
  }
  // The three text parts are required and checked in this order, so the first missing one is the
  // one reported; breaking_change is optional.
  if (cc.from_version.empty()) return grammar("Missing cc_from_version annotation");
  if (cc.to_version.empty()) return grammar("Missing cc_to_version annotation");
  if (cc.migration_policy.empty()) return grammar("Missing cc_migration_policy annotation");
  return AstNode{std::move(cc)};
}

std::expected<Spanned, ParseError> build_declaration(const ParseNode& node, PositionTracker& positions) {
  // The lambda stamps each builder result with this node's position and forwards any error
  // unchanged.
  LineColumn at = positions.at(node.start());
  auto spanned = [&](std::expected<AstNode, ParseError> built) -> std::expected<Spanned, ParseError> {
    TEV_TRY(built);
    return Spanned{std::move(*built), at.line, at.column};
  };
  switch (node.rule()) {
    case Rule::export_decl: {
      auto inner = node.children();
      if (inner.empty()) return grammar("Expected declaration after export");
      auto wrapped = build_declaration(inner.front(), positions);
      TEV_TRY(wrapped);
      return Spanned{AstNode{AstNode::Export(std::move(*wrapped))}, at.line, at.column};
    }
    // A declaration_inner adds no node of its own: the result carries the position of its first
    // child, computed in the recursive call.
    case Rule::declaration_inner: {
      auto inner = node.children();
      if (inner.empty()) return grammar("Empty declaration");
      return build_declaration(inner.front(), positions);
    }
    case Rule::entity_decl:
      return spanned(build_entity_decl(node));
    case Rule::resource_decl:
      return spanned(build_resource_decl(node));
    case Rule::flow_decl:
      return spanned(build_flow_decl(node));
    case Rule::relation_decl:
      return spanned(build_relation_decl(node));
    case Rule::concept_change_decl:
      return spanned(build_concept_change_decl(node));
    case Rule::instance_decl:
      return spanned(build_instance_decl(node, positions));
    case Rule::unit_decl:
      return spanned(build_unit_decl(node));
    case Rule::policy_decl:
      return spanned(build_policy_decl(node));
    case Rule::metric_decl:
      return spanned(build_metric_decl(node, positions));
    case Rule::mapping_decl:
      return spanned(build_mapping_decl(node));
    case Rule::projection_decl:
      return spanned(build_projection_decl(node));
    case Rule::pattern_decl:
      return spanned(build_pattern_decl(node));
    case Rule::role_decl:
      return spanned(build_role_decl(node));
    case Rule::dimension_decl:
      return spanned(build_dimension_decl(node));
    default:
      // Any rule not listed here fails with its rule name, including one reached through export or
      // declaration_inner.
      return grammar("Unexpected rule: " + std::string(rule_name(node.rule())));
  }
}

}  // namespace tev::parser
