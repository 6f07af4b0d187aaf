// Lowering: the `Ast` of one source file into a new `Graph`.
//
// Order of work: profile check, file namespace, declared dimensions and units into the
// process-wide unit registry (under its write lock), then one pass per element kind in a fixed
// order: patterns, concept changes, entities with resources and roles, flows, relations,
// instances, policies, metrics, mappings, projections. Each pass sees what earlier passes made,
// so a flow may name an entity declared further down. Every element goes through the graph's
// own add checks.
//
// The first failure ends the call and no partial graph is returned; the unit registry is the
// one exception: what the unit pass registered stays registered for the life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concept_id/concept_id.h"
#include "graph/graph.h"
#include "model/position_index.h"
#include "parser/ast.h"
#include "parser/parse_error.h"

namespace tev::parser {

struct LoweringOptions {
  // Namespace of the file when its header has no @namespace ("default" when absent too).
  std::optional<std::string> default_namespace;
  // Profile name when the header has no @profile ("default" when absent too).
  std::optional<std::string> profile;
  // Accept a profile name that is not in the profile table.
  bool allow_unknown_profile = false;
};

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

// Consumes the tree: expressions and field maps move into the graph.
std::expected<graph::Graph, ParseError> ast_to_graph(Ast ast, const LoweringOptions& options = {});

// parse_source then ast_to_graph, with the same graph (flow ids aside, being random) and the
// same first error, but lowering each declaration as the grammar matches it: the parse tree
// and the AST are never held whole, so the memory of a large file is mostly the graph's.
std::expected<graph::Graph, ParseError> parse_to_graph(std::string_view source,
                                                       const LoweringOptions& options = {});

}  // namespace tev::parser
