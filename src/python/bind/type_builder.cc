/*
 * Builds the heap type of a bound class from its collected parts, and reports build failures as a
 * RuntimeError whose __cause__ is CPython's own error. build_type closes the method and getter
 * tables with their zero sentinels, adds the doc, table and end slots, creates the type from a
 * spec, then sets each class attribute on it; the parts are released rather than freed, since the
 * type keeps pointing into them.
 */
#include "python/bind/type_builder.h"

namespace tev::bind::detail {

namespace {

// Replaces the pending exception by RuntimeError `text` caused by it.
void raise_caused(const std::string& text) {
  ensure_raised();
  PyObject *type = nullptr, *cause = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &cause, &trace);
  PyErr_NormalizeException(&type, &cause, &trace);
  // Kept on the cause so its traceback survives in __cause__.
  if (trace != nullptr) PyException_SetTraceback(cause, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  raise(PyExc_RuntimeError, text);
  PyObject *outer_type = nullptr, *outer = nullptr, *outer_trace = nullptr;
  PyErr_Fetch(&outer_type, &outer, &outer_trace);
  PyErr_NormalizeException(&outer_type, &outer, &outer_trace);
  if (outer != nullptr && cause != nullptr) {
    PyException_SetCause(outer, cause);  // steals cause
    cause = nullptr;
  }
  Py_XDECREF(cause);
  PyErr_Restore(outer_type, outer, outer_trace);
}

}  // namespace

void raise_type_creation_error(std::string_view name) {
  raise_caused("failed to create type object for " + std::string(name));
}

PyTypeObject* build_type(std::unique_ptr<TypeParts> parts) {
  // The docstring carries the text signature in CPython's "{Name}{sig}\n--\n\n" form.
  const std::string doc =
      parts->signature.empty() ? parts->doc : parts->name + parts->signature + "\n--\n\n" + parts->doc;
  // Zeroed entries end the tables CPython walks; the size checks below count them, so a size of
  // one means an empty table, which is then left out.
  parts->methods.push_back(PyMethodDef{});
  parts->getsets.push_back(PyGetSetDef{});
  parts->slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});  // copied by CPython
  if (parts->methods.size() > 1) parts->slots.push_back({Py_tp_methods, parts->methods.data()});
  if (parts->getsets.size() > 1) parts->slots.push_back({Py_tp_getset, parts->getsets.data()});
  parts->slots.push_back({0, nullptr});

  PyType_Spec spec{};
  spec.name = parts->qualified_name.c_str();  // CPython keeps this pointer as tp_name
  spec.basicsize = parts->basicsize;
  spec.flags = Py_TPFLAGS_DEFAULT;
  spec.slots = parts->slots.data();
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return nullptr;

  // Attributes are made after the type exists, since each maker receives it.
  for (auto& [name, make] : parts->attributes) {
    PyObject* value = make(reinterpret_cast<PyTypeObject*>(type));
    if (value == nullptr || PyObject_SetAttrString(type, name.c_str(), value) < 0) {
      Py_XDECREF(value);
      Py_DECREF(type);
      raise_caused("An error occurred while initializing class " + parts->name);
      return nullptr;
    }
    Py_DECREF(value);
  }
  // The type refers into the parts until the process ends.
  parts.release();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace tev::bind::detail
