// Names of one kind of element by (namespace, name), as lowering resolves references to them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "model/position_index.h"
#include "parser/parse_error.h"

namespace tev::parser {

// Elements of one kind by (namespace, name), with a by-name view so that a name known in one
// namespace only resolves from any other. Lookups and inserts are constant time, also when
// one name lives in many namespaces.
//
// The index borrows its keys: the texts given to insert must outlive it (lowering keeps them
// in the Ast it consumes, or copies them when it lowers while parsing). Each name is hashed
// once per lookup, for both views.
class NameIndex {
 public:
  struct Entry {
    std::string_view namespace_;
    std::string_view name;
    ConceptId id;
    std::uint32_t next_same_name = kNone;  // the next entry with this name, in insertion order
    std::uint32_t last_same_name = kNone;  // kept on the first entry of each name only
  };

  void reserve(std::size_t n);
  // False (and nothing changes) when the pair is present already.
  bool insert(std::string_view namespace_, std::string_view name, ConceptId id);
  const ConceptId* find(std::string_view namespace_, std::string_view name) const;
  // Starts loading what a look-up of `name` probes first, so that its cache miss overlaps
  // other work (see model::PositionIndex::prefetch).
  void prefetch(std::string_view name) const noexcept;

  struct Found {
    const ConceptId* exact = nullptr;         // the (namespace, name) entry's id
    const Entry* first_with_name = nullptr;   // the first entry of that name in any namespace
  };
  Found look_up(std::string_view namespace_, std::string_view name) const;
  // The entry after `entry` with the same name, in insertion order; nullptr after the last.
  const Entry* next_with_name(const Entry& entry) const {
    return entry.next_same_name == kNone ? nullptr : &entries_[entry.next_same_name];
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static std::size_t exact_hash(std::size_t namespace_hash, std::size_t name_hash) {
    return namespace_hash * 0x100000001B3ULL ^ name_hash;
  }
  std::optional<std::size_t> exact_position(std::string_view namespace_, std::string_view name,
                                            std::size_t name_hash) const;
  std::optional<std::size_t> first_position(std::string_view name, std::size_t name_hash) const;

  std::vector<Entry> entries_;
  model::PositionIndex by_name_;  // the first position of each name
  // Positions by (namespace, name), for the names held in two or more namespaces only: a name
  // in one namespace is found through by_name_ alone, one probe.
  model::PositionIndex exact_;
};

// The exact (namespace, name) entry, else the one entry of that name in any namespace;
// nothing when the name is unknown; ValidationError "Ambiguous reference ..." when two or more
// namespaces hold the name (listed sorted by bytes, without duplicates).
std::expected<std::optional<ConceptId>, ParseError> resolve_reference(const NameIndex& index,
                                                                      std::string_view name,
                                                                      std::string_view namespace_);

// UndefinedEntity / UndefinedResource with the name at 0:0: lowering knows no positions.
ParseError undefined_entity_error(std::string name);
ParseError undefined_resource_error(std::string name);

}  // namespace tev::parser
