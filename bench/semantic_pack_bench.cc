#include <benchmark/benchmark.h>

#include <string>

#include "semantic_pack/canonical_json.h"
#include "semantic_pack/concept_resolution.h"
#include "semantic_pack/lookup_key.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/review.h"
#include "semantic_pack/signing.h"
#include "semantic_pack/validator.h"
#include "support/hash.h"

namespace {

using tev::semantic_pack::SemanticPack;

// A pack of 1000 concepts (in reverse id order, so the hash has sorting to do) and 1000 aliases.
const SemanticPack& large_pack() {
  static const SemanticPack pack = [] {
    SemanticPack p;
    p.schema_version = "0.3";
    p.pack_id = "acme/sales/1.0.0";
    for (int i = 999; i >= 0; --i) {
      tev::semantic_pack::ConceptDef c;
      c.id = "concept-" + std::to_string(i);
      c.canonical_name = "Concept Number " + std::to_string(i);
      c.definition.text = "The definition of concept " + std::to_string(i) + ", with \"quotes\".";
      c.owner = "team";
      c.examples = {"b", "a", "c"};
      c.source_refs = {tev::semantic_pack::SourceRef::at_uri("file:///model.tev")};
      p.concepts.push_back(std::move(c));
      tev::semantic_pack::AliasDef a;
      a.alias = "C" + std::to_string(i);
      a.normalized_alias = "c" + std::to_string(i);
      a.target_concept_id = "concept-" + std::to_string(i);
      p.aliases.push_back(std::move(a));
    }
    return p;
  }();
  return pack;
}

void BM_PackContentHash(benchmark::State& state) {
  const SemanticPack& pack = large_pack();
  for (auto _ : state) benchmark::DoNotOptimize(pack.content_hash());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pack.concepts.size()));
}
// Timed by the clock on the wall: the hash runs SHA-256 on a second thread.
BENCHMARK(BM_PackContentHash)->UseRealTime();

// The floor of the content hash: SHA-256 alone over the canonical text it hashes.
void BM_PeerSha256CanonicalText(benchmark::State& state) {
  SemanticPack copy = large_pack();
  copy.sort_collections();
  const std::string text = tev::semantic_pack::canonical_json_text(tev::json::to_value(copy));
  if (tev::semantic_pack::sha256_tagged(text) != large_pack().content_hash()) {
    state.SkipWithError("the canonical text does not give the content hash");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tev::support::sha256(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PeerSha256CanonicalText);

void BM_PackReadWrite(benchmark::State& state) {
  const std::string text = large_pack().to_json_string();
  for (auto _ : state) {
    auto pack = SemanticPack::from_json_str(text);
    benchmark::DoNotOptimize(pack->to_json_string());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PackReadWrite);

void BM_LookupKeyAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tev::semantic_pack::normalize_lookup_key("  Customer \t Account  "));
}
BENCHMARK(BM_LookupKeyAscii);

void BM_LookupKeyUnicode(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tev::semantic_pack::normalize_lookup_key("  Cre\xCC\x81me  \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 "));
}
BENCHMARK(BM_LookupKeyUnicode);

void BM_SignAndVerify(benchmark::State& state) {
  constexpr std::string_view kPrivate =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
      "-----END PRIVATE KEY-----\n";
  constexpr std::string_view kPublic =
      "-----BEGIN PUBLIC KEY-----\n"
      "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
      "-----END PUBLIC KEY-----\n";
  const auto priv = *tev::semantic_pack::decode_private_key_pem(kPrivate);
  const auto pub = *tev::semantic_pack::decode_public_key_pem(kPublic);
  SemanticPack pack = large_pack();
  for (auto _ : state) {
    (void)tev::semantic_pack::sign_pack(pack, priv);
    benchmark::DoNotOptimize(tev::semantic_pack::verify_pack_signature(pack, pub));
  }
}
BENCHMARK(BM_SignAndVerify);

// A candidate build of the large pack's vocabulary: checks, hashes, fingerprint, sorting.
void BM_BuildPack(benchmark::State& state) {
  const SemanticPack& pack = large_pack();
  tev::semantic_pack::PackBuildInput in;
  in.org_id = "acme";
  in.domain_id = "sales";
  in.pack_version = "1.0.0";
  in.meaning_version = "1.0.0";
  in.concepts = pack.concepts;
  in.aliases = pack.aliases;
  for (auto _ : state) benchmark::DoNotOptimize(tev::semantic_pack::build_pack(in));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pack.concepts.size()));
}
BENCHMARK(BM_BuildPack);

void BM_ValidatePack(benchmark::State& state) {
  const SemanticPack& pack = large_pack();
  for (auto _ : state) benchmark::DoNotOptimize(tev::semantic_pack::validate_pack(pack));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pack.concepts.size()));
}
BENCHMARK(BM_ValidatePack);

// One resolution looks at every concept's name, so it scales with the pack.
void BM_ResolveConcept(benchmark::State& state) {
  const SemanticPack& pack = large_pack();
  for (auto _ : state) benchmark::DoNotOptimize(tev::semantic_pack::resolve(pack, "concept number 500"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pack.concepts.size()));
}
BENCHMARK(BM_ResolveConcept);

void BM_DiffPacks(benchmark::State& state) {
  const SemanticPack& old_pack = large_pack();
  SemanticPack new_pack = old_pack;
  for (std::size_t i = 0; i < new_pack.concepts.size(); i += 10)
    new_pack.concepts[i].status = tev::semantic_pack::ConceptStatus::Deprecated;
  for (auto _ : state) benchmark::DoNotOptimize(tev::semantic_pack::diff_packs(old_pack, new_pack));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(old_pack.concepts.size()));
}
BENCHMARK(BM_DiffPacks);

}  // namespace
