#pragma once
// Module functions: built-in function objects of the module (their __module__ is the
// module's name) that take positional and keyword arguments.
//
//   std::string greet(std::string_view name, std::optional<std::int64_t> times);
//   using Greet = bind::Function<&greet, "greet(name, times=1)", "Say hello.">;
//   // registration entry: {"greet", &Greet::make}

#include <Python.h>

#include <string>

#include "python/bind/callable.h"

namespace tev::bind {

template <auto Fn, Text Sig, Text Doc = "">
struct Function {
  using Call = detail::Callable<Fn, detail::TextOf<Sig>, detail::NoClass>;
  static_assert(!Call::has_receiver, "a module function has no receiver");

  static PyMethodDef* def() {
    static const std::string name(signature_name(Sig.view()));
    static const std::string doc = std::string(Sig.view()) + "\n--\n\n" + std::string(Doc.view());
    static PyMethodDef def = [] {
      PyMethodDef d{};
      d.ml_name = name.c_str();
      d.ml_doc = doc.c_str();
      if constexpr (Call::takes_no_arguments) {
        d.ml_meth = &Call::noargs;
        d.ml_flags = METH_NOARGS;
      } else {
        d.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Call::fastcall));
        d.ml_flags = METH_FASTCALL | METH_KEYWORDS;
      }
      return d;
    }();
    return &def;
  }

  // Registration: a new function object bound to `module`.
  static PyObject* make(PyObject* module) {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) return nullptr;
    PyObject* function = PyCFunction_NewEx(def(), module, module_name);
    Py_DECREF(module_name);
    return function;
  }
};

}  // namespace tev::bind
