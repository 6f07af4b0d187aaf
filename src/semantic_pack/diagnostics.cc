/*
 * Maps the diagnostic enums to their JSON names through the json codecs, gives SemanticTruth its
 * capitalized display text, and defines the orderings of suggestions and diagnostics. Both
 * comparators build their keys from views and ranks, so no strings are copied.
 */
#include "semantic_pack/diagnostics.h"

#include <tuple>

namespace tev::semantic_pack {

std::string_view name(DiagnosticSeverity severity) {
  return json::Codec<DiagnosticSeverity>::name_of(severity);
}
std::string_view name(SemanticTruth truth) { return json::Codec<SemanticTruth>::name_of(truth); }
std::string_view name(DiagnosticCode code) { return json::Codec<DiagnosticCode>::name_of(code); }

std::string_view display(SemanticTruth truth) {
  switch (truth) {
    case SemanticTruth::Valid: return "Valid";
    case SemanticTruth::Invalid: return "Invalid";
    case SemanticTruth::Unknown: return "Unknown";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

bool Suggestion::cmp(const Suggestion& a, const Suggestion& b) {
  // Example: ranks 5 and 3 put rank 5 first, and equal ranks fall back to byte order of labels.
  if (a.rank != b.rank) return a.rank > b.rank;
  return a.label < b.label;
}

std::string SemanticDiagnostic::serialize() const { return json::to_text(*this); }

bool SemanticDiagnostic::cmp(const SemanticDiagnostic& a, const SemanticDiagnostic& b) {
  // end_byte is not compared, so diagnostics differing only there keep their order under a stable
  // sort.
  return std::tuple(std::string_view(a.source_ref.uri), a.source_ref.start_byte, name(a.code),
                    std::string_view(a.message)) <
         std::tuple(std::string_view(b.source_ref.uri), b.source_ref.start_byte, name(b.code),
                    std::string_view(b.message));
}

}  // namespace tev::semantic_pack
