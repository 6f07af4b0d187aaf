#include "python/bind/json_convert.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "python/bind/convert.h"
#include "support/try.h"

namespace tev::bind {
namespace {

constexpr const char* kNotFinite = "Invalid float value (NaN or Infinity)";

// Bounds the C++ recursion by the interpreter's own limit, so a deeply nested or
// self-containing value raises RecursionError instead of exhausting the stack.
class DepthGuard {
 public:
  DepthGuard() : entered_(Py_EnterRecursiveCall(" while converting a value to JSON") == 0) {}
  ~DepthGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

Result<std::string> utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);  // UnicodeEncodeError for lone surrogates
  if (utf8 == nullptr) return raised();
  return std::string(utf8, static_cast<std::size_t>(size));
}

// A new reference that stays valid whatever the conversion of other items does.
struct Owned {
  PyObject* object;
  explicit Owned(PyObject* o) : object(o) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(object); }
};

using Convert = Result<json::Value> (*)(PyObject*);

// Items of a list or tuple by position, re-reading the size each time, so a list that a
// nested conversion shortens simply ends early.
Result<json::Value> convert_sequence(PyObject* sequence, Convert convert) {
  json::Array out;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
    Owned item(Py_NewRef(PySequence_Fast_GET_ITEM(sequence, i)));
    auto value = convert(item.object);
    TEV_TRY(value);
    out.push_back(std::move(*value));
  }
  return json::Value(std::move(out));
}

// Entries of a dict in the dict's order, from a snapshot of its items; a change of size
// while a value is converted is refused like Python's own iteration refuses it.
Result<json::Value> convert_dict(PyObject* dict, Convert convert) {
  Owned items(PyDict_Items(dict));
  if (items.object == nullptr) return raised();
  const Py_ssize_t size = PyDict_Size(dict);
  json::Object out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.object); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.object, i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    auto name = FromPython<std::string>::read(key);
    if (!name) return raised();
    auto value = convert(PyTuple_GET_ITEM(pair, 1));
    TEV_TRY(value);
    if (PyDict_Size(dict) != size) return runtime_error("dictionary changed size during iteration");
    out.insert_or_assign(std::move(*name), std::move(*value));
  }
  return json::Value(std::move(out));
}

// ---- attribute values -----------------------------------------------------------------

// collections.abc.Sequence and Mapping, imported on first need and kept for the process.
PyObject* abc_class(const char* name) {
  static PyObject* sequence = nullptr;
  static PyObject* mapping = nullptr;
  PyObject*& cell = name[0] == 'S' ? sequence : mapping;
  if (cell == nullptr) {
    Owned module(PyImport_ImportModule("collections.abc"));
    if (module.object == nullptr) return nullptr;
    PyObject* cls = PyObject_GetAttrString(module.object, name);
    if (cls == nullptr) return nullptr;
    if (cell == nullptr) cell = cls;
    else Py_DECREF(cls);
  }
  return cell;
}

// 1 when `value` is an instance of collections.abc.{name}, 0 when not, -1 on error.
int is_abc(PyObject* value, const char* name) {
  PyObject* cls = abc_class(name);
  if (cls == nullptr) return -1;
  return PyObject_IsInstance(value, cls);
}

Result<json::Value> attribute_int(PyObject* value) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (small == -1 && PyErr_Occurred()) return raised();
  if (overflow == 0) return json::Value(static_cast<std::int64_t>(small));
  if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(value);
    if (!(big == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return json::Value(static_cast<std::uint64_t>(big));
    }
    PyErr_Clear();
  }
  // Within 128 bits the number is a valid integer that JSON values cannot hold; beyond
  // that, CPython's own OverflowError reports it.
  unsigned char bytes[16];
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(value), bytes, sizeof bytes, 1, overflow < 0) < 0) {
    return raised();
  }
  return std::unexpected(Error{PyExc_Exception, "JSON number out of range"});
}

Result<json::Value> attribute_items(PyObject* items_list) {
  json::Object out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items_list); ++i) {
    PyObject* pair = PyList_GET_ITEM(items_list, i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      return type_error("mapping items must be (key, value) pairs");
    }
    auto name = FromPython<std::string>::read(PyTuple_GET_ITEM(pair, 0));
    if (!name) return raised();
    auto value = attribute_value_from_python(PyTuple_GET_ITEM(pair, 1));
    TEV_TRY(value);
    out.insert_or_assign(std::move(*name), std::move(*value));
  }
  return json::Value(std::move(out));
}

Result<json::Value> attribute_iterable(PyObject* iterable) {
  Owned iterator(PyObject_GetIter(iterable));
  if (iterator.object == nullptr) return raised();
  json::Array out;
  while (true) {
    Owned item(PyIter_Next(iterator.object));
    if (item.object == nullptr) break;
    auto value = attribute_value_from_python(item.object);
    TEV_TRY(value);
    out.push_back(std::move(*value));
  }
  if (PyErr_Occurred()) return raised();
  return json::Value(std::move(out));
}

Result<json::Value> attribute_generic_sequence(PyObject* sequence) {
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) return raised();
  json::Array out;
  for (Py_ssize_t i = 0; i < size; ++i) {
    Owned item(PySequence_GetItem(sequence, i));
    if (item.object == nullptr) return raised();
    auto value = attribute_value_from_python(item.object);
    TEV_TRY(value);
    out.push_back(std::move(*value));
  }
  return json::Value(std::move(out));
}

// ---- literal values -------------------------------------------------------------------

Result<json::Value> refuse_literal(PyObject* value) {
  Owned text(PyObject_Repr(value));
  if (text.object == nullptr) return raised();
  auto repr = utf8_of(text.object);
  TEV_TRY(repr);
  return value_error("Cannot convert Python value to JSON: " + *repr);
}

}  // namespace

PyObject* json_to_python(const json::Value& value) {
  DepthGuard depth;
  if (!depth.entered()) return nullptr;
  switch (value.kind()) {
    case json::Kind::Null: return Py_NewRef(Py_None);
    case json::Kind::Bool: return Py_NewRef(value.get_bool() ? Py_True : Py_False);
    case json::Kind::U64: return PyLong_FromUnsignedLongLong(value.get_u64());
    case json::Kind::I64: return PyLong_FromLongLong(value.get_i64());
    case json::Kind::F64: return PyFloat_FromDouble(value.get_f64());
    case json::Kind::String: return to_python(std::string_view(value.get_string()));
    case json::Kind::Array: {
      const json::Array& items = value.get_array();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
      if (list == nullptr) return nullptr;
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = json_to_python(items[i]);
        if (item == nullptr) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
      }
      return list;
    }
    case json::Kind::Object: {
      PyObject* dict = PyDict_New();
      if (dict == nullptr) return nullptr;
      for (const auto& [key, member] : value.get_object()) {
        Owned name(to_python(std::string_view(key)));
        Owned item(name.object ? json_to_python(member) : nullptr);
        if (item.object == nullptr || PyDict_SetItem(dict, name.object, item.object) < 0) {
          Py_DECREF(dict);
          return nullptr;
        }
      }
      return dict;
    }
  }
  return Py_NewRef(Py_None);
}

Result<json::Value> attribute_value_from_python(PyObject* value) {
  DepthGuard depth;
  if (!depth.entered()) return raised();
  if (value == Py_None) return json::Value(nullptr);
  if (PyBool_Check(value)) return json::Value(value == Py_True);
  if (PyLong_Check(value)) return attribute_int(value);
  if (PyList_Check(value) || PyTuple_Check(value)) return convert_sequence(value, &attribute_value_from_python);
  if (PyDict_Check(value)) return convert_dict(value, &attribute_value_from_python);
  if (PyUnicode_Check(value)) {
    auto text = utf8_of(value);
    TEV_TRY(text);
    return json::Value(std::move(*text));
  }
  if (PyBytes_Check(value)) {
    return std::unexpected(Error{PyExc_Exception, "invalid type: byte array, expected any valid JSON value"});
  }
  if (PyByteArray_Check(value)) return type_error("unsupported type bytearray");
  if (PyFloat_Check(value)) {
    // JSON has no form for these; storing null would silently lose the value.
    const double number = PyFloat_AS_DOUBLE(value);
    if (!std::isfinite(number)) return value_error(kNotFinite);
    return json::Value(number);
  }
  if (PyAnySet_Check(value)) return attribute_iterable(value);
  const int sequence = is_abc(value, "Sequence");
  if (sequence < 0) return raised();
  if (sequence) return attribute_generic_sequence(value);
  const int mapping = is_abc(value, "Mapping");
  if (mapping < 0) return raised();
  if (mapping) {
    Owned items(PyMapping_Items(value));
    if (items.object == nullptr) return raised();
    return attribute_items(items.object);
  }
  return type_error("unsupported type " + type_name(value));
}

Result<json::Value> python_value_to_json(PyObject* value) {
  DepthGuard depth;
  if (!depth.entered()) return raised();
  if (value == Py_None) return json::Value(nullptr);
  if (auto flag = FromPython<bool>::read(value)) return json::Value(*flag);
  PyErr_Clear();
  {
    const long long number = PyLong_AsLongLong(value);
    if (!(number == -1 && PyErr_Occurred())) return json::Value(static_cast<std::int64_t>(number));
    PyErr_Clear();
  }
  {
    const double number = PyFloat_AsDouble(value);
    if (!(number == -1.0 && PyErr_Occurred())) {
      if (!std::isfinite(number)) return value_error(kNotFinite);
      return json::Value(number);
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) {
    auto text = utf8_of(value);
    TEV_TRY(text);
    return json::Value(std::move(*text));
  }
  if (PyList_Check(value) || PyTuple_Check(value)) return convert_sequence(value, &python_value_to_json);
  if (PyDict_Check(value)) return convert_dict(value, &python_value_to_json);
  return refuse_literal(value);
}

}  // namespace tev::bind
