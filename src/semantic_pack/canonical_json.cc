/*
 * Provides the tagged SHA-256 helpers and two routes to a pack's content hash. content_hash
 * streams the pack through PackHashWriter straight into SHA-256. The writer hooks
 * json::write_canonical member by member: it blanks created_at and review_manifest_hash, keeps
 * only approval_state of trust, and writes collections in key order through for_each_sorted,
 * without copying or reordering the pack. pack_content_hash_reference instead copies the pack,
 * clears those fields, calls sort_collections and hashes the generic tree. sort_collections
 * reorders a pack in place by the same key lambdas the writer uses.
 */
#include "semantic_pack/canonical_json.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "json/canonical.h"
#include "json/typed.h"
#include "json/writer.h"
#include "semantic_pack/pack.h"
#include "support/hash.h"
#include "support/sha256_pipeline.h"
#include "support/try.h"

namespace tev::semantic_pack {

// The result is kHashPrefix followed directly by the hex digest.
std::string sha256_tagged(std::string_view bytes) {
  std::string out(kHashPrefix);
  out += support::sha256_hex(bytes);
  return out;
}

// The value is returned as given.
json::Value canonicalize_json(const json::Value& value) { return value; }

std::string canonical_json_text(const json::Value& value) { return json::to_string(value); }

// The hash is taken over the compact text that json::to_string produces.
std::string canonical_json_hash(const json::Value& value) {
  return sha256_tagged(canonical_json_text(value));
}

namespace {

// A missing member and a member that is not a string both give an empty view, so they sort as "".
std::string_view member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr) return {};
  const std::string* s = m->as_string();
  return s ? std::string_view(*s) : std::string_view();
}

// The canonical order of each collection, as keys compared with <. std::string's ordering
// compares bytes as unsigned values, which is the key order here. Both the sort of a pack and
// the content hash's sorted visit use these, so they cannot drift apart.
constexpr auto concept_key = [](const ConceptDef& c) { return std::tie(c.id); };
// Relations that share an id are ordered by predicate.
constexpr auto relation_key = [](const RelationDef& r) { return std::tie(r.id, r.predicate); };
constexpr auto metric_key = [](const MetricDef& m) { return std::tie(m.id); };
constexpr auto dimension_key = [](const DimensionDef& d) { return std::tie(d.id); };
constexpr auto unit_key = [](const UnitDef& u) { return std::tie(u.id, u.symbol); };
// std::tuple is used instead of std::tie because status is compared as its int ordinal, not as the
// enum.
constexpr auto alias_key = [](const AliasDef& a) {
  return std::tuple(std::string_view(a.normalized_alias), std::string_view(a.target_concept_id),
                    static_cast<int>(a.status));
};
constexpr auto mapping_rule_key = [](const MappingRuleDef& m) { return std::tie(m.id); };
// Source refs are ordered by uri, then start byte, then end byte.
constexpr auto source_ref_key = [](const SourceRef& r) {
  return std::tie(r.uri, r.start_byte, r.end_byte);
};
// The key returns a reference, so no string is copied per comparison.
constexpr auto text_key = [](const std::string& s) -> const std::string& { return s; };

template <class T, class Key>
void stable_sort_by(std::vector<T>& items, Key key) {
  // The sort is stable, so items with equal keys keep their input order, and the hash sees them in
  // that order.
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Calls f on each item in the order stable_sort_by(items, key) would give, without moving
// them: most packs arrive sorted already, the rest are visited through a sorted index (on the
// stack for the short lists most records hold).
template <class T, class Key, class F>
void for_each_sorted(const std::vector<T>& items, Key key, F f) {
  auto less = [&](const T& a, const T& b) { return key(a) < key(b); };
  // The fast path visits items in place when they are already in order.
  if (std::is_sorted(items.begin(), items.end(), less)) {
    for (const T& item : items) f(item);
    return;
  }
  constexpr std::size_t kOnStack = 16;
  if (items.size() <= kOnStack) {
    // Insertion sort: stable, and no scratch buffer for lists this short.
    std::array<const T*, kOnStack> order;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::size_t j = i;
      // Earlier pointers shift right only while the new item is strictly less, so equal keys keep
      // input order. Example: keys b, a, b' give a, b, b'.
      for (; j > 0 && less(items[i], *order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = &items[i];
    }
    for (std::size_t i = 0; i < items.size(); ++i) f(*order[i]);
    return;
  }
  // Longer lists sort a pointer vector, leaving items unmoved.
  std::vector<const T*> order;
  order.reserve(items.size());
  for (const T& item : items) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(), [&](const T* a, const T* b) { return less(*a, *b); });
  for (const T* item : order) f(*item);
}

// Writes a pack's canonical text as its content hash sees it (signing fields and the
// creation-time fields blanked, collections in canonical order) straight into SHA-256.
class PackHashWriter {
 public:
  // write_canonical writes into w_, which forwards to sha_. The flush must come before finish_hex,
  // or buffered tail text would be left out of the digest.
  std::string hash(const SemanticPack& pack) {
    json::write_canonical(w_, pack, *this);
    w_.flush();
    return std::string(kHashPrefix) + sha_.finish_hex();
  }

  using W = json::BufferedWriter;

  // Overloads are chosen by member tag. created_at is written as an empty string, so it never
  // changes the hash.
  void field(W& w, json::member_tag<&SemanticPack::created_at>, const std::string&) { w.string(""); }
  void field(W& w, json::member_tag<&SemanticPack::review_manifest_hash>, const std::string&) {
    w.string("");
  }
  // A default PackTrust carrying only approval_state is written, so signature fields never reach
  // the hash.
  void field(W& w, json::member_tag<&SemanticPack::trust>, const PackTrust& trust) {
    PackTrust unsigned_trust;
    unsigned_trust.approval_state = trust.approval_state;
    json::write_canonical(w, unsigned_trust, *this);
  }
  void field(W& w, json::member_tag<&SemanticPack::concepts>, const std::vector<ConceptDef>& v) {
    sorted(w, v, concept_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::relations>, const std::vector<RelationDef>& v) {
    sorted(w, v, relation_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::metrics>, const std::vector<MetricDef>& v) {
    sorted(w, v, metric_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::dimensions>,
             const std::vector<DimensionDef>& v) {
    sorted(w, v, dimension_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::units>, const std::vector<UnitDef>& v) {
    sorted(w, v, unit_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::aliases>, const std::vector<AliasDef>& v) {
    sorted(w, v, alias_key);
  }
  void field(W& w, json::member_tag<&SemanticPack::mapping_rules>,
             const std::vector<MappingRuleDef>& v) {
    sorted(w, v, mapping_rule_key);
  }
  // Only these four string lists of ConceptDef are sorted by this overload.
  template <auto P>
    requires(P == &ConceptDef::examples || P == &ConceptDef::counterexamples ||
             P == &ConceptDef::allowed_predicates || P == &ConceptDef::valid_contexts)
  void field(W& w, json::member_tag<P>, const std::vector<std::string>& v) {
    sorted(w, v, text_key);
  }
  // Every source_refs list of a pack is hashed in canonical order.
  template <auto P>
  void field(W& w, json::member_tag<P>, const std::vector<SourceRef>& v) {
    sorted(w, v, source_ref_key);
  }

 private:
  template <class T, class Key>
  void sorted(W& w, const std::vector<T>& items, Key key) {
    // The brackets and separators are written here, and each item is written through this writer
    // so nested overrides still apply.
    w.put('[');
    bool first = true;
    for_each_sorted(items, key, [&](const T& item) {
      w.separate(first);
      json::write_canonical(w, item, *this);
    });
    w.put(']');
  }

  support::Sha256Pipeline sha_;
  // sha_ is declared before w_, so it exists when w_ takes its address. The sink casts the context
  // pointer back and feeds each chunk to SHA-256.
  W w_{[](void* sha, std::string_view text) {
         static_cast<support::Sha256Pipeline*>(sha)->update(text);
       },
       &sha_};
};

}  // namespace

// The entries are compared as pairs of views, so entries lacking either member sort before those
// with text.
bool fingerprint_entry_cmp(const json::Value& a, const json::Value& b) {
  return std::pair(member_text(a, "subject_type"), member_text(a, "subject_id")) <
         std::pair(member_text(b, "subject_type"), member_text(b, "subject_id"));
}

// The same key lambdas as the hash's sorted visit are used, applied in place to the top-level
// collections and to these nested lists.
void SemanticPack::sort_collections() {
  stable_sort_by(concepts, concept_key);
  stable_sort_by(relations, relation_key);
  stable_sort_by(metrics, metric_key);
  stable_sort_by(dimensions, dimension_key);
  stable_sort_by(units, unit_key);
  stable_sort_by(aliases, alias_key);
  stable_sort_by(mapping_rules, mapping_rule_key);

  for (ConceptDef& c : concepts) {
    stable_sort_by(c.examples, text_key);
    stable_sort_by(c.counterexamples, text_key);
    stable_sort_by(c.allowed_predicates, text_key);
    stable_sort_by(c.valid_contexts, text_key);
    stable_sort_by(c.source_refs, source_ref_key);
  }
  for (RelationDef& r : relations) stable_sort_by(r.source_refs, source_ref_key);
  for (MetricDef& m : metrics) stable_sort_by(m.source_refs, source_ref_key);
  for (DimensionDef& d : dimensions) stable_sort_by(d.source_refs, source_ref_key);
  for (UnitDef& u : units) stable_sort_by(u.source_refs, source_ref_key);
}

// A fresh writer per call, so no digest state carries over between hashes.
std::string SemanticPack::content_hash() const { return PackHashWriter().hash(*this); }

std::string pack_content_hash_reference(const SemanticPack& pack) {
  // The copy keeps the caller's pack unchanged.
  SemanticPack copy = pack;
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
  // TEV_TRY returns the reader's error unchanged.
  TEV_TRY(pack);
  return pack->content_hash();
}

}  // namespace tev::semantic_pack
