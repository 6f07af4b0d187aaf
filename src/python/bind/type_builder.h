#pragma once
// Type objects of bound classes, built lazily from the members a class lists in its
// `define`. The heap type is named "builtins.{Name}", has no instance dictionary and
// no weak-reference slot, and lives for the rest of the process.

#include <Python.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/callable.h"
#include "python/bind/object.h"

namespace tev::bind {

namespace detail {

// The pieces of one type; kept alive with the type, since CPython refers to the
// method and getter tables and to the name for as long as the type exists.
struct TypeParts {
  std::string name;            // the class name
  std::string qualified_name;  // "builtins.{name}"
  std::string doc;             // the class doc, possibly empty
  std::string signature;       // the constructor's text signature, possibly empty
  int basicsize = 0;
  std::deque<std::string> texts;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
  std::vector<std::pair<std::string, std::function<PyObject*(PyTypeObject*)>>> attributes;

  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};

// A new reference to the built type, or nullptr with an exception set.
PyTypeObject* build_type(std::unique_ptr<TypeParts> parts);

// RuntimeError "failed to create type object for {name}" caused by the pending error.
void raise_type_creation_error(std::string_view name);

template <class C>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  return raise(PyExc_TypeError, "No constructor defined for " + std::string(C::name));
}

template <class C>
consteval std::string_view class_doc() {
  if constexpr (requires { C::doc; }) return C::doc;
  else return {};
}

template <class C>
consteval std::string_view class_signature() {
  if constexpr (requires { C::signature; }) return C::signature;
  else return {};
}

}  // namespace detail

template <class C>
class ClassBuilder {
 public:
  ClassBuilder() : parts_(std::make_unique<detail::TypeParts>()) {
    parts_->name = std::string(C::name);
    parts_->qualified_name = "builtins." + parts_->name;
    parts_->doc = std::string(detail::class_doc<C>());
    parts_->signature = std::string(detail::class_signature<C>());
    parts_->basicsize = static_cast<int>(sizeof(Instance<typename C::Value>));
    new_ = &detail::no_constructor<C>;
  }

  // Constructor with the parameters of C::signature; the body returns the new value
  // (or Result of it).
  template <auto Fn>
  void constructor() {
    static_assert(!detail::class_signature<C>().empty(), "a class with a constructor needs C::signature");
    new_ = &detail::Constructor<C, Fn>::tp_new;
  }

  // Instance method when the body's first parameter is Shared<C> or Exclusive<C>,
  // static method otherwise. Sig is the text Python shows: "name($self, a, b=None)" or
  // "name(a)"; a body without parameters gets CPython's no-argument convention.
  template <auto Fn, Text Sig>
  void method(std::string_view doc = {}) {
    using Call = detail::Callable<Fn, detail::TextOf<Sig>, detail::NameOf<C>>;
    PyMethodDef def{};
    def.ml_name = parts_->keep(std::string(signature_name(Sig.view())));
    if constexpr (Call::takes_no_arguments) {
      def.ml_meth = &Call::noargs;
      def.ml_flags = METH_NOARGS;
    } else {
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Call::fastcall));
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    }
    if constexpr (!Call::has_receiver) def.ml_flags |= METH_STATIC;
    def.ml_doc = parts_->keep(std::string(Sig.view()) + "\n--\n\n" + std::string(doc));
    parts_->methods.push_back(def);
  }

  // Read-only property.
  template <auto Fn>
  void getter(const char* name, std::string_view doc = {}) {
    PyGetSetDef def{};
    def.name = parts_->keep(name);
    def.get = &detail::Getter<Fn>::get;
    def.doc = doc.empty() ? nullptr : parts_->keep(std::string(doc));
    parts_->getsets.push_back(def);
  }

  template <auto Fn>
  void repr() { slot(Py_tp_repr, &detail::UnarySlot<Fn>::call); }
  template <auto Fn>
  void str() { slot(Py_tp_str, &detail::UnarySlot<Fn>::call); }
  template <auto Fn>
  void to_int() { slot(Py_nb_int, &detail::UnarySlot<Fn>::call); }
  template <auto Fn>
  void hash() { slot(Py_tp_hash, &detail::HashSlot<Fn>::call); }
  // Fn(PyObject* self, PyObject* other, int op) -> new reference (NotImplemented allowed).
  template <auto Fn>
  void richcompare() { slot(Py_tp_richcompare, &detail::CompareSlot<Fn>::call); }

  // A raw slot (for protocols built on this builder).
  template <class F>
  void slot(int id, F* function) {
    parts_->slots.push_back({id, reinterpret_cast<void*>(function)});
  }

  // A class attribute created with the type: make(type) returns a new reference.
  void class_attribute(std::string name, std::function<PyObject*(PyTypeObject*)> make) {
    parts_->attributes.emplace_back(std::move(name), std::move(make));
  }

  PyTypeObject* build() {
    parts_->slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_)});
    parts_->slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&C::dealloc)});
    return detail::build_type(std::move(parts_));
  }

 private:
  std::unique_ptr<detail::TypeParts> parts_;
  newfunc new_ = nullptr;
};

template <class C, class V>
PyTypeObject* Class<C, V>::type_object_raw() {
  static PyTypeObject* cell = nullptr;
  if (cell != nullptr) return cell;
  ClassBuilder<C> builder;
  C::define(builder);
  PyTypeObject* made = builder.build();
  if (made == nullptr) return nullptr;
  if (cell != nullptr) {  // another first use finished while this one ran Python code
    Py_DECREF(made);
    return cell;
  }
  cell = made;
  return cell;
}

template <class C, class V>
PyTypeObject* Class<C, V>::type_object() {
  PyTypeObject* type = type_object_raw();
  if (type == nullptr) detail::raise_type_creation_error(C::name);
  return type;
}

}  // namespace tev::bind
