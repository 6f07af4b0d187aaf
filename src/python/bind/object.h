#pragma once
// Library objects: the Python object header, the owned value and its borrow flag, and
// the typed handles through which bodies reach the value: `Shared<C>` (reading
// receiver), `Exclusive<C>` (mutating receiver) and `Ref<C>` (a library-class argument,
// borrowed shared for the call).

#include <Python.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/bind/borrow.h"
#include "python/bind/error.h"

namespace tev::bind {

template <class V>
struct Instance {
  PyObject_HEAD
  V value;
  BorrowFlag borrow;
};

template <class C>
class ClassBuilder;

// Base of every bound class. `C` supplies:
//   static constexpr std::string_view name, doc (may be empty), signature (empty: no
//   constructor); static void define(ClassBuilder<C>&) listing its members.
template <class C, class V>
struct Class {
  using Value = V;

  // The type object, created on first use and kept for the process (borrowed
  // reference); nullptr with RuntimeError "failed to create type object for {Name}"
  // (caused by CPython's error) when it cannot be built.
  static PyTypeObject* type_object();
  // As type_object, but reports CPython's own error: used by module registration.
  static PyTypeObject* type_object_raw();
  // A new object of the class owning `value`, borrow flag free; nullptr with an
  // exception set (the value is dropped) when allocation fails.
  static PyObject* create_instance(V value) {
    PyTypeObject* type = type_object();
    return type ? create_in(type, std::move(value)) : nullptr;
  }
  static PyObject* create_in(PyTypeObject* type, V&& value) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    auto* instance = reinterpret_cast<Instance<V>*>(object);
    try {
      new (&instance->value) V(std::move(value));
    } catch (...) {
      type->tp_free(object);
      Py_DECREF(type);  // the allocator took a reference to the heap type
      throw;
    }
    new (&instance->borrow) BorrowFlag();
    return object;
  }
  static bool check(PyObject* object) {
    PyTypeObject* type = type_object();
    if (type == nullptr) {
      PyErr_Clear();
      return false;
    }
    return PyObject_TypeCheck(object, type);
  }
  // Registration: a new reference to the type object.
  static PyObject* make(PyObject* /*module*/) {
    PyTypeObject* type = type_object_raw();
    return type ? Py_NewRef(reinterpret_cast<PyObject*>(type)) : nullptr;
  }
  static void dealloc(PyObject* object) {
    reinterpret_cast<Instance<V>*>(object)->value.~V();
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
  }
};

namespace detail {

// TypeError "'{type}' object cannot be converted to '{target}'".
void raise_conversion_error(PyObject* object, std::string_view target);

template <class C>
Instance<typename C::Value>* instance_of(PyObject* object) {
  if (!C::check(object)) {
    raise_conversion_error(object, C::name);
    return nullptr;
  }
  return reinterpret_cast<Instance<typename C::Value>*>(object);
}

}  // namespace detail

// A shared borrow of a library object, released when the handle goes.
template <class C>
class Shared {
 public:
  using Value = typename C::Value;
  // nullopt with TypeError (not an instance) or RuntimeError "Already mutably borrowed".
  static std::optional<Shared> borrow(PyObject* object) {
    auto* instance = detail::instance_of<C>(object);
    if (instance == nullptr) return std::nullopt;
    if (!instance->borrow.try_shared()) {
      raise(PyExc_RuntimeError, "Already mutably borrowed");
      return std::nullopt;
    }
    return Shared(instance);
  }
  Shared(Shared&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  Shared& operator=(Shared&&) = delete;
  ~Shared() {
    if (instance_) instance_->borrow.release_shared();
  }
  const Value& operator*() const { return instance_->value; }
  const Value* operator->() const { return &instance_->value; }
  PyObject* object() const { return reinterpret_cast<PyObject*>(instance_); }

 protected:
  explicit Shared(Instance<Value>* instance) : instance_(instance) {}

 private:
  Instance<Value>* instance_;
};

// An exclusive borrow of a library object, released when the handle goes.
template <class C>
class Exclusive {
 public:
  using Value = typename C::Value;
  // nullopt with TypeError (not an instance) or RuntimeError "Already borrowed".
  static std::optional<Exclusive> borrow(PyObject* object) {
    auto* instance = detail::instance_of<C>(object);
    if (instance == nullptr) return std::nullopt;
    if (!instance->borrow.try_exclusive()) {
      raise(PyExc_RuntimeError, "Already borrowed");
      return std::nullopt;
    }
    return Exclusive(instance);
  }
  Exclusive(Exclusive&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  Exclusive& operator=(Exclusive&&) = delete;
  ~Exclusive() {
    if (instance_) instance_->borrow.release_exclusive();
  }
  Value& operator*() const { return instance_->value; }
  Value* operator->() const { return &instance_->value; }
  PyObject* object() const { return reinterpret_cast<PyObject*>(instance_); }

 private:
  explicit Exclusive(Instance<Value>* instance) : instance_(instance) {}
  Instance<Value>* instance_;
};

// A library-class argument: an instance of C, borrowed shared for the call.
template <class C>
class Ref : public Shared<C> {
 public:
  static std::optional<Ref> borrow(PyObject* object) {
    auto shared = Shared<C>::borrow(object);
    if (!shared) return std::nullopt;
    return Ref(std::move(*shared));
  }

 private:
  explicit Ref(Shared<C>&& shared) : Shared<C>(std::move(shared)) {}
};

// A result that becomes a new object of class C holding `value`.
template <class C>
struct New {
  typename C::Value value;
};

}  // namespace tev::bind
