#pragma once
// The binding layer: how a core value becomes a Python class and a core operation a
// Python callable. Bodies are plain C++ functions with typed parameters; the layer
// matches arguments against the signature text, borrows, converts, maps failures to
// built-in exceptions and never lets a C++ exception reach the interpreter.
//
// Binding a class (value type model::Entity):
//
//   struct EntityClass : bind::Class<EntityClass, model::Entity> {
//     static constexpr std::string_view name = "Entity";
//     static constexpr std::string_view doc = "";                         // optional
//     static constexpr std::string_view signature = "(name, namespace=None)";  // constructor
//     static void define(bind::ClassBuilder<EntityClass>& b);
//   };
//
//   bind::Result<model::Entity> entity_new(std::string_view name,
//                                          std::optional<std::string_view> ns);
//   std::string entity_name(bind::Shared<EntityClass> self) { return self->name; }
//   bind::Result<PyObject*> entity_get_attribute(bind::Shared<EntityClass> self, std::string_view key);
//   void entity_set_attribute(bind::Exclusive<EntityClass> self, std::string_view key, PyObject* value);
//   bind::New<EntityClass> entity_parse(std::string_view text);   // static: no receiver
//   std::string entity_repr(bind::Shared<EntityClass> self);
//
//   void EntityClass::define(bind::ClassBuilder<EntityClass>& b) {
//     b.constructor<&entity_new>();                         // parameters from `signature`
//     b.getter<&entity_name>("name");
//     b.method<&entity_get_attribute, "get_attribute($self, key)">();
//     b.method<&entity_set_attribute, "set_attribute($self, key, value)">("doc text");
//     b.method<&entity_parse, "parse(text)">();             // static method
//     b.repr<&entity_repr>();                                // also str, to_int, hash, richcompare
//   }
//
// Parameters: std::string_view/std::string, bool, integers, double, PyObject*, Ref<C>
// (another bound class, borrowed shared); a parameter with a default in the signature
// text is std::optional<...> ("=None": None counts as absent; any other default: None
// is refused, and the body applies the default itself, e.g. indent.value_or(4)). The
// signature text and the body must agree (checked at compile time). Results: see convert.h;
// failures: return bind::Result<T> with value_error(...), key_error(...),
// runtime_error(...), type_error(...) or raised() (CPython's pending error).
// Objects: EntityClass::create_instance(value) or return bind::New<EntityClass>{value}.
//
// Class attributes: b.class_attribute("Name", [](PyTypeObject* type) { ... new ref ... }).
// Binding a module function: see function.h (bind::Function<&fn, "name(a, b=None)", "doc">).
// Registering either in tev_dsl: fill its entry in src/python/module.cc's table with
// &EntityClass::make (or &FormatSource::make for a function) and include its header.
// Enumeration classes: see enum_class.h. UUID arguments: see uuid_arg.h.

#include "python/bind/callable.h"
#include "python/bind/convert.h"
#include "python/bind/enum_class.h"
#include "python/bind/error.h"
#include "python/bind/function.h"
#include "python/bind/object.h"
#include "python/bind/type_builder.h"
#include "python/bind/uuid_arg.h"
