#include "python/bind/error.h"

namespace tev::bind {

PyObject* raise(PyObject* kind, std::string_view text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message == nullptr) return nullptr;
  // A tuple argument would be unpacked by PyErr_SetObject; a str is taken as the one argument.
  PyErr_SetObject(kind, message);
  Py_DECREF(message);
  return nullptr;
}

PyObject* raise(const Error& error) {
  if (error.kind == nullptr) {
    ensure_raised();
    return nullptr;
  }
  return raise(error.kind, error.text);
}

void ensure_raised() {
  if (!PyErr_Occurred())
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
}

std::string type_name(PyObject* o) {
  PyObject* name = PyType_GetQualName(Py_TYPE(o));
  if (name == nullptr) {
    PyErr_Clear();
    return "unknown";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  std::string out = utf8 ? std::string(utf8, static_cast<std::size_t>(size)) : "unknown";
  if (utf8 == nullptr) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A size the library could never allocate (an indent wider than a string can hold) is
    // the caller's out-of-memory, not a fault of the library.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error: unknown exception");
  }
}

}  // namespace tev::bind
