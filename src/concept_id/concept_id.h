#pragma once
// The identity of every model element: a 128-bit UUID, 16 bytes in network order. Named
// elements get a name-based (version 5) id, so a declaration has the same id in every process;
// flows and resource instances get random (version 4) ids.

#include <cstddef>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "support/uuid.h"

namespace tev::concept_id {

class ConceptId {
 public:
  constexpr ConceptId() = default;  // the nil id
  constexpr explicit ConceptId(const support::Uuid& uuid) : uuid_(uuid) {}

  // Version 5 in the DNS name space over "{namespace}::{name}", taken exactly as given.
  static ConceptId from_concept(std::string_view name_space, std::string_view name);
  // Version 4 from the operating system's random source.
  static ConceptId random();
  // The standard UUID text forms (see support::Uuid::parse) with their fixed messages.
  static std::expected<ConceptId, support::UuidError> parse(std::string_view text);

  constexpr const support::Uuid& uuid() const { return uuid_; }
  // Hyphenated lower-case text, 36 characters.
  std::string to_string() const { return uuid_.to_string(); }

  friend constexpr bool operator==(const ConceptId&, const ConceptId&) = default;
  friend constexpr auto operator<=>(const ConceptId&, const ConceptId&) = default;

 private:
  support::Uuid uuid_;
};

static_assert(sizeof(ConceptId) == 16);

}  // namespace tev::concept_id

namespace tev {
using concept_id::ConceptId;
}

template <>
struct std::hash<tev::concept_id::ConceptId> {
  // The bytes are already uniformly mixed (SHA-1 or random), so folding them is enough.
  std::size_t operator()(const tev::concept_id::ConceptId& id) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, id.uuid().bytes().data(), 8);
    std::memcpy(&b, id.uuid().bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
  }
};
