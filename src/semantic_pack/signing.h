#pragma once
// Ed25519 signatures of packs. The signature covers a short message binding the pack's content
// hash to its pack_id and schema_version under a domain tag, and travels in the trust block as
// standard padded Base64. Keys arrive as PEM: "PRIVATE KEY" (unencrypted PKCS#8) to sign,
// "PUBLIC KEY" (SubjectPublicKeyInfo) to verify, both for the Ed25519 OID with no parameters.
// PEM is decoded here, never by a routine that could ask for a pass phrase.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic_pack/error.h"
#include "semantic_pack/pack.h"

namespace tev::semantic_pack {

inline constexpr std::string_view kSigningDomainTag = "TESSALVORNE_SEMANTIC_PACK_V0_3";
inline constexpr std::string_view kSignatureAlgorithm = "ed25519";

// Tag, content hash, pack_id and schema_version, each followed by one line feed, inserted as
// stored.
std::string signing_message(const SemanticPack& pack, std::string_view content_hash);

struct Ed25519PrivateKey {
  std::array<std::uint8_t, 32> seed{};
};
struct Ed25519PublicKey {
  std::array<std::uint8_t, 32> bytes{};
};

// Why a PEM key could not be read. message() gives the decoder's text:
//   Asn1                 "PKCS#8 ASN.1 error: {detail}" (PEM framing, Base64, DER structure)
//   UnsupportedAlgorithm "public key error: unsupported algorithm {detail}" (the OID)
//   AlgorithmParameters  "PKCS#8 algorithm parameters malformed"
//   PrivateKeyData       "PKCS#8 cryptographic key data malformed"
//   PublicKeyLength      "public key error: Ed25519 keys are 32 bytes"
struct KeyParseError {
  enum class Kind : std::uint8_t {
    Asn1,
    UnsupportedAlgorithm,
    AlgorithmParameters,
    PrivateKeyData,
    PublicKeyLength,
  };
  Kind kind = Kind::Asn1;
  std::string detail;

  std::string message() const;
};

// One PEM block labelled exactly "PRIVATE KEY" holding an Ed25519 PKCS#8 structure.
std::expected<Ed25519PrivateKey, KeyParseError> decode_private_key_pem(std::string_view pem);
// One PEM block labelled exactly "PUBLIC KEY" holding an Ed25519 SubjectPublicKeyInfo.
std::expected<Ed25519PublicKey, KeyParseError> decode_public_key_pem(std::string_view pem);

// Deterministic RFC 8032 Ed25519 over `message`; none only if the crypto library fails.
std::optional<std::array<std::uint8_t, 64>> ed25519_sign(const Ed25519PrivateKey& key,
                                                         std::string_view message);
// False for a bad signature and for a key that is no curve point.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature);

// Standard alphabet with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Strict: length a multiple of four, only alphabet characters (no white space), padding only
// at the end and only where needed, unused bits of the last character zero.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Sets signature, signature_alg "ed25519" and signature_state signed; signed_by and
// approval_state stay. Fails only if the crypto library does ("Signing error: ...").
std::expected<void, PackError> sign_pack(SemanticPack& pack, const Ed25519PrivateKey& key);
// Recomputes the content hash and checks trust.signature against it; the stored signature
// state, algorithm and signer are not consulted.
bool verify_pack_signature(const SemanticPack& pack, const Ed25519PublicKey& key);

// The text entry points. sign_pack: "Invalid pack JSON: ..." for an unreadable pack (checked
// first), "Signing error: KeyParseError(\"...\")" for an unusable key, else the compact JSON of
// the signed pack.
std::expected<std::string, PackError> sign_pack(std::string_view pack_json,
                                                std::string_view private_key_pem);
// Only an unreadable pack is an error; every key, encoding or signature problem is false.
std::expected<bool, PackError> verify_pack_signature(std::string_view pack_json,
                                                     std::string_view public_key_pem);

}  // namespace tev::semantic_pack
