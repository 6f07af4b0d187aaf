/*
 * Gives each concept kind, concept status and alias status its JSON name through its codec's name
 * table; to_text copies the status name into an owned string.
 */
#include "semantic_pack/vocabulary.h"

namespace tev::semantic_pack {

std::string_view name(ConceptKind kind) { return json::Codec<ConceptKind>::name_of(kind); }
std::string_view name(ConceptStatus status) { return json::Codec<ConceptStatus>::name_of(status); }
std::string_view name(AliasStatus status) { return json::Codec<AliasStatus>::name_of(status); }
std::string to_text(ConceptStatus status) { return std::string(name(status)); }

}  // namespace tev::semantic_pack
