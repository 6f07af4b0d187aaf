/*
 * Declares the Python classes for the model element types. Each binds a name, a constructor
 * signature where one exists, and a define() hook in model.cc that registers its members. Seven of
 * the nine have a signature; Mapping and Projection have none and no constructor.
 */
#pragma once
// The model element classes: Entity, Resource, Flow, ResourceInstance, Instance, Mapping,
// Projection, Role and Relation. Each object owns one element record.
//
// Messages: this layer's own ("Attribute '{key}' not found", "Invalid quantity value", ...);
// UUID arguments add "Invalid UUID: " or the argument's own prefix to the reader's text.

#include <string_view>

#include "model/entity.h"
#include "model/flow.h"
#include "model/instance.h"
#include "model/mapping.h"
#include "model/projection.h"
#include "model/relation.h"
#include "model/resource.h"
#include "model/resource_instance.h"
#include "model/role.h"
#include "python/bind/bind.h"

namespace tev::python {

struct EntityClass : bind::Class<EntityClass, model::Entity> {
  static constexpr std::string_view name = "Entity";
  // The signature text is the Python-visible form of the constructor. A namespace of None is
  // stored as "default".
  static constexpr std::string_view signature = "(name, namespace=None)";
  static void define(bind::ClassBuilder<EntityClass>& b);
};

struct ResourceClass : bind::Class<ResourceClass, model::Resource> {
  static constexpr std::string_view name = "Resource";
  // unit is text that model.cc resolves through the unit registry.
  static constexpr std::string_view signature = "(name, unit, namespace=None)";
  static void define(bind::ClassBuilder<ResourceClass>& b);
};

struct FlowClass : bind::Class<FlowClass, model::Flow> {
  static constexpr std::string_view name = "Flow";
  // Flow takes no namespace argument. Its ids are UUID strings, and quantity is a number converted
  // to a decimal.
  static constexpr std::string_view signature = "(resource_id, from_id, to_id, quantity)";
  static void define(bind::ClassBuilder<FlowClass>& b);
};

struct ResourceInstanceClass : bind::Class<ResourceInstanceClass, model::ResourceInstance> {
  static constexpr std::string_view name = "ResourceInstance";
  static constexpr std::string_view signature = "(resource_id, entity_id, namespace=None)";
  static void define(bind::ClassBuilder<ResourceInstanceClass>& b);
};

struct InstanceClass : bind::Class<InstanceClass, model::Instance> {
  // entity_type is stored as plain text. Instances hold fields, reached through get_field and
  // set_field.
  static constexpr std::string_view name = "Instance";
  static constexpr std::string_view signature = "(name, entity_type, namespace=None)";
  static void define(bind::ClassBuilder<InstanceClass>& b);
};

// Read-only views: no constructor.
struct MappingClass : bind::Class<MappingClass, model::Mapping> {
  static constexpr std::string_view name = "Mapping";
  static void define(bind::ClassBuilder<MappingClass>& b);
};

struct ProjectionClass : bind::Class<ProjectionClass, model::Projection> {
  static constexpr std::string_view name = "Projection";
  static void define(bind::ClassBuilder<ProjectionClass>& b);
};

struct RoleClass : bind::Class<RoleClass, model::Role> {
  static constexpr std::string_view name = "Role";
  static constexpr std::string_view signature = "(name, namespace=None)";
  static void define(bind::ClassBuilder<RoleClass>& b);
};

struct RelationClass : bind::Class<RelationClass, model::Relation> {
  static constexpr std::string_view name = "Relation";
  // namespace and via_flow_id are the only optional arguments. via_flow_id defaults to None,
  // meaning the relation names no flow.
  static constexpr std::string_view signature =
      "(name, subject_role_id, predicate, object_role_id, namespace=None, via_flow_id=None)";
  static void define(bind::ClassBuilder<RelationClass>& b);
};

}  // namespace tev::python
