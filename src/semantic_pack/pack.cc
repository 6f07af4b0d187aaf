/*
 * Thin entry points over the generic JSON codec: state names come from the enum codecs' name
 * tables, and a pack is read and written through the record layout declared in the header.
 */
#include "semantic_pack/pack.h"

#include "json/canonical.h"

namespace tev::semantic_pack {

std::string_view name(ApprovalState state) { return json::Codec<ApprovalState>::name_of(state); }
std::string_view name(SignatureState state) {
  return json::Codec<SignatureState>::name_of(state);
}

json::Result<SemanticPack> SemanticPack::from_json_str(std::string_view text) {
  return json::from_text<SemanticPack>(text);
}

std::string SemanticPack::to_json_string() const { return json::to_compact_text(*this); }

json::Result<std::optional<SemanticPack>> read_optional_pack(std::string_view text) {
  return json::from_text<std::optional<SemanticPack>>(text);
}

std::expected<SemanticPack, PackError> read_pack(std::string_view pack_json, PackErrorKind fault) {
  auto pack = SemanticPack::from_json_str(pack_json);
  // Only the reader's message is kept, and `fault` becomes the kind, so the prefix says which pack
  // failed.
  if (!pack) return std::unexpected(PackError{fault, pack.error().message()});
  return std::move(*pack);
}

}  // namespace tev::semantic_pack
