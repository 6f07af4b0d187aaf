#pragma once

// Hashes for the model's indexes, keyed with a per-process random seed.
//
// Keys come from input (names in source text, ids in interchange documents); an unkeyed hash
// would let crafted input pile keys onto one probe run and turn every add into a long scan.
// The seed never shows: every listing and search walks insertion order, not the hash table.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "concept_id/concept_id.h"

namespace tev::model {

// Drawn once from the operating system's random source, on first use.
std::uint64_t hash_seed();

std::size_t seeded_hash(const void* data, std::size_t size) noexcept;

struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return seeded_hash(s.data(), s.size());
  }
};

struct SeededIdHash {
  std::size_t operator()(const ConceptId& id) const noexcept {
    return seeded_hash(id.uuid().bytes().data(), id.uuid().bytes().size());
  }
};

}  // namespace tev::model
