#include "parser/lowering.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/instance.h"
#include "parser/declaration_builder.h"
#include "parser/declaration_lowering.h"
#include "parser/grammar.h"
#include "parser/parse_source.h"
#include "support/text_arena.h"
#include "support/try.h"

namespace tev::parser {

namespace {

using Result = LoweringStep;

// Declarations by kind, counted from the keywords that begin lines (after blanks and an
// `export`). A guess for sizing the graph and the indexes, never read as fact: a keyword at
// the start of a line of a string or comment counts too, and a second declaration on one line
// does not; too small a guess costs some growing, too large one idle room.
graph::Graph::Capacity guess_capacity(std::string_view source) {
  graph::Graph::Capacity c;
  std::size_t at = 0;
  char word[16];
  while (at < source.size()) {
    const std::size_t eol = std::min(source.find('\n', at), source.size());
    std::string_view line = source.substr(at, eol - at);
    at = eol + 1;
    // The first word of the rest of the line, lower-cased into `word`.
    auto next_word = [&line, &word] {
      std::size_t i = 0;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t n = 0;
      while (i + n < line.size() && n < sizeof word &&
             std::isalpha(static_cast<unsigned char>(line[i + n]))) {
        word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i + n])));
        ++n;
      }
      line.remove_prefix(i + n);
      return std::string_view(word, n);
    };
    std::string_view w = next_word();
    if (w == "export") w = next_word();
    if (w == "entity") ++c.entities;
    else if (w == "resource") ++c.resources;
    else if (w == "flow") ++c.flows;
    else if (w == "role") ++c.roles;
    else if (w == "relation") ++c.relations;
    else if (w == "instance") ++c.entity_instances;
    else if (w == "policy") ++c.policies;
    else if (w == "pattern") ++c.patterns;
    else if (w == "conceptchange") ++c.concept_changes;
    else if (w == "metric") ++c.metrics;
    else if (w == "mapping") ++c.mappings;
    else if (w == "projection") ++c.projections;
  }
  // Lines of keywords inside a long string or comment must not make room for more elements
  // than the text could declare: the guess is scaled down to one element per kMinBytes bytes,
  // which bounds what is set aside by a small multiple of the text's size.
  constexpr std::size_t kMinBytes = 32;
  std::size_t* counts[] = {&c.entities, &c.roles, &c.resources, &c.flows, &c.relations,
                           &c.entity_instances, &c.policies, &c.patterns, &c.concept_changes,
                           &c.metrics, &c.mappings, &c.projections};
  std::size_t total = 0;
  for (std::size_t* n : counts) total += *n;
  const std::size_t limit = source.size() / kMinBytes;
  if (total > limit) {
    for (std::size_t* n : counts) *n = static_cast<std::size_t>(static_cast<double>(*n) * limit / total);
  }
  return c;
}

// Lowering while the grammar runs. Each declaration is built as soon as it is matched and,
// when its lowering depends on nothing declared elsewhere in the file, lowered into the graph
// at once, so neither the parse tree nor the AST ever exists whole. What does depend on the
// rest of the file waits for the end in its AST form: units (registered only once the whole
// file has parsed), resources (their units), flows and relations (names declared anywhere),
// and instances whose entity types come later in the file. Each early pass keeps its first failure,
// and failures are reported in the order of the whole-tree road: syntax, building, profile,
// then the passes in their order; within the shared pass of entities, resources and roles,
// the first in source order.
class StreamingLowering final : public ProgramSink {
 public:
  StreamingLowering(std::string_view source, const LoweringOptions& options)
      : options_(options), source_(source), positions_(source) {
    l_.arena = &arena_;
  }

  void top_level(ParseNode part) override {
    if (build_error_) return;  // building stopped; the grammar runs on for its own errors
    if (part.rule() == Rule::file_header) {
      if (auto r = read_file_header(part, header_); !r) build_error_ = std::move(r.error());
      return;
    }
    start();
    // Sized once the file has shown some declarations that build: a file that fails early
    // sets nothing aside, a small one needs nothing set aside.
    if (++declarations_ == kSizedAfter) reserve_guess();
    for (ParseNode d : part.children()) {
      auto spanned = build_declaration(d, positions_);
      if (!spanned) {
        build_error_ = std::move(spanned.error());
        return;
      }
      if (AstNode* node = unwrap_export(spanned->node)) take(*node);
    }
  }

  std::expected<graph::Graph, ParseError> finish() {
    if (build_error_) return std::unexpected(std::move(*build_error_));
    start();
    TEV_TRY(check_profile(header_, options_));
    std::vector<AstNode*> units;
    units.reserve(units_.size());
    for (AstNode& u : units_) units.push_back(&u);
    TEV_TRY(register_units(units));
    TEV_TRY(reported(kPatterns));
    TEV_TRY(reported(kConceptChanges));

    for (auto& [ordinal, d] : resources_) {
      if (model_error_ && ordinal > model_error_->first) break;
      TEV_TRY(l_.add_resource(d));
    }
    if (model_error_) return std::unexpected(std::move(model_error_->second));
    release(resources_);

    TEV_TRY(lower_ahead(flows_, [&](AstNode::Flow& d) { return l_.add_flow(d); }));
    release(flows_);
    l_.entities = {};  // what is left resolves no entity
    TEV_TRY(lower_ahead(relations_, [&](AstNode::Relation& d) { return l_.add_relation(d); }));
    release(relations_);
    l_.resources = {};
    l_.roles = {};
    arena_ = {};
    for (model::Instance& instance : instances_) TEV_TRY(l_.add_instance_record(std::move(instance)));
    release(instances_);
    if (instance_error_) return std::unexpected(std::move(*instance_error_));

    TEV_TRY(reported(kPolicies));
    TEV_TRY(reported(kMetrics));
    TEV_TRY(reported(kMappings));
    TEV_TRY(reported(kProjections));
    return std::move(l_.graph);
  }

 private:
  // The passes lowered as their declarations arrive.
  enum Early { kPatterns, kConceptChanges, kPolicies, kMetrics, kMappings, kProjections, kEarly };

  void reserve_guess() {
    const graph::Graph::Capacity c = guess_capacity(source_);
    l_.graph.reserve(c);
    l_.entities.reserve(c.entities);
    l_.resources.reserve(c.resources);
    l_.roles.reserve(c.roles);
    resources_.reserve(c.resources);
    flows_.reserve(c.flows);
    relations_.reserve(c.relations);
  }

  // Lowers each declaration in order, having started the loads of what a few later ones
  // resolve; stops at the first failure.
  template <class D, class Lower>
  Result lower_ahead(std::vector<D>& declarations, Lower&& lower) {
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      if (i + kAhead < declarations.size()) l_.prefetch(declarations[i + kAhead]);
      TEV_TRY(lower(declarations[i]));
    }
    return {};
  }

  // The header is complete before the first declaration arrives.
  void start() {
    if (started_) return;
    started_ = true;
    l_.file_namespace = header_.namespace_     ? *header_.namespace_
                        : options_.default_namespace ? *options_.default_namespace
                                                     : std::string("default");
    l_.header_version = header_.version;
  }

  template <class Lower>
  void early(Early pass, Lower&& lower) {
    if (early_errors_[pass]) return;  // the pass ended at its first failure
    if (auto r = lower(); !r) early_errors_[pass] = std::move(r.error());
  }

  Result reported(Early pass) {
    if (early_errors_[pass]) return std::unexpected(std::move(*early_errors_[pass]));
    return {};
  }

  // Entities and roles depend on nothing else in the file; resources wait for the units.
  template <class Lower>
  void model_element(Lower&& lower) {
    const std::size_t ordinal = model_elements_++;
    if (model_error_) return;
    if (auto r = lower(ordinal); !r) model_error_.emplace(ordinal, std::move(r.error()));
  }

  // An instance goes into the graph at once when its entity type is there already; once one
  // has to wait for its type, every later one waits too, so that they keep their order.
  void take_instance(AstNode::Instance& d) {
    if (instance_error_) return;  // the pass ended at its first failure
    const bool type_known = l_.entities.find(l_.file_namespace, d.entity_type) != nullptr;
    auto instance = l_.instance_record(d);
    if (!instance) {
      instance_error_ = std::move(instance.error());
    } else if (!instances_.empty() || !type_known) {
      instances_.push_back(std::move(*instance));
    } else if (auto r = l_.add_instance_record(std::move(*instance)); !r) {
      instance_error_ = std::move(r.error());
    }
  }

  template <class T>
  static void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
  }

  void take(AstNode& node) {
    std::visit(
        [&](auto& d) {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, AstNode::Dimension> ||
                        std::is_same_v<D, AstNode::UnitDeclaration>) {
            units_.push_back(std::move(node));
          } else if constexpr (std::is_same_v<D, AstNode::Entity>) {
            model_element([&](std::size_t) { return l_.add_entity(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Role>) {
            model_element([&](std::size_t) { return l_.add_role(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Resource>) {
            model_element([&](std::size_t ordinal) -> Result {
              d.annotations = {};  // lowering reads none
              resources_.emplace_back(ordinal, std::move(d));
              return {};
            });
          } else if constexpr (std::is_same_v<D, AstNode::Pattern>) {
            early(kPatterns, [&] { return l_.add_pattern(d); });
          } else if constexpr (std::is_same_v<D, AstNode::ConceptChange>) {
            early(kConceptChanges, [&] { return l_.add_concept_change(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Flow>) {
            d.annotations = {};  // lowering reads none
            flows_.push_back(std::move(d));
          } else if constexpr (std::is_same_v<D, AstNode::Relation>) {
            relations_.push_back(std::move(d));
          } else if constexpr (std::is_same_v<D, AstNode::Instance>) {
            take_instance(d);
          } else if constexpr (std::is_same_v<D, AstNode::Policy>) {
            early(kPolicies, [&] { return l_.add_policy(d); });
          } else if constexpr (std::is_same_v<D, AstNode::Metric>) {
            early(kMetrics, [&] { return l_.add_metric(d); });
          } else if constexpr (std::is_same_v<D, AstNode::MappingDecl>) {
            early(kMappings, [&] { return l_.add_mapping(d); });
          } else if constexpr (std::is_same_v<D, AstNode::ProjectionDecl>) {
            early(kProjections, [&] { return l_.add_projection(d); });
          } else {
            static_assert(std::is_same_v<D, AstNode::Export>);  // unwrapped by the caller
          }
        },
        node.value);
  }

  static constexpr std::size_t kSizedAfter = 256;

  const LoweringOptions& options_;
  std::string_view source_;
  PositionTracker positions_;
  std::size_t declarations_ = 0;
  support::TextArena arena_;
  DeclarationLowering l_;
  FileMetadata header_;
  bool started_ = false;
  std::optional<ParseError> build_error_;
  std::array<std::optional<ParseError>, kEarly> early_errors_;
  std::size_t model_elements_ = 0;
  std::optional<std::pair<std::size_t, ParseError>> model_error_;  // first entity or role
  std::vector<AstNode> units_;
  std::vector<std::pair<std::size_t, AstNode::Resource>> resources_;  // with their ordinals
  std::vector<AstNode::Flow> flows_;
  std::vector<AstNode::Relation> relations_;
  std::vector<model::Instance> instances_;  // waiting for their entity types
  std::optional<ParseError> instance_error_;  // the instance pass's first failure
};

}  // namespace

std::expected<graph::Graph, ParseError> parse_to_graph(std::string_view source,
                                                       const LoweringOptions& options) {
  StreamingLowering lowering(source, options);
  if (auto parsed = DslParser::parse_program(source, lowering); !parsed) {
    const ParseFailure& f = parsed.error();
    return std::unexpected(ParseError{SyntaxError{f.message(), f.line, f.column}});
  }
  return lowering.finish();
}

}  // namespace tev::parser
