/*
 * Lowers parsed declarations into a graph::Graph and registers declared units. unwrap_export sees
 * through export wrappers, check_profile vets the profile name, and register_units writes
 * dimensions and units to the process-wide UnitRegistry under one write guard. DeclarationLowering
 * holds the graph, the file namespace and three NameIndex tables for entities, resources and
 * roles. Each add_* builds one model object from its AST node, records its name where an index
 * exists, and hands it to the graph, turning any refusal into a ParseError. Flows and relations
 * find their ends through those indexes, so entities, resources and roles must be lowered before
 * anything that names them.
 */
#include "parser/declaration_lowering.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "language/policy.h"
#include "model/concept_change.h"
#include "model/entity.h"
#include "model/flow.h"
#include "model/instance.h"
#include "model/mapping.h"
#include "model/metric.h"
#include "model/pattern.h"
#include "model/projection.h"
#include "model/relation.h"
#include "model/resource.h"
#include "model/role.h"
#include "profiles/profiles.h"
#include "semantic_version/semantic_version.h"
#include "support/text_arena.h"
#include "support/try.h"
#include "units/dimension.h"
#include "units/unit.h"
#include "units/unit_registry.h"

namespace tev::parser {

namespace {

using Result = LoweringStep;

// Wraps text as a GrammarError; most failures here, including refusals from the graph and the
// registry, are reported this way.
std::unexpected<ParseError> grammar(std::string text) {
  return std::unexpected(ParseError{GrammarError{std::move(text)}});
}

// Puts both units' dimension, base factor and base unit side by side so the message shows which
// part differs.
std::string conflict_text(const Unit& existing, const Unit& declared) {
  return "Conflicting unit '" + declared.symbol + "' already registered (existing: dimension=" +
         existing.dimension.debug_fmt() + ", base_factor=" + existing.base_factor.to_string() +
         ", base_unit=" + existing.base_unit + "; new: dimension=" + declared.dimension.debug_fmt() +
         ", base_factor=" + declared.base_factor.to_string() + ", base_unit=" + declared.base_unit + ")";
}

}  // namespace

// Loops rather than checking once, so an export nested inside an export still reaches the
// declaration underneath.
AstNode* unwrap_export(AstNode& node) {
  AstNode* at = &node;
  while (auto* exported = std::get_if<AstNode::Export>(&at->value)) {
    if (!exported->declaration) return nullptr;
    at = &exported->declaration->node;
  }
  return at;
}

// Picks the name in order of precedence: the file header, then the options, then "default". A
// header naming "x" wins even if the options name another profile.
LoweringStep check_profile(const FileMetadata& header, const LoweringOptions& options) {
  const std::string& name = header.profile   ? *header.profile
                            : options.profile ? *options.profile
                                              : std::string("default");
  // An unknown name passes only when allow_unknown_profile is set. Otherwise the error is a
  // ValidationError, not a grammar error, and lists every available profile.
  if (profiles::find_profile(name) != nullptr || options.allow_unknown_profile) return {};
  return std::unexpected(ParseError{ValidationError{
      "Unknown profile: '" + name + "'. Available profiles: " + profiles::available_profile_names()}});
}

// Only Dimension and UnitDeclaration nodes are acted on; every other node in the list is skipped.
LoweringStep register_units(const std::vector<AstNode*>& declarations) {
  auto& shared = UnitRegistry::global();
  std::optional<UnitRegistry::WriteGuard> guard;
  // Taken at the first declaration only, so a file without any never waits on or fails at
  // the lock.
  auto lock = [&]() -> Result {
    // Emplaced once, on the first call; each later call reuses the same guard, so the lock is held
    // until this function returns.
    if (!guard) guard.emplace(shared.write());
    // Checked on every call, even though the guard is taken only once. A poisoned lock is reported
    // as a grammar error before anything is written.
    if (guard->poisoned()) {
      return grammar("Failed to lock unit registry: " + std::string(units::kPoisonedLockMessage));
    }
    return {};
  };
  for (AstNode* node : declarations) {
    if (auto* d = std::get_if<AstNode::Dimension>(&node->value)) {
      TEV_TRY(lock());
      (*guard)->declare_dimension(Dimension::parse(d->name));
    } else if (auto* u = std::get_if<AstNode::UnitDeclaration>(&node->value)) {
      TEV_TRY(lock());
      // The symbol is passed as both of the first two constructor arguments.
      Unit unit(u->symbol, u->symbol, Dimension::parse(u->dimension), u->factor, u->base_unit);
      auto existing = (*guard)->get_unit(unit.symbol);
      if (existing) {
        // An exact repeat of a registered unit is skipped, so the same declaration can appear in
        // several files. A unit that agrees on symbol but differs in anything else stops the pass.
        if (*existing == unit) continue;
        return grammar(conflict_text(*existing, unit));
      }
      // Only NotFound means the symbol is free. Any other lookup error is reported instead of
      // risking a registration over an entry that could not be read.
      if (existing.error().kind != units::UnitErrorKind::NotFound) {
        return grammar("Failed to inspect unit '" + unit.symbol + "': " + existing.error().message());
      }
      if (auto r = (*guard)->register_unit(std::move(unit)); !r) {
        return grammar("Failed to register unit: " + r.error().message());
      }
    }
  }
  return {};
}

// A declared domain wins over the file namespace. It goes through key so that, when an arena is
// set, the view points at arena text rather than at the AST string.
std::string_view DeclarationLowering::home(const std::optional<std::string>& domain) const {
  return domain ? key(*domain) : std::string_view(file_namespace);
}

// The error carries no source position; both position fields are zero.
std::unexpected<ParseError> DeclarationLowering::duplicate(std::string_view kind, std::string_view name,
                                             std::string_view namespace_) {
  return std::unexpected(ParseError{DuplicateDeclaration{
      std::string(kind) + " '" + std::string(name) + "' already declared in namespace '" +
          std::string(namespace_) + "'",
      0, 0}});
}

// Pattern::create is given the shared regexes member along with the pattern text. A failure at
// creation and a refusal by the graph both surface as grammar errors.
LoweringStep DeclarationLowering::add_pattern(AstNode::Pattern& d) {
  auto pattern = model::Pattern::create(std::move(d.name), file_namespace, std::move(d.regex), regexes);
  if (!pattern) return grammar(pattern.error().message());
  if (auto r = graph.add_pattern(std::move(*pattern)); !r) return grammar(r.error().message());
  return {};
}

LoweringStep DeclarationLowering::add_concept_change(AstNode::ConceptChange& d) {
  model::ConceptChange change;
  // The id is always derived in the "default" namespace, whatever file_namespace is, unlike
  // metrics, mappings and projections.
  change.id = ConceptId::from_concept("default", d.name);
  change.name = std::move(d.name);
  change.from_version = std::move(d.from_version);
  change.to_version = std::move(d.to_version);
  change.migration_policy = std::move(d.migration_policy);
  change.breaking_change = d.breaking_change;
  if (auto r = graph.add_concept_change(std::move(change)); !r) {
    return grammar("Failed to add concept change: " + r.error().message());
  }
  return {};
}

// The name goes into the entity index before the graph sees the entity. The index is what later
// flows resolve against.
LoweringStep DeclarationLowering::add_entity(AstNode::Entity& d) {
  entities.prefetch(d.name);  // while the id is derived
  const std::string_view namespace_ = home(d.domain);
  graph.prefetch_entity_name(namespace_, d.name);
  model::Entity entity(d.name, std::string(namespace_));
  // The duplicate check comes before version parsing, so a repeated name with a bad version
  // reports the duplicate.
  if (!entities.insert(namespace_, key(d.name), entity.id)) return duplicate("Entity", d.name, namespace_);
  if (d.version) {
    auto version = SemanticVersion::parse(*d.version);
    // A malformed version string stops the entity with the parser's own message appended.
    if (!version) {
      return grammar("Invalid entity version '" + *d.version +
                     "': " + std::string(version.error().message()));
    }
    entity.version = *version;
  }
  // The annotation counts only when it is a string; any other value type is ignored.
  if (const auto* replaces = d.annotations.find("replaces")) {
    if (const auto* text = replaces->as_string()) entity.replaces = *text;
  }
  if (const auto* changes = d.annotations.find("changes")) {
    // Only string items of a "changes" array are kept. Other items, and a non-array value, are
    // dropped without error.
    if (const auto* items = changes->as_array()) {
      for (const auto& item : *items) {
        if (const auto* text = item.as_string()) entity.changes.push_back(*text);
      }
    }
  }
  if (auto r = graph.add_entity(std::move(entity)); !r) {
    return grammar("Failed to add entity: " + r.error().message());
  }
  return {};
}

LoweringStep DeclarationLowering::add_resource(AstNode::Resource& d) {
  resources.prefetch(d.name);  // while the id is derived
  const std::string_view namespace_ = home(d.domain);
  // With no unit named, the text "units" is parsed instead.
  Unit unit = units::unit_from_string(d.unit_name ? std::string_view(*d.unit_name) : "units");
  model::Resource resource(d.name, std::move(unit), std::string(namespace_));
  // The resource object is built first because its id is what the index stores; a duplicate name
  // is then refused before the graph is touched.
  if (!resources.insert(namespace_, key(d.name), resource.id)) {
    return duplicate("Resource", d.name, namespace_);
  }
  if (auto r = graph.add_resource(std::move(resource)); !r) {
    return grammar("Failed to add resource: " + r.error().message());
  }
  return {};
}

LoweringStep DeclarationLowering::add_role(AstNode::Role& d) {
  roles.prefetch(d.name);  // while the id is derived
  graph.prefetch_role_name(d.name);
  const std::string_view namespace_ = home(d.domain);
  // Roles are indexed under home(d.domain), the same as entities and resources, so a relation in
  // another namespace finds them only through resolve_reference.
  model::Role role(d.name, std::string(namespace_));
  if (!roles.insert(namespace_, key(d.name), role.id)) return duplicate("Role", d.name, namespace_);
  if (auto r = graph.add_role(std::move(role)); !r) {
    return grammar("Failed to add role: " + r.error().message());
  }
  return {};
}

// resolve_reference can fail on its own, and that error is passed up unchanged. An empty result
// means no declaration has the name and becomes the caller's undefined error.
template <class Undefined>
std::expected<ConceptId, ParseError> DeclarationLowering::resolve(const NameIndex& index, const std::string& name,
                                             Undefined&& undefined) const {
  auto found = resolve_reference(index, name, file_namespace);
  TEV_TRY(found);
  if (!*found) return std::unexpected(undefined(name));
  return **found;
}

// Only warms the indexes for the names add_flow will look up. Nothing is resolved or checked here.
void DeclarationLowering::prefetch(const AstNode::Flow& d) const {
  entities.prefetch(d.from_entity);
  entities.prefetch(d.to_entity);
  resources.prefetch(d.resource_name);
}

void DeclarationLowering::prefetch(const AstNode::Relation& d) const {
  roles.prefetch(d.subject_role);
  roles.prefetch(d.object_role);
  if (d.via_flow) resources.prefetch(*d.via_flow);
}

// The from entity, to entity and resource are resolved in that order; the first unresolved name
// ends the call. An absent quantity becomes a default-constructed Decimal.
LoweringStep DeclarationLowering::add_flow(AstNode::Flow& d) {
  auto from = resolve(entities, d.from_entity, undefined_entity_error);
  TEV_TRY(from);
  auto to = resolve(entities, d.to_entity, undefined_entity_error);
  TEV_TRY(to);
  auto resource = resolve(resources, d.resource_name, undefined_resource_error);
  TEV_TRY(resource);
  model::Flow flow(*resource, *from, *to, d.quantity.value_or(support::Decimal{}));
  flow.namespace_ = file_namespace;
  if (auto r = graph.add_flow(std::move(flow)); !r) {
    return grammar("Failed to add flow: " + r.error().message());
  }
  return {};
}

LoweringStep DeclarationLowering::add_relation(AstNode::Relation& d) {
  // Every relation of a file lives in its namespace, so the id alone tells a name seen before.
  model::Relation relation(d.name, file_namespace, {}, std::move(d.predicate), {}, std::nullopt);
  // The duplicate test runs before any role lookup, so a repeated relation name is reported even
  // when its roles are also undefined.
  if (graph.relations().contains(relation.id)) {
    return std::unexpected(
        ParseError{DuplicateDeclaration{"Relation '" + d.name + "' already declared", 0, 0}});
  }
  auto subject = resolve(roles, d.subject_role, [](const std::string& name) {
    return ParseError{GrammarError{"Undefined subject role '" + name + "'"}};
  });
  TEV_TRY(subject);
  relation.subject_role_id = *subject;
  auto object = resolve(roles, d.object_role, [](const std::string& name) {
    return ParseError{GrammarError{"Undefined object role '" + name + "'"}};
  });
  TEV_TRY(object);
  relation.object_role_id = *object;
  // A flow has no name of its own; the DSL names it by the resource it carries.
  if (d.via_flow) {
    auto found = resolve(resources, *d.via_flow, undefined_resource_error);
    TEV_TRY(found);
    relation.via_flow_id = *found;
  }
  if (auto r = graph.add_relation(std::move(relation)); !r) {
    return grammar("Failed to add relation '" + d.name + "': " + r.error().message());
  }
  return {};
}

// Builds an object with "unit" and "value" keys. The value is kept as Decimal::to_string text
// rather than a number, so it never passes through a double.
json::Value DeclarationLowering::quantity_value(const policy::Expression::QuantityLiteral& q) {
  json::Object object;
  object.emplace("unit", json::Value(q.unit));
  object.emplace("value", json::Value(q.value.to_string()));
  return json::Value(std::move(object));
}

// Turns an instance field's expression into stored JSON. Literals, quantities, time literals and
// variables are kept; a negated number or quantity is folded; every other form yields
// UnsupportedExpression naming its kind.
std::expected<json::Value, ParseError> DeclarationLowering::field_value(const policy::Expression& e) {
  using X = policy::Expression;
  auto unsupported = [](const char* kind) {
    return std::unexpected(ParseError{UnsupportedExpression{kind, std::nullopt}});
  };
  return std::visit(
      [&](const auto& n) -> std::expected<json::Value, ParseError> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, X::Literal>) {
          return n.value;
        } else if constexpr (std::is_same_v<N, X::QuantityLiteral>) {
          return quantity_value(n);
        } else if constexpr (std::is_same_v<N, X::TimeLiteral>) {
          return json::Value(n.text);
        } else if constexpr (std::is_same_v<N, X::Variable>) {
          // A bare identifier is stored as its name, as plain text, not looked up.
          return json::Value(n.name);
        } else if constexpr (std::is_same_v<N, X::IntervalLiteral>) {
          return unsupported("interval_literal");
        } else if constexpr (std::is_same_v<N, X::GroupBy>) {
          return unsupported("group_by");
        } else if constexpr (std::is_same_v<N, X::Binary>) {
          return unsupported("binary");
        } else if constexpr (std::is_same_v<N, X::Unary>) {
          // The grammar has no negative literals, so a field written "-5" arrives as a
          // negation; storing it as the value it plainly is keeps negative balances usable.
          if (n.op == policy::UnaryOp::Negate && n.operand) {
            // For example, a field written -5 arrives as Negate over Literal 5, and 0.0 - 5 stores
            // -5.0.
            if (const auto* lit = n.operand->template get_if<X::Literal>();
                lit != nullptr && lit->value.is_number()) {
              return json::Value(0.0 - *lit->value.as_f64());  // 0 - x: -0 stores +0
            }
            if (const auto* q = n.operand->template get_if<X::QuantityLiteral>()) {
              // The Decimal is negated and the unit kept, so "-3 kg" stores value "-3" in unit
              // "kg".
              return quantity_value(X::QuantityLiteral{q->value.negated(), q->unit});
            }
          }
          // Reached by Not, and by a negation whose operand is anything but a number or quantity
          // literal.
          return unsupported("unary");
        } else if constexpr (std::is_same_v<N, X::Cast>) {
          return unsupported("cast");
        } else if constexpr (std::is_same_v<N, X::Quantifier>) {
          return unsupported("quantifier");
        } else if constexpr (std::is_same_v<N, X::MemberAccess>) {
          return unsupported("member_access");
        } else if constexpr (std::is_same_v<N, X::Aggregation>) {
          return unsupported("aggregation");
        } else {
          // Every other alternative has its own branch above, so a new alternative added to
          // Expression stops compilation here until it is handled.
          static_assert(std::is_same_v<N, X::AggregationComprehension>);
          return unsupported("aggregation_comprehension");
        }
      },
      e.node);
}

// Fields are converted in d.fields order, and the first unsupported field aborts the whole record.
// The entity type is moved out of d.
std::expected<model::Instance, ParseError> DeclarationLowering::instance_record(AstNode::Instance& d) const {
  model::Instance instance(d.name, std::move(d.entity_type), file_namespace);
  for (const auto& [key, expression] : d.fields) {
    auto value = field_value(expression);
    TEV_TRY(value);
    instance.set_field(key, std::move(*value));
  }
  return instance;
}

LoweringStep DeclarationLowering::add_instance_record(model::Instance instance) {
  std::string name = instance.name;  // the record is gone once refused
  if (auto r = graph.add_entity_instance(std::move(instance)); !r) {
    return grammar("Failed to add entity instance '" + name + "': " + r.error().message());
  }
  return {};
}

// Builds the record first, so a bad field reaches the graph with nothing added.
LoweringStep DeclarationLowering::add_instance(AstNode::Instance& d) {
  auto instance = instance_record(d);
  TEV_TRY(instance);
  return add_instance_record(std::move(*instance));
}

// Optional metadata overwrites the Policy's own defaults only when it is present in the source.
LoweringStep DeclarationLowering::add_policy(AstNode::Policy& d) {
  policy::Policy p(d.name, file_namespace, std::move(d.expression));
  PolicyMetadata& m = d.metadata;
  if (m.kind) p.kind = *m.kind;
  if (m.modality) p.modality = *m.modality;
  if (m.priority) p.priority = *m.priority;
  p.rationale = std::move(m.rationale);
  // An empty tag list leaves the policy's tags as constructed.
  if (!m.tags.empty()) p.tags = std::move(m.tags);
  // The policy's own version wins over the header's. With no policy version and a header of
  // "1.2.0", the policy gets 1.2.0; with neither, version is left unset.
  const std::optional<std::string>& version_text = d.version ? d.version : header_version;
  if (version_text) {
    auto version = SemanticVersion::parse(*version_text);
    if (!version) {
      return grammar("Invalid policy version '" + *version_text +
                     "': " + std::string(version.error().message()));
    }
    p.version = *version;
  }
  if (auto r = graph.add_policy(std::move(p)); !r) {
    return grammar("Failed to add policy '" + d.name + "': " + r.error().message());
  }
  return {};
}

// The id comes from file_namespace and the name. Metadata is copied as given, and duplicates are
// left to graph.add_metric to refuse.
LoweringStep DeclarationLowering::add_metric(AstNode::Metric& d) {
  model::Metric metric;
  metric.id = ConceptId::from_concept(file_namespace, d.name);
  metric.name = d.name;
  metric.namespace_ = file_namespace;
  metric.expression = std::move(d.expression);
  MetricMetadata& m = d.metadata;
  metric.refresh_interval = std::move(m.refresh_interval);
  metric.window = std::move(m.window);
  metric.unit = std::move(m.unit);
  metric.threshold = m.threshold;
  metric.target = m.target;
  metric.severity = m.severity;
  if (auto r = graph.add_metric(std::move(metric)); !r) {
    return grammar("Failed to add metric '" + d.name + "': " + r.error().message());
  }
  return {};
}

LoweringStep DeclarationLowering::add_mapping(AstNode::MappingDecl& d) {
  model::Mapping mapping;
  mapping.id = ConceptId::from_concept(file_namespace, d.name);
  mapping.name = std::move(d.name);
  mapping.namespace_ = file_namespace;
  // target is copied, not moved, while the name and rules are moved out of d.
  mapping.target_format = d.target;
  mapping.rules = std::move(d.rules);
  if (auto r = graph.add_mapping(std::move(mapping)); !r) {
    return grammar("Failed to add mapping: " + r.error().message());
  }
  return {};
}

LoweringStep DeclarationLowering::add_projection(AstNode::ProjectionDecl& d) {
  model::Projection projection;
  projection.id = ConceptId::from_concept(file_namespace, d.name);
  projection.name = std::move(d.name);
  projection.namespace_ = file_namespace;
  // Same shape as add_mapping, but with overrides in place of rules.
  projection.target_format = d.target;
  projection.overrides = std::move(d.overrides);
  if (auto r = graph.add_projection(std::move(projection)); !r) {
    return grammar("Failed to add projection: " + r.error().message());
  }
  return {};
}

// Any node other than an entity, resource or role returns success with nothing added.
LoweringStep DeclarationLowering::add_model_element(AstNode& node) {
  if (auto* d = std::get_if<AstNode::Entity>(&node.value)) return add_entity(*d);
  if (auto* d = std::get_if<AstNode::Resource>(&node.value)) return add_resource(*d);
  if (auto* d = std::get_if<AstNode::Role>(&node.value)) return add_role(*d);
  return {};
}

}  // namespace tev::parser
