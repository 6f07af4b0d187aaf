#pragma once
// Python values to and from the generic JSON value. Two sets of rules into JSON: attribute
// values of the model elements (set_attribute / set_field) accept any sequence or mapping,
// while `python_value_to_json`, the literal conversion of policy expressions, accepts only the
// plain built-in shapes. Every conversion, back to Python too, walks nesting with a stack of
// its own rather than the C stack, yet counts one level of the interpreter's recursion limit
// per nested value, as a recursive walk would: nesting deeper than the limit the caller has
// set raises RecursionError, and no limit, however high, can exhaust the C stack. Both
// directions into JSON fail (never crash) when a container is changed by Python code that
// runs while it is being converted.

#include <Python.h>

#include "json/value.h"
#include "python/bind/error.h"

namespace tev::bind {

// A new Python object for `value`: None, bool, int, float, str, list, dict (keys inserted in
// ascending order); nullptr with an exception set on failure.
PyObject* json_to_python(const json::Value& value);

// Attribute and field values: None, bool, int within the unsigned or signed 64-bit range,
// list/tuple, dict with str keys, str, finite float, set/frozenset, any other registered
// Sequence or Mapping.
Result<json::Value> attribute_value_from_python(PyObject* value);

// The literal conversion: None, bool, 64-bit integers (also through __index__), finite
// doubles (also through __float__), str, list, tuple, dict with str keys.
Result<json::Value> python_value_to_json(PyObject* value);

}  // namespace tev::bind
