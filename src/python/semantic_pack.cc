/*
 * Binds the semantic-pack core to Python: two read-only classes that wrap a parsed pack and a
 * validation result, nine enum classes, and module functions that take and return JSON text. Every
 * fallible core call returns std::expected with a PackError, and fail or checked turn that error
 * into the binding layer's value error with the core's message unchanged. Enum values cross by
 * number, so compile-time checks tie each class's member list to the core's name table. Objects of
 * either class come only from their from_json methods.
 */
#include "python/semantic_pack.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "semantic_pack/canonical_json.h"
#include "semantic_pack/concept_resolution.h"
#include "semantic_pack/diagnostics.h"
#include "semantic_pack/error.h"
#include "semantic_pack/lookup_key.h"
#include "semantic_pack/review.h"
#include "semantic_pack/signing.h"

namespace tev::python {
namespace {

namespace sp = semantic_pack;
using bind::New;
using bind::Result;
using bind::Shared;

// Members are converted by number, so the classes must list the core's enumerators in order.
template <class Class, std::size_t N>
constexpr bool same_members(const std::array<std::string_view, N>& core_names) {
  // A different member count fails at once, before any name is compared.
  if (Class::members.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    // Turns a CamelCase member name into the core's snake_case: each capital is lowered and,
    // unless it is the first character, gets an underscore before it. For example,
    // "InvalidSignature" becomes "invalid_signature" and "ExternalOnly" becomes "external_only".
    std::string lower;
    for (char c : Class::members[i])
      if (c >= 'A' && c <= 'Z') {
        if (!lower.empty()) lower += '_';
        lower += static_cast<char>(c - 'A' + 'a');
      } else {
        lower += c;
      }
    // One name that is out of place or spelled differently makes the result false, and the
    // static_assert below then stops the build.
    if (lower != core_names[i]) return false;
  }
  return true;
}
// One check per enum class, so reordering either the core's enumerators or these lists is caught
// at compile time rather than showing up as a wrong member at run time.
static_assert(same_members<SemanticTruthClass>(sp::kSemanticTruthNames));
static_assert(same_members<DiagnosticSeverityClass>(sp::kDiagnosticSeverityNames));
static_assert(same_members<ValidationModeClass>(sp::kValidationModeNames));
static_assert(same_members<ApprovalStateClass>(sp::kApprovalStateNames));
static_assert(same_members<SignatureStateClass>(sp::kSignatureStateNames));
static_assert(same_members<ConceptStatusClass>(sp::kConceptStatusNames));
static_assert(same_members<ConceptKindClass>(sp::kConceptKindNames));
static_assert(same_members<AliasStatusClass>(sp::kAliasStatusNames));
static_assert(same_members<SemanticValidationStatusClass>(sp::kSemanticValidationStatusNames));

// The core's message already carries its prefix, so it is passed through untouched.
auto fail(const sp::PackError& e) { return bind::value_error(e.message()); }

// ---- SemanticPack ----

Result<New<SemanticPackClass>> pack_from_json(std::string_view json) {
  // A parse failure becomes the Python error; on success the parsed pack is moved into a new
  // wrapper object.
  auto pack = sp::read_pack(json);
  if (!pack) return fail(pack.error());
  return New<SemanticPackClass>{std::move(*pack)};
}
std::string pack_to_json(Shared<SemanticPackClass> self) { return self->to_json_string(); }
std::string pack_id(Shared<SemanticPackClass> self) { return self->pack_id; }
std::string pack_schema_version(Shared<SemanticPackClass> self) { return self->schema_version; }
New<ApprovalStateClass> pack_approval_state(Shared<SemanticPackClass> self) {
  // The core enum's number selects the ApprovalStateClass member at the same index; same_members
  // above guarantees the orders agree.
  return {static_cast<std::uint8_t>(self->trust.approval_state)};
}
New<SignatureStateClass> pack_signature_state(Shared<SemanticPackClass> self) {
  return {static_cast<std::uint8_t>(self->trust.signature_state)};
}
std::size_t pack_concept_count(Shared<SemanticPackClass> self) { return self->concepts.size(); }
std::size_t pack_alias_count(Shared<SemanticPackClass> self) { return self->aliases.size(); }
std::string pack_meaning_version(Shared<SemanticPackClass> self) { return self->meaning_version; }
std::string pack_meaning_fingerprint(Shared<SemanticPackClass> self) { return self->meaning_fingerprint; }
// Unlike the neighbouring accessors, this calls a method on the pack instead of reading a stored
// field.
std::string pack_content_hash(Shared<SemanticPackClass> self) { return self->content_hash(); }
std::string pack_repr(Shared<SemanticPackClass> self) { return "<SemanticPack('" + self->pack_id + "')>"; }

// ---- SemanticValidationResult ----

Result<New<SemanticValidationResultClass>> result_from_json(std::string_view json) {
  auto result = tev::json::from_text<sp::SemanticValidationResult>(json);
  // A JSON read failure is not a PackError, so its message is rewrapped under the
  // InvalidResultJson kind and reported through the same fail path as every other pack error.
  if (!result) return fail({sp::PackErrorKind::InvalidResultJson, result.error().message()});
  return New<SemanticValidationResultClass>{std::move(*result)};
}
New<SemanticValidationStatusClass> result_status(Shared<SemanticValidationResultClass> self) {
  return {static_cast<std::uint8_t>(self->status)};
}
std::string result_diagnostics_json(Shared<SemanticValidationResultClass> self) {
  // Diagnostics are handed out as JSON text, not as Python objects.
  return tev::json::to_text(self->diagnostics);
}
bool result_unsigned_bypass(Shared<SemanticValidationResultClass> self) {
  return self->unsigned_fixture_bypass_used;
}
bool result_first_version_bypass(Shared<SemanticValidationResultClass> self) {
  return self->first_approved_version_bypass_used;
}
std::string result_repr(Shared<SemanticValidationResultClass> self) {
  // Indexes the member-name table by the status number; for example, status 1 gives
  // "<SemanticValidationResult(status=Failed)>".
  return "<SemanticValidationResult(status=" +
         std::string(SemanticValidationStatusClass::members[static_cast<std::size_t>(self->status)]) + ")>";
}

// ---- module functions ----

template <class T>
Result<T> checked(std::expected<T, sp::PackError> r) {
  // Unwraps a core result: an error becomes a value error with the core's message, and a value is
  // moved out. Every module function except normalize_lookup_key goes through this.
  if (!r) return fail(r.error());
  return std::move(*r);
}

Result<std::pair<std::string, std::vector<std::string>>> build_semantic_pack(std::string_view input_json) {
  return checked(sp::build_semantic_pack(input_json));
}
Result<std::vector<std::string>> validate_semantic_pack(std::string_view pack_json) {
  return checked(sp::validate_semantic_pack(pack_json));
}
Result<std::string> validate_graph_with_pack(std::string_view pack_json, std::string_view source,
                                             std::string_view options_json) {
  return checked(sp::validate_graph_with_pack(pack_json, source, options_json));
}
Result<std::string> sign_pack(std::string_view pack_json, std::string_view private_key_pem) {
  return checked(sp::sign_pack(pack_json, private_key_pem));
}
Result<bool> verify_pack_signature(std::string_view pack_json, std::string_view public_key_pem) {
  return checked(sp::verify_pack_signature(pack_json, public_key_pem));
}
Result<std::string> diff_packs(std::string_view old_json, std::string_view new_json) {
  return checked(sp::diff_packs(old_json, new_json));
}
Result<std::string> compute_pack_hash(std::string_view pack_json) {
  return checked(sp::compute_pack_hash(pack_json));
}
// This core call cannot fail, so it returns a plain string with no Result wrapper.
std::string normalize_lookup_key(std::string_view text) { return sp::normalize_lookup_key(text); }
Result<std::string> resolve_concept(std::string_view raw_text, std::string_view pack_json,
                                    std::string_view options_json) {
  return checked(sp::resolve_concept(raw_text, pack_json, options_json));
}

}  // namespace

void SemanticPackClass::define(bind::ClassBuilder<SemanticPackClass>& b) {
  // pack_from_json takes no self and its signature has no $self; every other entry here takes the
  // wrapped pack as $self.
  b.method<&pack_from_json, "from_json(json)">();
  b.method<&pack_to_json, "to_json($self)">();
  b.method<&pack_id, "pack_id($self)">();
  b.method<&pack_schema_version, "schema_version($self)">();
  b.method<&pack_approval_state, "approval_state($self)">();
  b.method<&pack_signature_state, "signature_state($self)">();
  b.method<&pack_concept_count, "concept_count($self)">();
  b.method<&pack_alias_count, "alias_count($self)">();
  b.method<&pack_meaning_version, "meaning_version($self)">();
  b.method<&pack_meaning_fingerprint, "meaning_fingerprint($self)">();
  // On the Python side this method is named pack_content_hash, not content_hash.
  b.method<&pack_content_hash, "pack_content_hash($self)">();
  b.repr<&pack_repr>();
}

void SemanticValidationResultClass::define(bind::ClassBuilder<SemanticValidationResultClass>& b) {
  b.method<&result_from_json, "from_json(json)">();
  b.method<&result_status, "status($self)">();
  b.method<&result_diagnostics_json, "diagnostics_json($self)">();
  b.method<&result_unsigned_bypass, "unsigned_fixture_bypass_used($self)">();
  b.method<&result_first_version_bypass, "first_approved_version_bypass_used($self)">();
  b.repr<&result_repr>();
}

// Each make builds the Python function object for one C++ function from its signature text, inside
// the module passed in.
PyObject* BuildSemanticPack::make(PyObject* m) {
  return bind::Function<&build_semantic_pack, "build_semantic_pack(input_json)">::make(m);
}
PyObject* ValidateSemanticPack::make(PyObject* m) {
  return bind::Function<&validate_semantic_pack, "validate_semantic_pack(pack_json)">::make(m);
}
PyObject* ValidateGraphWithPack::make(PyObject* m) {
  return bind::Function<&validate_graph_with_pack, "validate_graph_with_pack(pack_json, source, options_json)">::make(
      m);
}
PyObject* SignPack::make(PyObject* m) {
  return bind::Function<&sign_pack, "sign_pack(pack_json, private_key_pem)">::make(m);
}
PyObject* VerifyPackSignature::make(PyObject* m) {
  return bind::Function<&verify_pack_signature, "verify_pack_signature(pack_json, public_key_pem)">::make(m);
}
PyObject* DiffPacks::make(PyObject* m) {
  return bind::Function<&diff_packs, "diff_packs(old_json, new_json)">::make(m);
}
PyObject* ComputePackHash::make(PyObject* m) {
  return bind::Function<&compute_pack_hash, "compute_pack_hash(pack_json)">::make(m);
}
PyObject* NormalizeLookupKey::make(PyObject* m) {
  return bind::Function<&normalize_lookup_key, "normalize_lookup_key(text)">::make(m);
}
PyObject* ResolveConcept::make(PyObject* m) {
  return bind::Function<&resolve_concept, "resolve_concept(raw_text, pack_json, options_json)">::make(m);
}

}  // namespace tev::python
