/*
 * Binds graph::Graph to Python as the Graph class. Thin wrappers turn id strings into ConceptIds,
 * forward each call to the graph, and turn failures into ValueError with a prefix naming the step.
 * Mutating wrappers take Exclusive access and read-only ones take Shared. parse, parse_to_ast_json
 * and import_calm take no graph at all. Records read out are handed back as new Python objects
 * rather than views into the graph. GraphClass::define registers every wrapper with its Python
 * signature and docstring.
 */
#include "python/graph.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calm/export/export.h"
#include "calm/import/import.h"
#include "json/writer.h"
#include "language/policy.h"
#include "parser/ast.h"
#include "parser/lowering.h"
#include "parser/parse_source.h"
#include "policy/policy_evaluation.h"
#include "projection/graph_projection.h"
#include "python/model.h"
#include "python/results.h"
#include "support/try.h"

namespace tev::python {
namespace {

using bind::Exclusive;
using bind::New;
using bind::Ref;
using bind::Result;
using bind::Shared;

// Shared by every method that takes an id, through id_argument, so all malformed ids raise the
// same ValueError prefix.
constexpr std::string_view kInvalidUuid = "Invalid UUID: ";

// Graph.parse_to_ast_json: source text to its AST JSON, without building a graph. ValueError
// "Parse error: " + the parse error's text, or "Serialization error: " + the refusal of a text
// too large.
Result<std::string> parse_to_ast_json(std::string_view source) {
  // Parse and serialization failures get different prefixes, so a caller can tell bad source apart
  // from an AST whose JSON text is too large.
  auto ast = parser::parse_source(source);
  if (!ast) return bind::value_error("Parse error: " + ast.error().message());
  // Every value in an Ast has a JSON form; only a text too large is refused.
  auto text = parser::ast_to_json(*ast);
  if (!text) return bind::value_error("Serialization error: " + text.error().message());
  return std::move(*text);
}

constexpr std::string_view kParseToAstJsonDoc =
    "Parse TEV DSL source and return AST as JSON string.\n"
    "\n"
    "This returns the Abstract Syntax Tree (AST) representation of the source,\n"
    "which preserves the exact structure and line numbers from the source file.\n"
    "Use this for tools that need to work with the raw parsed structure.\n"
    "\n"
    "For a semantic graph representation, use `Graph.parse()` instead.\n"
    "\n"
    "Args:\n"
    "    source: TEV DSL source code string\n"
    "\n"
    "Returns:\n"
    "    JSON string conforming to ast-v3.schema.json";

// Graph.parse: ValueError "Parse error: " + the parse or lowering error's text.
Result<New<GraphClass>> graph_parse(std::string_view source) {
  auto graph = parser::parse_to_graph(source);
  if (!graph) return bind::value_error("Parse error: " + graph.error().message());
  return New<GraphClass>{std::move(*graph)};
}

// Graph.evaluate_policy: ValueError "Invalid Policy JSON: ..." or "Policy evaluation error: ...".
Result<New<EvaluationResultClass>> graph_evaluate_policy(Shared<GraphClass> self,
                                                         std::string_view policy_json) {
  // The policy is evaluated against the graph but never stored in it, which is why Shared access
  // is enough here, unlike add_policy.
  auto result = policy::evaluate_policy(*self, policy_json);
  // The error's text already carries its step's prefix.
  if (!result) return bind::value_error(result.error().message());
  return New<EvaluationResultClass>{std::move(*result)};
}

// Converts a Python id string into a ConceptId. A malformed UUID yields the ValueError built by
// parse_uuid_arg with kInvalidUuid, and TEV_TRY hands it back before any ConceptId is built.
Result<ConceptId> id_argument(std::string_view text) {
  auto uuid = bind::parse_uuid_arg(text, kInvalidUuid);
  TEV_TRY(uuid);
  return ConceptId(*uuid);
}

// Maps a graph AddResult to the bound result. Success gives an empty Result; failure gives a
// ValueError whose text is the prefix followed by the graph's message, e.g. "Add flow error: " +
// message.
Result<void> added(const graph::AddResult& result, std::string_view prefix) {
  if (result) return {};
  return bind::value_error(std::string(prefix) + result.error().message());
}

// Every element handed back is a new object around a copy of the stored record.
template <class C>
std::vector<New<C>> copies(const std::vector<const typename C::Value*>& stored) {
  // Reserving the stored count up front sizes the result list once, before the loop.
  std::vector<New<C>> out;
  out.reserve(stored.size());
  for (const auto* element : stored) out.push_back(New<C>{*element});
  return out;
}

// A null pointer means the lookup found nothing, and Python receives None; otherwise the stored
// record is copied into a new object.
template <class C>
std::optional<New<C>> copy_of(const typename C::Value* stored) {
  if (stored == nullptr) return std::nullopt;
  return New<C>{*stored};
}

// Turns a found id into text for Python, or None when the search matched nothing.
std::optional<std::string> id_text(const std::optional<ConceptId>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// ---- construction, text form and mode -------------------------------------------------

graph::Graph graph_new() { return graph::Graph(); }

// Only four of the graph's counts appear here: patterns, roles and relations are left out. For
// example, a graph with two entities and one flow prints "Graph(entities=2, resources=0, flows=1,
// instances=0)".
std::string graph_repr(Shared<GraphClass> self) {
  return "Graph(entities=" + std::to_string(self->entity_count()) +
         ", resources=" + std::to_string(self->resource_count()) + ", flows=" + std::to_string(self->flow_count()) +
         ", instances=" + std::to_string(self->instance_count()) + ")";
}

// Needs Exclusive access because it changes the mode stored in the graph, which
// use_three_valued_logic then reads back.
void set_evaluation_mode(Exclusive<GraphClass> self, bool use_three_valued_logic) {
  self->set_evaluation_mode(use_three_valued_logic);
}
bool use_three_valued_logic(Shared<GraphClass> self) { return self->use_three_valued_logic(); }

// ---- adding ---------------------------------------------------------------------------

Result<void> add_entity(Exclusive<GraphClass> self, Ref<EntityClass> entity) {
  // The graph itself decides whether the record is accepted; a refusal becomes ValueError "Add
  // entity error: " + the graph's message. The other add_ wrappers follow the same pattern with
  // their own prefixes.
  return added(self->add_entity(*entity), "Add entity error: ");
}
Result<void> add_resource(Exclusive<GraphClass> self, Ref<ResourceClass> resource) {
  return added(self->add_resource(*resource), "Add resource error: ");
}
Result<void> add_flow(Exclusive<GraphClass> self, Ref<FlowClass> flow) {
  return added(self->add_flow(*flow), "Add flow error: ");
}
Result<void> add_instance(Exclusive<GraphClass> self, Ref<ResourceInstanceClass> instance) {
  return added(self->add_instance(*instance), "Add instance error: ");
}
Result<void> add_role(Exclusive<GraphClass> self, Ref<RoleClass> role) {
  return added(self->add_role(*role), "Add role error: ");
}
Result<void> add_relation(Exclusive<GraphClass> self, Ref<RelationClass> relation) {
  return added(self->add_relation(*relation), "Add relation error: ");
}

// The JSON is parsed into a Policy before the graph is touched. Malformed JSON therefore raises
// "Invalid Policy JSON: " without calling add_policy, and only a parsed policy is handed to the
// graph.
Result<void> add_policy(Exclusive<GraphClass> self, std::string_view policy_json) {
  auto policy = policy::Policy::from_json(policy_json);
  if (!policy) return bind::value_error("Invalid Policy JSON: " + policy.error().message());
  return added(self->add_policy(std::move(*policy)), "Add policy error: ");
}

// Both ids are checked before the graph is called, so a malformed owned id raises without reaching
// add_association; rel_type is passed through exactly as given.
Result<void> add_association(Exclusive<GraphClass> self, std::string_view owner, std::string_view owned,
                             std::string_view rel_type) {
  auto owner_id = id_argument(owner);
  TEV_TRY(owner_id);
  auto owned_id = id_argument(owned);
  TEV_TRY(owned_id);
  return added(self->add_association(*owner_id, *owned_id, rel_type), "Add association error: ");
}

// ---- counts ---------------------------------------------------------------------------

std::size_t entity_count(Shared<GraphClass> self) { return self->entity_count(); }
std::size_t resource_count(Shared<GraphClass> self) { return self->resource_count(); }
std::size_t flow_count(Shared<GraphClass> self) { return self->flow_count(); }
std::size_t instance_count(Shared<GraphClass> self) { return self->instance_count(); }
std::size_t pattern_count(Shared<GraphClass> self) { return self->pattern_count(); }
std::size_t role_count(Shared<GraphClass> self) { return self->role_count(); }
std::size_t relation_count(Shared<GraphClass> self) { return self->relation_count(); }

// ---- lookups by id --------------------------------------------------------------------

template <bool (graph::Graph::*Has)(const ConceptId&) const>
Result<bool> has(Shared<GraphClass> self, std::string_view id) {
  // Only the id's format is checked here. A malformed id raises ValueError instead of returning
  // False, and a well-formed one is answered by the graph's member test Has.
  auto parsed = id_argument(id);
  TEV_TRY(parsed);
  return ((*self).*Has)(*parsed);
}

// Instantiated once per record kind in define. Get must return a pointer to C's Value type. A
// malformed id raises ValueError, while a well-formed id the graph does not hold returns None.
template <class C, const typename C::Value* (graph::Graph::*Get)(const ConceptId&) const>
Result<std::optional<New<C>>> get(Shared<GraphClass> self, std::string_view id) {
  auto parsed = id_argument(id);
  TEV_TRY(parsed);
  return copy_of<C>(((*self).*Get)(*parsed));
}

// ---- searches -------------------------------------------------------------------------

std::optional<std::string> find_entity_by_name(Shared<GraphClass> self, std::string_view name) {
  // Name searches return the id as text, not the record; callers pass that id to get_entity to
  // read the record itself.
  return id_text(self->find_entity_by_name(name));
}
std::optional<std::string> find_resource_by_name(Shared<GraphClass> self, std::string_view name) {
  return id_text(self->find_resource_by_name(name));
}
std::optional<std::string> find_role_by_name(Shared<GraphClass> self, std::string_view name) {
  return id_text(self->find_role_by_name(name));
}

// Only the id's format is checked here; every flow the graph lists for that entity is copied into
// a new Flow object.
Result<std::vector<New<FlowClass>>> flows_from(Shared<GraphClass> self, std::string_view entity_id) {
  auto parsed = id_argument(entity_id);
  TEV_TRY(parsed);
  return copies<FlowClass>(self->flows_from(*parsed));
}
Result<std::vector<New<FlowClass>>> flows_to(Shared<GraphClass> self, std::string_view entity_id) {
  auto parsed = id_argument(entity_id);
  TEV_TRY(parsed);
  return copies<FlowClass>(self->flows_to(*parsed));
}

// ---- listings -------------------------------------------------------------------------

std::vector<New<EntityClass>> all_entities(Shared<GraphClass> self) { return copies<EntityClass>(self->all_entities()); }
std::vector<New<ResourceClass>> all_resources(Shared<GraphClass> self) {
  return copies<ResourceClass>(self->all_resources());
}
std::vector<New<FlowClass>> all_flows(Shared<GraphClass> self) { return copies<FlowClass>(self->all_flows()); }
std::vector<New<ResourceInstanceClass>> all_instances(Shared<GraphClass> self) {
  return copies<ResourceInstanceClass>(self->all_instances());
}
std::vector<New<RoleClass>> all_roles(Shared<GraphClass> self) { return copies<RoleClass>(self->all_roles()); }
std::vector<New<RelationClass>> all_relations(Shared<GraphClass> self) {
  return copies<RelationClass>(self->all_relations());
}

// ---- export ---------------------------------------------------------------------------

// ValueError "Failed to serialize CALM model: ..." when an expression would not read back.
Result<std::string> export_calm(Shared<GraphClass> self) {
  // The exporter's error already carries its full text, so this wrapper adds no prefix.
  auto text = calm::export_calm_text(*self);
  if (!text) return bind::value_error(text.error().message());
  return std::move(*text);
}

// Absent namespace and projection name become empty strings, which the docstring describes as
// meaning all namespaces and no name. Governance and services default to off. The return type is a
// plain string, so this method has no ValueError path.
std::string export_protobuf(Shared<GraphClass> self, std::string_view package,
                            std::optional<std::string_view> namespace_,
                            std::optional<std::string_view> projection_name,
                            std::optional<bool> include_governance,
                            std::optional<bool> include_services) {
  return projection::export_to_protobuf(*self, package, namespace_.value_or(""),
                                        projection_name.value_or(""),
                                        include_governance.value_or(false),
                                        include_services.value_or(false));
}

// ---- import ---------------------------------------------------------------------------

Result<New<GraphClass>> import_calm(std::string_view calm_json) {
  auto graph = calm::import_calm(calm_json);
  if (!graph) {
    // Only InvalidJson failures get "Invalid JSON: "; every other import error kind is reported as
    // "Import error: ". This separates text that cannot be read as JSON from JSON that the
    // importer refused.
    const bool unreadable = graph.error().kind == calm::ImportError::Kind::InvalidJson;
    return bind::value_error((unreadable ? "Invalid JSON: " : "Import error: ") + graph.error().message());
  }
  return New<GraphClass>{std::move(*graph)};
}

constexpr std::string_view kExportProtobufDoc =
    "Export the graph to Protobuf .proto text format.\n\n"
    "Args:\n"
    "    package: Protobuf package name (e.g., \"com.example.model\")\n"
    "    namespace: Optional namespace filter (empty string = all namespaces)\n"
    "    projection_name: Optional name for the projection (used in comments)\n"
    "    include_governance: Whether to include governance messages (PolicyViolation, MetricEvent)\n"
    "    include_services: Whether to generate gRPC service definitions from Flow patterns\n\n"
    "Returns:\n"
    "    The generated .proto file content as a string";

constexpr std::string_view kSetEvaluationModeDoc =
    "Set the evaluation mode for policy evaluation.\n\n"
    "When `use_three_valued_logic` is True, policies will use three-valued logic (True, False, NULL).\n"
    "When False, policies will use strict boolean logic (True, False).";
constexpr std::string_view kUseThreeValuedLogicDoc =
    "Get the current evaluation mode.\n\n"
    "Returns True if three-valued logic is enabled, False otherwise.";

}  // namespace

// Signatures that start with $self are instance methods. parse, parse_to_ast_json and import_calm
// have no $self and take only their text argument.
void GraphClass::define(bind::ClassBuilder<GraphClass>& b) {
  b.constructor<&graph_new>();
  b.repr<&graph_repr>();
  b.method<&set_evaluation_mode, "set_evaluation_mode($self, use_three_valued_logic)">(kSetEvaluationModeDoc);
  b.method<&use_three_valued_logic, "use_three_valued_logic($self)">(kUseThreeValuedLogicDoc);
  // parse builds a new Graph from source, while parse_to_ast_json stops at the AST. Both report
  // parse failures with "Parse error: ".
  b.method<&graph_parse, "parse(source)">();
  b.method<&parse_to_ast_json, "parse_to_ast_json(source)">(kParseToAstJsonDoc);

  b.method<&add_entity, "add_entity($self, entity)">();
  b.method<&add_resource, "add_resource($self, resource)">();
  b.method<&add_flow, "add_flow($self, flow)">();
  b.method<&add_instance, "add_instance($self, instance)">();
  b.method<&add_role, "add_role($self, role)">();
  b.method<&add_relation, "add_relation($self, relation)">();
  b.method<&add_policy, "add_policy($self, policy_json)">();
  b.method<&add_association, "add_association($self, owner, owned, rel_type)">();

  b.method<&entity_count, "entity_count($self)">();
  b.method<&resource_count, "resource_count($self)">();
  b.method<&flow_count, "flow_count($self)">();
  b.method<&instance_count, "instance_count($self)">();
  b.method<&pattern_count, "pattern_count($self)">();
  b.method<&role_count, "role_count($self)">();
  b.method<&relation_count, "relation_count($self)">();

  // Each instantiation pairs a graph member with the bound class whose Value it returns. Roles and
  // relations get no has_ or get_ entry here, only counts, listings and, for roles, a name search.
  b.method<&has<&graph::Graph::has_entity>, "has_entity($self, id)">();
  b.method<&has<&graph::Graph::has_resource>, "has_resource($self, id)">();
  b.method<&has<&graph::Graph::has_flow>, "has_flow($self, id)">();
  b.method<&has<&graph::Graph::has_instance>, "has_instance($self, id)">();
  b.method<&get<EntityClass, &graph::Graph::get_entity>, "get_entity($self, id)">();
  b.method<&get<ResourceClass, &graph::Graph::get_resource>, "get_resource($self, id)">();
  b.method<&get<FlowClass, &graph::Graph::get_flow>, "get_flow($self, id)">();
  b.method<&get<ResourceInstanceClass, &graph::Graph::get_instance>, "get_instance($self, id)">();

  b.method<&find_entity_by_name, "find_entity_by_name($self, name)">();
  b.method<&find_resource_by_name, "find_resource_by_name($self, name)">();
  b.method<&find_role_by_name, "find_role_by_name($self, name)">();
  b.method<&flows_from, "flows_from($self, entity_id)">();
  b.method<&flows_to, "flows_to($self, entity_id)">();

  b.method<&all_entities, "all_entities($self)">();
  b.method<&all_resources, "all_resources($self)">();
  b.method<&all_flows, "all_flows($self)">();
  b.method<&all_instances, "all_instances($self)">();
  b.method<&all_roles, "all_roles($self)">();
  b.method<&all_relations, "all_relations($self)">();

  b.method<&graph_evaluate_policy, "evaluate_policy($self, policy_json)">();
  b.method<&export_calm, "export_calm($self)">();
  // The defaults in this signature must stay in step with the value_or fallbacks in
  // export_protobuf: empty strings and False.
  b.method<&export_protobuf,
           "export_protobuf($self, package, namespace=\"\", projection_name=\"\", "
           "include_governance=False, include_services=False)">(kExportProtobufDoc);
  b.method<&import_calm, "import_calm(calm_json)">();
}

}  // namespace tev::python
