#pragma once
// Pointers from one pack document into another: a span of a source resource (`SourceRef`), one
// pack by id and content hash (`PackRef`) and the set of packs a validation used (`PackSetRef`).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/typed.h"

namespace tev::semantic_pack {

struct SemanticPack;

// A resource and a span in it. Nothing relates the byte offsets to the lines and columns; the
// system itself only ever points at whole resources (all positions 0).
struct SourceRef {
  std::string uri;
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;

  // `uri` with every position 0.
  static SourceRef at_uri(std::string_view uri);

  // Compact JSON object, the seven keys in declaration order.
  std::string serialize() const;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// The prefix of the URIs that name a whole pack.
inline constexpr std::string_view kPackUriPrefix = "tessalvorne://semantic-pack/";

// SourceRef::at_uri of kPackUriPrefix followed by `pack_id`, as given (no escaping).
SourceRef pack_uri(std::string_view pack_id);

// `"source_ref":{...}`: the member as it stands inside an alias or a diagnostic object.
std::string serialize_source_ref_field(const SourceRef& ref);

// The generic value of a SourceRef (object keys then in byte order), as the content hash sees it.
json::Value serialize_source_ref_value(const SourceRef& ref);

struct PackRef {
  std::string pack_id;
  std::string pack_content_hash;
  std::string path_or_uri;
  std::int32_t priority = 0;

  // The reference the system makes to a pack it holds: its id, its content hash,
  // "pack://{pack_id}" and priority 0.
  static PackRef for_pack(const SemanticPack& pack);

  std::string serialize() const;

  friend bool operator==(const PackRef&, const PackRef&) = default;
};

struct PackSetRef {
  std::string merged_pack_hash;
  std::vector<PackRef> pack_refs;

  std::string serialize() const;

  friend bool operator==(const PackSetRef&, const PackSetRef&) = default;
};

}  // namespace tev::semantic_pack

template <>
struct tev::json::Codec<tev::semantic_pack::SourceRef>
    : tev::json::Record<tev::semantic_pack::SourceRef> {
  using S = tev::semantic_pack::SourceRef;
  static constexpr std::string_view name = "SourceRef";
  static constexpr auto members = std::tuple{
      member("uri", &S::uri),               member("start_byte", &S::start_byte),
      member("end_byte", &S::end_byte),     member("start_line", &S::start_line),
      member("start_col", &S::start_col),   member("end_line", &S::end_line),
      member("end_col", &S::end_col)};
};

template <>
struct tev::json::Codec<tev::semantic_pack::PackRef>
    : tev::json::Record<tev::semantic_pack::PackRef> {
  using P = tev::semantic_pack::PackRef;
  static constexpr std::string_view name = "PackRef";
  static constexpr auto members =
      std::tuple{member("pack_id", &P::pack_id), member("pack_content_hash", &P::pack_content_hash),
                 member("path_or_uri", &P::path_or_uri), member("priority", &P::priority)};
};

template <>
struct tev::json::Codec<tev::semantic_pack::PackSetRef>
    : tev::json::Record<tev::semantic_pack::PackSetRef> {
  using P = tev::semantic_pack::PackSetRef;
  static constexpr std::string_view name = "PackSetRef";
  static constexpr auto members = std::tuple{member("merged_pack_hash", &P::merged_pack_hash),
                                             member("pack_refs", &P::pack_refs)};
};
