/*
 * Lowers a whole parsed tree into a graph in a fixed order of passes. `Sorted` walks the
 * declarations once, strips export wrappers, buckets each node by kind in source order and counts
 * entities, resources and roles. Its counts size the graph and the lowering's per-kind indexes
 * before anything is added. `ast_to_graph` then checks the profile, picks the file namespace,
 * registers units, and runs one pass per kind through `each`; the first error ends the whole
 * lowering.
 */
#include "reference/ast_to_graph.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "parser/declaration_lowering.h"
#include "support/try.h"

namespace tev::parser {

namespace {

using Result = LoweringStep;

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
  // Kept apart from `model_elements`, which mixes three kinds, so each per-kind index of the
  // lowering can be reserved exactly.
  std::size_t entities = 0, resources = 0, roles = 0;

  explicit Sorted(Ast& ast) {
    for (auto& declaration : ast.declarations) {
      AstNode* node = unwrap_export(declaration.node);
      // Declarations for which `unwrap_export` gives no node are skipped and counted nowhere.
      if (node == nullptr) continue;
      std::visit(
          [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            // Dimensions and unit declarations share one vector of whole nodes, so
            // `register_units` sees them together in their source order.
            if constexpr (std::is_same_v<D, AstNode::Dimension> ||
                          std::is_same_v<D, AstNode::UnitDeclaration>) {
              units.push_back(node);
            } else if constexpr (std::is_same_v<D, AstNode::Entity>) {
              // Entities, resources and roles keep the whole node in one vector, so one pass
              // through `add_model_element` handles all three in their interleaved source order.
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
              // Only `Export` may reach this branch, so a new variant alternative without its own
              // bucket fails to compile instead of being silently dropped.
              static_assert(std::is_same_v<D, AstNode::Export>);  // unwrapped above
            }
          },
          node->value);
    }
  }

  // Units are not counted here; instances fill `entity_instances`, and entity, role and resource
  // counts come from the counters rather than a vector size.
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
  // Each pointer comes from `&d` or a node taken in the constructor, so it is never null here.
  for (T* d : declarations) {
    TEV_TRY(handle(*d));
  }
  return {};
}

}  // namespace

std::expected<graph::Graph, ParseError> ast_to_graph(Ast ast, const LoweringOptions& options) {
  // The profile is checked before anything else, so a rejected profile lowers nothing and
  // registers no units.
  TEV_TRY(check_profile(ast.metadata, options));

  DeclarationLowering l;
  // The header's namespace wins, then the option's default, then "default"; with neither set,
  // every element lands in namespace "default".
  l.file_namespace = ast.metadata.namespace_     ? *ast.metadata.namespace_
                     : options.default_namespace ? *options.default_namespace
                                                 : std::string("default");
  l.header_version = ast.metadata.version;

  // `sorted` holds pointers into `ast`, which is owned by this call and outlives every pass below.
  const Sorted sorted(ast);
  // Reserving from the counts happens before any add, so no pass grows the graph or an index while
  // it runs.
  l.graph.reserve(sorted.capacity());
  l.entities.reserve(sorted.entities);
  l.resources.reserve(sorted.resources);
  l.roles.reserve(sorted.roles);

  TEV_TRY(register_units(sorted.units));
  // Patterns and concept changes run before the model elements; moving a pass changes what the
  // later ones can find.
  TEV_TRY(each(sorted.patterns, [&](auto& d) { return l.add_pattern(d); }));
  TEV_TRY(each(sorted.concept_changes, [&](auto& d) { return l.add_concept_change(d); }));
  // Model elements are looped directly because the vector holds whole nodes of three kinds, not
  // one alternative type as `each` expects.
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
  // The graph is moved out; the lowering state is dropped with it.
  return std::move(l.graph);
}

}  // namespace tev::parser
