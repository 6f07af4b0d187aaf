// The module initialiser: one module object per process, created by the first
// interpreter that imports it, with every class and function added in a fixed order.

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "python/authority.h"
#include "python/bind/bind.h"
#include "python/expression.h"
#include "python/format.h"
#include "python/graph.h"
#include "python/model.h"
#include "python/policy_enums.h"
#include "python/results.h"
#include "python/registry.h"
#include "python/semantic_pack.h"
#include "python/units.h"
#include "support/version.h"

namespace tev::python {
namespace {

// One registered name: `make` returns a new reference to the class or function, or is
// null while that name is not bound yet (the name then stays out of the module).
struct Registration {
  // Also used as the module attribute name and the __all__ entry.
  const char* name;
  // Called with the module being built. A null return counts as a failed registration in add.
  PyObject* (*make)(PyObject* module);
};

// The registration order of the module; __all__ follows it after "__version__".
constexpr Registration kRegistrations[] = {
    {"Entity", &EntityClass::make},
    {"Resource", &ResourceClass::make},
    {"Flow", &FlowClass::make},
    {"ResourceInstance", &ResourceInstanceClass::make},
    {"Instance", &InstanceClass::make},
    {"Mapping", &MappingClass::make},
    {"Projection", &ProjectionClass::make},
    {"Graph", &GraphClass::make},
    {"Role", &RoleClass::make},
    {"Relation", &RelationClass::make},
    {"NamespaceRegistry", &NamespaceRegistryClass::make},
    {"NamespaceBinding", &NamespaceBindingClass::make},
    {"Severity", &SeverityClass::make},
    {"Violation", &ViolationClass::make},
    {"EvaluationResult", &EvaluationResultClass::make},
    {"UnaryOp", &UnaryOpClass::make},
    {"Quantifier", &QuantifierClass::make},
    {"BinaryOp", &BinaryOpClass::make},
    {"AggregateFunction", &AggregateFunctionClass::make},
    {"WindowSpec", &WindowSpecClass::make},
    {"Expression", &ExpressionClass::make},
    {"NormalizedExpression", &NormalizedExpressionClass::make},
    {"FinalDecision", &FinalDecisionClass::make},
    {"PolicyModality", &PolicyModalityClass::make},
    {"SourceClass", &SourceClassClass::make},
    {"ClaimLevel", &ClaimLevelClass::make},
    {"AuthorityEnvironment", &AuthorityEnvironmentClass::make},
    {"evaluate_authority", &EvaluateAuthority::make},
    {"Dimension", &DimensionClass::make},
    {"Unit", &UnitClass::make},
    {"format_source", &FormatSourceFunction::make},
    {"check_format", &CheckFormatFunction::make},
    {"SemanticTruth", &SemanticTruthClass::make},
    {"DiagnosticSeverity", &DiagnosticSeverityClass::make},
    {"ValidationMode", &ValidationModeClass::make},
    {"ApprovalState", &ApprovalStateClass::make},
    {"SignatureState", &SignatureStateClass::make},
    {"ConceptStatus", &ConceptStatusClass::make},
    {"ConceptKind", &ConceptKindClass::make},
    {"AliasStatus", &AliasStatusClass::make},
    {"SemanticValidationStatus", &SemanticValidationStatusClass::make},
    {"SemanticPack", &SemanticPackClass::make},
    {"SemanticValidationResult", &SemanticValidationResultClass::make},
    {"build_semantic_pack", &BuildSemanticPack::make},
    {"validate_semantic_pack", &ValidateSemanticPack::make},
    {"validate_graph_with_pack", &ValidateGraphWithPack::make},
    {"sign_pack", &SignPack::make},
    {"verify_pack_signature", &VerifyPackSignature::make},
    {"diff_packs", &DiffPacks::make},
    {"compute_pack_hash", &ComputePackHash::make},
    {"normalize_lookup_key", &NormalizeLookupKey::make},
    {"resolve_concept", &ResolveConcept::make},
};
// Pins the count, so adding or removing an entry without updating this number fails to compile.
static_assert(std::size(kRegistrations) == 52);

// Appends `name` to __all__ (made when missing) and sets the attribute; steals `value`.
bool add(PyObject* module, const char* name, PyObject* value) {
  // A null value is treated as failure, with nothing to release.
  if (value == nullptr) return false;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  // The first call finds no __all__ and creates an empty list. Any error other than AttributeError
  // is passed on.
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      Py_DECREF(value);
      return false;
    }
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(value);
      return false;
    }
  } else if (!PyList_Check(all)) {
    Py_DECREF(all);
    Py_DECREF(value);
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  PyObject* key = PyUnicode_FromString(name);
  // The name is appended before the attribute is set, so a failed set leaves the name in __all__;
  // the whole import then fails anyway.
  const bool ok = key != nullptr && PyList_Append(all, key) == 0 && PyObject_SetAttr(module, key, value) == 0;
  Py_XDECREF(key);
  Py_DECREF(all);
  // The value is released on every path, matching the steal contract; the module attribute holds
  // its own reference.
  Py_DECREF(value);
  return ok;
}

bool module_body(PyObject* module) {
  // __version__ is added first, so it leads __all__. Any failure stops the loop at once.
  if (!add(module, "__version__", PyUnicode_FromString(kVersion))) return false;
  for (const auto& entry : kRegistrations) {
    // Null makers are skipped, keeping those names out of both the module and __all__.
    if (entry.make == nullptr) continue;
    if (!add(module, entry.name, entry.make(module))) return false;
  }
  return true;
}

// There is no per-module state and no function table: every public name arrives through add in
// module_body.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tev_dsl", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The first importing interpreter; -1 until one has.
std::atomic<std::int64_t> first_interpreter{-1};
// The module, once made; it lives for the process.
PyObject* module_cell = nullptr;

PyObject* init() {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  // -1 means the interpreter id could not be read, and the import fails with that error.
  if (current == -1) return nullptr;
  std::int64_t expected = -1;
  // Traced cases: the first import, from interpreter 0, swaps -1 for 0. A later import from 0
  // fails the swap, but expected then holds 0, equal to current, so it proceeds. An import from
  // interpreter 3 sees expected 0 and gets the ImportError.
  if (!first_interpreter.compare_exchange_strong(expected, current) && expected != current) {
    PyErr_SetString(PyExc_ImportError,
                    "tev_dsl does not support sub-interpreters: it can only be imported by the "
                    "interpreter that imported it first");
    return nullptr;
  }
  // Later imports from the first interpreter get another reference to the same module object, not
  // a new one.
  if (module_cell != nullptr) return Py_NewRef(module_cell);
  PyObject* module = PyModule_Create2(&module_def, 1013);
  if (module == nullptr) return nullptr;
  if (!module_body(module)) {
    // Makes sure a Python exception is set before the half-built module is released and null is
    // returned.
    bind::ensure_raised();
    Py_DECREF(module);
    return nullptr;
  }
  if (module_cell != nullptr) {  // a nested first import finished meanwhile
    Py_DECREF(module);
    return Py_NewRef(module_cell);
  }
  // module_cell keeps the creation reference for the process; the caller gets a separate new
  // reference.
  module_cell = module;
  return Py_NewRef(module_cell);
}

}  // namespace
}  // namespace tev::python

// The interpreter finds this entry point by the name PyInit_ plus the module name tev_dsl, so it
// must stay exported with default visibility. The work runs inside bind::guarded.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tev_dsl() {
  return tev::bind::guarded([] { return tev::python::init(); });
}
