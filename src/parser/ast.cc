#include "parser/ast.h"

#include <string_view>
#include <utility>

#include "json/writer.h"
#include "language/traversal.h"

namespace tev::parser {

AstNode::Export::Export(Spanned inner) : declaration(std::make_unique<Spanned>(std::move(inner))) {}
AstNode::Export::Export(const Export& other)
    : declaration(other.declaration ? std::make_unique<Spanned>(*other.declaration) : nullptr) {}
AstNode::Export& AstNode::Export::operator=(const Export& other) {
  if (this != &other) {
    declaration = other.declaration ? std::make_unique<Spanned>(*other.declaration) : nullptr;
  }
  return *this;
}
AstNode::Export::~Export() = default;

std::string_view AstNode::type_name() const {
  static constexpr std::string_view kNames[] = {
      "Export",    "Entity", "Resource",      "Flow",   "Pattern",
      "Role",      "Relation", "Dimension",   "UnitDeclaration", "Policy",
      "Instance",  "ConceptChange", "Metric", "MappingDecl",     "ProjectionDecl"};
  return kNames[value.index()];
}

namespace {

using policy::Expression;

// The JSON module's streaming writer in pretty mode, with the two shorthands used throughout.
class Emitter {
 public:
  Emitter() : w_(true) {}

  void open(char bracket) { bracket == '{' ? w_.begin_object() : w_.begin_array(); }
  void close(char bracket) { bracket == '}' ? w_.end_object() : w_.end_array(); }
  void key(std::string_view name) { w_.key(name); }
  void string(std::string_view text) { w_.string(text); }
  void unsigned_number(std::uint64_t n) { w_.u64(n); }
  void signed_number(std::int64_t n) { w_.i64(n); }
  void boolean(bool b) { w_.boolean(b); }
  void value(const json::Value& v) { w_.value(v); }
  void key_string(std::string_view name, std::string_view text) {
    w_.key(name);
    w_.string(text);
  }
  std::string take() { return w_.take(); }

 private:
  json::Writer w_;
};

std::string decimal_text(const support::Decimal& d) { return d.to_string(); }

// The AST JSON form knows three severities, so Critical is written as Error there.
std::string_view severity_name(model::MetricSeverity s) {
  return s == model::MetricSeverity::Critical ? "Error" : model::to_string(s);
}

std::string duration_text(const model::Duration& d) {
  return "PT" + std::to_string(d.whole_seconds()) + "S";
}

void write_window(Emitter& w, const policy::WindowSpec& window) {
  w.key("window");
  w.open('{');
  w.key("duration");
  w.unsigned_number(window.duration);
  w.key_string("unit", window.unit);
  w.close('}');
}

// Each node is an object: its type and own fields, its children under their field names, and
// the own fields that the form places after a child.
void write_expression(Emitter& w, const Expression& root) {
  using policy::Place;
  auto enter = [&](const Expression& e, Place at) {
    if (const auto* a = at.parent ? at.parent->get_if<Expression::Aggregation>() : nullptr) {
      if (at.field == policy::ChildField::Filter && a->field) w.key_string("field", *a->field);
    }
    if (const auto* c =
            at.parent ? at.parent->get_if<Expression::AggregationComprehension>() : nullptr) {
      if (at.field == policy::ChildField::Predicate && c->window) write_window(w, *c->window);
    }
    if (at.parent != nullptr) w.key(policy::field_name(at.field));
    w.open('{');
    w.key_string("type", e.variant_name());
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, Expression::Literal>) {
            w.key("value");
            w.value(n.value);
          } else if constexpr (std::is_same_v<N, Expression::QuantityLiteral>) {
            w.key_string("value", decimal_text(n.value));
            w.key_string("unit", n.unit);
          } else if constexpr (std::is_same_v<N, Expression::TimeLiteral>) {
            w.key_string("timestamp", n.text);
          } else if constexpr (std::is_same_v<N, Expression::IntervalLiteral>) {
            w.key_string("start", n.start);
            w.key_string("end", n.end);
          } else if constexpr (std::is_same_v<N, Expression::Variable>) {
            w.key_string("name", n.name);
          } else if constexpr (std::is_same_v<N, Expression::GroupBy>) {
            w.key_string("variable", n.variable);
          } else if constexpr (std::is_same_v<N, Expression::Binary> ||
                               std::is_same_v<N, Expression::Unary>) {
            w.key_string("op", policy::name(n.op));
          } else if constexpr (std::is_same_v<N, Expression::Quantifier>) {
            w.key_string("quantifier", policy::name(n.quantifier));
            w.key_string("variable", n.variable);
          } else if constexpr (std::is_same_v<N, Expression::MemberAccess>) {
            w.key_string("object", n.object);
            w.key_string("member", n.member);
          } else if constexpr (std::is_same_v<N, Expression::Aggregation>) {
            w.key_string("function", policy::name(n.function));
          } else if constexpr (std::is_same_v<N, Expression::AggregationComprehension>) {
            w.key_string("function", policy::name(n.function));
            w.key_string("variable", n.variable);
          }
        },
        e.node);
  };
  auto leave = [&](const Expression& e) {
    if (const auto* c = e.get_if<Expression::Cast>()) {
      w.key_string("target_type", c->target_type);
    } else if (const auto* a = e.get_if<Expression::Aggregation>()) {
      if (a->field && !a->filter) w.key_string("field", *a->field);
    } else if (const auto* c = e.get_if<Expression::AggregationComprehension>()) {
      if (c->target_unit) w.key_string("target_unit", *c->target_unit);
    }
    w.close('}');
  };
  policy::walk(root, enter, leave);
}

void write_attributes(Emitter& w, const model::Attributes& map) {
  w.open('{');
  for (const auto& [k, v] : map) {
    w.key(k);
    w.value(v);
  }
  w.close('}');
}

void write_optional(Emitter& w, std::string_view key, const std::optional<std::string>& text) {
  if (text) w.key_string(key, *text);
}

void write_declaration(Emitter& w, const Spanned& d);

void write_node(Emitter& w, const AstNode& node) {
  w.open('{');
  w.key_string("type", node.type_name());
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, AstNode::Export>) {
          w.key("declaration");
          // Export wraps exactly one non-export declaration, so this recursion is one level.
          write_declaration(w, *n.declaration);
        } else if constexpr (std::is_same_v<N, AstNode::Entity>) {
          w.key_string("name", n.name);
          write_optional(w, "version", n.version);
          if (!n.annotations.empty()) {
            w.key("annotations");
            write_attributes(w, n.annotations);
          }
          write_optional(w, "domain", n.domain);
        } else if constexpr (std::is_same_v<N, AstNode::Resource>) {
          w.key_string("name", n.name);
          if (!n.annotations.empty()) {
            w.key("annotations");
            write_attributes(w, n.annotations);
          }
          write_optional(w, "unit_name", n.unit_name);
          write_optional(w, "domain", n.domain);
        } else if constexpr (std::is_same_v<N, AstNode::Flow>) {
          w.key_string("resource_name", n.resource_name);
          if (!n.annotations.empty()) {
            w.key("annotations");
            write_attributes(w, n.annotations);
          }
          w.key_string("from_entity", n.from_entity);
          w.key_string("to_entity", n.to_entity);
          if (n.quantity) w.key_string("quantity", decimal_text(*n.quantity));
        } else if constexpr (std::is_same_v<N, AstNode::Pattern>) {
          w.key_string("name", n.name);
          w.key_string("regex", n.regex);
        } else if constexpr (std::is_same_v<N, AstNode::Role>) {
          w.key_string("name", n.name);
          write_optional(w, "domain", n.domain);
        } else if constexpr (std::is_same_v<N, AstNode::Relation>) {
          w.key_string("name", n.name);
          w.key_string("subject_role", n.subject_role);
          w.key_string("predicate", n.predicate);
          w.key_string("object_role", n.object_role);
          write_optional(w, "via_flow", n.via_flow);
        } else if constexpr (std::is_same_v<N, AstNode::Dimension>) {
          w.key_string("name", n.name);
        } else if constexpr (std::is_same_v<N, AstNode::UnitDeclaration>) {
          w.key_string("symbol", n.symbol);
          w.key_string("dimension", n.dimension);
          w.key_string("factor", decimal_text(n.factor));
          w.key_string("base_unit", n.base_unit);
        } else if constexpr (std::is_same_v<N, AstNode::Policy>) {
          w.key_string("name", n.name);
          write_optional(w, "version", n.version);
          w.key("metadata");
          w.open('{');
          const PolicyMetadata& m = n.metadata;
          if (m.kind) w.key_string("kind", policy::name(*m.kind));
          if (m.modality) w.key_string("modality", policy::name(*m.modality));
          if (m.priority) {
            w.key("priority");
            w.signed_number(*m.priority);
          }
          write_optional(w, "rationale", m.rationale);
          if (!m.tags.empty()) {
            w.key("tags");
            w.open('[');
            for (const auto& tag : m.tags) {
              w.string(tag);
            }
            w.close(']');
          }
          w.close('}');
          w.key("expression");
          write_expression(w, n.expression);
        } else if constexpr (std::is_same_v<N, AstNode::Instance>) {
          w.key_string("name", n.name);
          w.key_string("entity_type", n.entity_type);
          w.key("fields");
          w.open('{');
          for (const auto& [k, e] : n.fields) {
            w.key(k);
            write_expression(w, e);
          }
          w.close('}');
        } else if constexpr (std::is_same_v<N, AstNode::ConceptChange>) {
          w.key_string("name", n.name);
          w.key_string("from_version", n.from_version);
          w.key_string("to_version", n.to_version);
          w.key_string("migration_policy", n.migration_policy);
          w.key("breaking_change");
          w.boolean(n.breaking_change);
        } else if constexpr (std::is_same_v<N, AstNode::Metric>) {
          w.key_string("name", n.name);
          w.key("expression");
          write_expression(w, n.expression);
          w.key("metadata");
          w.open('{');
          const MetricMetadata& m = n.metadata;
          if (m.refresh_interval) w.key_string("refresh_interval", duration_text(*m.refresh_interval));
          write_optional(w, "unit", m.unit);
          if (m.threshold) w.key_string("threshold", decimal_text(*m.threshold));
          if (m.severity) w.key_string("severity", severity_name(*m.severity));
          if (m.target) w.key_string("target", decimal_text(*m.target));
          if (m.window) w.key_string("window", duration_text(*m.window));
          w.close('}');
        } else if constexpr (std::is_same_v<N, AstNode::MappingDecl>) {
          w.key_string("name", n.name);
          w.key_string("target", model::variant_name(n.target));
          w.key("rules");
          w.open('[');
          for (const auto& r : n.rules) {
            w.open('{');
            w.key_string("primitive_type", r.primitive_type);
            w.key_string("primitive_name", r.primitive_name);
            w.key_string("target_type", r.target_type);
            w.key("fields");
            write_attributes(w, r.fields);
            w.close('}');
          }
          w.close(']');
        } else {
          static_assert(std::is_same_v<N, AstNode::ProjectionDecl>);
          w.key_string("name", n.name);
          w.key_string("target", model::variant_name(n.target));
          w.key("overrides");
          w.open('[');
          for (const auto& o : n.overrides) {
            w.open('{');
            w.key_string("primitive_type", o.primitive_type);
            w.key_string("primitive_name", o.primitive_name);
            w.key("fields");
            write_attributes(w, o.fields);
            w.close('}');
          }
          w.close(']');
        }
      },
      node.value);
  w.close('}');
}

void write_declaration(Emitter& w, const Spanned& d) {
  w.open('{');
  w.key("node");
  write_node(w, d.node);
  w.key("line");
  w.unsigned_number(d.line);
  w.key("column");
  w.unsigned_number(d.column);
  w.close('}');
}

void write_import(Emitter& w, const ImportDecl& import) {
  w.open('{');
  w.key("specifier");
  w.open('{');
  if (const auto* named = std::get_if<ImportSpecifier::Named>(&import.specifier.form)) {
    w.key_string("type", "Named");
    w.key("items");
    w.open('[');
    for (const auto& item : named->items) {
      w.open('{');
      w.key_string("name", item.name);
      write_optional(w, "alias", item.alias);
      w.close('}');
    }
    w.close(']');
  } else {
    w.key_string("type", "Wildcard");
    w.key_string("alias", std::get<ImportSpecifier::Wildcard>(import.specifier.form).alias);
  }
  w.close('}');
  w.key_string("from_module", import.from_module);
  w.close('}');
}

}  // namespace

std::string ast_to_json(const Ast& ast) {
  Emitter w;
  w.open('{');
  w.key("metadata");
  w.open('{');
  const FileMetadata& m = ast.metadata;
  write_optional(w, "namespace", m.namespace_);
  write_optional(w, "version", m.version);
  write_optional(w, "owner", m.owner);
  write_optional(w, "profile", m.profile);
  if (!m.imports.empty()) {
    w.key("imports");
    w.open('[');
    for (const auto& import : m.imports) {
      write_import(w, import);
    }
    w.close(']');
  }
  w.close('}');
  w.key("declarations");
  w.open('[');
  for (const auto& d : ast.declarations) {
    write_declaration(w, d);
  }
  w.close(']');
  w.close('}');
  return w.take();
}

std::string declaration_to_ast_json(const Spanned& declaration) {
  Emitter w;
  write_declaration(w, declaration);
  return w.take();
}

std::string expression_to_ast_json(const policy::Expression& expression) {
  Emitter w;
  write_expression(w, expression);
  return w.take();
}

}  // namespace tev::parser
