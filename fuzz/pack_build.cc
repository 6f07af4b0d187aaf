// A pack build input through the build: a built pack reads back with the hash it was built
// with, passes the reader of signed packs, and holds each alias's lookup key as the plain road
// makes it.
#include <string>
#include <variant>

#include "fuzz_support.h"
#include "json/typed.h"
#include "reference/lookup_key.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/review.h"

using namespace tev;
using namespace tev::semantic_pack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto entry = build_semantic_pack(text);
  auto input = json::from_text<PackBuildInput>(text);
  fuzz::check(entry.has_value() == input.has_value(), "the build reads its input as the reader does");
  if (!input) return 0;

  auto result = build_pack(std::move(*input));
  auto* built = std::get_if<PackBuildOutput>(&result);
  fuzz::check((built != nullptr) == !entry->first.empty(), "an empty pack text only for a refusal");
  if (!built) return 0;

  fuzz::check(built->content_hash == built->pack.content_hash(), "a built pack carries its own hash");
  const std::string written = built->pack.to_json_string();
  auto reread = SemanticPack::from_json_str(written);
  fuzz::check(reread.has_value(), "a built pack reads back", written);
  fuzz::check(reread->content_hash() == built->content_hash, "a built pack keeps its hash", written);
  for (const AliasDef& a : built->pack.aliases)
    fuzz::check(a.normalized_alias == normalize_lookup_key_plain(a.alias), "an alias's key is the plain road's",
                a.alias);
  return 0;
}
