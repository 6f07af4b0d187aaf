#pragma once
// The enumeration-class protocol shared by every enum class: members are class
// attributes (one object each, made with the type); repr and str are
// "{Class}.{Member}"; int() gives the discriminant; == and != compare with members of
// the same class or with ints (bool included); ordering answers NotImplemented; the
// members are unhashable and the class has no constructor.
//
//   using SeverityClass = bind::Enum<"Severity", "Severity level for policy violations",
//                                    "Error", "Warning", "Info">;
//   SeverityClass::create_instance(2);          // a new Severity.Info
//   Ref<SeverityClass> op  ->  std::uint8_t discriminant as *op

#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "python/bind/convert.h"
#include "python/bind/type_builder.h"

namespace tev::bind {

namespace detail {

template <class E>
PyObject* enum_repr(Shared<E> self) {
  return to_python(std::string(E::name) + "." + std::string(E::members[*self]));
}

template <class E>
PyObject* enum_int(Shared<E> self) {
  return to_python(static_cast<std::int64_t>(*self));
}

template <class E>
PyObject* enum_compare(PyObject* self, PyObject* other, int op) {
  auto mine = Shared<E>::borrow(self);
  if (!mine) {
    PyErr_Clear();
    Py_RETURN_NOTIMPLEMENTED;
  }
  if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
  std::int64_t theirs = 0;
  if (E::check(other)) {
    auto borrowed = Shared<E>::borrow(other);
    if (!borrowed) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    theirs = **borrowed;
  } else {
    auto number = FromPython<std::int64_t>::read(other);
    if (!number) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    theirs = *number;
  }
  if (op == Py_EQ) return to_python(static_cast<std::int64_t>(**mine) == theirs);
  if (op == Py_NE) return to_python(static_cast<std::int64_t>(**mine) != theirs);
  Py_RETURN_NOTIMPLEMENTED;
}

}  // namespace detail

template <Text Name, Text Doc, Text... Members>
struct Enum : Class<Enum<Name, Doc, Members...>, std::uint8_t> {
  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view doc = Doc.view();
  static constexpr std::array<std::string_view, sizeof...(Members)> members{Members.view()...};
  static_assert(sizeof...(Members) > 0 && sizeof...(Members) <= 256);

  static void define(ClassBuilder<Enum>& builder) {
    builder.template repr<&detail::enum_repr<Enum>>();
    builder.template str<&detail::enum_repr<Enum>>();
    builder.template to_int<&detail::enum_int<Enum>>();
    builder.template richcompare<&detail::enum_compare<Enum>>();
    builder.slot(Py_tp_hash, &PyObject_HashNotImplemented);
    for (std::size_t i = 0; i < members.size(); ++i) {
      builder.class_attribute(std::string(members[i]), [i](PyTypeObject* type) {
        return Enum::create_in(type, static_cast<std::uint8_t>(i));
      });
    }
  }
};

}  // namespace tev::bind
