#pragma once
// The semantic-pack surface of tev_dsl: read-only views of a pack and of a validation result,
// the nine enumeration classes of the pack vocabulary, and the module functions, which take
// and return JSON text.
//
// Messages: the pack error carries its step's prefix ("Invalid pack JSON: ", "Signing error: ",
// ...) from the core; this layer adds nothing.

#include <string_view>

#include "python/bind/bind.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/validator.h"

namespace tev::python {

using SemanticTruthClass = bind::Enum<"SemanticTruth", "", "Valid", "Invalid", "Unknown">;
using DiagnosticSeverityClass = bind::Enum<"DiagnosticSeverity", "", "Error", "Warning", "Info", "Hint">;
using ValidationModeClass = bind::Enum<"ValidationMode", "", "Off", "Warn", "Strict">;
using ApprovalStateClass = bind::Enum<"ApprovalState", "", "Candidate", "Approved", "Rejected">;
using SignatureStateClass = bind::Enum<"SignatureState", "", "Unsigned", "Signed", "InvalidSignature">;
using ConceptStatusClass =
    bind::Enum<"ConceptStatus", "", "Active", "Proposed", "Deprecated", "Rejected", "ExternalOnly">;
using ConceptKindClass = bind::Enum<"ConceptKind", "", "Entity", "Resource", "Role", "Flow", "Policy", "Metric",
                                    "Dimension", "Unit", "External">;
using AliasStatusClass = bind::Enum<"AliasStatus", "", "Approved", "Deprecated", "Ambiguous", "Blocked">;
using SemanticValidationStatusClass =
    bind::Enum<"SemanticValidationStatus", "", "Passed", "Failed", "Unknown", "Blocked">;

// Made only by SemanticPack.from_json.
struct SemanticPackClass : bind::Class<SemanticPackClass, semantic_pack::SemanticPack> {
  static constexpr std::string_view name = "SemanticPack";
  static void define(bind::ClassBuilder<SemanticPackClass>& b);
};

// Made only by SemanticValidationResult.from_json.
struct SemanticValidationResultClass
    : bind::Class<SemanticValidationResultClass, semantic_pack::SemanticValidationResult> {
  static constexpr std::string_view name = "SemanticValidationResult";
  static void define(bind::ClassBuilder<SemanticValidationResultClass>& b);
};

// Module functions (registration entries: &X::make).
struct BuildSemanticPack { static PyObject* make(PyObject* module); };
struct ValidateSemanticPack { static PyObject* make(PyObject* module); };
struct ValidateGraphWithPack { static PyObject* make(PyObject* module); };
struct SignPack { static PyObject* make(PyObject* module); };
struct VerifyPackSignature { static PyObject* make(PyObject* module); };
struct DiffPacks { static PyObject* make(PyObject* module); };
struct ComputePackHash { static PyObject* make(PyObject* module); };
struct NormalizeLookupKey { static PyObject* make(PyObject* module); };
struct ResolveConcept { static PyObject* make(PyObject* module); };

}  // namespace tev::python
