#include "python/bind/json_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/value_size.h"
#include "python/bind/bounded_repr.h"
#include "python/bind/owned.h"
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

  Container(Source from, Owned container, Owned pairs, Py_ssize_t length, bool building)
      : source(from),
        object(std::move(container)),
        items(std::move(pairs)),
        size(length),
        out(!building ? json::Value() : is_object() ? json::Value(json::Object()) : json::Value(json::Array())) {}

  Source source;
  Owned object;  // the container (its iterator for a set)
  Owned items;   // dict and mapping: the list of pairs
  Py_ssize_t size;
  Py_ssize_t next = 0;
  // Dict and mapping: the key of the value being converted, in the key object's own UTF-8
  // (the pair that holds the key is in `items`).
  std::string_view key;
  json::Value out;  // the array or object being built (null while the walk only counts)

  bool is_object() const { return source == Source::dict || source == Source::items; }
};

struct Walk;
// Converts a scalar and places it, or opens the container `value` is.
using Rules = Result<void> (*)(PyObject* value, Walk& walk);

// The state of one conversion: the containers open from the outermost in, the result, and
// the count of the value's size so far (json::value_size of what it builds).
struct Walk {
  Walk(const SizeBound& bounds, std::uint64_t build_up_to)
      : bound(bounds), size(bounds.start), check_at(std::min(build_up_to, bounds.limit)) {}

  Levels levels;
  std::vector<Container> open;
  json::Value result;
  const SizeBound& bound;
  std::uint64_t size;      // counted so far; never above check_at while the walk goes on
  std::uint64_t check_at;  // the count at which `passed` decides: the limit, or while building
                           // the count up to which the value is built at once
  bool building = true;    // false once the walk only counts

  Result<json::Value> run(PyObject* root, Rules rules);

  Result<void> count(std::uint64_t bytes) {
    size += bytes;
    if (size > check_at) [[unlikely]] return passed();
    return {};
  }
  // The count passed check_at: the refusal past the limit, else the walk only counts on.
  Result<void> passed();
  // Checks that a container's `items`, each at the least it can add, stay within the limit;
  // before anything is taken from the container.
  Result<void> opening(std::uint64_t items);
  // Counts the item a container yields: its weight at its depth, and a member's key.
  Result<void> found(Container& c) {
    std::uint64_t bytes = json::kValueWeight + json::kLevelWeight * open.size();
    if (c.is_object()) bytes += c.key.size();
    return count(bytes);
  }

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
    if (!building) return {};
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
  // A str: its text is counted before it is copied.
  Result<void> place_text(PyObject* text) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &length);  // UnicodeEncodeError for lone surrogates
    if (utf8 == nullptr) return raised();
    const std::string_view view(utf8, static_cast<std::size_t>(length));
    TEV_TRY(count(view.size()));
    return place(building ? json::Value(std::string(view)) : json::Value());
  }
  Result<void> push(Container::Source from, Owned container, Owned pairs = Owned(), Py_ssize_t length = 0) {
    // Most values nest a few levels: room for them at once, so the stack rarely grows.
    if (open.capacity() == 0) open.reserve(8);
    open.emplace_back(from, std::move(container), std::move(pairs), length, building);
    return {};
  }
};

Result<void> Walk::passed() {
  if (size > bound.limit) return bound.refuse(size);
  // Past what is built at once, yet within the limit: drop what was built and count on.
  building = false;
  check_at = bound.limit;
  result = json::Value();
  for (Container& c : open) c.out = json::Value();
  return {};
}

Result<void> Walk::opening(std::uint64_t items) {
  // The least: a value's weight each, one level below the container.
  const std::uint64_t each = json::kValueWeight + json::kLevelWeight * (open.size() + 1);
  std::uint64_t least = 0;
  if (__builtin_mul_overflow(items, each, &least)) least = UINT64_MAX;
  if (least > bound.limit - size) {
    return bound.refuse(least > UINT64_MAX - size ? UINT64_MAX : size + least);
  }
  return {};
}

Result<void> open_list(PyObject* value, Walk& walk) {
  TEV_TRY(walk.opening(static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(value))));
  return walk.push(Container::Source::list, Owned(Py_NewRef(value)));
}

Result<void> open_dict(PyObject* dict, Walk& walk) {
  const Py_ssize_t size = PyDict_Size(dict);
  TEV_TRY(walk.opening(static_cast<std::uint64_t>(size)));
  Owned items(PyDict_Items(dict));
  if (items.object == nullptr) return raised();
  return walk.push(Container::Source::dict, Owned(Py_NewRef(dict)), std::move(items), size);
}

// The next item of `c` as a new reference in `item`; a null one when `c` has no more.
[[gnu::always_inline]] inline Result<void> next_item(Container& c, Owned& item) {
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

// Converts `root` by `rules`. The first failure, anywhere in the value, ends the conversion
// with that failure.
Result<json::Value> Walk::run(PyObject* root, Rules rules) {
  PyObject* item = root;
  Owned held;  // keeps `item` alive while it is converted
  TEV_TRY(count(json::kValueWeight));
  while (true) {
    if (!levels.enter()) return raised();
    const std::size_t depth = open.size();
    TEV_TRY(rules(item, *this));
    if (open.size() == depth) levels.leave();
    // Close finished containers until one has another item to convert.
    while (true) {
      if (open.empty()) return std::move(result);
      TEV_TRY(next_item(open.back(), held));
      if (held.object != nullptr) {
        TEV_TRY(found(open.back()));
        break;
      }
      json::Value done = std::move(open.back().out);
      open.pop_back();
      levels.leave();
      TEV_TRY(place(std::move(done)));
    }
    item = held.object;
  }
}

Result<json::Value> convert(PyObject* root, Rules rules, const SizeBound& bound) {
  {
    Walk walk(bound, bound.built_at_once);
    auto value = walk.run(root, rules);
    if (!value || walk.building) return value;
  }
  // Counted past what is built at once, and found within the limit: built now.
  Walk walk(bound, UINT64_MAX);
  return walk.run(root, rules);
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
  if (PyUnicode_Check(value)) return walk.place_text(value);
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
    TEV_TRY(walk.opening(static_cast<std::uint64_t>(PySet_GET_SIZE(value))));
    Owned iterator(PyObject_GetIter(value));
    if (iterator.object == nullptr) return raised();
    return walk.push(S::iterator, std::move(iterator));
  }
  const int sequence = is_abc(value, "Sequence");
  if (sequence < 0) return raised();
  if (sequence) {
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return raised();
    TEV_TRY(walk.opening(static_cast<std::uint64_t>(size)));
    return walk.push(S::sequence, Owned(Py_NewRef(value)), Owned(), size);
  }
  const int mapping = is_abc(value, "Mapping");
  if (mapping < 0) return raised();
  if (mapping) {
    Owned items(PyMapping_Items(value));
    if (items.object == nullptr) return raised();
    TEV_TRY(walk.opening(static_cast<std::uint64_t>(PyList_GET_SIZE(items.object))));  // always a list
    return walk.push(S::items, Owned(), std::move(items));
  }
  return type_error("unsupported type " + type_name(value));
}

// ---- literal values -------------------------------------------------------------------

// What a refusal keeps of the value's repr: the longest texts of ordinary values whole (a
// 400-digit number, a short list of records).
constexpr std::size_t kRefusedReprLength = 1000;

Result<void> refuse_literal(PyObject* value) {
  auto repr = bounded_repr(value, kRefusedReprLength);
  TEV_TRY(repr);
  return value_error("Cannot convert Python value to JSON: " + *repr);
}

Result<void> place_double(double number, Walk& walk) {
  if (!std::isfinite(number)) return value_error(kNotFinite);
  return walk.place(json::Value(number));
}

// Whether a value of `type` may answer a number protocol through `slot`: a type without the
// slot would only raise TypeError, which the rules clear, so the test is skipped for it (a
// subclass of list, tuple or dict is met at every node of a value it makes up).
template <auto PyNumberMethods::*Slot>
bool has_slot(PyTypeObject* type) {
  return type->tp_as_number != nullptr && type->tp_as_number->*Slot != nullptr;
}

// The tests go in the order of the rules, each asking the value through its protocol (so each
// failed one raises and clears an exception); values of the exact built-in types, which every
// earlier test refuses, go straight to their own step, and a test a type has no slot for is
// skipped. A bool comes as True or False or as a NumPy bool, which has `nb_bool`; an integer
// through `nb_index` (an int subclass as itself); a float through `nb_float`, else `nb_index`.
Result<void> open_literal(PyObject* value, Walk& walk) {
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) return open_list(value, walk);
  if (PyDict_CheckExact(value)) return open_dict(value, walk);
  if (PyUnicode_CheckExact(value)) return walk.place_text(value);
  if (PyFloat_CheckExact(value)) return place_double(PyFloat_AS_DOUBLE(value), walk);
  if (value == Py_None) return walk.place(json::Value(nullptr));
  PyTypeObject* type = Py_TYPE(value);
  const bool is_int = PyLong_Check(value);
  if (!PyLong_CheckExact(value) && (PyBool_Check(value) || has_slot<&PyNumberMethods::nb_bool>(type))) {
    if (auto flag = FromPython<bool>::read(value)) return walk.place(json::Value(*flag));
    PyErr_Clear();
  }
  const bool has_index = has_slot<&PyNumberMethods::nb_index>(type);
  if (is_int || has_index) {
    const long long number = PyLong_AsLongLong(value);
    if (!(number == -1 && PyErr_Occurred())) return walk.place(json::Value(static_cast<std::int64_t>(number)));
    PyErr_Clear();
  }
  if (PyFloat_Check(value) || has_index || has_slot<&PyNumberMethods::nb_float>(type)) {
    const double number = PyFloat_AsDouble(value);
    if (!(number == -1.0 && PyErr_Occurred())) return place_double(number, walk);
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) return walk.place_text(value);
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

Result<json::Value> attribute_value_from_python(PyObject* value, const SizeBound& bound) {
  return convert(value, &open_attribute, bound);
}

Result<json::Value> python_value_to_json(PyObject* value, const SizeBound& bound) {
  return convert(value, &open_literal, bound);
}

}  // namespace tev::bind
