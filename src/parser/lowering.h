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

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "concept_id/concept_id.h"
#include "graph/graph.h"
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
class NameIndex {
 public:
  // False (and nothing changes) when the pair is present already.
  bool insert(std::string_view namespace_, std::string_view name, ConceptId id);
  const ConceptId* find(std::string_view namespace_, std::string_view name) const;

  struct Entry {
    std::string namespace_;
    ConceptId id;
  };
  // Every entry with this name, in insertion order; nullptr when there is none.
  const std::vector<Entry>* with_name(std::string_view name) const;

 private:
  struct Key {
    std::string namespace_;
    std::string name;
  };
  struct KeyView {
    std::string_view namespace_;
    std::string_view name;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
    std::size_t operator()(const KeyView& k) const noexcept {
      const std::size_t a = std::hash<std::string_view>{}(k.namespace_);
      return a ^ (std::hash<std::string_view>{}(k.name) + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
    }
    std::size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.namespace_, k.name}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.namespace_, k.name}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      const KeyView x = view(a);
      const KeyView y = view(b);
      return x.namespace_ == y.namespace_ && x.name == y.name;
    }
  };
  std::unordered_map<Key, ConceptId, Hash, Equal> exact_;
  std::unordered_map<std::string, std::vector<Entry>, Hash, std::equal_to<>> by_name_;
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

}  // namespace tev::parser
