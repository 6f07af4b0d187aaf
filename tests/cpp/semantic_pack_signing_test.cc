// Ed25519 pack signatures: the signing message, key decoding (and refusing every other kind of
// key without prompting), strict Base64, signatures checked against the `cryptography` package's
// and RFC 8032's, and what a signature does and does not cover.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "semantic_pack/signing.h"
#include "semantic_pack_fixture.h"
#include "support/hash.h"

namespace tev::semantic_pack {
namespace {

using namespace testing;

SemanticPack fixture() { return *SemanticPack::from_json_str(kFixturePack); }

std::string signed_fixture_json() {
  auto out = sign_pack(kFixturePack, kPrivateKeyPem);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? *out : "";
}

bool verifies(const std::string& pack_json, std::string_view key = kPublicKeyPem) {
  auto v = verify_pack_signature(pack_json, key);
  EXPECT_TRUE(v) << (v ? "" : v.error().message());
  return v && *v;
}

TEST(SemanticPackSigning, MessageLayout) {
  SemanticPack p = fixture();
  EXPECT_EQ(signing_message(p, "sha256:ab"),
            "TESSALVORNE_SEMANTIC_PACK_V0_3\nsha256:ab\nacme/sales/1.0.0\n0.3\n");
  p.pack_id.clear();
  EXPECT_EQ(signing_message(p, "h"), "TESSALVORNE_SEMANTIC_PACK_V0_3\nh\n\n0.3\n");
}

TEST(SemanticPackSigning, Base64IsStandardAndStrict) {
  const std::string_view raw = "\xFB\xEF\xBE" "ab";
  EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), "++++YWI=");
  EXPECT_EQ(base64_encode(nullptr, 0), "");
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},         {"YQ==", "a"},       {"YWI=", "ab"},      {"YWJj", "abc"},
      {"++//", "\xFB\xEF\xFF"},    {"YQ=", std::nullopt}, {"YQ", std::nullopt},
      {"YR==", std::nullopt},      // unused bits set
      {"YWJ=", std::nullopt},      // unused bits set
      {"Y Q==", std::nullopt},     {"YQ==\n", std::nullopt}, {"YQ=a", std::nullopt},
      {"=QQQ", std::nullopt},      {"Y===", std::nullopt},   {"YQ==YQ==", std::nullopt},
      {"YW-j", std::nullopt},      {"YW_j", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = base64_decode_strict(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

TEST(SemanticPackSigning, Rfc8032TestVectorOne) {
  auto key = decode_private_key_pem(kPrivateKeyPem);
  ASSERT_TRUE(key) << key.error().message();
  auto sig = ed25519_sign(*key, "");
  ASSERT_TRUE(sig);
  EXPECT_EQ(support::hex_lower(sig->data(), sig->size()),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61"
            "e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  auto pub = decode_public_key_pem(kPublicKeyPem);
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(support::hex_lower(pub->bytes.data(), 32),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_TRUE(ed25519_verify(*pub, "", *sig));
  EXPECT_FALSE(ed25519_verify(*pub, "x", *sig));

  // Answers stay the same whichever key was checked before, and after a refusal.
  Ed25519PublicKey other = *pub;
  other.bytes[0] ^= 1;
  std::array<std::uint8_t, 64> flipped = *sig;
  flipped[63] ^= 0x40;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ed25519_verify(*pub, "", *sig));
    EXPECT_FALSE(ed25519_verify(*pub, "", flipped));
    EXPECT_TRUE(ed25519_verify(*pub, "", *sig));
    EXPECT_FALSE(ed25519_verify(other, "", *sig));
  }
}

TEST(SemanticPackSigning, SignedPackMatchesPeerAndOnlyTrustChanges) {
  const std::string out = signed_fixture_json();
  auto signed_pack = SemanticPack::from_json_str(out);
  ASSERT_TRUE(signed_pack);
  EXPECT_EQ(signed_pack->trust.signature, std::string(kFixtureSignature));
  EXPECT_EQ(signed_pack->trust.signature_alg, "ed25519");
  EXPECT_EQ(signed_pack->trust.signature_state, SignatureState::Signed);
  EXPECT_FALSE(signed_pack->trust.signed_by);
  EXPECT_EQ(signed_pack->trust.approval_state, ApprovalState::Approved);
  EXPECT_EQ(signed_pack->trust.signature->size(), 88u);

  SemanticPack expected = fixture();  // collections stay in input order
  expected.trust = signed_pack->trust;
  EXPECT_EQ(*signed_pack, expected);
  EXPECT_EQ(signed_pack->content_hash(), std::string(kFixtureContentHash));

  // Deterministic; re-signing replaces signature and algorithm and keeps the signer.
  EXPECT_EQ(signed_fixture_json(), out);
  SemanticPack resign = *signed_pack;
  resign.trust.signed_by = "alice";
  resign.trust.signature = "bogus";
  resign.trust.signature_alg = "rsa";
  auto again = sign_pack(resign.to_json_string(), kPrivateKeyPem);
  ASSERT_TRUE(again);
  auto again_pack = *SemanticPack::from_json_str(*again);
  EXPECT_EQ(again_pack.trust.signature, std::string(kFixtureSignature));
  EXPECT_EQ(again_pack.trust.signature_alg, "ed25519");
  EXPECT_EQ(again_pack.trust.signed_by, "alice");
}

std::string split(const std::string& s, const char* gap) { return s.substr(0, 40) + gap + s.substr(40); }

TEST(SemanticPackSigning, WhatTheSignatureCovers) {
  struct Case {
    const char* what;
    std::function<void(SemanticPack&)> change;
    bool still_verifies;
  };
  const Case cases[] = {
      {"nothing", [](SemanticPack&) {}, true},
      {"created_at", [](SemanticPack& p) { p.created_at = "later"; }, true},
      {"review_manifest_hash", [](SemanticPack& p) { p.review_manifest_hash = ""; }, true},
      {"signed_by", [](SemanticPack& p) { p.trust.signed_by = "bob"; }, true},
      {"state unsigned", [](SemanticPack& p) { p.trust.signature_state = SignatureState::Unsigned; }, true},
      {"state invalid", [](SemanticPack& p) { p.trust.signature_state = SignatureState::InvalidSignature; }, true},
      {"algorithm name", [](SemanticPack& p) { p.trust.signature_alg = "other"; }, true},
      {"concept order", [](SemanticPack& p) { std::swap(p.concepts[0], p.concepts[1]); }, true},
      {"owner", [](SemanticPack& p) { p.concepts[0].owner += "x"; }, false},
      {"pack_id", [](SemanticPack& p) { p.pack_id = "acme/sales/1.0.1"; }, false},
      {"schema_version", [](SemanticPack& p) { p.schema_version = "0.4"; }, false},
      {"approval_state", [](SemanticPack& p) { p.trust.approval_state = ApprovalState::Rejected; }, false},
      {"no signature", [](SemanticPack& p) { p.trust.signature.reset(); }, false},
      {"line break inserted", [](SemanticPack& p) { p.trust.signature = split(*p.trust.signature, "\n"); }, false},
      {"space inserted", [](SemanticPack& p) { p.trust.signature = split(*p.trust.signature, " "); }, false},
      {"padding removed", [](SemanticPack& p) { p.trust.signature->resize(86); }, false},
      {"63 bytes", [](SemanticPack& p) { p.trust.signature = std::string(84, 'A'); }, false},
      {"65 bytes", [](SemanticPack& p) { p.trust.signature = std::string(84, 'A') + "AAA="; }, false},
      {"one bit flipped",
       [](SemanticPack& p) { (*p.trust.signature)[10] = (*p.trust.signature)[10] == 'A' ? 'B' : 'A'; },
       false},
  };
  const SemanticPack base = *SemanticPack::from_json_str(signed_fixture_json());
  for (const Case& c : cases) {
    SemanticPack changed = base;
    c.change(changed);
    EXPECT_EQ(verifies(changed.to_json_string()), c.still_verifies) << c.what;
  }
  EXPECT_FALSE(verifies(base.to_json_string(), kOtherPublicKeyPem));
}

TEST(SemanticPackSigning, PeerSignatureVerifiesWithoutOurSigning) {
  SemanticPack p = fixture();
  p.trust.signature = std::string(kFixtureSignature);
  EXPECT_TRUE(verifies(p.to_json_string()));
}

TEST(SemanticPackSigning, UnusablePrivateKeys) {
  struct Case {
    std::string pem, decoder_message_start;
  };
  const Case cases[] = {
      {"", "PKCS#8 ASN.1 error: "},
      {"not a key", "PKCS#8 ASN.1 error: "},
      {std::string(kPublicKeyPem), "PKCS#8 ASN.1 error: PEM error: type label `PUBLIC KEY`"},
      {std::string(kEncryptedPrivateKeyPem), "PKCS#8 ASN.1 error: PEM error: type label `ENCRYPTED PRIVATE KEY`"},
      {std::string(kX25519PrivateKeyPem), "public key error: "},
      {std::string(kEd25519WithParamsPem), "PKCS#8 algorithm parameters malformed"},
      {std::string(kEd25519BareSeedPem), "PKCS#8 cryptographic key data malformed"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "PKCS#8 ASN.1 error: "},
      {"-----BEGIN PRIVATE KEY-----\nMC4C*AQAw\n-----END PRIVATE KEY-----\n", "PKCS#8 ASN.1 error: PEM Base64"},
      {std::string(kPrivateKeyPem) + std::string(kPrivateKeyPem), "PKCS#8 ASN.1 error: PEM error"},
      {"-----BEGIN PRIVATE KEY-----\n" + std::string(1 << 22, 'A') + "\n-----END PRIVATE KEY-----\n",
       "PKCS#8 ASN.1 error: "},
  };
  for (const Case& c : cases) {
    auto key = decode_private_key_pem(c.pem);
    ASSERT_FALSE(key) << c.pem.substr(0, 80);
    EXPECT_EQ(key.error().message().rfind(c.decoder_message_start, 0), 0u) << key.error().message();

    auto out = sign_pack(kFixturePack, c.pem);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, PackErrorKind::Signing);
    EXPECT_EQ(out.error().message().rfind("Signing error: KeyParseError(\"", 0), 0u)
        << out.error().message();
    EXPECT_EQ(out.error().message().back(), ')');
  }
  // Leniency where PEM allows it: CRLF line ends and surrounding white space.
  std::string crlf = "\r\n  -----BEGIN PRIVATE KEY-----\r\n"
                     "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\r\n"
                     "-----END PRIVATE KEY-----\r\n\r\n";
  EXPECT_TRUE(decode_private_key_pem(crlf));
}

TEST(SemanticPackSigning, MessagesAreQuotedLikeDebugText) {
  auto out = sign_pack(kFixturePack, kX25519PrivateKeyPem);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Signing error: KeyParseError(\"public key error: unsupported algorithm 1.3.101.110\")");
  auto label = sign_pack(kFixturePack, "-----BEGIN PRIV\"ATE KEY-----\nAAAA\n-----END PRIV\"ATE KEY-----");
  ASSERT_FALSE(label);
  EXPECT_NE(label.error().detail.find("`PRIV\\\"ATE KEY`"), std::string::npos) << label.error().detail;
}

TEST(SemanticPackSigning, UnusablePublicKeysAnswerFalse) {
  const std::string signed_json = signed_fixture_json();
  const std::string keys[] = {
      "",
      "garbage",
      std::string(kPrivateKeyPem),
      std::string(kX25519PublicKeyPem),
      std::string(kP256PublicKeyPem),
      std::string(kOtherPublicKeyPem),
      // The Ed25519 identifier with a 31-byte key.
      "-----BEGIN PUBLIC KEY-----\nMCkwBQYDK2VwAyAA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ==\n-----END PUBLIC KEY-----\n",
  };
  for (const std::string& key : keys) EXPECT_FALSE(verifies(signed_json, key)) << key;
  EXPECT_FALSE(decode_public_key_pem(kP256PublicKeyPem));
}

TEST(SemanticPackSigning, UnreadablePackComesFirst) {
  auto s = sign_pack("not json", "not a key either");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, PackErrorKind::InvalidPackJson);
  EXPECT_EQ(s.error().message().rfind("Invalid pack JSON: ", 0), 0u);
  auto v = verify_pack_signature("{}", kPublicKeyPem);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "Invalid pack JSON: missing field `schema_version` at line 1 column 2");
}

}  // namespace
}  // namespace tev::semantic_pack
