#include "semantic_pack/canonical_json.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "json/typed.h"
#include "json/writer.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/validator.h"
#include "support/hash.h"
#include "support/try.h"

namespace tev::semantic_pack {

std::string sha256_tagged(std::string_view bytes) {
  std::string out(kHashPrefix);
  out += support::sha256_hex(bytes);
  return out;
}

json::Value canonicalize_json(const json::Value& value) { return value; }

std::string canonical_json_text(const json::Value& value) { return json::to_string(value); }

std::string canonical_json_hash(const json::Value& value) {
  return sha256_tagged(canonical_json_text(value));
}

namespace {

std::string_view member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr) return {};
  const std::string* s = m->as_string();
  return s ? std::string_view(*s) : std::string_view();
}

// std::string's ordering compares bytes as unsigned values, which is the key order here.
template <class T, class Key>
void stable_sort_by(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
}

void sort_source_refs(std::vector<SourceRef>& refs) {
  stable_sort_by(refs, [](const SourceRef& r) {
    return std::tie(r.uri, r.start_byte, r.end_byte);
  });
}

}  // namespace

bool fingerprint_entry_cmp(const json::Value& a, const json::Value& b) {
  return std::pair(member_text(a, "subject_type"), member_text(a, "subject_id")) <
         std::pair(member_text(b, "subject_type"), member_text(b, "subject_id"));
}

void SemanticPack::sort_collections() {
  stable_sort_by(concepts, [](const ConceptDef& c) { return std::tie(c.id); });
  stable_sort_by(relations, [](const RelationDef& r) { return std::tie(r.id, r.predicate); });
  stable_sort_by(metrics, [](const MetricDef& m) { return std::tie(m.id); });
  stable_sort_by(dimensions, [](const DimensionDef& d) { return std::tie(d.id); });
  stable_sort_by(units, [](const UnitDef& u) { return std::tie(u.id, u.symbol); });
  stable_sort_by(aliases, [](const AliasDef& a) {
    return std::tuple(std::string_view(a.normalized_alias), std::string_view(a.target_concept_id),
                      static_cast<int>(a.status));
  });
  stable_sort_by(mapping_rules, [](const MappingRuleDef& m) { return std::tie(m.id); });

  for (ConceptDef& c : concepts) {
    std::stable_sort(c.examples.begin(), c.examples.end());
    std::stable_sort(c.counterexamples.begin(), c.counterexamples.end());
    std::stable_sort(c.allowed_predicates.begin(), c.allowed_predicates.end());
    std::stable_sort(c.valid_contexts.begin(), c.valid_contexts.end());
    sort_source_refs(c.source_refs);
  }
  for (RelationDef& r : relations) sort_source_refs(r.source_refs);
  for (MetricDef& m : metrics) sort_source_refs(m.source_refs);
  for (DimensionDef& d : dimensions) sort_source_refs(d.source_refs);
  for (UnitDef& u : units) sort_source_refs(u.source_refs);
}

std::string SemanticPack::content_hash() const {
  SemanticPack copy = *this;
  copy.created_at.clear();
  copy.review_manifest_hash.clear();
  copy.trust.signed_by.reset();
  copy.trust.signature_alg.reset();
  copy.trust.signature.reset();
  copy.trust.signature_state = SignatureState::Unsigned;
  copy.sort_collections();
  return canonical_json_hash(json::to_value(copy));
}

PackRef PackRef::for_pack(const SemanticPack& pack) {
  PackRef ref;
  ref.pack_id = pack.pack_id;
  ref.pack_content_hash = pack.content_hash();
  ref.path_or_uri = "pack://" + pack.pack_id;
  ref.priority = 0;
  return ref;
}

std::expected<std::string, PackError> compute_pack_hash(std::string_view pack_json) {
  auto pack = read_pack(pack_json);
  TEV_TRY(pack);
  return pack->content_hash();
}

}  // namespace tev::semantic_pack
