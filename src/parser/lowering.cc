#include "parser/lowering.h"

#include <algorithm>
#include <array>
#include <cctype>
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
#include "model/seeded_hash.h"
#include "parser/declaration_builder.h"
#include "parser/grammar.h"
#include "parser/parse_source.h"
#include "profiles/profiles.h"
#include "semantic_version/semantic_version.h"
#include "support/text_arena.h"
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
  const auto pos = static_cast<std::uint32_t>(entries_.size());
  const auto first = first_position(name, name_hash);
  if (!first) {
    entries_.push_back(Entry{namespace_, name, id});
    entries_[pos].last_same_name = pos;
    by_name_.insert(name_hash, pos);
    return true;
  }
  Entry& head = entries_[*first];
  if (head.next_same_name == kNone) {
    // The name's second namespace: from now on the name needs the exact index.
    if (head.namespace_ == namespace_) return false;
    exact_.insert(exact_hash(text_hash(head.namespace_), name_hash), *first);
  } else if (exact_position(namespace_, name, name_hash)) {
    return false;
  }
  exact_.insert(exact_hash(text_hash(namespace_), name_hash), pos);
  entries_[head.last_same_name].next_same_name = pos;
  head.last_same_name = pos;
  entries_.push_back(Entry{namespace_, name, id});  // `head` is not used past this point
  return true;
}

void NameIndex::prefetch(std::string_view name) const noexcept { by_name_.prefetch(text_hash(name)); }

const ConceptId* NameIndex::find(std::string_view namespace_, std::string_view name) const {
  return look_up(namespace_, name).exact;
}

NameIndex::Found NameIndex::look_up(std::string_view namespace_, std::string_view name) const {
  const std::size_t name_hash = text_hash(name);
  Found found;
  const auto first = first_position(name, name_hash);
  if (!first) return found;
  const Entry& head = entries_[*first];
  if (head.next_same_name == kNone) {
    if (head.namespace_ == namespace_) {
      found.exact = &head.id;
    } else {
      found.first_with_name = &head;
    }
  } else if (auto pos = exact_position(namespace_, name, name_hash)) {
    found.exact = &entries_[*pos].id;
  } else {
    found.first_with_name = &head;
  }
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
  // Set when the declarations go before the lowering does: index keys are copied into it.
  support::TextArena* arena = nullptr;
  std::string file_namespace;
  std::optional<std::string> header_version;
  NameIndex entities;
  NameIndex resources;
  NameIndex roles;
  model::CheckedRegexes regexes;

  // The namespace of an entity, resource or role; a view of text that outlives the indexes.
  std::string_view home(const std::optional<std::string>& domain) const {
    return domain ? key(*domain) : std::string_view(file_namespace);
  }
  // An index key that lives as long as the indexes.
  std::string_view key(std::string_view text) const { return arena ? arena->keep(text) : text; }

  static std::unexpected<ParseError> duplicate(std::string_view kind, std::string_view name,
                                               std::string_view namespace_) {
    return std::unexpected(ParseError{DuplicateDeclaration{
        std::string(kind) + " '" + std::string(name) + "' already declared in namespace '" +
            std::string(namespace_) + "'",
        0, 0}});
  }

  Result add_pattern(AstNode::Pattern& d) {
    auto pattern = model::Pattern::create(std::move(d.name), file_namespace, std::move(d.regex), regexes);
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
    entities.prefetch(d.name);  // while the id is derived
    const std::string_view namespace_ = home(d.domain);
    graph.prefetch_entity_name(namespace_, d.name);
    model::Entity entity(d.name, std::string(namespace_));
    if (!entities.insert(namespace_, key(d.name), entity.id)) return duplicate("Entity", d.name, namespace_);
    if (d.version) {
      auto version = SemanticVersion::parse(*d.version);
      if (!version) {
        return grammar("Invalid entity version '" + *d.version +
                       "': " + std::string(version.error().message()));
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
    resources.prefetch(d.name);  // while the id is derived
    const std::string_view namespace_ = home(d.domain);
    Unit unit = units::unit_from_string(d.unit_name ? std::string_view(*d.unit_name) : "units");
    model::Resource resource(d.name, std::move(unit), std::string(namespace_));
    if (!resources.insert(namespace_, key(d.name), resource.id)) {
      return duplicate("Resource", d.name, namespace_);
    }
    if (auto r = graph.add_resource(std::move(resource)); !r) {
      return grammar("Failed to add resource: " + r.error().message());
    }
    return {};
  }

  Result add_role(AstNode::Role& d) {
    roles.prefetch(d.name);  // while the id is derived
    graph.prefetch_role_name(d.name);
    const std::string_view namespace_ = home(d.domain);
    model::Role role(d.name, std::string(namespace_));
    if (!roles.insert(namespace_, key(d.name), role.id)) return duplicate("Role", d.name, namespace_);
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

  // What a flow or relation resolves, loaded ahead while earlier ones lower: each name's
  // first probe is otherwise a cache miss waited for in turn on a large model.
  void prefetch(const AstNode::Flow& d) const {
    entities.prefetch(d.from_entity);
    entities.prefetch(d.to_entity);
    resources.prefetch(d.resource_name);
  }
  void prefetch(const AstNode::Relation& d) const {
    roles.prefetch(d.subject_role);
    roles.prefetch(d.object_role);
    if (d.via_flow) resources.prefetch(*d.via_flow);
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
    // Every relation of a file lives in its namespace, so the id alone tells a name seen before.
    model::Relation relation(d.name, file_namespace, {}, std::move(d.predicate), {}, std::nullopt);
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

  std::expected<model::Instance, ParseError> instance_record(AstNode::Instance& d) const {
    model::Instance instance(d.name, std::move(d.entity_type), file_namespace);
    for (const auto& [key, expression] : d.fields) {
      auto value = field_value(expression);
      TEV_TRY(value);
      instance.set_field(key, std::move(*value));
    }
    return instance;
  }

  Result add_instance_record(model::Instance instance) {
    std::string name = instance.name;  // the record is gone once refused
    if (auto r = graph.add_entity_instance(std::move(instance)); !r) {
      return grammar("Failed to add entity instance '" + name + "': " + r.error().message());
    }
    return {};
  }

  Result add_instance(AstNode::Instance& d) {
    auto instance = instance_record(d);
    TEV_TRY(instance);
    return add_instance_record(std::move(*instance));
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
                       "': " + std::string(version.error().message()));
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

  TEV_TRY(register_units(sorted.units));
  TEV_TRY(each(sorted.patterns, [&](auto& d) { return l.add_pattern(d); }));
  TEV_TRY(each(sorted.concept_changes, [&](auto& d) { return l.add_concept_change(d); }));
  for (AstNode* node : sorted.model_elements) {
    TEV_TRY(l.add_model_element(*node));
  }
  TEV_TRY(each(sorted.flows, [&](auto& d) { return l.add_flow(d); }));
  TEV_TRY(each(sorted.relations, [&](auto& d) { return l.add_relation(d); }));
  TEV_TRY(each(sorted.instances, [&](auto& d) { return l.add_instance(d); }));
  TEV_TRY(each(sorted.policies, [&](auto& d) { return l.add_policy(d); }));
  TEV_TRY(each(sorted.metrics, [&](auto& d) { return l.add_metric(d); }));
  TEV_TRY(each(sorted.mappings, [&](auto& d) { return l.add_mapping(d); }));
  TEV_TRY(each(sorted.projections, [&](auto& d) { return l.add_projection(d); }));
  return std::move(l.graph);
}

namespace {

// Declarations by kind, counted from the keywords that begin lines (after blanks and an
// `export`). A guess for sizing the graph and the indexes, never read as fact: a keyword at
// the start of a line of a string or comment counts too, and a second declaration on one line
// does not; too small a guess costs some growing, too large one idle room.
graph::Graph::Capacity guess_capacity(std::string_view source) {
  graph::Graph::Capacity c;
  std::size_t at = 0;
  char word[16];
  while (at < source.size()) {
    const std::size_t eol = std::min(source.find('\n', at), source.size());
    std::string_view line = source.substr(at, eol - at);
    at = eol + 1;
    // The first word of the rest of the line, lower-cased into `word`.
    auto next_word = [&line, &word] {
      std::size_t i = 0;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t n = 0;
      while (i + n < line.size() && n < sizeof word &&
             std::isalpha(static_cast<unsigned char>(line[i + n]))) {
        word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i + n])));
        ++n;
      }
      line.remove_prefix(i + n);
      return std::string_view(word, n);
    };
    std::string_view w = next_word();
    if (w == "export") w = next_word();
    if (w == "entity") ++c.entities;
    else if (w == "resource") ++c.resources;
    else if (w == "flow") ++c.flows;
    else if (w == "role") ++c.roles;
    else if (w == "relation") ++c.relations;
    else if (w == "instance") ++c.entity_instances;
    else if (w == "policy") ++c.policies;
    else if (w == "pattern") ++c.patterns;
    else if (w == "conceptchange") ++c.concept_changes;
    else if (w == "metric") ++c.metrics;
    else if (w == "mapping") ++c.mappings;
    else if (w == "projection") ++c.projections;
  }
  // Lines of keywords inside a long string or comment must not make room for more elements
  // than the text could declare: the guess is scaled down to one element per kMinBytes bytes,
  // which bounds what is set aside by a small multiple of the text's size.
  constexpr std::size_t kMinBytes = 32;
  std::size_t* counts[] = {&c.entities, &c.roles, &c.resources, &c.flows, &c.relations,
                           &c.entity_instances, &c.policies, &c.patterns, &c.concept_changes,
                           &c.metrics, &c.mappings, &c.projections};
  std::size_t total = 0;
  for (std::size_t* n : counts) total += *n;
  const std::size_t limit = source.size() / kMinBytes;
  if (total > limit) {
    for (std::size_t* n : counts) *n = static_cast<std::size_t>(static_cast<double>(*n) * limit / total);
  }
  return c;
}

// Lowering while the grammar runs. Each declaration is built as soon as it is matched and,
// when its lowering depends on nothing declared elsewhere in the file, lowered into the graph
// at once, so neither the parse tree nor the AST ever exists whole. What does depend on the
// rest of the file waits for the end in its AST form: units (registered only once the whole
// file has parsed), resources (their units), flows and relations (names declared anywhere),
// and instances whose entity types come later in the file. Each early pass keeps its first failure,
// and failures are reported in the order of the whole-tree road: syntax, building, profile,
// then the passes in their order; within the shared pass of entities, resources and roles,
// the first in source order.
class StreamingLowering final : public ProgramSink {
 public:
  StreamingLowering(std::string_view source, const LoweringOptions& options)
      : options_(options), source_(source), positions_(source) {
    l_.arena = &arena_;
  }

  void top_level(ParseNode part) override {
    if (build_error_) return;  // building stopped; the grammar runs on for its own errors
    if (part.rule() == Rule::file_header) {
      if (auto r = read_file_header(part, header_); !r) build_error_ = std::move(r.error());
      return;
    }
    start();
    // Sized once the file has shown some declarations that build: a file that fails early
    // sets nothing aside, a small one needs nothing set aside.
    if (++declarations_ == kSizedAfter) reserve_guess();
    for (ParseNode d : part.children()) {
      auto spanned = build_declaration(d, positions_);
      if (!spanned) {
        build_error_ = std::move(spanned.error());
        return;
      }
      if (AstNode* node = unwrap(spanned->node)) take(*node);
    }
  }

  std::expected<graph::Graph, ParseError> finish() {
    if (build_error_) return std::unexpected(std::move(*build_error_));
    start();
    TEV_TRY(check_profile(header_, options_));
    std::vector<AstNode*> units;
    units.reserve(units_.size());
    for (AstNode& u : units_) units.push_back(&u);
    TEV_TRY(register_units(units));
    TEV_TRY(reported(kPatterns));
    TEV_TRY(reported(kConceptChanges));

    for (auto& [ordinal, d] : resources_) {
      if (model_error_ && ordinal > model_error_->first) break;
      TEV_TRY(l_.add_resource(d));
    }
    if (model_error_) return std::unexpected(std::move(model_error_->second));
    release(resources_);

    TEV_TRY(lower_ahead(flows_, [&](AstNode::Flow& d) { return l_.add_flow(d); }));
    release(flows_);
    l_.entities = {};  // what is left resolves no entity
    TEV_TRY(lower_ahead(relations_, [&](AstNode::Relation& d) { return l_.add_relation(d); }));
    release(relations_);
    l_.resources = {};
    l_.roles = {};
    arena_ = {};
    for (model::Instance& instance : instances_) TEV_TRY(l_.add_instance_record(std::move(instance)));
    release(instances_);
    if (instance_error_) return std::unexpected(std::move(*instance_error_));

    TEV_TRY(reported(kPolicies));
    TEV_TRY(reported(kMetrics));
    TEV_TRY(reported(kMappings));
    TEV_TRY(reported(kProjections));
    return std::move(l_.graph);
  }

 private:
  // The passes lowered as their declarations arrive.
  enum Early { kPatterns, kConceptChanges, kPolicies, kMetrics, kMappings, kProjections, kEarly };

  void reserve_guess() {
    const graph::Graph::Capacity c = guess_capacity(source_);
    l_.graph.reserve(c);
    l_.entities.reserve(c.entities);
    l_.resources.reserve(c.resources);
    l_.roles.reserve(c.roles);
    resources_.reserve(c.resources);
    flows_.reserve(c.flows);
    relations_.reserve(c.relations);
  }

  // Lowers each declaration in order, having started the loads of what a few later ones
  // resolve; stops at the first failure.
  template <class D, class Lower>
  Result lower_ahead(std::vector<D>& declarations, Lower&& lower) {
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      if (i + kAhead < declarations.size()) l_.prefetch(declarations[i + kAhead]);
      TEV_TRY(lower(declarations[i]));
    }
    return {};
  }

  // The header is complete before the first declaration arrives.
  void start() {
    if (started_) return;
    started_ = true;
    l_.file_namespace = header_.namespace_     ? *header_.namespace_
                        : options_.default_namespace ? *options_.default_namespace
                                                     : std::string("default");
    l_.header_version = header_.version;
  }

  template <class Lower>
  void early(Early pass, Lower&& lower) {
    if (early_errors_[pass]) return;  // the pass ended at its first failure
    if (auto r = lower(); !r) early_errors_[pass] = std::move(r.error());
  }

  Result reported(Early pass) {
    if (early_errors_[pass]) return std::unexpected(std::move(*early_errors_[pass]));
    return {};
  }

  // Entities and roles depend on nothing else in the file; resources wait for the units.
  template <class Lower>
  void model_element(Lower&& lower) {
    const std::size_t ordinal = model_elements_++;
    if (model_error_) return;
    if (auto r = lower(ordinal); !r) model_error_.emplace(ordinal, std::move(r.error()));
  }

  // An instance goes into the graph at once when its entity type is there already; once one
  // has to wait for its type, every later one waits too, so that they keep their order.
  void take_instance(AstNode::Instance& d) {
    if (instance_error_) return;  // the pass ended at its first failure
    const bool type_known = l_.entities.find(l_.file_namespace, d.entity_type) != nullptr;
    auto instance = l_.instance_record(d);
    if (!instance) {
      instance_error_ = std::move(instance.error());
    } else if (!instances_.empty() || !type_known) {
      instances_.push_back(std::move(*instance));
    } else if (auto r = l_.add_instance_record(std::move(*instance)); !r) {
      instance_error_ = std::move(r.error());
    }
  }

  template <class T>
  static void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
  }

  void take(AstNode& node) {
    std::visit(
        [&](auto& d) {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, AstNode::Dimension> ||
                        std::is_same_v<D, AstNode::UnitDeclaration>) {
            units_.push_back(std::move(node));
          } else if constexpr (std::is_same_v<D, AstNode::Entity>) {
            model_element([&](std::size_t) { return l_.add_entity(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Role>) {
            model_element([&](std::size_t) { return l_.add_role(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Resource>) {
            model_element([&](std::size_t ordinal) -> Result {
              d.annotations = {};  // lowering reads none
              resources_.emplace_back(ordinal, std::move(d));
              return {};
            });
          } else if constexpr (std::is_same_v<D, AstNode::Pattern>) {
            early(kPatterns, [&] { return l_.add_pattern(d); });
          } else if constexpr (std::is_same_v<D, AstNode::ConceptChange>) {
            early(kConceptChanges, [&] { return l_.add_concept_change(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Flow>) {
            d.annotations = {};  // lowering reads none
            flows_.push_back(std::move(d));
          } else if constexpr (std::is_same_v<D, AstNode::Relation>) {
            relations_.push_back(std::move(d));
          } else if constexpr (std::is_same_v<D, AstNode::Instance>) {
            take_instance(d);
          } else if constexpr (std::is_same_v<D, AstNode::Policy>) {
            early(kPolicies, [&] { return l_.add_policy(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Metric>) {
            early(kMetrics, [&] { return l_.add_metric(d); });
          } else if constexpr (std::is_same_v<D, AstNode::MappingDecl>) {
            early(kMappings, [&] { return l_.add_mapping(d); });
          } else if constexpr (std::is_same_v<D, AstNode::ProjectionDecl>) {
            early(kProjections, [&] { return l_.add_projection(d); });
          } else {
            static_assert(std::is_same_v<D, AstNode::Export>);  // unwrapped by the caller
          }
        },
        node.value);
  }

  static constexpr std::size_t kSizedAfter = 256;

  const LoweringOptions& options_;
  std::string_view source_;
  PositionTracker positions_;
  std::size_t declarations_ = 0;
  support::TextArena arena_;
  Lowering l_;
  FileMetadata header_;
  bool started_ = false;
  std::optional<ParseError> build_error_;
  std::array<std::optional<ParseError>, kEarly> early_errors_;
  std::size_t model_elements_ = 0;
  std::optional<std::pair<std::size_t, ParseError>> model_error_;  // first entity or role
  std::vector<AstNode> units_;
  std::vector<std::pair<std::size_t, AstNode::Resource>> resources_;  // with their ordinals
  std::vector<AstNode::Flow> flows_;
  std::vector<AstNode::Relation> relations_;
  std::vector<model::Instance> instances_;  // waiting for their entity types
  std::optional<ParseError> instance_error_;  // the instance pass's first failure
};

}  // namespace

std::expected<graph::Graph, ParseError> parse_to_graph(std::string_view source,
                                                       const LoweringOptions& options) {
  StreamingLowering lowering(source, options);
  if (auto parsed = DslParser::parse_program(source, lowering); !parsed) {
    const ParseFailure& f = parsed.error();
    return std::unexpected(ParseError{SyntaxError{f.message(), f.line, f.column}});
  }
  return lowering.finish();
}

}  // namespace tev::parser
