#include "parser/lowering.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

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
#include "model/seeded_hash.h"
#include "model/role.h"
#include "policy/policy.h"
#include "profiles/profiles.h"
#include "semantic_version/semantic_version.h"
#include "support/try.h"
#include "units/dimension.h"
#include "units/unit.h"
#include "units/unit_registry.h"

namespace tev::parser {

// ---- name index ---------------------------------------------------------------------------

namespace {
std::size_t text_hash(std::string_view text) { return model::seeded_hash(text.data(), text.size()); }
}  // namespace

void NameIndex::reserve(std::size_t n) {
  entries_.reserve(n);
  exact_.reserve(n);
  by_name_.reserve(n);
}

std::optional<std::size_t> NameIndex::exact_position(std::string_view namespace_,
                                                     std::string_view name,
                                                     std::size_t name_hash) const {
  return exact_.find(exact_hash(text_hash(namespace_), name_hash), [&](std::size_t pos) {
    return entries_[pos].name == name && entries_[pos].namespace_ == namespace_;
  });
}

std::optional<std::size_t> NameIndex::first_position(std::string_view name,
                                                     std::size_t name_hash) const {
  return by_name_.find(name_hash, [&](std::size_t pos) { return entries_[pos].name == name; });
}

bool NameIndex::insert(std::string_view namespace_, std::string_view name, ConceptId id) {
  const std::size_t name_hash = text_hash(name);
  if (exact_position(namespace_, name, name_hash)) return false;
  const auto pos = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(Entry{namespace_, name, id});
  exact_.insert(exact_hash(text_hash(namespace_), name_hash), pos);
  if (auto first = first_position(name, name_hash)) {
    Entry& head = entries_[*first];
    entries_[head.last_same_name].next_same_name = pos;
    head.last_same_name = pos;
  } else {
    entries_[pos].last_same_name = pos;
    by_name_.insert(name_hash, pos);
  }
  return true;
}

const ConceptId* NameIndex::find(std::string_view namespace_, std::string_view name) const {
  return look_up(namespace_, name).exact;
}

NameIndex::Found NameIndex::look_up(std::string_view namespace_, std::string_view name) const {
  const std::size_t name_hash = text_hash(name);
  Found found;
  if (auto pos = exact_position(namespace_, name, name_hash)) {
    found.exact = &entries_[*pos].id;
    return found;
  }
  if (auto pos = first_position(name, name_hash)) found.first_with_name = &entries_[*pos];
  return found;
}

std::expected<std::optional<ConceptId>, ParseError> resolve_reference(const NameIndex& index,
                                                                      std::string_view name,
                                                                      std::string_view namespace_) {
  const NameIndex::Found found = index.look_up(namespace_, name);
  if (found.exact != nullptr) return *found.exact;
  const NameIndex::Entry* first = found.first_with_name;
  if (first == nullptr) return std::optional<ConceptId>{};
  if (index.next_with_name(*first) == nullptr) return first->id;
  std::vector<std::string_view> spaces;
  for (const auto* e = first; e != nullptr; e = index.next_with_name(*e)) spaces.push_back(e->namespace_);
  std::sort(spaces.begin(), spaces.end());  // string_view compares as unsigned bytes
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
  std::string text = "Ambiguous reference '" + std::string(name) + "' found in namespaces: ";
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    if (i != 0) text += ", ";
    text += spaces[i];
  }
  return std::unexpected(ParseError{ValidationError{std::move(text)}});
}

ParseError undefined_entity_error(std::string name) { return UndefinedEntity{std::move(name), 0, 0}; }
ParseError undefined_resource_error(std::string name) {
  return UndefinedResource{std::move(name), 0, 0};
}

namespace {

using Result = std::expected<void, ParseError>;

std::unexpected<ParseError> grammar(std::string text) {
  return std::unexpected(ParseError{GrammarError{std::move(text)}});
}

// Looks through exports; an empty export (never built by the parser) is skipped.
AstNode* unwrap(AstNode& node) {
  AstNode* at = &node;
  while (auto* exported = std::get_if<AstNode::Export>(&at->value)) {
    if (!exported->declaration) return nullptr;
    at = &exported->declaration->node;
  }
  return at;
}

// The declarations by kind, in source order, gathered in one walk: each pass then visits only
// its own kind, and the counts size the indexes and the graph before anything is added.
struct Sorted {
  std::vector<AstNode*> units;           // dimensions and units
  std::vector<AstNode*> model_elements;  // entities, resources and roles
  std::vector<AstNode::Pattern*> patterns;
  std::vector<AstNode::ConceptChange*> concept_changes;
  std::vector<AstNode::Flow*> flows;
  std::vector<AstNode::Relation*> relations;
  std::vector<AstNode::Instance*> instances;
  std::vector<AstNode::Policy*> policies;
  std::vector<AstNode::Metric*> metrics;
  std::vector<AstNode::MappingDecl*> mappings;
  std::vector<AstNode::ProjectionDecl*> projections;
  std::size_t entities = 0, resources = 0, roles = 0;

  explicit Sorted(Ast& ast) {
    for (auto& declaration : ast.declarations) {
      AstNode* node = unwrap(declaration.node);
      if (node == nullptr) continue;
      std::visit(
          [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, AstNode::Dimension> ||
                          std::is_same_v<D, AstNode::UnitDeclaration>) {
              units.push_back(node);
            } else if constexpr (std::is_same_v<D, AstNode::Entity>) {
              model_elements.push_back(node);
              ++entities;
            } else if constexpr (std::is_same_v<D, AstNode::Resource>) {
              model_elements.push_back(node);
              ++resources;
            } else if constexpr (std::is_same_v<D, AstNode::Role>) {
              model_elements.push_back(node);
              ++roles;
            } else if constexpr (std::is_same_v<D, AstNode::Pattern>) {
              patterns.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::ConceptChange>) {
              concept_changes.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::Flow>) {
              flows.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::Relation>) {
              relations.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::Instance>) {
              instances.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::Policy>) {
              policies.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::Metric>) {
              metrics.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::MappingDecl>) {
              mappings.push_back(&d);
            } else if constexpr (std::is_same_v<D, AstNode::ProjectionDecl>) {
              projections.push_back(&d);
            } else {
              static_assert(std::is_same_v<D, AstNode::Export>);  // unwrapped above
            }
          },
          node->value);
    }
  }

  graph::Graph::Capacity capacity() const {
    graph::Graph::Capacity c;
    c.entities = entities;
    c.roles = roles;
    c.resources = resources;
    c.flows = flows.size();
    c.relations = relations.size();
    c.entity_instances = instances.size();
    c.policies = policies.size();
    c.patterns = patterns.size();
    c.concept_changes = concept_changes.size();
    c.metrics = metrics.size();
    c.mappings = mappings.size();
    c.projections = projections.size();
    return c;
  }
};

// Calls `handle` for each declaration of one kind; the first failure ends the pass.
template <class T, class F>
Result each(const std::vector<T*>& declarations, F&& handle) {
  for (T* d : declarations) {
    TEV_TRY(handle(*d));
  }
  return {};
}

Result check_profile(const FileMetadata& header, const LoweringOptions& options) {
  const std::string& name = header.profile   ? *header.profile
                            : options.profile ? *options.profile
                                              : std::string("default");
  if (profiles::find_profile(name) != nullptr || options.allow_unknown_profile) return {};
  return std::unexpected(ParseError{ValidationError{
      "Unknown profile: '" + name + "'. Available profiles: " + profiles::available_profile_names()}});
}

std::string conflict_text(const Unit& existing, const Unit& declared) {
  return "Conflicting unit '" + declared.symbol + "' already registered (existing: dimension=" +
         existing.dimension.debug_fmt() + ", base_factor=" + existing.base_factor.to_string() +
         ", base_unit=" + existing.base_unit + "; new: dimension=" + declared.dimension.debug_fmt() +
         ", base_factor=" + declared.base_factor.to_string() + ", base_unit=" + declared.base_unit + ")";
}

// Pass 1. Registrations are never undone: a later failure of this call, or of the whole
// parse, leaves them in place, and a redeclaration elsewhere must then agree with them.
Result register_units(const std::vector<AstNode*>& declarations) {
  auto& shared = UnitRegistry::global();
  std::optional<UnitRegistry::WriteGuard> guard;
  // Taken at the first declaration only, so a file without any never waits on or fails at
  // the lock.
  auto lock = [&]() -> Result {
    if (!guard) guard.emplace(shared.write());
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
      Unit unit(u->symbol, u->symbol, Dimension::parse(u->dimension), u->factor, u->base_unit);
      auto existing = (*guard)->get_unit(unit.symbol);
      if (existing) {
        if (*existing == unit) continue;
        return grammar(conflict_text(*existing, unit));
      }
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

struct Lowering {
  graph::Graph graph;
  std::string file_namespace;
  std::optional<std::string> header_version;
  NameIndex entities;
  NameIndex resources;
  NameIndex roles;
  NameIndex relations;  // by name alone: every key in the empty namespace

  // The namespace of an entity, resource or role; a view of text that outlives the indexes.
  std::string_view home(const std::optional<std::string>& domain) const {
    return domain ? std::string_view(*domain) : std::string_view(file_namespace);
  }

  static std::unexpected<ParseError> duplicate(std::string_view kind, std::string_view name,
                                               std::string_view namespace_) {
    return std::unexpected(ParseError{DuplicateDeclaration{
        std::string(kind) + " '" + std::string(name) + "' already declared in namespace '" +
            std::string(namespace_) + "'",
        0, 0}});
  }

  Result add_pattern(AstNode::Pattern& d) {
    auto pattern = model::Pattern::create(std::move(d.name), file_namespace, std::move(d.regex));
    if (!pattern) return grammar(pattern.error().message());
    if (auto r = graph.add_pattern(std::move(*pattern)); !r) return grammar(r.error().message());
    return {};
  }

  Result add_concept_change(AstNode::ConceptChange& d) {
    model::ConceptChange change;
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

  Result add_entity(AstNode::Entity& d) {
    const std::string_view namespace_ = home(d.domain);
    model::Entity entity(d.name, std::string(namespace_));
    if (!entities.insert(namespace_, d.name, entity.id)) return duplicate("Entity", d.name, namespace_);
    if (d.version) {
      auto version = SemanticVersion::parse(*d.version);
      if (!version) {
        return grammar("Invalid entity version '" + *d.version +
                       "': " + std::string(semantic_version::semantic_version_error_message(version.error())));
      }
      entity.version = *version;
    }
    if (const auto* replaces = d.annotations.find("replaces")) {
      if (const auto* text = replaces->as_string()) entity.replaces = *text;
    }
    if (const auto* changes = d.annotations.find("changes")) {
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

  Result add_resource(AstNode::Resource& d) {
    const std::string_view namespace_ = home(d.domain);
    Unit unit = units::unit_from_string(d.unit_name ? std::string_view(*d.unit_name) : "units");
    model::Resource resource(d.name, std::move(unit), std::string(namespace_));
    if (!resources.insert(namespace_, d.name, resource.id)) {
      return duplicate("Resource", d.name, namespace_);
    }
    if (auto r = graph.add_resource(std::move(resource)); !r) {
      return grammar("Failed to add resource: " + r.error().message());
    }
    return {};
  }

  Result add_role(AstNode::Role& d) {
    const std::string_view namespace_ = home(d.domain);
    model::Role role(d.name, std::string(namespace_));
    if (!roles.insert(namespace_, d.name, role.id)) return duplicate("Role", d.name, namespace_);
    if (auto r = graph.add_role(std::move(role)); !r) {
      return grammar("Failed to add role: " + r.error().message());
    }
    return {};
  }

  // A resolved reference, or the caller's "undefined" error when nothing has the name.
  template <class Undefined>
  std::expected<ConceptId, ParseError> resolve(const NameIndex& index, const std::string& name,
                                               Undefined&& undefined) const {
    auto found = resolve_reference(index, name, file_namespace);
    TEV_TRY(found);
    if (!*found) return std::unexpected(undefined(name));
    return **found;
  }

  Result add_flow(AstNode::Flow& d) {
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

  Result add_relation(AstNode::Relation& d) {
    if (relations.find({}, d.name)) {
      return std::unexpected(
          ParseError{DuplicateDeclaration{"Relation '" + d.name + "' already declared", 0, 0}});
    }
    auto subject = resolve(roles, d.subject_role, [](const std::string& name) {
      return ParseError{GrammarError{"Undefined subject role '" + name + "'"}};
    });
    TEV_TRY(subject);
    auto object = resolve(roles, d.object_role, [](const std::string& name) {
      return ParseError{GrammarError{"Undefined object role '" + name + "'"}};
    });
    TEV_TRY(object);
    // A flow has no name of its own; the DSL names it by the resource it carries.
    std::optional<ConceptId> via;
    if (d.via_flow) {
      auto found = resolve(resources, *d.via_flow, undefined_resource_error);
      TEV_TRY(found);
      via = *found;
    }
    model::Relation relation(d.name, file_namespace, *subject, std::move(d.predicate), *object, via);
    const ConceptId id = relation.id;
    if (auto r = graph.add_relation(std::move(relation)); !r) {
      return grammar("Failed to add relation '" + d.name + "': " + r.error().message());
    }
    relations.insert({}, d.name, id);
    return {};
  }

  static json::Value quantity_value(const policy::Expression::QuantityLiteral& q) {
    json::Object object;
    object.emplace("unit", json::Value(q.unit));
    object.emplace("value", json::Value(q.value.to_string()));
    return json::Value(std::move(object));
  }

  static std::expected<json::Value, ParseError> field_value(const policy::Expression& e) {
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
              if (const auto* lit = n.operand->template get_if<X::Literal>();
                  lit != nullptr && lit->value.is_number()) {
                return json::Value(0.0 - *lit->value.as_f64());  // 0 - x: -0 stores +0
              }
              if (const auto* q = n.operand->template get_if<X::QuantityLiteral>()) {
                return quantity_value(X::QuantityLiteral{q->value.negated(), q->unit});
              }
            }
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
            static_assert(std::is_same_v<N, X::AggregationComprehension>);
            return unsupported("aggregation_comprehension");
          }
        },
        e.node);
  }

  Result add_instance(AstNode::Instance& d) {
    model::Instance instance(d.name, std::move(d.entity_type), file_namespace);
    for (const auto& [key, expression] : d.fields) {
      auto value = field_value(expression);
      TEV_TRY(value);
      instance.set_field(key, std::move(*value));
    }
    if (auto r = graph.add_entity_instance(std::move(instance)); !r) {
      return grammar("Failed to add entity instance '" + d.name + "': " + r.error().message());
    }
    return {};
  }

  Result add_policy(AstNode::Policy& d) {
    policy::Policy p(d.name, file_namespace, std::move(d.expression));
    PolicyMetadata& m = d.metadata;
    if (m.kind) p.kind = *m.kind;
    if (m.modality) p.modality = *m.modality;
    if (m.priority) p.priority = *m.priority;
    p.rationale = std::move(m.rationale);
    if (!m.tags.empty()) p.tags = std::move(m.tags);
    const std::optional<std::string>& version_text = d.version ? d.version : header_version;
    if (version_text) {
      auto version = SemanticVersion::parse(*version_text);
      if (!version) {
        return grammar("Invalid policy version '" + *version_text +
                       "': " + std::string(semantic_version::semantic_version_error_message(version.error())));
      }
      p.version = *version;
    }
    if (auto r = graph.add_policy(std::move(p)); !r) {
      return grammar("Failed to add policy '" + d.name + "': " + r.error().message());
    }
    return {};
  }

  Result add_metric(AstNode::Metric& d) {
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

  Result add_mapping(AstNode::MappingDecl& d) {
    model::Mapping mapping;
    mapping.id = ConceptId::from_concept(file_namespace, d.name);
    mapping.name = std::move(d.name);
    mapping.namespace_ = file_namespace;
    mapping.target_format = d.target;
    mapping.rules = std::move(d.rules);
    if (auto r = graph.add_mapping(std::move(mapping)); !r) {
      return grammar("Failed to add mapping: " + r.error().message());
    }
    return {};
  }

  Result add_projection(AstNode::ProjectionDecl& d) {
    model::Projection projection;
    projection.id = ConceptId::from_concept(file_namespace, d.name);
    projection.name = std::move(d.name);
    projection.namespace_ = file_namespace;
    projection.target_format = d.target;
    projection.overrides = std::move(d.overrides);
    if (auto r = graph.add_projection(std::move(projection)); !r) {
      return grammar("Failed to add projection: " + r.error().message());
    }
    return {};
  }

  // Entities, resources and roles share one pass so that their ids follow source order.
  Result add_model_element(AstNode& node) {
    if (auto* d = std::get_if<AstNode::Entity>(&node.value)) return add_entity(*d);
    if (auto* d = std::get_if<AstNode::Resource>(&node.value)) return add_resource(*d);
    if (auto* d = std::get_if<AstNode::Role>(&node.value)) return add_role(*d);
    return {};
  }
};

#define TEV_LOWER_PASS(list, method)                                                  \
  if (auto r = each(sorted.list, [&](auto& d) { return l.method(d); }); !r) \
    return std::unexpected(std::move(r.error()))

}  // namespace

std::expected<graph::Graph, ParseError> ast_to_graph(Ast ast, const LoweringOptions& options) {
  TEV_TRY(check_profile(ast.metadata, options));

  Lowering l;
  l.file_namespace = ast.metadata.namespace_     ? *ast.metadata.namespace_
                     : options.default_namespace ? *options.default_namespace
                                                 : std::string("default");
  l.header_version = ast.metadata.version;

  const Sorted sorted(ast);
  l.graph.reserve(sorted.capacity());
  l.entities.reserve(sorted.entities);
  l.resources.reserve(sorted.resources);
  l.roles.reserve(sorted.roles);
  l.relations.reserve(sorted.relations.size());

  TEV_TRY(register_units(sorted.units));
  TEV_LOWER_PASS(patterns, add_pattern);
  TEV_LOWER_PASS(concept_changes, add_concept_change);
  for (AstNode* node : sorted.model_elements) {
    TEV_TRY(l.add_model_element(*node));
  }
  TEV_LOWER_PASS(flows, add_flow);
  TEV_LOWER_PASS(relations, add_relation);
  TEV_LOWER_PASS(instances, add_instance);
  TEV_LOWER_PASS(policies, add_policy);
  TEV_LOWER_PASS(metrics, add_metric);
  TEV_LOWER_PASS(mappings, add_mapping);
  TEV_LOWER_PASS(projections, add_projection);
  return std::move(l.graph);
}

#undef TEV_LOWER_PASS

}  // namespace tev::parser
