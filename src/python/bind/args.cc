/*
 * Matches Python call arguments to a FunctionDesc's parameters and builds the interpreter-style
 * TypeError texts. Both match_arguments overloads fill `out` positionally first, place each
 * keyword by name through place_keyword, then let finish check required slots and turn None into
 * "absent" for "=None" parameters. The caller must supply one `out` slot per parameter.
 * wrap_argument_error is separate: it rewrites a TypeError that arises while converting one named
 * argument.
 */
#include "python/bind/args.h"

#include <vector>

#include "python/bind/error.h"

namespace tev::bind {

std::string FunctionDesc::full_name() const {
  std::string out;
  if (!class_name.empty()) {
    out.append(class_name);
    out.push_back('.');
  }
  out.append(name);
  out.append("()");
  return out;
}

namespace {

bool too_many_positional(const FunctionDesc& d, Py_ssize_t given) {
  std::string text = d.full_name() + " takes ";
  // With optional parameters the range is shown: 1 required of 3 and 4 given reads "f() takes from
  // 1 to 3 positional arguments but 4 were given".
  if (d.required != d.params.size())
    text += "from " + std::to_string(d.required) + " to " + std::to_string(d.params.size());
  else
    text += std::to_string(d.params.size());
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise(PyExc_TypeError, text);
  return false;
}

bool keyword_error(const FunctionDesc& d, const char* what, PyObject* keyword) {
  const std::string name = d.full_name();
  // %U keeps keywords that are not valid UTF-8 (lone surrogates) intact.
  PyErr_Format(PyExc_TypeError, "%s %s '%U'", name.c_str(), what, keyword);
  return false;
}

bool missing_required(const FunctionDesc& d, PyObject** out) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < d.required; ++i)
    if (out[i] == nullptr) missing.push_back(d.params[i].name);
  std::string text = d.full_name() + " missing " + std::to_string(missing.size()) +
                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": ";
  // Joins names as Python does: 'a' and 'b' for two, 'a', 'b', and 'c' for three or more, with the
  // comma before "and".
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i != 0) {
      if (missing.size() > 2) text += ",";
      text += i + 1 == missing.size() ? " and " : " ";
    }
    text += "'";
    text += missing[i];
    text += "'";
  }
  raise(PyExc_TypeError, text);
  return false;
}

// Places one keyword argument; false with TypeError set when it cannot be placed.
bool place_keyword(const FunctionDesc& d, PyObject* keyword, PyObject* value, PyObject** out) {
  Py_ssize_t size = 0;
  // A non-str keyword, or one that cannot be encoded, matches no parameter and is reported as
  // unexpected.
  const char* utf8 = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
  if (utf8 == nullptr) PyErr_Clear();  // an unencodable keyword names no parameter
  else {
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < d.params.size(); ++i) {
      if (d.params[i].name != name) continue;
      // A slot already filled, by position or by an earlier keyword, means the same parameter was
      // given twice.
      if (out[i] != nullptr) return keyword_error(d, "got multiple values for argument", keyword);
      out[i] = value;
      return true;
    }
  }
  return keyword_error(d, "got an unexpected keyword argument", keyword);
}

bool finish(const FunctionDesc& d, PyObject** out) {
  // Required parameters are checked before the None rewrite, so a None given for a required
  // parameter stays as it is.
  for (std::size_t i = 0; i < d.required; ++i)
    if (out[i] == nullptr) return missing_required(d, out);
  // Only "=None" parameters treat None as left out; for any other default the None given is kept
  // in place.
  for (std::size_t i = d.required; i < d.params.size(); ++i)
    if (out[i] == Py_None && d.params[i].fallback == Default::kNone) out[i] = nullptr;
  return true;
}

}  // namespace

bool match_arguments(const FunctionDesc& d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out) {
  // PyVectorcall_NARGS strips the offset flag bit from nargs; the keyword values follow the
  // positional ones in args, at given + k.
  const Py_ssize_t given = PyVectorcall_NARGS(nargs);
  const auto n = static_cast<Py_ssize_t>(d.params.size());
  // The count is checked before any keyword is placed, so too many positionals is reported even
  // when keywords are also wrong.
  if (given > n) return too_many_positional(d, given);
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < given ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k)
    if (!place_keyword(d, PyTuple_GET_ITEM(kwnames, k), args[given + k], out)) return false;
  return finish(d, out);
}

bool match_arguments(const FunctionDesc& d, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
  const auto n = static_cast<Py_ssize_t>(d.params.size());
  if (given > n) return too_many_positional(d, given);
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < given ? PyTuple_GET_ITEM(args, i) : nullptr;
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Keywords are placed in the dict's iteration order, so with several bad keywords the first
    // one met is the one reported.
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (!place_keyword(d, key, value, out)) return false;
  }
  return finish(d, out);
}

void wrap_argument_error(std::string_view name) {
  // Only TypeError itself: subclasses and other kinds pass through unchanged.
  if (PyErr_Occurred() != PyExc_TypeError) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  // Normalizing makes value an exception instance, so it can carry its traceback and serve as the
  // new error's cause.
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr) PyException_SetTraceback(value, trace);
  const std::string arg(name);
  // %S formats str(value), e.g. "argument 'key': expected str". If this or the constructor call
  // below fails, the original is dropped and the error from the failed call stays pending.
  PyObject* wrapped = PyUnicode_FromFormat("argument '%s': %S", arg.c_str(), value);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  if (wrapped == nullptr) {
    Py_XDECREF(value);
    return;
  }
  PyObject* error = PyObject_CallOneArg(PyExc_TypeError, wrapped);
  Py_DECREF(wrapped);
  if (error == nullptr) {
    Py_XDECREF(value);
    return;
  }
  // Setting an instance keeps the chained cause, which a message-only raise would lose.
  PyException_SetCause(error, value);  // steals value
  PyErr_SetObject(PyExc_TypeError, error);
  Py_DECREF(error);
}

}  // namespace tev::bind
