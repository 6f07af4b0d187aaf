/*
 * Builds and writes the reference records through the JSON codec declared in the header: at_uri
 * and pack_uri make whole-resource references with every position 0, and each serialize method
 * emits its record as JSON text.
 */
#include "semantic_pack/references.h"

#include <string>

namespace tev::semantic_pack {

SourceRef SourceRef::at_uri(std::string_view uri) {
  SourceRef ref;
  ref.uri = std::string(uri);
  return ref;
}

std::string SourceRef::serialize() const { return json::to_text(*this); }

SourceRef pack_uri(std::string_view pack_id) {
  std::string uri;
  uri.reserve(kPackUriPrefix.size() + pack_id.size());
  uri.append(kPackUriPrefix).append(pack_id);
  return SourceRef::at_uri(uri);
}

std::string serialize_source_ref_field(const SourceRef& ref) {
  // No space after the colon, so the member matches compact JSON written around it.
  return "\"source_ref\":" + ref.serialize();
}

json::Value serialize_source_ref_value(const SourceRef& ref) { return json::to_value(ref); }

std::string PackRef::serialize() const { return json::to_text(*this); }

std::string PackSetRef::serialize() const { return json::to_text(*this); }

}  // namespace tev::semantic_pack
