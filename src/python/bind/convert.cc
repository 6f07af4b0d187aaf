/*
 * Implements the out-of-line argument readers and the text result that the header declares. Each
 * reader returns the converted value, or nullopt with a Python exception already set, so the
 * caller only has to add the argument's name. Booleans are accepted only as True, False or a NumPy
 * boolean scalar, and integers only through __index__.
 */
#include "python/bind/convert.h"

#include <cstring>

namespace tev::bind {

namespace detail {

// Produces, for example, "'float' object cannot be converted to 'PyString'" as a TypeError.
void raise_conversion_error(PyObject* object, std::string_view target) {
  std::string text = "'";
  text += type_name(object);
  text += "' object cannot be converted to '";
  text += target;
  text += "'";
  raise(PyExc_TypeError, text);
}

namespace {

// NumPy's boolean scalar (numpy.bool_, or numpy.bool since NumPy 2), recognised by name
// so that NumPy need not be importable.
bool is_numpy_bool(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  // A failed lookup is cleared rather than reported, so an odd type counts as "not a NumPy
  // boolean" and the caller goes on to raise its own conversion error.
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__");
  if (module == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool from_numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_DECREF(module);
  if (!from_numpy) return false;
  PyObject* name = PyType_GetName(type);
  if (name == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool match = PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
                     PyUnicode_CompareWithASCIIString(name, "bool") == 0;
  Py_DECREF(name);
  return match;
}

}  // namespace
}  // namespace detail

std::optional<std::string_view> FromPython<std::string_view>::read(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    detail::raise_conversion_error(object, "PyString");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The view points at the UTF-8 buffer that CPython caches on the str object, so it lives as long
  // as that object does.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);  // UnicodeEncodeError for lone surrogates
  if (utf8 == nullptr) return std::nullopt;
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

std::optional<bool> FromPython<bool>::read(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (detail::is_numpy_bool(object)) {
    PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    if (number == nullptr || number->nb_bool == nullptr) {
      raise(PyExc_TypeError, "object of type '" + type_name(object) + "' does not define a '__bool__' conversion");
      return std::nullopt;
    }
    // A negative result means the slot raised and left its exception set.
    const int truth = number->nb_bool(object);
    if (truth < 0) return std::nullopt;
    return truth != 0;
  }
  detail::raise_conversion_error(object, "PyBool");
  return std::nullopt;
}

std::optional<double> FromPython<double>::read(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is also an ordinary value, so only an exception that is set marks a failure.
  if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> FromPython<std::int64_t>::read(PyObject* object) {
  // A float is refused here with a TypeError; a value too large for 64 bits fails below with
  // OverflowError.
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) return std::nullopt;
  const long long value = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (value == -1 && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> FromPython<std::uint64_t>::read(PyObject* object) {
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) return std::nullopt;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // 2**64 - 1 returns the same all-ones value, so the error check tells the two apart; negative
  // numbers raise OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

PyObject* to_python(std::string_view text) {
  // Bytes that are not valid UTF-8 raise UnicodeDecodeError, and the result is nullptr.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

}  // namespace tev::bind
