/*
 * Writes the parser's AST as JSON. The Codec specialisations in tev::json describe each record's
 * members and each tagged union's variants. Policy and metric expressions are written separately:
 * their tree is walked with enter and leave callbacks that interleave each node's plain fields
 * with its children, in the order of the node's member table. Export's copy operations deep-copy
 * its boxed declaration. The public entry points give the pretty document's size, write it under a
 * byte limit, or write one declaration or one expression.
 */
#include "parser/ast.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/bounded_text.h"
#include "json/typed.h"
#include "json/writer.h"
#include "language/policy_json.h"
#include "language/traversal.h"

namespace tev::parser {

AstNode::Export::Export(Spanned inner) : declaration(std::make_unique<Spanned>(std::move(inner))) {}
// The unique_ptr would make Export move-only. This copy clones the pointed-to declaration, and an
// empty source gives an empty copy.
AstNode::Export::Export(const Export& other)
    : declaration(other.declaration ? std::make_unique<Spanned>(*other.declaration) : nullptr) {}
// The self-check only avoids a needless clone. The new copy is made before the old declaration is
// released.
AstNode::Export& AstNode::Export::operator=(const Export& other) {
  if (this != &other) {
    declaration = other.declaration ? std::make_unique<Spanned>(*other.declaration) : nullptr;
  }
  return *this;
}
// Defaulted out of line, where Spanned is a complete type, as unique_ptr's deleter requires.
AstNode::Export::~Export() = default;

namespace {

using policy::Expression;

// A child the walk visits: a box that holds a node (only a moved-from box is empty), or an
// optional one that does.
bool present(const policy::Box& box) { return static_cast<bool>(box); }
// An optional box counts only when it is engaged and its box holds a node.
bool present(const std::optional<policy::Box>& box) { return box && *box; }
// These member types are the children the walk enters. Every other member is a plain field,
// written inline.
template <class M>
constexpr bool holds_child =
    std::is_same_v<M, policy::Box> || std::is_same_v<M, std::optional<policy::Box>>;

// Writes the own fields of `e`'s node from member `next` on, up to its next child the walk
// visits (that child's key written, `next` then past it), or to the end when `to_end`; an absent
// optional is left out.
void write_members_from(json::Writer& w, const Expression& e, std::size_t& next, bool to_end) {
  // This pairing relies on policy::walk entering a node's present children in member-table order.
  // Example: a node with members (op, left, right), both children boxes. Entering left writes op
  // and the key left, and sets next to 2. Entering right skips 0 and 1, writes the key right, and
  // sets next to 3.
  std::visit(
      [&](const auto& node) {
        using N = std::decay_t<decltype(node)>;
        std::size_t i = 0;
        bool done = false;
        std::apply(
            [&](const auto&... m) {
              (
                  [&] {
                    // Once done is set, the remaining members return before i is incremented, so i
                    // stops just past the child whose key was written.
                    if (done || i++ < next) return;
                    using M = typename std::decay_t<decltype(m)>::member_type;
                    if constexpr (holds_child<M>) {
                      // When to_end is set, every present child has already been written by the
                      // walk. An absent child has no key, so the search moves on to the next
                      // member.
                      if (to_end || !present(node.*m.ptr)) return;
                      w.key(m.key);
                      done = true;
                    } else {
                      // A plain field is written with its key through the generic record writer,
                      // one member at a time, so that children can sit between fields.
                      json::detail::write_members(w, node, std::tuple{m});
                    }
                  }(),
                  ...);
            },
            json::ExpressionMembers<N>::members);
        // next ends past the child just keyed. When to_end is set, or when no present child
        // remains, it ends past every member.
        next = i;
      },
      e.node);
}

// Each node is an object: its type, then its fields in the order of its member table, its
// children among them under their field names; an absent optional is left out.
void write_expression(json::Writer& w, const Expression& root) {
  std::vector<std::size_t> next;  // per open node: its first member not yet written
  // Before a child's object opens, its parent's fields up to that child and the child's key are
  // written, so the object becomes that key's value.
  auto enter = [&](const Expression& e, policy::Place at) {
    // The root has no parent, so its object opens with nothing written before it.
    if (at.parent != nullptr) write_members_from(w, *at.parent, next.back(), false);
    w.begin_object();
    w.key("type");
    w.string(e.variant_name());
    next.push_back(0);
  };
  auto leave = [&](const Expression& e) {
    // Only the fields after the last present child remain. Any child member met here is absent,
    // and is skipped.
    write_members_from(w, e, next.back(), true);
    next.pop_back();
    w.end_object();
  };
  policy::walk(root, enter, leave);
}

// The AST JSON forms of values other components describe: decimals and durations as text,
// names as strings.
struct DurationText {
  static void write(json::Writer& w, const model::Duration& d) {
    // An ISO 8601 duration of whole seconds: 90 seconds gives "PT90S".
    w.string("PT" + std::to_string(d.whole_seconds()) + "S");
  }
};
// The AST JSON form knows three severities, so Critical is written as Error there.
struct SeverityName {
  static void write(json::Writer& w, model::MetricSeverity s) {
    // Every other severity keeps its model name.
    w.string(s == model::MetricSeverity::Critical ? "Error" : model::to_string(s));
  }
};
struct TargetName {
  // This is the variant name, such as "Calm", not the display text "CALM".
  static void write(json::Writer& w, model::TargetFormat t) { w.string(model::variant_name(t)); }
};
struct ExpressionTree {
  static void write(json::Writer& w, const Expression& e) { write_expression(w, e); }
};
// An ordered map as an object in its order, each value through C.
template <class C>
struct InOrder {
  template <class V>
  static void write(json::Writer& w, const model::OrderedMap<std::string, V>& map) {
    w.begin_object();
    // Keys follow the map's own order, so the output lists them as the map holds them.
    for (const auto& [k, v] : map) {
      w.key(k);
      C::write(w, v);
    }
    w.end_object();
  }
};
using AttributesObject = InOrder<json::Codec<json::Value>>;
// A list of records of a model type, each an object of the members `Members` names.
template <const auto& Members>
struct RecordList {
  // Members is a compile-time tuple of member descriptors, such as kMappingRule below.
  template <class T>
  static void write(json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& record : list) {
      w.begin_object();
      json::detail::write_members(w, record, Members);
      w.end_object();
    }
    w.end_array();
  }
};

using json::member;
using json::omit_empty;
using json::via;

// These member tables are for records written only inside a list. Their field maps keep their
// order through AttributesObject.
constexpr auto kMappingRule = std::tuple{
    member("primitive_type", &model::MappingRule::primitive_type),
    member("primitive_name", &model::MappingRule::primitive_name),
    member("target_type", &model::MappingRule::target_type),
    member("fields", &model::MappingRule::fields, via<AttributesObject>)};
constexpr auto kProjectionOverride = std::tuple{
    member("primitive_type", &model::ProjectionOverride::primitive_type),
    member("primitive_name", &model::ProjectionOverride::primitive_name),
    member("fields", &model::ProjectionOverride::fields, via<AttributesObject>)};

}  // namespace
}  // namespace tev::parser

// The AST JSON: each record's members in the order written, an absent optional and an empty
// annotation map, tag list or import list left out. Written only.
namespace tev::json {

template <>
struct Codec<parser::ImportItem> : Record<parser::ImportItem> {
  static constexpr auto members =
      std::tuple{member("name", &parser::ImportItem::name), member("alias", &parser::ImportItem::alias)};
};

// The "type" key names the alternative held in form, written beside that alternative's members.
template <>
struct Codec<parser::ImportSpecifier> : InternallyTagged<parser::ImportSpecifier> {
  using S = parser::ImportSpecifier;
  static constexpr std::string_view tag = "type";
  static constexpr auto node = &S::form;
  static constexpr auto variants =
      std::tuple{struct_variant<S::Named>("Named", member("items", &S::Named::items)),
                 struct_variant<S::Wildcard>("Wildcard", member("alias", &S::Wildcard::alias))};
};

template <>
struct Codec<parser::ImportDecl> : Record<parser::ImportDecl> {
  static constexpr auto members = std::tuple{member("specifier", &parser::ImportDecl::specifier),
                                             member("from_module", &parser::ImportDecl::from_module)};
};

template <>
struct Codec<parser::FileMetadata> : Record<parser::FileMetadata> {
  using M = parser::FileMetadata;
  static constexpr auto members =
      std::tuple{member("namespace", &M::namespace_), member("version", &M::version),
                 member("owner", &M::owner), member("profile", &M::profile),
                 member("imports", &M::imports, omit_empty)};
};

template <>
struct Codec<parser::PolicyMetadata> : Record<parser::PolicyMetadata> {
  using M = parser::PolicyMetadata;
  static constexpr auto members =
      std::tuple{member("kind", &M::kind), member("modality", &M::modality),
                 member("priority", &M::priority), member("rationale", &M::rationale),
                 member("tags", &M::tags, omit_empty)};
};

template <>
struct Codec<parser::MetricMetadata> : Record<parser::MetricMetadata> {
  using M = parser::MetricMetadata;
  static constexpr auto members = std::tuple{
      member("refresh_interval", &M::refresh_interval, via<parser::DurationText>),
      member("unit", &M::unit),
      member("threshold", &M::threshold, via<json::DecimalText>),
      member("severity", &M::severity, via<parser::SeverityName>),
      member("target", &M::target, via<json::DecimalText>),
      member("window", &M::window, via<parser::DurationText>)};
};

// Instance fields map names to expressions: each is written as a tree under its name, in order.
template <>
struct Codec<parser::AstNode> : InternallyTagged<parser::AstNode> {
  using N = parser::AstNode;
  // type_name indexes the names of this variant list by value's alternative index, so the list
  // must keep the order of AstNode's alternatives.
  static constexpr std::string_view tag = "type";
  static constexpr auto node = &N::value;
  // Export wraps exactly one non-export declaration, so writing recurses one level.
  static constexpr auto variants = std::tuple{
      struct_variant<N::Export>("Export", member("declaration", &N::Export::declaration)),
      struct_variant<N::Entity>("Entity", member("name", &N::Entity::name),
                                member("version", &N::Entity::version),
                                member("annotations", &N::Entity::annotations,
                                       via<parser::AttributesObject>, omit_empty),
                                member("domain", &N::Entity::domain)),
      struct_variant<N::Resource>("Resource", member("name", &N::Resource::name),
                                  member("annotations", &N::Resource::annotations,
                                         via<parser::AttributesObject>, omit_empty),
                                  member("unit_name", &N::Resource::unit_name),
                                  member("domain", &N::Resource::domain)),
      struct_variant<N::Flow>("Flow", member("resource_name", &N::Flow::resource_name),
                              member("annotations", &N::Flow::annotations,
                                     via<parser::AttributesObject>, omit_empty),
                              member("from_entity", &N::Flow::from_entity),
                              member("to_entity", &N::Flow::to_entity),
                              member("quantity", &N::Flow::quantity, via<json::DecimalText>)),
      struct_variant<N::Pattern>("Pattern", member("name", &N::Pattern::name),
                                 member("regex", &N::Pattern::regex)),
      struct_variant<N::Role>("Role", member("name", &N::Role::name),
                              member("domain", &N::Role::domain)),
      struct_variant<N::Relation>("Relation", member("name", &N::Relation::name),
                                  member("subject_role", &N::Relation::subject_role),
                                  member("predicate", &N::Relation::predicate),
                                  member("object_role", &N::Relation::object_role),
                                  member("via_flow", &N::Relation::via_flow)),
      struct_variant<N::Dimension>("Dimension", member("name", &N::Dimension::name)),
      struct_variant<N::UnitDeclaration>(
          "UnitDeclaration", member("symbol", &N::UnitDeclaration::symbol),
          member("dimension", &N::UnitDeclaration::dimension),
          member("factor", &N::UnitDeclaration::factor, via<json::DecimalText>),
          member("base_unit", &N::UnitDeclaration::base_unit)),
      struct_variant<N::Policy>("Policy", member("name", &N::Policy::name),
                                member("version", &N::Policy::version),
                                member("metadata", &N::Policy::metadata),
                                member("expression", &N::Policy::expression,
                                       via<parser::ExpressionTree>)),
      struct_variant<N::Instance>("Instance", member("name", &N::Instance::name),
                                  member("entity_type", &N::Instance::entity_type),
                                  member("fields", &N::Instance::fields,
                                         via<parser::InOrder<parser::ExpressionTree>>)),
      struct_variant<N::ConceptChange>(
          "ConceptChange", member("name", &N::ConceptChange::name),
          member("from_version", &N::ConceptChange::from_version),
          member("to_version", &N::ConceptChange::to_version),
          member("migration_policy", &N::ConceptChange::migration_policy),
          member("breaking_change", &N::ConceptChange::breaking_change)),
      struct_variant<N::Metric>("Metric", member("name", &N::Metric::name),
                                member("expression", &N::Metric::expression,
                                       via<parser::ExpressionTree>),
                                member("metadata", &N::Metric::metadata)),
      struct_variant<N::MappingDecl>(
          "MappingDecl", member("name", &N::MappingDecl::name),
          member("target", &N::MappingDecl::target, via<parser::TargetName>),
          member("rules", &N::MappingDecl::rules, via<parser::RecordList<parser::kMappingRule>>)),
      struct_variant<N::ProjectionDecl>(
          "ProjectionDecl", member("name", &N::ProjectionDecl::name),
          member("target", &N::ProjectionDecl::target, via<parser::TargetName>),
          member("overrides", &N::ProjectionDecl::overrides,
                 via<parser::RecordList<parser::kProjectionOverride>>))};
};

// A declaration's node, then the source line and column it came from.
template <>
struct Codec<parser::Spanned> : Record<parser::Spanned> {
  static constexpr auto members =
      std::tuple{member("node", &parser::Spanned::node), member("line", &parser::Spanned::line),
                 member("column", &parser::Spanned::column)};
};

// The top-level document: the file metadata, then the declarations in order.
template <>
struct Codec<parser::Ast> : Record<parser::Ast> {
  static constexpr auto members = std::tuple{member("metadata", &parser::Ast::metadata),
                                             member("declarations", &parser::Ast::declarations)};
};

}  // namespace tev::json

namespace tev::parser {

std::string_view AstNode::type_name() const {
  // Built at compile time from the Codec's variant names, so a node's type name matches the "type"
  // its JSON carries.
  static constexpr auto kNames = json::Codec<AstNode>::names();
  return kNames[value.index()];
}

namespace {

template <class T>
std::string pretty_text(const T& v) {
  // true selects pretty output, the same mode the document functions use.
  json::Writer w(true);
  json::write(w, v);
  return w.take();
}

// What writes the document of `ast`, for the counting and the bounded writer.
auto ast_writer(const Ast& ast) {
  // Captures ast by reference, so the returned writer must run while ast lives. Both callers use
  // it within their own call.
  return [&ast](json::Writer& w) { json::write(w, ast); };
}

}  // namespace

std::uint64_t ast_json_size(const Ast& ast) {
  // Measured in the same pretty mode that ast_to_json writes, so the size and the bounded text
  // agree.
  return json::text_size(json::Writer::Mode::pretty, ast_writer(ast));
}

std::expected<std::string, json::TextTooLarge> ast_to_json(const Ast& ast, std::uint64_t limit) {
  // Gives TextTooLarge instead of the text when the pretty document would pass limit.
  return json::bounded_text(json::Writer::Mode::pretty, ast_writer(ast), limit);
}

// Unbounded: one declaration with its line and column, through the Spanned codec.
std::string declaration_to_ast_json(const Spanned& declaration) { return pretty_text(declaration); }

std::string expression_to_ast_json(const policy::Expression& expression) {
  json::Writer w(true);
  // This is the same tree form that a policy or metric declaration embeds under its expression
  // key.
  write_expression(w, expression);
  return w.take();
}

}  // namespace tev::parser
