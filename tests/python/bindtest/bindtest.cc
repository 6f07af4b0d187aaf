// A test-only extension that drives the binding layer with a toy class and functions.

#include <Python.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "python/bind/bind.h"
#include "python/bind/json_convert.h"

namespace {

using namespace tev;

// Plain data held by each Python Counter object; the label is fixed when the object is built, and
// only add and merge change count afterwards.
struct Counter {
  std::string label;
  std::int64_t count = 0;
};

// Binds Counter to Python under the name Counter. The signature string lists the constructor's
// parameters in the same order counter_new takes them, with start as the optional one.
struct CounterClass : bind::Class<CounterClass, Counter> {
  static constexpr std::string_view name = "Counter";
  static constexpr std::string_view doc = "A toy counter.";
  static constexpr std::string_view signature = "(label, start=None)";
  static void define(bind::ClassBuilder<CounterClass>& b);
};

// An empty label comes back as a value error, not a Counter. Otherwise an absent start becomes 0:
// Counter("a") has count 0, and Counter("a", 7) has count 7.
bind::Result<Counter> counter_new(std::string_view label, std::optional<std::int64_t> start) {
  if (label.empty()) return bind::value_error("empty label");
  return Counter{std::string(label), start.value_or(0)};
}
std::string counter_label(bind::Shared<CounterClass> self) { return self->label; }
std::int64_t counter_count(bind::Shared<CounterClass> self) { return self->count; }
// Returns the same value as counter_count, but is bound as a method instead of a getter, so both
// routes through the layer are tested.
std::int64_t counter_get(bind::Shared<CounterClass> self) { return self->count; }
// Takes an Exclusive borrow because it writes to self. A negative n lowers the count.
void counter_add(bind::Exclusive<CounterClass> self, std::int64_t n) { self->count += n; }
// Self is borrowed exclusively and other through a Ref, and other's count is added into self's
// count.
void counter_merge(bind::Exclusive<CounterClass> self, bind::Ref<CounterClass> other) { self->count += other->count; }
// Calls back into Python while the borrow is held.
PyObject* counter_call_shared(bind::Shared<CounterClass>, PyObject* callback) { return PyObject_CallNoArgs(callback); }
// Does the same as counter_call_shared but under an Exclusive borrow. PyObject_CallNoArgs returns
// the callback's result as a new reference, or null with a Python exception set.
PyObject* counter_call_exclusive(bind::Exclusive<CounterClass>, PyObject* callback) {
  return PyObject_CallNoArgs(callback);
}
// The signature "parse(text)" has no $self, so the result does not depend on any receiver. It
// wraps a new Counter with count 0 in New.
bind::New<CounterClass> counter_parse(std::string_view text) { return {Counter{std::string(text), 0}}; }
// A label "a" with count 3 gives Counter('a', 3).
std::string counter_repr(bind::Shared<CounterClass> self) {
  return "Counter('" + self->label + "', " + std::to_string(self->count) + ")";
}
std::string counter_str(bind::Shared<CounterClass> self) { return self->label; }

// Registers the constructor, two getters, seven methods, repr and str. Only the label getter and
// get are given doc strings.
void CounterClass::define(bind::ClassBuilder<CounterClass>& b) {
  b.constructor<&counter_new>();
  b.getter<&counter_label>("label", "The label.");
  b.getter<&counter_count>("count");
  b.method<&counter_get, "get($self)">("Current count.");
  b.method<&counter_add, "add($self, n)">();
  b.method<&counter_merge, "merge($self, other)">();
  b.method<&counter_call_shared, "call_shared($self, callback)">();
  b.method<&counter_call_exclusive, "call_exclusive($self, callback)">();
  b.method<&counter_parse, "parse(text)">();
  b.repr<&counter_repr>();
  b.str<&counter_str>();
}

// A class whose class attribute cannot be built.
struct BrokenClass : bind::Class<BrokenClass, int> {
  static constexpr std::string_view name = "Broken";
  // The attribute factory sets ValueError "attribute failed" and returns null, so it never
  // produces a value.
  static void define(bind::ClassBuilder<BrokenClass>& b) {
    b.class_attribute("boom", [](PyTypeObject*) -> PyObject* {
      PyErr_SetString(PyExc_ValueError, "attribute failed");
      return nullptr;
    });
  }
};

// PyInit__tev_bindtest never adds Broken to the module, so this function is the only way Python
// code reaches the class.
bind::New<BrokenClass> make_broken() { return {0}; }

// One function per converter; each returns what it received.
std::string take_str(std::string_view value) { return std::string(value); }
bool take_bool(bool value) { return value; }
std::int64_t take_i64(std::int64_t value) { return value; }
std::uint64_t take_u64(std::uint64_t value) { return value; }
std::uint8_t take_u8(std::uint8_t value) { return value; }
double take_f64(double value) { return value; }
// Takes its argument through a Ref, so passing anything other than a Counter tests that
// converter's refusal.
std::int64_t take_counter(bind::Ref<CounterClass> counter) { return counter->count; }

// Optional parameters: None-as-absent for "=None", not for other defaults.
std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>> take_optional(
    std::string_view a, std::optional<std::string_view> b, std::optional<std::int64_t> c) {
  // The view in b is copied into an owned string because it does not own its characters. c is
  // passed back unchanged, so the result shows how each default was applied.
  return {std::string(a), b ? std::optional<std::string>(std::string(*b)) : std::nullopt, c};
}

// Joins the pieces in argument order, so three("a", "b", "c") gives "abc" and any mix-up of
// positions shows in the result.
std::string three(std::string_view a, std::string_view b, std::string_view c) {
  return std::string(a) + std::string(b) + std::string(c);
}

// If parse_uuid_arg fails, its error is passed on unchanged, with the message prefix given here.
// On success the parsed value's own to_string text is returned, which need not match the input.
bind::Result<std::string> uuid_text(std::string_view text) {
  auto parsed = bind::parse_uuid_arg(text, "Invalid UUID: ");
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->to_string();
}

// Raises each kind of failure the layer maps.
PyObject* fail(std::string_view kind) {
  // The first four kinds go through bind::raise with an Error taken from an unexpected. The next
  // four throw C++ exceptions, including a non-std int, that the layer must translate.
  if (kind == "value") return bind::raise(bind::value_error("bad value").error());
  if (kind == "key") return bind::raise(bind::key_error("Attribute 'x' not found").error());
  if (kind == "runtime") return bind::raise(bind::runtime_error("registry failed").error());
  if (kind == "type") return bind::raise(bind::type_error("wrong type").error());
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "length_error") throw std::length_error("basic_string::_M_replace_aux");
  if (kind == "exception") throw std::runtime_error("boom");
  if (kind == "unknown") throw 42;
  return nullptr;  // failure without an exception set
}

// Gives one entry per char (byte), not per character. An empty text gives an empty list.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

// For n = 3 this gives "counters" with c0/0, c1/1 and c2/2. An n of 0 or less gives an empty list.
std::pair<std::string, std::vector<bind::New<CounterClass>>> counters(std::int64_t n) {
  std::vector<bind::New<CounterClass>> out;
  for (std::int64_t i = 0; i < n; ++i) {
    std::string label = "c";
    label += std::to_string(i);
    out.push_back({Counter{std::move(label), i}});
  }
  return {"counters", std::move(out)};
}

using TakeStr = bind::Function<&take_str, "take_str(value)">;
using TakeBool = bind::Function<&take_bool, "take_bool(value)">;
using TakeI64 = bind::Function<&take_i64, "take_i64(value)">;
using TakeU64 = bind::Function<&take_u64, "take_u64(value)">;
using TakeU8 = bind::Function<&take_u8, "take_u8(value)">;
using TakeF64 = bind::Function<&take_f64, "take_f64(value)">;
using TakeCounter = bind::Function<&take_counter, "take_counter(counter)">;
using TakeOptional = bind::Function<&take_optional, "take_optional(a, b=None, c=5)", "Optional arguments.">;
using Three = bind::Function<&three, "three(a, b, c)">;
// The two conversions into JSON, shown through the JSON value they build, under a bound of the
// caller's (none when absent): MemoryError "size {n}" where the count passes `limit`.
std::unexpected<bind::Error> refuse_size(std::uint64_t size) {
  // Called when a conversion's size passes its bound. For example, 12 gives MemoryError "size 12".
  return bind::memory_error("size " + std::to_string(size));
}
bind::SizeBound bound_of(std::uint64_t start, std::optional<std::uint64_t> limit,
                         std::optional<std::uint64_t> built_at_once) {
  // An absent limit or built_at_once becomes UINT64_MAX, which means no bound on that count.
  // Fields follow start, limit, built_at_once, then the refusal callback.
  return {start, limit.value_or(UINT64_MAX), built_at_once.value_or(UINT64_MAX), &refuse_size};
}
// A conversion error is passed on as it is. A null from json_to_python becomes bind::raised().
bind::Result<PyObject*> as_python(bind::Result<json::Value>&& converted) {
  if (!converted) return std::unexpected(converted.error());
  PyObject* back = bind::json_to_python(*converted);
  if (back == nullptr) return bind::raised();
  return back;
}
// Converts Python to JSON and back, so the caller sees the JSON value as Python objects.
// attribute_json does the same through the attribute converter.
bind::Result<PyObject*> literal_json(PyObject* value, std::optional<std::uint64_t> limit,
                                     std::optional<std::uint64_t> built_at_once) {
  return as_python(bind::python_value_to_json(value, bound_of(0, limit, built_at_once)));
}
bind::Result<PyObject*> attribute_json(PyObject* value, std::optional<std::uint64_t> limit,
                                       std::optional<std::uint64_t> built_at_once) {
  return as_python(bind::attribute_value_from_python(value, bound_of(0, limit, built_at_once)));
}

using LiteralJson = bind::Function<&literal_json, "literal_json(value, limit=None, built_at_once=None)">;
using AttributeJson = bind::Function<&attribute_json, "attribute_json(value, limit=None, built_at_once=None)">;
using UuidText = bind::Function<&uuid_text, "uuid_text(text)">;
using Fail = bind::Function<&fail, "fail(kind)">;
using Pieces = bind::Function<&pieces, "pieces(text)">;
using Counters = bind::Function<&counters, "counters(n)">;
using MakeBroken = bind::Function<&make_broken, "make_broken()">;

// The module name must match the suffix of PyInit__tev_bindtest. An m_size of -1 gives the module
// global state, so it cannot be used from sub-interpreters.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_tev_bindtest", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// A null value returns false at once. PyModule_AddObjectRef does not steal a reference, so the
// DECREF releases the one make returned, whether or not the add succeeded.
bool add(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  const int rc = PyModule_AddObjectRef(module, name, value);
  Py_DECREF(value);
  return rc == 0;
}

}  // namespace

// Default visibility exports the symbol so the interpreter can find PyInit_ plus the module name
// when it imports the module.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tev_bindtest() {
  PyObject* m = PyModule_Create(&module_def);
  if (m == nullptr) return nullptr;
  // The && chain stops at the first failed make or add, so no later objects are built after a
  // failure.
  const bool ok = add(m, "Counter", CounterClass::make(m)) && add(m, "take_str", TakeStr::make(m)) &&
                  add(m, "take_bool", TakeBool::make(m)) && add(m, "take_i64", TakeI64::make(m)) &&
                  add(m, "take_u64", TakeU64::make(m)) && add(m, "take_u8", TakeU8::make(m)) &&
                  add(m, "take_f64", TakeF64::make(m)) && add(m, "take_counter", TakeCounter::make(m)) &&
                  add(m, "take_optional", TakeOptional::make(m)) && add(m, "three", Three::make(m)) &&
                  add(m, "uuid_text", UuidText::make(m)) && add(m, "fail", Fail::make(m)) &&
                  add(m, "pieces", Pieces::make(m)) && add(m, "counters", Counters::make(m)) &&
                  add(m, "make_broken", MakeBroken::make(m)) &&
                  add(m, "literal_json", LiteralJson::make(m)) &&
                  add(m, "attribute_json", AttributeJson::make(m));
  // Dropping the module also releases whatever was already added to it, and returning null makes
  // the import fail.
  if (!ok) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
