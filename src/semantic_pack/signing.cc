/*
 * Signs and verifies packs with Ed25519 through OpenSSL. The signed message joins a domain tag,
 * the pack's content hash, its id and its schema version, one per line. Signatures are stored as
 * strict Base64 in the pack's trust fields. Keys come from PEM: exact common DER forms are read
 * directly, and any other form goes through the library's decoders after its own checks.
 * Verification keeps the last public key's context per thread, and every entry that calls the
 * library clears its error queue on exit.
 */
#include "semantic_pack/signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <span>

#include "support/debug_text.h"
#include "support/thread_setup.h"
#include "support/try.h"

namespace tev::semantic_pack {

std::string signing_message(const SemanticPack& pack, std::string_view content_hash) {
  std::string m;
  // The extra 4 covers the four line breaks.
  m.reserve(kSigningDomainTag.size() + content_hash.size() + pack.pack_id.size() +
            pack.schema_version.size() + 4);
  // Each field ends with '\n', so no field can extend into the next, and changing any field
  // changes the message.
  m.append(kSigningDomainTag).push_back('\n');
  m.append(content_hash).push_back('\n');
  m.append(pack.pack_id).push_back('\n');
  m.append(pack.schema_version).push_back('\n');
  return m;
}

// ---- Base64 ----

namespace {

// The standard Base64 alphabet; a sextet's value is its index here.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any character outside the alphabet, including '=', so padding in a data position
// is rejected by the caller.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Five input bytes give one full group plus two leftover bytes, encoded as three characters and
// '=', eight characters in all, matching the reserve of (5+2)/3*4.
std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte yields two characters plus "=="; two leftover bytes yield three characters
  // plus "=".
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  // Unpadded text is not accepted, so the length must be a multiple of four. Empty text decodes to
  // an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Only the last two characters are inspected for padding. A '=' elsewhere fails later as a
  // non-alphabet character.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t data_chars = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = 0;
      // Padded positions contribute zero bits, so the group still fills 24 bits before bytes are
      // taken from the top.
      if (k < data_chars) {
        s = sextet(static_cast<unsigned char>(text[i + k]));
        if (s < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // Two data characters give one byte, three give two and four give three.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(v));
    // Bits that carry no data must be zero, so every byte string has one encoding.
    if (data_chars == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    if (data_chars == 3 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

// ---- PEM and DER ----

std::string KeyParseError::message() const {
  // Detail text is appended only for ASN.1 faults and unsupported algorithms; the other kinds
  // carry fixed messages.
  switch (kind) {
    case Kind::Asn1:
      return "PKCS#8 ASN.1 error: " + detail;
    case Kind::UnsupportedAlgorithm:
      return "public key error: unsupported algorithm " + detail;
    case Kind::AlgorithmParameters:
      return "PKCS#8 algorithm parameters malformed";
    case Kind::PrivateKeyData:
      return "PKCS#8 cryptographic key data malformed";
    case Kind::PublicKeyLength:
      return "public key error: Ed25519 keys are 32 bytes";
  }
  return {};
}

namespace {

// Whatever happens below, the library's thread-local error queue is left empty.
struct ErrorQueueGuard {
  // Runs on every return path of the function that holds it, so library errors never outlive the
  // call in this thread's queue.
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

// Maps each owned OpenSSL type to its free function, so `Owned<T>` releases it on scope exit.
struct Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(X509_PUBKEY* p) const { X509_PUBKEY_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

using KeyFault = KeyParseError::Kind;

std::unexpected<KeyParseError> key_error(KeyFault kind, std::string detail = {}) {
  return std::unexpected(KeyParseError{kind, std::move(detail)});
}
std::unexpected<KeyParseError> asn1_error(std::string_view fault) {
  return key_error(KeyFault::Asn1, std::string(fault));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The DER inside one PEM block with exactly `label`. White space may surround the block and
// separate the Base64 lines; nothing else may stand outside it.
std::expected<std::vector<std::uint8_t>, KeyParseError> decode_pem(std::string_view pem,
                                                                 std::string_view label) {
  // Every PEM fault is reported as an ASN.1 fault whose detail starts with "PEM".
  auto fail = [](std::string_view what) {
    return asn1_error("PEM " + std::string(what));
  };
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";

  while (!pem.empty() && is_space(pem.front())) pem.remove_prefix(1);
  while (!pem.empty() && is_space(pem.back())) pem.remove_suffix(1);
  // After trimming, the text must begin with the BEGIN boundary; text before it fails here.
  if (!pem.starts_with(kBegin)) return fail("error: missing pre-encapsulation boundary");
  pem.remove_prefix(kBegin.size());
  const std::size_t label_end = pem.find(kDashes);
  const std::size_t line_end = pem.find('\n');
  // The label's closing dashes must lie on the boundary line itself. A line break before them
  // means a malformed boundary.
  if (label_end == std::string_view::npos || (line_end != std::string_view::npos && line_end < label_end))
    return fail("error: malformed pre-encapsulation boundary");
  const std::string_view found = pem.substr(0, label_end);
  // The label must match exactly, so a key of another type in PEM form fails here. Only the first
  // 64 characters of the found label are quoted in the message.
  if (found != label) {
    return fail("error: type label `" + std::string(found.substr(0, 64)) + "` where `" +
                std::string(label) + "` was expected");
  }
  pem.remove_prefix(label_end + kDashes.size());
  // Both "\n" and "\r\n" are accepted after the boundary.
  if (pem.empty() || (pem.front() != '\n' && !pem.starts_with("\r\n")))
    return fail("error: no line break after the pre-encapsulation boundary");

  const std::size_t end_at = pem.find(kEnd);
  if (end_at == std::string_view::npos) return fail("error: missing post-encapsulation boundary");
  std::string_view trailer = pem.substr(end_at + kEnd.size());
  const std::string expected_trailer = std::string(label) + std::string(kDashes);
  // Trailing white space was trimmed earlier, so the END boundary must be followed by the label
  // and dashes and nothing else; a second block after it fails.
  if (trailer != expected_trailer) return fail("error: malformed post-encapsulation boundary");

  std::string body;
  body.reserve(end_at);
  // All white space in the body is dropped before decoding, so line length is not checked.
  for (char c : pem.substr(0, end_at))
    if (!is_space(c)) body.push_back(c);
  auto der = base64_decode_strict(body);
  // A block whose body decodes to no bytes is rejected like invalid Base64.
  if (!der || der->empty()) return fail("Base64 error: invalid encoding");
  return std::move(*der);
}

std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  // The final argument requests dotted-number form. The return value can exceed the buffer, so the
  // copy is clamped to what was written.
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return "(unreadable)";
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The algorithm identifier must be Ed25519 with its parameters absent.
std::expected<void, KeyParseError> check_algorithm(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  if (obj == nullptr) return asn1_error("missing algorithm identifier");
  if (OBJ_obj2nid(obj) != NID_ED25519)
    return key_error(KeyFault::UnsupportedAlgorithm, oid_text(obj));
  // Parameters must be absent: an explicit NULL parameter is rejected too.
  if (ptype != V_ASN1_UNDEF) return key_error(KeyFault::AlgorithmParameters);
  return {};
}

// Header of one DER element at the start of `in`; none when it runs past the end.
struct DerElement {
  std::uint8_t tag = 0;
  std::size_t header = 0;
  std::size_t length = 0;
  std::size_t size() const { return header + length; }
};

std::optional<DerElement> read_der_element(std::span<const std::uint8_t> in) {
  // Tags in the multi-byte high-tag-number form are not supported and yield none.
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;
  DerElement e{in[0], 2, in[1]};
  if (in[1] >= 0x80) {
    const std::size_t n = in[1] & 0x7F;
    // Indefinite length (n == 0) and length fields longer than four bytes are refused. For
    // example, 0x30 0x82 0x01 0x00 gives n = 2, length 256 and a header of 4.
    if (n == 0 || n > 4 || in.size() < 2 + n) return std::nullopt;
    e.length = 0;
    for (std::size_t i = 0; i < n; ++i) e.length = (e.length << 8) | in[2 + i];
    e.header = 2 + n;
  }
  // The content must fit in what remains, so `size()` never runs past `in`.
  if (in.size() - e.header < e.length) return std::nullopt;
  return e;
}

void append_der_length(std::vector<std::uint8_t>& out, std::size_t length) {
  // Short form for lengths under 128. Otherwise big-endian bytes follow a count byte: 300 becomes
  // 0x82 0x01 0x2C.
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::vector<std::uint8_t> bytes;
  for (; length > 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(0x80 | bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The library reads only version 1 of PrivateKeyInfo. A version 2 key differs by its version
// number and a trailing [1] public key; signing uses the seed alone, so such a key is read as
// the version 1 structure it holds. Anything else is returned unchanged for the library to
// judge.
std::vector<std::uint8_t> without_public_key(std::vector<std::uint8_t> der) {
  const auto outer = read_der_element(der);
  // The input must be exactly one SEQUENCE; anything with trailing bytes is left to the library.
  if (!outer || outer->tag != 0x30 || outer->size() != der.size()) return der;
  const auto body = std::span<const std::uint8_t>(der).subspan(outer->header, outer->length);
  const auto version = read_der_element(body);
  // Only a version INTEGER of value 1 is rewritten. A version-0 key, or anything else, is returned
  // as it was.
  if (!version || version->tag != 0x02 || version->length != 1 || body[version->header] != 0x01)
    return der;
  // The rebuilt structure starts with version 0, followed by the other elements copied in order.
  std::vector<std::uint8_t> content = {0x02, 0x01, 0x00};
  for (std::size_t pos = version->size(); pos < body.size();) {
    const auto e = read_der_element(body.subspan(pos));
    // An element that runs past the body leaves the whole input unchanged.
    if (!e) return der;
    const auto whole = body.subspan(pos, e->size());
    pos += e->size();
    if (e->tag == 0x81) {
      // The public key: last, a BIT STRING without unused bits holding 32 bytes.
      if (pos != body.size() || e->length != 33 || whole[e->header] != 0x00) return der;
      continue;
    }
    content.insert(content.end(), whole.begin(), whole.end());
  }
  // The new outer SEQUENCE is re-encoded with the shorter content's length.
  std::vector<std::uint8_t> out = {0x30};
  append_der_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The one DER form encoders give an Ed25519 key: the prefix, then the 32 key bytes. Keys in
// exactly this form are read here; the library's decoders cost far more than the signature
// itself. Any other form goes to the library, which judges it and names its faults.
constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                       0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                      0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

template <std::size_t N>
std::optional<std::array<std::uint8_t, 32>> key_after(const std::vector<std::uint8_t>& der,
                                                      const std::array<std::uint8_t, N>& prefix) {
  // Matches only the exact byte length and prefix. A single differing byte sends the key to the
  // library path.
  if (der.size() != N + 32 || !std::equal(prefix.begin(), prefix.end(), der.begin())) return std::nullopt;
  std::array<std::uint8_t, 32> key;
  std::copy(der.begin() + N, der.end(), key.begin());
  return key;
}

// The whole of `der` read as one `what` structure by the library's decoder `d2i`, with the
// faults that the library's own readers report.
template <class T>
std::expected<Owned<T>, KeyParseError> decode_whole(const std::vector<std::uint8_t>& der,
                                                  T* (*d2i)(T**, const unsigned char**, long),
                                                  std::string_view what) {
  // The library's decoders take a long length, so larger inputs are refused before the cast.
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return asn1_error("length too large");
  const unsigned char* p = der.data();
  // `p` is advanced past what the decoder consumed, so comparing it with the end detects trailing
  // bytes.
  Owned<T> out(d2i(nullptr, &p, static_cast<long>(der.size())));
  if (!out) return asn1_error("malformed " + std::string(what) + " structure");
  if (p != der.data() + der.size()) return asn1_error("trailing data after " + std::string(what));
  return out;
}

}  // namespace

std::expected<Ed25519PrivateKey, KeyParseError> decode_private_key_pem(std::string_view pem) {
  ErrorQueueGuard guard;
  auto der = decode_pem(pem, "PRIVATE KEY");
  TEV_TRY(der);
  // The fast path returns the seed without any library call.
  if (auto seed = key_after(*der, kPkcs8Prefix)) return Ed25519PrivateKey{*seed};
  *der = without_public_key(std::move(*der));
  auto info = decode_whole(*der, d2i_PKCS8_PRIV_KEY_INFO, "PrivateKeyInfo");
  TEV_TRY(info);

  const ASN1_OBJECT* alg_obj = nullptr;
  const unsigned char* key = nullptr;
  int key_len = 0;
  const X509_ALGOR* alg = nullptr;
  // Success also requires the algorithm identifier, which `check_algorithm` inspects next.
  if (PKCS8_pkey_get0(&alg_obj, &key, &key_len, &alg, info->get()) != 1 || alg == nullptr)
    return asn1_error("malformed PrivateKeyInfo structure");
  TEV_TRY(check_algorithm(alg));
  // The private key is an OCTET STRING holding the 32-byte seed, itself DER-encoded.
  if (key == nullptr || key_len != 34 || key[0] != 0x04 || key[1] != 0x20)
    return key_error(KeyFault::PrivateKeyData);
  Ed25519PrivateKey out;
  std::copy(key + 2, key + 34, out.seed.begin());
  return out;
}

std::expected<Ed25519PublicKey, KeyParseError> decode_public_key_pem(std::string_view pem) {
  ErrorQueueGuard guard;
  auto der = decode_pem(pem, "PUBLIC KEY");
  TEV_TRY(der);
  // The fast path skips both the library decoder and the algorithm check, which the prefix already
  // fixes.
  if (auto key = key_after(*der, kSpkiPrefix)) return Ed25519PublicKey{*key};
  auto spki = decode_whole(*der, d2i_X509_PUBKEY, "SubjectPublicKeyInfo");
  TEV_TRY(spki);

  ASN1_OBJECT* alg_obj = nullptr;
  const unsigned char* key = nullptr;
  int key_len = 0;
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(&alg_obj, &key, &key_len, &alg, spki->get()) != 1 || alg == nullptr)
    return asn1_error("malformed SubjectPublicKeyInfo structure");
  TEV_TRY(check_algorithm(alg));
  // The key bit string must hold exactly 32 bytes.
  if (key == nullptr || key_len != 32)
    return key_error(KeyFault::PublicKeyLength);
  Ed25519PublicKey out;
  std::copy(key, key + 32, out.bytes.begin());
  return out;
}

// ---- Ed25519 ----

std::optional<std::array<std::uint8_t, 64>> ed25519_sign(const Ed25519PrivateKey& key,
                                                         std::string_view message) {
  ErrorQueueGuard guard;
  // A fresh key and context are built on every call; nothing is kept for private keys.
  Owned<EVP_PKEY> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return std::nullopt;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return std::nullopt;
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // The length must come back as exactly 64, or no signature is returned.
  if (EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != sig.size())
    return std::nullopt;
  return sig;
}

namespace {

// A verifying context for one public key.
struct VerifyContext {
  // A copy of the key bytes lets a later call tell whether this context matches its key.
  std::array<std::uint8_t, 32> key{};
  Owned<EVP_PKEY> pkey;
  Owned<EVP_MD_CTX> ctx;
};

std::optional<VerifyContext> verify_context(const Ed25519PublicKey& key) {
  // Built in one step so that both library objects are owned before either is checked; on failure
  // both are released.
  VerifyContext out{key.bytes, Owned<EVP_PKEY>(EVP_PKEY_new_raw_public_key(
                                   EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size())),
                    Owned<EVP_MD_CTX>(EVP_MD_CTX_new())};
  if (!out.pkey || !out.ctx) return std::nullopt;
  if (EVP_DigestVerifyInit(out.ctx.get(), nullptr, nullptr, nullptr, out.pkey.get()) != 1)
    return std::nullopt;
  return out;
}

bool verify_with(VerifyContext& c, std::string_view message,
                 const std::array<std::uint8_t, 64>& signature) {
  // Returns false on any result other than 1, including library errors.
  return EVP_DigestVerify(c.ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Setting up a key costs a small pack's whole reading, and callers check many packs against
// one key: the last key's context is kept per thread (public keys only).
thread_local std::optional<VerifyContext> last_context;
// Runs a thread setup step that touches the thread-local `last_context`.
const support::ThreadSetupStep kSetUpLastContext{[] { support::touch(last_context); }};

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
  ErrorQueueGuard guard;
  // A refusal is confirmed on a fresh context, so the answer never depends on what the kept one
  // went through.
  auto& last = last_context;
  // Only a success on the kept context is trusted. A mismatch of key or message, or a refusal,
  // falls through to a fresh context.
  if (last && last->key == key.bytes && verify_with(*last, message, signature)) return true;
  auto fresh = verify_context(key);
  // If no context can be built, the result is false, and the kept context stays as it was.
  if (!fresh) return false;
  const bool ok = verify_with(*fresh, message, signature);
  // The fresh context replaces the kept one whether or not it accepted, so the next call with this
  // key takes the fast path.
  last = std::move(fresh);
  return ok;
}

// ---- Packs ----

std::expected<void, PackError> sign_pack(SemanticPack& pack, const Ed25519PrivateKey& key) {
  // The message is built before the trust fields are written, from the content hash of the pack as
  // it stood.
  const std::string message = signing_message(pack, pack.content_hash());
  auto sig = ed25519_sign(key, message);
  if (!sig) return std::unexpected(PackError{PackErrorKind::Signing, "Ed25519 signing failed"});
  pack.trust.signature = base64_encode(sig->data(), sig->size());
  pack.trust.signature_alg = std::string(kSignatureAlgorithm);
  // Sets the signature, its algorithm name and the signed state together; on failure the pack is
  // left untouched.
  pack.trust.signature_state = SignatureState::Signed;
  return {};
}

bool verify_pack_signature(const SemanticPack& pack, const Ed25519PublicKey& key) {
  // An unsigned pack, malformed Base64 or a decoded length other than 64 all give false without
  // touching the library.
  if (!pack.trust.signature) return false;
  auto bytes = base64_decode_strict(*pack.trust.signature);
  if (!bytes || bytes->size() != 64) return false;
  std::array<std::uint8_t, 64> sig{};
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  // The message is rebuilt from the pack as given, so any change to its content hash, id or schema
  // version makes verification fail.
  return ed25519_verify(key, signing_message(pack, pack.content_hash()), sig);
}

std::expected<std::string, PackError> sign_pack(std::string_view pack_json,
                                                std::string_view private_key_pem) {
  auto pack = read_pack(pack_json);
  TEV_TRY(pack);
  auto key = decode_private_key_pem(private_key_pem);
  // Key faults are reported as signing errors, with the parse message quoted inside the text.
  if (!key) {
    return std::unexpected(PackError{PackErrorKind::Signing,
                                     "KeyParseError(" + support::debug_quoted(key.error().message()) + ")"});
  }
  TEV_TRY(sign_pack(*pack, *key));
  return pack->to_json_string();
}

std::expected<bool, PackError> verify_pack_signature(std::string_view pack_json,
                                                     std::string_view public_key_pem) {
  auto pack = read_pack(pack_json);
  TEV_TRY(pack);
  // Unlike signing, a public key that cannot be parsed yields false rather than an error; only
  // unreadable pack text is an error.
  auto key = decode_public_key_pem(public_key_pem);
  if (!key) return false;
  return verify_pack_signature(*pack, *key);
}

}  // namespace tev::semantic_pack
