#include "python/bind/json_convert.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/convert.h"
#include "support/try.h"

namespace tev::bind {
namespace {

constexpr const char* kNotFinite = "Invalid float value (NaN or Infinity)";

// Nesting is walked with explicit stacks, so depth never costs C stack; the interpreter's
// recursion limit still bounds it, one level per value as a recursive walk would take, so a
// self-containing value or one deeper than the caller allows raises RecursionError. The levels
// entered are left when the walk ends, by whatever road.
class Levels {
 public:
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  ~Levels() {
    for (; entered_ > 0; --entered_) Py_LeaveRecursiveCall();
  }
  // False with RecursionError set when one more level would pass the limit.
  bool enter() {
    if (Py_EnterRecursiveCall(" while converting a value to JSON") != 0) return false;
    ++entered_;
    return true;
  }
  void leave() {
    Py_LeaveRecursiveCall();
    --entered_;
  }

 private:
  std::size_t entered_ = 0;
};

Result<std::string> utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);  // UnicodeEncodeError for lone surrogates
  if (utf8 == nullptr) return raised();
  return std::string(utf8, static_cast<std::size_t>(size));
}

// A new reference that stays valid whatever the conversion of other items does.
struct Owned {
  PyObject* object = nullptr;
  Owned() = default;
  explicit Owned(PyObject* o) : object(o) {}
  Owned(Owned&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    Py_XDECREF(std::exchange(object, std::exchange(other.object, nullptr)));
    return *this;
  }
  ~Owned() { Py_XDECREF(object); }
  PyObject* release() { return std::exchange(object, nullptr); }
};

// ---- Python to JSON: one walk, two sets of rules ----------------------------------------

// A container whose items are being converted.
struct Container {
  enum class Source : std::uint8_t {
    list,      // list or tuple: by position, the size re-read each time, so a list that a
               // nested conversion shortens simply ends early
    dict,      // dict: a snapshot of its items, in the dict's order; a change of size while a
               // value is converted is refused like Python's own iteration refuses it
    items,     // any other mapping: the (key, value) pairs it lists
    sequence,  // any other sequence: by position up to its length at the start
    iterator,  // set or frozenset: in iteration order
  };

  Container(Source from, Owned container, Owned pairs = Owned(), Py_ssize_t length = 0)
      : source(from),
        object(std::move(container)),
        items(std::move(pairs)),
        size(length),
        out(is_object() ? json::Value(json::Object()) : json::Value(json::Array())) {}

  Source source;
  Owned object;  // the container (its iterator for a set)
  Owned items;   // dict and mapping: the list of pairs
  Py_ssize_t size;
  Py_ssize_t next = 0;
  // Dict and mapping: the key of the value being converted, in the key object's own UTF-8
  // (the pair that holds the key is in `items`).
  std::string_view key;
  json::Value out;  // the array or object being built

  bool is_object() const { return source == Source::dict || source == Source::items; }
};

// The state of one conversion: the containers open from the outermost in, and the result.
struct Walk {
  Levels levels;
  std::vector<Container> open;
  json::Value result;

  // A finished value goes into the innermost open container, or is the result.
  Result<void> place(json::Value&& value) {
    if (open.empty()) {
      result = std::move(value);
      return {};
    }
    Container& c = open.back();
    if (c.source == Container::Source::dict && PyDict_Size(c.object.object) != c.size) {
      return runtime_error("dictionary changed size during iteration");
    }
    if (json::Array* array = c.out.as_array()) {
      array->push_back(std::move(value));
    } else {
      c.out.as_object()->insert_or_assign(std::string(c.key), std::move(value));
    }
    return {};
  }
  Result<void> place(Result<json::Value>&& value) {
    TEV_TRY(value);
    return place(std::move(*value));
  }
  Result<void> push(Container::Source from, Owned container, Owned pairs = Owned(), Py_ssize_t length = 0) {
    // Most values nest a few levels: room for them at once, so the stack rarely grows.
    if (open.capacity() == 0) open.reserve(8);
    open.emplace_back(from, std::move(container), std::move(pairs), length);
    return {};
  }
};

// Converts a scalar and places it, or pushes the container `value` is.
using Open = Result<void> (*)(PyObject* value, Walk& walk);

Result<void> open_list(PyObject* value, Walk& walk) {
  return walk.push(Container::Source::list, Owned(Py_NewRef(value)));
}

Result<void> open_dict(PyObject* dict, Walk& walk) {
  Owned items(PyDict_Items(dict));
  if (items.object == nullptr) return raised();
  const Py_ssize_t size = PyDict_Size(dict);
  return walk.push(Container::Source::dict, Owned(Py_NewRef(dict)), std::move(items), size);
}

// The next item of `c` as a new reference in `item`; a null one when `c` has no more.
Result<void> next_item(Container& c, Owned& item) {
  using S = Container::Source;
  switch (c.source) {
    case S::list:
      if (c.next < PySequence_Fast_GET_SIZE(c.object.object)) {
        item = Owned(Py_NewRef(PySequence_Fast_GET_ITEM(c.object.object, c.next++)));
      } else {
        item = Owned();
      }
      return {};
    case S::sequence:
      if (c.next < c.size) {
        item = Owned(PySequence_GetItem(c.object.object, c.next++));
        if (item.object == nullptr) return raised();
      } else {
        item = Owned();
      }
      return {};
    case S::iterator:
      item = Owned(PyIter_Next(c.object.object));
      if (item.object == nullptr && PyErr_Occurred()) return raised();
      return {};
    case S::dict:
    case S::items: {
      if (c.next >= PyList_GET_SIZE(c.items.object)) {
        item = Owned();
        return {};
      }
      PyObject* pair = PyList_GET_ITEM(c.items.object, c.next++);
      if (c.source == S::items && (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)) {
        return type_error("mapping items must be (key, value) pairs");
      }
      auto name = FromPython<std::string_view>::read(PyTuple_GET_ITEM(pair, 0));
      if (!name) return raised();
      c.key = *name;
      item = Owned(Py_NewRef(PyTuple_GET_ITEM(pair, 1)));
      return {};
    }
  }
  item = Owned();
  return {};
}

// Converts `root` by the rules of `open`. The first failure, anywhere in the value, ends the
// conversion with that failure.
Result<json::Value> convert(PyObject* root, Open open) {
  Walk walk;
  PyObject* item = root;
  Owned held;  // keeps `item` alive while it is converted
  while (true) {
    if (!walk.levels.enter()) return raised();
    const std::size_t depth = walk.open.size();
    TEV_TRY(open(item, walk));
    if (walk.open.size() == depth) walk.levels.leave();
    // Close finished containers until one has another item to convert.
    while (true) {
      if (walk.open.empty()) return std::move(walk.result);
      TEV_TRY(next_item(walk.open.back(), held));
      if (held.object != nullptr) break;
      json::Value done = std::move(walk.open.back().out);
      walk.open.pop_back();
      walk.levels.leave();
      TEV_TRY(walk.place(std::move(done)));
    }
    item = held.object;
  }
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

Result<void> open_attribute(PyObject* value, Walk& walk) {
  using S = Container::Source;
  if (value == Py_None) return walk.place(json::Value(nullptr));
  if (PyBool_Check(value)) return walk.place(json::Value(value == Py_True));
  if (PyLong_Check(value)) return walk.place(attribute_int(value));
  if (PyList_Check(value) || PyTuple_Check(value)) return open_list(value, walk);
  if (PyDict_Check(value)) return open_dict(value, walk);
  if (PyUnicode_Check(value)) {
    auto text = utf8_of(value);
    TEV_TRY(text);
    return walk.place(json::Value(std::move(*text)));
  }
  if (PyBytes_Check(value)) {
    return std::unexpected(Error{PyExc_Exception, "invalid type: byte array, expected any valid JSON value"});
  }
  if (PyByteArray_Check(value)) return type_error("unsupported type bytearray");
  if (PyFloat_Check(value)) {
    // JSON has no form for these; storing null would silently lose the value.
    const double number = PyFloat_AS_DOUBLE(value);
    if (!std::isfinite(number)) return value_error(kNotFinite);
    return walk.place(json::Value(number));
  }
  if (PyAnySet_Check(value)) {
    Owned iterator(PyObject_GetIter(value));
    if (iterator.object == nullptr) return raised();
    return walk.push(S::iterator, std::move(iterator));
  }
  const int sequence = is_abc(value, "Sequence");
  if (sequence < 0) return raised();
  if (sequence) {
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return raised();
    return walk.push(S::sequence, Owned(Py_NewRef(value)), Owned(), size);
  }
  const int mapping = is_abc(value, "Mapping");
  if (mapping < 0) return raised();
  if (mapping) {
    Owned items(PyMapping_Items(value));
    if (items.object == nullptr) return raised();
    return walk.push(S::items, Owned(), std::move(items));
  }
  return type_error("unsupported type " + type_name(value));
}

// ---- literal values -------------------------------------------------------------------

Result<void> refuse_literal(PyObject* value) {
  Owned text(PyObject_Repr(value));
  if (text.object == nullptr) return raised();
  auto repr = utf8_of(text.object);
  TEV_TRY(repr);
  return value_error("Cannot convert Python value to JSON: " + *repr);
}

Result<void> open_literal(PyObject* value, Walk& walk) {
  if (value == Py_None) return walk.place(json::Value(nullptr));
  if (auto flag = FromPython<bool>::read(value)) return walk.place(json::Value(*flag));
  PyErr_Clear();
  {
    const long long number = PyLong_AsLongLong(value);
    if (!(number == -1 && PyErr_Occurred())) return walk.place(json::Value(static_cast<std::int64_t>(number)));
    PyErr_Clear();
  }
  {
    const double number = PyFloat_AsDouble(value);
    if (!(number == -1.0 && PyErr_Occurred())) {
      if (!std::isfinite(number)) return value_error(kNotFinite);
      return walk.place(json::Value(number));
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) {
    auto text = utf8_of(value);
    TEV_TRY(text);
    return walk.place(json::Value(std::move(*text)));
  }
  if (PyList_Check(value) || PyTuple_Check(value)) return open_list(value, walk);
  if (PyDict_Check(value)) return open_dict(value, walk);
  return refuse_literal(value);
}

// ---- JSON to Python -------------------------------------------------------------------

// A scalar as its Python object, a container as an empty list of its size or an empty dict,
// for the caller to fill.
PyObject* shell_of(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null: return Py_NewRef(Py_None);
    case json::Kind::Bool: return Py_NewRef(value.get_bool() ? Py_True : Py_False);
    case json::Kind::U64: return PyLong_FromUnsignedLongLong(value.get_u64());
    case json::Kind::I64: return PyLong_FromLongLong(value.get_i64());
    case json::Kind::F64: return PyFloat_FromDouble(value.get_f64());
    case json::Kind::String: return to_python(std::string_view(value.get_string()));
    case json::Kind::Array: return PyList_New(static_cast<Py_ssize_t>(value.get_array().size()));
    case json::Kind::Object: return PyDict_New();
  }
  return Py_NewRef(Py_None);
}

bool is_container(const json::Value& value) { return value.is_array() || value.is_object(); }

}  // namespace

PyObject* json_to_python(const json::Value& root) {
  // A list or dict being filled: borrowed, as the result (or its parent) holds it.
  struct Filling {
    const json::Value* value;
    PyObject* target;
    std::size_t next = 0;
    json::Object::const_iterator member{};
  };
  Levels levels;
  if (!levels.enter()) return nullptr;
  Owned result(shell_of(root));
  if (result.object == nullptr) return nullptr;
  if (!is_container(root)) return result.release();
  std::vector<Filling> stack;
  stack.reserve(8);
  auto push = [&stack](const json::Value& value, PyObject* target) {
    const auto first = value.is_object() ? value.get_object().begin() : json::Object::const_iterator{};
    stack.push_back({&value, target, 0, first});
  };
  push(root, result.object);
  while (!stack.empty()) {
    Filling& f = stack.back();
    const json::Value* child = nullptr;
    PyObject* made = nullptr;
    if (f.value->is_array()) {
      const json::Array& items = f.value->get_array();
      if (f.next == items.size()) {
        stack.pop_back();
        levels.leave();
        continue;
      }
      const std::size_t at = f.next++;
      child = &items[at];
      if (!levels.enter()) return nullptr;
      made = shell_of(*child);
      if (made == nullptr) return nullptr;
      PyList_SET_ITEM(f.target, static_cast<Py_ssize_t>(at), made);
    } else {
      if (f.member == f.value->get_object().end()) {
        stack.pop_back();
        levels.leave();
        continue;
      }
      const auto& [key, member] = *f.member++;
      child = &member;
      Owned name(to_python(std::string_view(key)));
      if (name.object == nullptr || !levels.enter()) return nullptr;
      Owned item(shell_of(member));
      if (item.object == nullptr || PyDict_SetItem(f.target, name.object, item.object) < 0) return nullptr;
      made = item.object;  // the dict keeps it alive
    }
    if (is_container(*child)) {
      push(*child, made);
    } else {
      levels.leave();
    }
  }
  return result.release();
}

Result<json::Value> attribute_value_from_python(PyObject* value) { return convert(value, &open_attribute); }

Result<json::Value> python_value_to_json(PyObject* value) { return convert(value, &open_literal); }

}  // namespace tev::bind
