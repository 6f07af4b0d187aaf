#pragma once
// The one way this subsystem hashes: "sha256:" and 64 lower-case hex digits of SHA-256, taken
// over raw bytes or over the canonical text of a JSON value (object keys in ascending UTF-8
// byte order at every depth, arrays in their own order, compact). The pack content hash, pack
// references and the order of meaning-fingerprint entries build on it.

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"
#include "semantic_pack/error.h"

namespace tev::semantic_pack {

struct SemanticPack;

inline constexpr std::string_view kHashPrefix = "sha256:";

// "sha256:" + hex SHA-256 of the bytes; always 71 characters.
std::string sha256_tagged(std::string_view bytes);

// A new value with every object's keys in byte order. Generic objects already keep that
// order, so this is a deep copy; it exists so callers state what they rely on.
json::Value canonicalize_json(const json::Value& value);

// The compact text of a canonical value: no whitespace, integers exact, strings escaping only
// '"', '\\' and the controls below U+0020 (\b \t \n \f \r, else \u00xx), everything else raw.
std::string canonical_json_text(const json::Value& value);

// sha256_tagged of the canonical text of `value`.
std::string canonical_json_hash(const json::Value& value);

// Order of meaning-fingerprint entries: by the text of "subject_type", then of "subject_id",
// byte-wise; a missing or non-text member (or a non-object) counts as the empty text.
bool fingerprint_entry_cmp(const json::Value& a, const json::Value& b);

// SemanticPack::content_hash by the plain route: a sorted copy, its generic tree, that tree's
// text. The reference the direct route is held to.
std::string pack_content_hash_reference(const SemanticPack& pack);

// Reads `pack_json` as a pack and returns its content hash; an unreadable pack is
// PackErrorKind::InvalidPackJson with the reader's message.
std::expected<std::string, PackError> compute_pack_hash(std::string_view pack_json);

}  // namespace tev::semantic_pack
