// Placeholder initialiser until the binding layer lands.
#include <Python.h>

static PyModuleDef tev_module = {PyModuleDef_HEAD_INIT, "tev_dsl", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tev_dsl() {
  PyObject* m = PyModule_Create2(&tev_module, 1013);
  if (m && PyModule_AddStringConstant(m, "__version__", "0.11.0") < 0) { Py_DECREF(m); return nullptr; }
  return m;
}
