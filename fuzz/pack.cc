// A pack document through the readers, the hash, the self-validation, concept resolution, a
// diff with itself and signing: a fresh signature verifies, and a changed signature byte or pack id does not.
#include <string>

#include "fuzz_support.h"
#include "semantic_pack/canonical_json.h"
#include "semantic_pack/concept_resolution.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/review.h"
#include "semantic_pack/signing.h"
#include "semantic_pack/validator.h"

using namespace tev;
using namespace tev::semantic_pack;

namespace {

// RFC 8032 test key 1.
constexpr std::string_view kPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
    "-----END PUBLIC KEY-----\n";

bool verifies(const SemanticPack& pack) {
  auto verdict = verify_pack_signature(pack.to_json_string(), kPublicKeyPem);
  fuzz::check(verdict.has_value(), "a written pack reads back for verification");
  return *verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto pack = SemanticPack::from_json_str(text);
  auto hash = compute_pack_hash(text);
  fuzz::check(pack.has_value() == hash.has_value(), "the hash reads packs as the reader does");
  if (!pack) return 0;
  fuzz::check(*hash == pack->content_hash(), "one hash for one pack");

  const std::string written = pack->to_json_string();
  auto reread = SemanticPack::from_json_str(written);
  fuzz::check(reread.has_value() && *reread == *pack, "a written pack reads back unchanged", written);

  (void)validate_pack(*pack);
  for (std::size_t i = 0; i < pack->concepts.size() && i < 4; ++i) {
    (void)resolve(*pack, pack->concepts[i].canonical_name).to_json();
    (void)resolve(*pack, pack->concepts[i].id).to_json();
  }
  const PackDiff self = diff_packs(*pack, *pack);
  fuzz::check(self.entries.empty(), "a pack does not differ from itself");
  (void)verify_pack_signature(text, kPublicKeyPem);

  auto signed_text = sign_pack(text, kPrivateKeyPem);
  fuzz::check(signed_text.has_value(), "signing a readable pack succeeds");
  auto signed_pack = SemanticPack::from_json_str(*signed_text);
  fuzz::check(signed_pack.has_value(), "a signed pack reads back", *signed_text);
  fuzz::check(verifies(*signed_pack), "a fresh signature verifies", *signed_text);

  SemanticPack other_id = *signed_pack;
  other_id.pack_id += "x";
  fuzz::check(!verifies(other_id), "a changed pack id does not verify");

  auto raw = base64_decode_strict(signed_pack->trust.signature.value_or(""));
  fuzz::check(raw.has_value() && !raw->empty(), "a fresh signature is strict Base64");
  (*raw)[size % raw->size()] ^= 0x01;
  SemanticPack other_signature = *signed_pack;
  other_signature.trust.signature = base64_encode(raw->data(), raw->size());
  fuzz::check(!verifies(other_signature), "a changed signature byte does not verify");
  return 0;
}
