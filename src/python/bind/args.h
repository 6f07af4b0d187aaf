#pragma once
// Argument matching: positional arguments fill parameters in order, keywords by name;
// wrong counts and names raise TypeError with the interpreter's customary texts.

#include <Python.h>

#include <span>
#include <string>
#include <string_view>

#include "python/bind/signature.h"

namespace tev::bind {

struct FunctionDesc {
  std::string_view class_name;  // empty for module functions
  std::string_view name;        // "__new__" for constructors
  std::span<const Param> params;
  std::size_t required = 0;

  // "Class.name()" or "name()".
  std::string full_name() const;
};

// Matches a fastcall argument vector. On success out[i] is the argument given for
// parameter i (borrowed), or nullptr when it was left out or, for a "=None" parameter,
// given as None. On failure returns false with TypeError set.
bool match_arguments(const FunctionDesc& desc, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out);

// The same for tp_new's argument tuple and keyword dict (either may be NULL).
bool match_arguments(const FunctionDesc& desc, PyObject* args, PyObject* kwargs, PyObject** out);

// Re-raises a pending TypeError as "argument '{name}': {message}" with the original as
// its cause; other exception types are left as they are.
void wrap_argument_error(std::string_view name);

}  // namespace tev::bind
