// The abstract syntax tree of one source file: its header and its top-level declarations in
// source order, each with the line and column of its first token.
//
// A plain owned tree: nothing points back into the source text or to a parent. The maps keep
// their keys in source order (first occurrence), so every consumer and the AST JSON see one
// deterministic order.
//
// The AST JSON (what `Graph.parse_to_ast_json` returns) is written by `ast_to_json`: two-space
// indentation, records with fixed key orders (the member tables in ast.cc), decimals as strings
// with their scale. The writer walks expressions with an explicit stack, so left-nested chains
// of any length are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/bounded_text.h"
#include "json/value.h"
#include "language/expression.h"
#include "language/policy.h"
#include "model/attributes.h"
#include "model/duration.h"
#include "model/mapping.h"
#include "model/metric.h"
#include "model/ordered_map.h"
#include "model/projection.h"
#include "model/target_format.h"
#include "support/decimal.h"

namespace tev::parser {

struct ImportItem {
  std::string name;
  std::optional<std::string> alias;
};

struct ImportSpecifier {
  struct Named {  // {a, b as c}
    std::vector<ImportItem> items;
  };
  struct Wildcard {  // * as name
    std::string alias;
  };
  std::variant<Named, Wildcard> form;
};

struct ImportDecl {
  ImportSpecifier specifier;
  std::string from_module;  // the unescaped string literal after `from`
};

// The file header; every field empty when the file has none.
struct FileMetadata {
  std::optional<std::string> namespace_;
  std::optional<std::string> version;
  std::optional<std::string> owner;
  std::optional<std::string> profile;
  std::vector<ImportDecl> imports;
};

struct PolicyMetadata {
  std::optional<policy::PolicyKind> kind;
  std::optional<policy::Modality> modality;
  std::optional<std::int32_t> priority;
  std::optional<std::string> rationale;
  std::vector<std::string> tags;
};

struct MetricMetadata {
  std::optional<model::Duration> refresh_interval;
  std::optional<std::string> unit;
  std::optional<support::Decimal> threshold;
  std::optional<model::MetricSeverity> severity;
  std::optional<support::Decimal> target;
  std::optional<model::Duration> window;
};

struct Spanned;

// One declaration. Variant order and field order are those of the AST JSON.
struct AstNode {
  struct Export {
    // Owned; copies deep-copy. Never empty in a built tree.
    std::unique_ptr<Spanned> declaration;
    Export() = default;
    explicit Export(Spanned inner);
    Export(const Export& other);
    Export(Export&&) noexcept = default;
    Export& operator=(const Export& other);
    Export& operator=(Export&&) noexcept = default;
    ~Export();
  };
  struct Entity {
    std::string name;
    std::optional<std::string> version;
    model::Attributes annotations;
    std::optional<std::string> domain;
  };
  struct Resource {
    std::string name;
    model::Attributes annotations;
    std::optional<std::string> unit_name;
    std::optional<std::string> domain;
  };
  struct Flow {
    std::string resource_name;
    model::Attributes annotations;
    std::string from_entity;
    std::string to_entity;
    std::optional<support::Decimal> quantity;
  };
  struct Pattern {
    std::string name;
    std::string regex;
  };
  struct Role {
    std::string name;
    std::optional<std::string> domain;
  };
  struct Relation {
    std::string name;
    std::string subject_role;
    std::string predicate;
    std::string object_role;
    std::optional<std::string> via_flow;
  };
  struct Dimension {
    std::string name;
  };
  struct UnitDeclaration {
    std::string symbol;
    std::string dimension;
    support::Decimal factor;
    std::string base_unit;
  };
  struct Policy {
    std::string name;
    std::optional<std::string> version;
    PolicyMetadata metadata;
    policy::Expression expression;
  };
  struct Instance {
    std::string name;
    std::string entity_type;
    model::OrderedMap<std::string, policy::Expression> fields;
  };
  struct ConceptChange {
    std::string name;
    std::string from_version;
    std::string to_version;
    std::string migration_policy;
    bool breaking_change = false;
  };
  struct Metric {
    std::string name;
    policy::Expression expression;
    MetricMetadata metadata;
  };
  struct MappingDecl {
    std::string name;
    model::TargetFormat target = model::TargetFormat::Calm;
    std::vector<model::MappingRule> rules;
  };
  struct ProjectionDecl {
    std::string name;
    model::TargetFormat target = model::TargetFormat::Calm;
    std::vector<model::ProjectionOverride> overrides;
  };

  using Variant = std::variant<Export, Entity, Resource, Flow, Pattern, Role, Relation, Dimension,
                               UnitDeclaration, Policy, Instance, ConceptChange, Metric,
                               MappingDecl, ProjectionDecl>;
  Variant value;

  // "Export", "Entity", ..., "ProjectionDecl".
  std::string_view type_name() const;
};

// A declaration with the 1-based line and column (in characters) of its first token.
struct Spanned {
  AstNode node;
  std::size_t line = 1;
  std::size_t column = 1;
};

struct Ast {
  FileMetadata metadata;
  std::vector<Spanned> declarations;
};

// The AST JSON document of a whole file, two-space indented, no final line feed; refused when
// it would pass `limit` bytes (the indentation grows with nesting, so a long chain of one
// operator asks for text the square of its source's size). Written once, however it is shaped
// (json/bounded_text.h).
std::expected<std::string, json::TextTooLarge> ast_to_json(const Ast& ast,
                                                          std::uint64_t limit = json::kTextLimit);
// The exact size in bytes of the text ast_to_json writes, counted without making it.
std::uint64_t ast_json_size(const Ast& ast);

// One declaration (an Export with its wrapped one) as its JSON object, at indentation level 0.
std::string declaration_to_ast_json(const Spanned& declaration);

// One expression as its `AstExpression` JSON object, at indentation level 0.
std::string expression_to_ast_json(const policy::Expression& expression);

}  // namespace tev::parser
