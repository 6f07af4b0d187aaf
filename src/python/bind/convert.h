#pragma once
// Conversions at the boundary. `FromPython<T>::read` turns one Python argument into a
// T (nullopt with an exception set on failure); `to_python` turns a body's result
// into a new reference (nullptr with an exception set on failure).
//
// Argument types: std::string_view / std::string (str; the view lives as long as the
// argument), bool (bool or a NumPy boolean scalar), any integer type (through
// __index__; out of range raises OverflowError), double (through __float__),
// PyObject* (any object, borrowed), Ref<C> (an instance of a bound class, borrowed
// shared). A parameter with a default is std::optional of one of these.
//
// Result types: void/None, PyObject* (a new reference), bool, integers, double,
// std::string / std::string_view / const char*, std::optional<T> (None when empty),
// std::vector<T> (list), std::pair / std::tuple (tuple), New<C> (a new object of C)
// and Result<T> (raises its error).

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/error.h"
#include "python/bind/object.h"

namespace tev::bind {

template <class T>
struct FromPython;

template <>
struct FromPython<std::string_view> {
  static std::optional<std::string_view> read(PyObject* object);
};

template <>
struct FromPython<std::string> {
  static std::optional<std::string> read(PyObject* object) {
    auto view = FromPython<std::string_view>::read(object);
    if (!view) return std::nullopt;
    return std::string(*view);
  }
};

template <>
struct FromPython<bool> {
  static std::optional<bool> read(PyObject* object);
};

template <>
struct FromPython<double> {
  static std::optional<double> read(PyObject* object);
};

template <>
struct FromPython<std::int64_t> {
  static std::optional<std::int64_t> read(PyObject* object);
};

template <>
struct FromPython<std::uint64_t> {
  static std::optional<std::uint64_t> read(PyObject* object);
};

// Narrower integer types: read as 64 bits, then checked against the type's range.
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t>)
struct FromPython<T> {
  static std::optional<T> read(PyObject* object) {
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    auto wide = FromPython<Wide>::read(object);
    if (!wide) return std::nullopt;
    if (*wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
        *wide > static_cast<Wide>(std::numeric_limits<T>::max())) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return std::nullopt;
    }
    return static_cast<T>(*wide);
  }
};

template <>
struct FromPython<PyObject*> {
  static std::optional<PyObject*> read(PyObject* object) { return object; }
};

template <class C>
struct FromPython<Ref<C>> {
  static std::optional<Ref<C>> read(PyObject* object) { return Ref<C>::borrow(object); }
};

// ---- results ----

inline PyObject* to_python(PyObject* object) { return object; }
inline PyObject* to_python(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
PyObject* to_python(std::string_view text);
inline PyObject* to_python(const std::string& text) { return to_python(std::string_view(text)); }
inline PyObject* to_python(const char* text) { return to_python(std::string_view(text)); }

template <std::integral T>
  requires(!std::same_as<T, bool>)
PyObject* to_python(T value) {
  if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(value);
  else return PyLong_FromUnsignedLongLong(value);
}

template <class C>
PyObject* to_python(New<C>&& made) {
  return C::create_instance(std::move(made.value));
}

template <class T>
PyObject* to_python(std::optional<T>&& value) {
  if (!value) return Py_NewRef(Py_None);
  return to_python(std::move(*value));
}

template <class T>
PyObject* to_python(std::vector<T>&& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python(std::move(items[i]));
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

template <class... T>
PyObject* to_python(std::tuple<T...>&& items) {
  PyObject* tuple = PyTuple_New(sizeof...(T));
  if (tuple == nullptr) return nullptr;
  bool ok = true;
  std::size_t i = 0;
  std::apply(
      [&](auto&... item) {
        ((ok = ok && [&] {
            PyObject* converted = to_python(std::move(item));
            if (converted != nullptr) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i++), converted);
            return converted != nullptr;
          }()),
         ...);
      },
      items);
  if (!ok) {
    Py_DECREF(tuple);
    return nullptr;
  }
  return tuple;
}

template <class A, class B>
PyObject* to_python(std::pair<A, B>&& items) {
  return to_python(std::tuple<A, B>(std::move(items.first), std::move(items.second)));
}

template <class T>
PyObject* to_python(Result<T>&& result) {
  if (!result) return raise(result.error());
  if constexpr (std::is_void_v<T>) return Py_NewRef(Py_None);
  else return to_python(std::move(*result));
}

}  // namespace tev::bind
