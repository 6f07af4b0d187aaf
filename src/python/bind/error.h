#pragma once
// The call context and exception mapping. Every entry point runs its body through
// `guarded`, so a C++ exception never unwinds into the interpreter, and a body that
// reports failure without an exception set still leaves the caller a real exception.
// Bodies report failure with `Result<T>`: a built-in exception kind and only its text.

#include <Python.h>

#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/thread_setup.h"

namespace tev::bind {

// A failure to report to Python. A null `kind` means the interpreter already holds the
// exception (a CPython call failed), so nothing needs to be built.
struct Error {
  PyObject* kind = nullptr;
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> value_error(std::string text) { return std::unexpected(Error{PyExc_ValueError, std::move(text)}); }
inline std::unexpected<Error> key_error(std::string text) { return std::unexpected(Error{PyExc_KeyError, std::move(text)}); }
inline std::unexpected<Error> runtime_error(std::string text) { return std::unexpected(Error{PyExc_RuntimeError, std::move(text)}); }
inline std::unexpected<Error> type_error(std::string text) { return std::unexpected(Error{PyExc_TypeError, std::move(text)}); }
inline std::unexpected<Error> memory_error(std::string text) { return std::unexpected(Error{PyExc_MemoryError, std::move(text)}); }
// The exception the interpreter holds now.
inline std::unexpected<Error> raised() { return std::unexpected(Error{}); }

// Sets `error` as the pending exception; always returns nullptr for tail calls.
PyObject* raise(const Error& error);
// Sets exception `kind` whose only argument is `text` (UTF-8).
PyObject* raise(PyObject* kind, std::string_view text);

// Makes sure an exception is pending after a failed CPython call: SystemError
// "attempted to fetch exception but none was set" when CPython set none.
void ensure_raised();

// The qualified name of `o`'s type, for messages; "unknown" when unreadable.
std::string type_name(PyObject* o);

// Reports the C++ exception being handled as a Python exception.
void raise_current_exception() noexcept;

// Runs an entry point's body: C++ exceptions become Python exceptions, and a NULL
// result always comes with an exception set. A thread is set up at its first call, so that
// running out of memory later is a MemoryError, never the end of the process
// (support/thread_setup.h); when memory is short even for that, the call is a MemoryError.
template <class F>
PyObject* guarded(F&& body) noexcept {
  if (!support::prepare_thread()) [[unlikely]]
    return PyErr_NoMemory();
  try {
    PyObject* result = body();
    if (result == nullptr) ensure_raised();
    return result;
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace tev::bind
