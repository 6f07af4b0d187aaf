/*
 * Wraps the model element records as Python classes by supplying free functions that each class's
 * define() registers as constructor, getters, methods, repr and str. Constructors turn Python
 * arguments into a record: a missing namespace becomes "default", UUID text is parsed into concept
 * ids with an error prefix for each argument, and a flow's quantity becomes a decimal. Getters
 * read the shared record. Attribute and field setters take exclusive access and store a JSON value
 * converted from Python under a size bound. Templates over the class type let several classes
 * share one member implementation.
 */
#include "python/model.h"

#include <optional>
#include <string>
#include <utility>

#include "concept_id/concept_id.h"
#include "python/bind/json_convert.h"
#include "support/debug_text.h"
#include "support/decimal.h"
#include "support/try.h"
#include "units/unit_registry.h"

namespace tev::python {
namespace {

using bind::Exclusive;
using bind::Result;
using bind::Shared;

// This is the namespace stored when the caller passes none. namespace_of maps it back to None, so
// both directions must use this same text.
constexpr std::string_view kDefaultNamespace = "default";

// The text is copied because the record keeps its own string. An explicit empty string is kept as
// given; only a missing argument becomes the default.
std::string namespace_or_default(std::optional<std::string_view> given) {
  return std::string(given ? *given : kDefaultNamespace);
}

// On a bad UUID, TEV_TRY returns the reader's error with the given prefix at once. On success the
// parsed UUID is wrapped as a concept id.
Result<ConceptId> id_argument(std::string_view text, std::string_view prefix) {
  auto uuid = bind::parse_uuid_arg(text, prefix);
  TEV_TRY(uuid);
  return ConceptId(*uuid);
}

// ---- members shared by several classes ------------------------------------------------

template <class C>
std::string id_of(Shared<C> self) {
  return self->id.to_string();
}
template <class C>
std::string name_of(Shared<C> self) {
  return self->name;
}
// The default namespace reads as None.
template <class C>
std::optional<std::string> namespace_of(Shared<C> self) {
  // The check is by value, so Entity("a", namespace="default") reads its namespace back as None,
  // the same as Entity("a").
  if (self->namespace_ == kDefaultNamespace) return std::nullopt;
  return self->namespace_;
}

template <class C>
Result<PyObject*> get_attribute(Shared<C> self, std::string_view key) {
  // A null pointer means the key is absent and becomes a KeyError. The pointer is only read here,
  // before conversion builds a Python object from it.
  const json::Value* value = self->get_attribute(key);
  if (value == nullptr) return bind::key_error("Attribute '" + std::string(key) + "' not found");
  PyObject* object = bind::json_to_python(*value);
  // A null result from the conversion is passed on through bind::raised(), with no message from
  // this layer.
  if (object == nullptr) return bind::raised();
  return object;
}

// Builds the message for an oversized attribute value: one MemoryError text with the measured size
// and bind::kMaxAttributeSize.
[[gnu::cold]] std::unexpected<bind::Error> attribute_too_large(std::uint64_t size) {
  return bind::memory_error("Attribute value too large: size " + std::to_string(size) + ", above the limit of " +
                            std::to_string(bind::kMaxAttributeSize));
}
[[gnu::cold]] std::unexpected<bind::Error> field_too_large(std::uint64_t size) {
  return bind::memory_error("Field value too large: size " + std::to_string(size) + ", above the limit of " +
                            std::to_string(bind::kMaxAttributeSize));
}
// The attribute and field bounds share their limits and differ only in the message function. As a
// result, set_attribute reports an oversized value as "Attribute" and Instance.set_field reports
// it as "Field".
constexpr bind::SizeBound kAttributeBound{0, bind::kMaxAttributeSize, bind::kBuiltAtOnce, &attribute_too_large};
constexpr bind::SizeBound kFieldBound{0, bind::kMaxAttributeSize, bind::kBuiltAtOnce, &field_too_large};

template <class C>
Result<void> set_attribute(Exclusive<C> self, std::string_view key, PyObject* value) {
  // The record changes only after conversion succeeds, so a rejected value leaves any earlier
  // value under the key in place.
  auto converted = bind::attribute_value_from_python(value, kAttributeBound);
  TEV_TRY(converted);
  self->set_attribute(std::string(key), std::move(*converted));
  return {};
}

template <class C>
void attribute_methods(bind::ClassBuilder<C>& b) {
  // The two methods take different access: Shared for the read and Exclusive for the write.
  b.template method<&get_attribute<C>, "get_attribute($self, key)">();
  b.template method<&set_attribute<C>, "set_attribute($self, key, value)">();
}

template <class C>
void identity_getters(bind::ClassBuilder<C>& b) {
  b.template getter<&id_of<C>>("id");
  b.template getter<&name_of<C>>("name");
}

// Builds label='value'. For example, quoted_field("name", "pump") gives name='pump'.
std::string quoted_field(std::string_view label, std::string_view value) {
  std::string out(label);
  out += "='";
  out += value;
  out += "'";
  return out;
}

// ---- Entity ---------------------------------------------------------------------------

model::Entity entity_new(std::string_view name, std::optional<std::string_view> namespace_) {
  return model::Entity(std::string(name), namespace_or_default(namespace_));
}
std::string entity_repr(Shared<EntityClass> self) {
  // The namespace is formatted by support::debug_quoted rather than quoted_field. It is shown as
  // stored, "default" included, unlike the namespace getter.
  return "Entity(" + quoted_field("id", self->id.to_string()) + ", " + quoted_field("name", self->name) +
         ", namespace=" + support::debug_quoted(self->namespace_) + ")";
}
// str gives only the name, with no id or namespace.
std::string entity_str(Shared<EntityClass> self) { return self->name; }

// ---- Role -----------------------------------------------------------------------------

model::Role role_new(std::string_view name, std::optional<std::string_view> namespace_) {
  return model::Role(std::string(name), namespace_or_default(namespace_));
}
std::string role_repr(Shared<RoleClass> self) {
  return "Role(" + quoted_field("id", self->id.to_string()) + ", " + quoted_field("name", self->name) +
         ", namespace=" + support::debug_quoted(self->namespace_) + ")";
}

// ---- Resource -------------------------------------------------------------------------

model::Resource resource_new(std::string_view name, std::string_view unit,
                             std::optional<std::string_view> namespace_) {
  // The unit text is turned into a unit by units::unit_from_string. The unit getter and repr later
  // show that unit's symbol rather than the text passed in.
  return model::Resource(std::string(name), units::unit_from_string(unit), namespace_or_default(namespace_));
}
std::string resource_unit(Shared<ResourceClass> self) { return self->unit.symbol; }
std::string resource_repr(Shared<ResourceClass> self) {
  return "Resource(" + quoted_field("id", self->id.to_string()) + ", " + quoted_field("name", self->name) + ", " +
         quoted_field("unit", self->unit.symbol) + ", namespace=" + support::debug_quoted(self->namespace_) + ")";
}
// For a resource named "water" whose unit symbol is "L", str gives "water (L)".
std::string resource_str(Shared<ResourceClass> self) { return self->name + " (" + self->unit.symbol + ")"; }

// ---- Flow -----------------------------------------------------------------------------

Result<model::Flow> flow_new(std::string_view resource_id, std::string_view from_id, std::string_view to_id,
                             double quantity) {
  // The three ids are checked in argument order. The first bad one ends the call with its own
  // prefix, such as "Invalid from_id UUID: ".
  auto resource = id_argument(resource_id, "Invalid resource_id UUID: ");
  TEV_TRY(resource);
  auto from = id_argument(from_id, "Invalid from_id UUID: ");
  TEV_TRY(from);
  auto to = id_argument(to_id, "Invalid to_id UUID: ");
  TEV_TRY(to);
  // A tiny amount must not pass for no amount at all.
  auto amount = support::Decimal::from_double_nonvanishing(quantity);
  // Every rejection by from_double_nonvanishing gives the same ValueError text, which does not
  // include the offending number.
  if (!amount) return bind::value_error("Invalid quantity value");
  return model::Flow(*resource, *from, *to, *amount);
}
std::string flow_resource_id(Shared<FlowClass> self) { return self->resource_id.to_string(); }
std::string flow_from_id(Shared<FlowClass> self) { return self->from_id.to_string(); }
std::string flow_to_id(Shared<FlowClass> self) { return self->to_id.to_string(); }
// The getter converts the stored decimal back to a double, whereas repr prints the decimal's own
// to_string text.
double flow_quantity(Shared<FlowClass> self) { return self->quantity.to_double(); }
std::string flow_repr(Shared<FlowClass> self) {
  return "Flow(" + quoted_field("id", self->id.to_string()) + ", " +
         quoted_field("resource_id", self->resource_id.to_string()) + ", " +
         quoted_field("from_id", self->from_id.to_string()) + ", " + quoted_field("to_id", self->to_id.to_string()) +
         ", quantity=" + self->quantity.to_string() + ")";
}

// ---- ResourceInstance -----------------------------------------------------------------

Result<model::ResourceInstance> resource_instance_new(std::string_view resource_id, std::string_view entity_id,
                                                      std::optional<std::string_view> namespace_) {
  // Both ids are checked, resource first, before the record is made. A missing namespace becomes
  // "default".
  auto resource = id_argument(resource_id, "Invalid resource_id UUID: ");
  TEV_TRY(resource);
  auto entity = id_argument(entity_id, "Invalid entity_id UUID: ");
  TEV_TRY(entity);
  return model::ResourceInstance(*resource, *entity, namespace_or_default(namespace_));
}
std::string resource_instance_resource_id(Shared<ResourceInstanceClass> self) {
  return self->resource_id.to_string();
}
std::string resource_instance_entity_id(Shared<ResourceInstanceClass> self) { return self->entity_id.to_string(); }
std::string resource_instance_repr(Shared<ResourceInstanceClass> self) {
  return "ResourceInstance(" + quoted_field("id", self->id.to_string()) + ", " +
         quoted_field("resource_id", self->resource_id.to_string()) + ", " +
         quoted_field("entity_id", self->entity_id.to_string()) + ", namespace=" + support::debug_quoted(self->namespace_) +
         ")";
}

// ---- Instance -------------------------------------------------------------------------

model::Instance instance_new(std::string_view name, std::string_view entity_type,
                             std::optional<std::string_view> namespace_) {
  return model::Instance(std::string(name), std::string(entity_type), namespace_or_default(namespace_));
}
std::string instance_entity_type(Shared<InstanceClass> self) { return self->entity_type; }
// Uses the same lookup and conversion as get_attribute, but on the instance's fields, with a
// "Field '...' not found" KeyError.
Result<PyObject*> instance_get_field(Shared<InstanceClass> self, std::string_view key) {
  const json::Value* value = self->get_field(key);
  if (value == nullptr) return bind::key_error("Field '" + std::string(key) + "' not found");
  PyObject* object = bind::json_to_python(*value);
  if (object == nullptr) return bind::raised();
  return object;
}
Result<void> instance_set_field(Exclusive<InstanceClass> self, std::string_view key, PyObject* value) {
  // kFieldBound makes an oversized value report as a field, not an attribute. The field changes
  // only once conversion succeeds.
  auto converted = bind::attribute_value_from_python(value, kFieldBound);
  TEV_TRY(converted);
  self->set_field(std::string(key), std::move(*converted));
  return {};
}
std::string instance_repr(Shared<InstanceClass> self) {
  return "Instance(" + quoted_field("id", self->id.to_string()) + ", " + quoted_field("name", self->name) + ", " +
         quoted_field("entity_type", self->entity_type) + ", namespace=" + support::debug_quoted(self->namespace_) + ")";
}

// ---- Relation -------------------------------------------------------------------------

Result<model::Relation> relation_new(std::string_view name, std::string_view subject_role_id,
                                     std::string_view predicate, std::string_view object_role_id,
                                     std::optional<std::string_view> namespace_,
                                     std::optional<std::string_view> via_flow_id) {
  auto subject = id_argument(subject_role_id, "Invalid subject_role_id UUID: ");
  TEV_TRY(subject);
  auto object = id_argument(object_role_id, "Invalid object_role_id UUID: ");
  TEV_TRY(object);
  // via_flow_id is optional. None leaves via empty; only a given text is parsed, with its own
  // prefix.
  std::optional<ConceptId> via;
  if (via_flow_id) {
    auto flow = id_argument(*via_flow_id, "Invalid via_flow_id UUID: ");
    TEV_TRY(flow);
    via = *flow;
  }
  // The argument order differs from the Python signature: the record takes the namespace before
  // subject, predicate and object.
  return model::Relation(std::string(name), namespace_or_default(namespace_), *subject, std::string(predicate),
                         *object, via);
}
// Unlike the other classes, a relation shows its namespace as stored, "default" included.
std::string relation_namespace(Shared<RelationClass> self) { return self->namespace_; }
std::string relation_subject(Shared<RelationClass> self) { return self->subject_role_id.to_string(); }
std::string relation_predicate(Shared<RelationClass> self) { return self->predicate; }
std::string relation_object(Shared<RelationClass> self) { return self->object_role_id.to_string(); }
// Returns None when the relation has no flow, otherwise the flow id as text.
std::optional<std::string> relation_via(Shared<RelationClass> self) {
  if (!self->via_flow_id) return std::nullopt;
  return self->via_flow_id->to_string();
}
std::string relation_repr(Shared<RelationClass> self) {
  // Every field goes through quoted_field, namespace and via_flow_id included, so an absent flow
  // shows as via_flow_id='None'.
  return "Relation(" + quoted_field("id", self->id.to_string()) + ", " + quoted_field("name", self->name) + ", " +
         quoted_field("namespace", self->namespace_) + ", " + quoted_field("predicate", self->predicate) + ", " +
         quoted_field("subject", self->subject_role_id.to_string()) + ", " +
         quoted_field("object", self->object_role_id.to_string()) + ", " +
         quoted_field("via_flow_id", self->via_flow_id ? self->via_flow_id->to_string() : "None") + ")";
}

// ---- Mapping and Projection -----------------------------------------------------------

template <class C>
std::string target_format_of(Shared<C> self) {
  // model::to_string gives the format's name, which is copied into an owned string for Python.
  return std::string(model::to_string(self->target_format));
}
template <class C>
std::string view_repr(Shared<C> self) {
  // C::name supplies the class name, so a mapping called "m" prints as Mapping(name='m',
  // target_format='...'), with the format's text in place of the dots.
  return std::string(C::name) + "(" + quoted_field("name", self->name) + ", " +
         quoted_field("target_format", model::to_string(self->target_format)) + ")";
}

}  // namespace

// Entity gets a constructor, id and name, the namespace getter that reads "default" as None, the
// shared attribute methods, repr and str.
void EntityClass::define(bind::ClassBuilder<EntityClass>& b) {
  b.constructor<&entity_new>();
  identity_getters(b);
  b.getter<&namespace_of<EntityClass>>("namespace");
  attribute_methods(b);
  b.repr<&entity_repr>();
  b.str<&entity_str>();
}

// Registers the same members as Entity, plus a unit getter that shows the symbol; str appends the
// symbol in parentheses.
void ResourceClass::define(bind::ClassBuilder<ResourceClass>& b) {
  b.constructor<&resource_new>();
  identity_getters(b);
  b.getter<&resource_unit>("unit");
  b.getter<&namespace_of<ResourceClass>>("namespace");
  attribute_methods(b);
  b.repr<&resource_repr>();
  b.str<&resource_str>();
}

// Flow has no name getter and no str. Its ids are shown as UUID text and its quantity as a double.
void FlowClass::define(bind::ClassBuilder<FlowClass>& b) {
  b.constructor<&flow_new>();
  b.getter<&id_of<FlowClass>>("id");
  b.getter<&flow_resource_id>("resource_id");
  b.getter<&flow_from_id>("from_id");
  b.getter<&flow_to_id>("to_id");
  b.getter<&flow_quantity>("quantity");
  b.getter<&namespace_of<FlowClass>>("namespace");
  attribute_methods(b);
  b.repr<&flow_repr>();
}

// Exposes both referenced ids as text alongside its own id. It has no name getter and no str.
void ResourceInstanceClass::define(bind::ClassBuilder<ResourceInstanceClass>& b) {
  b.constructor<&resource_instance_new>();
  b.getter<&id_of<ResourceInstanceClass>>("id");
  b.getter<&resource_instance_resource_id>("resource_id");
  b.getter<&resource_instance_entity_id>("entity_id");
  b.getter<&namespace_of<ResourceInstanceClass>>("namespace");
  attribute_methods(b);
  b.repr<&resource_instance_repr>();
}

// Instance uses get_field and set_field in place of the shared attribute methods.
void InstanceClass::define(bind::ClassBuilder<InstanceClass>& b) {
  b.constructor<&instance_new>();
  identity_getters(b);
  b.getter<&instance_entity_type>("entity_type");
  b.getter<&namespace_of<InstanceClass>>("namespace");
  b.method<&instance_get_field, "get_field($self, key)">();
  b.method<&instance_set_field, "set_field($self, key, value)">();
  b.repr<&instance_repr>();
}

// No constructor is registered; name and target format are exposed only as getters.
void MappingClass::define(bind::ClassBuilder<MappingClass>& b) {
  b.getter<&name_of<MappingClass>>("name");
  b.getter<&target_format_of<MappingClass>>("target_format");
  b.repr<&view_repr<MappingClass>>();
}

void ProjectionClass::define(bind::ClassBuilder<ProjectionClass>& b) {
  b.getter<&name_of<ProjectionClass>>("name");
  b.getter<&target_format_of<ProjectionClass>>("target_format");
  b.repr<&view_repr<ProjectionClass>>();
}

void RoleClass::define(bind::ClassBuilder<RoleClass>& b) {
  b.constructor<&role_new>();
  identity_getters(b);
  b.getter<&namespace_of<RoleClass>>("namespace");
  attribute_methods(b);
  b.repr<&role_repr>();
}

// Relation has no attribute methods. Its namespace getter returns the stored text, "default"
// included, instead of using namespace_of.
void RelationClass::define(bind::ClassBuilder<RelationClass>& b) {
  b.constructor<&relation_new>();
  identity_getters(b);
  b.getter<&relation_namespace>("namespace");
  b.getter<&relation_subject>("subject_role_id");
  b.getter<&relation_predicate>("predicate");
  b.getter<&relation_object>("object_role_id");
  b.getter<&relation_via>("via_flow_id");
  b.repr<&relation_repr>();
}

}  // namespace tev::python
