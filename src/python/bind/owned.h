#pragma once
// A new reference held for the length of a walk over Python values: let go of on every road
// out, and valid whatever the walk does to other objects meanwhile.

#include <Python.h>

#include <utility>

namespace tev::bind {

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

}  // namespace tev::bind
