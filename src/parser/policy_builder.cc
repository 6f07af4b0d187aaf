/*
 * Turns the parse-tree nodes of policy, metric, mapping and projection declarations into AstNode
 * values. Each builder walks the node's children with a NodeCursor: fixed leading children come
 * first (a name, then for mappings and projections a target format), then the remaining children
 * are dispatched on their Rule. Keywords and units are matched after lower-casing, and failures
 * come back as grammar errors rather than being skipped. Only the metric builder and the duration
 * reader take a PositionTracker, and they use it to put "line:column" into their messages.
 */
#include "parser/policy_builder.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "parser/builder_support.h"
#include "parser/expression_builder.h"
#include "parser/literals.h"
#include "support/name_table.h"

namespace tev::parser {
namespace {

using detail::grammar;
using detail::read_next;

// The tracker only walks forward cheaply, so positions should be asked for in source order; an
// earlier offset makes it rescan from the top.
std::string at_text(PositionTracker& positions, const ParseNode& node) {
  LineColumn at = positions.at(node.start());
  return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Only the bytes A to Z are folded, and every other byte, including UTF-8 sequences, is copied
// unchanged; for example "Hours" becomes "hours".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value that a keyword of any case names in `table`, or "Unknown <what>: <the keyword as
// written>".
template <class T, std::size_t N>
std::expected<T, ParseError> keyword_value(const std::pair<std::string_view, T> (&table)[N],
                                           const ParseNode& node, std::string_view what) {
  // The lookup uses the lower-cased text but the error quotes node.text() as written, so
  // "Constraint" matches while "Foo" reports "Unknown policy kind: Foo".
  if (auto value = support::from_name(table, lowercase_text(node))) return *value;
  return grammar("Unknown " + std::string(what) + ": " + std::string(node.text()));
}

// "obligation" appears both here and among the modalities; the node's rule (policy_kind or
// policy_modality) decides which table is consulted.
constexpr std::pair<std::string_view, policy::PolicyKind> kPolicyKinds[] = {
    {"constraint", policy::PolicyKind::Constraint},
    {"derivation", policy::PolicyKind::Derivation},
    {"obligation", policy::PolicyKind::Obligation}};
constexpr std::pair<std::string_view, policy::Modality> kModalities[] = {
    {"obligation", policy::Modality::Obligation},
    {"prohibition", policy::Modality::Prohibition},
    {"permission", policy::Modality::Permission}};

// The interval and window annotations: a whole count, then its unit.
std::expected<model::Duration, ParseError> read_duration(NodeCursor& c, const char* missing_value,
                                                         const char* missing_unit, PositionTracker& positions) {
  // The count and the unit are consecutive cursor children; each one has its own error message, so
  // a bare count without a unit reports `missing_unit`.
  std::int64_t value = 0;
  TEV_TRY_ASSIGN(value, read_next(c, missing_value, parse_integer));
  auto unit_node = c.next();
  if (!unit_node) return grammar(missing_unit);
  std::string unit;
  // The unit arrives as a string literal, and its decoded content, not the raw token, is what gets
  // matched against the unit table.
  TEV_TRY_ASSIGN(unit, parse_string_literal(*unit_node));
  return parse_duration_seconds(value, unit, *unit_node, positions);
}

}  // namespace

std::expected<model::Duration, ParseError> parse_duration_seconds(std::int64_t value, std::string_view unit,
                                                                 const ParseNode& unit_node,
                                                                 PositionTracker& positions) {
  // Singular, plural and one-letter spellings share a factor; for example 90 with "m" gives 90 ×
  // 60 = 5400 seconds.
  static constexpr std::pair<std::string_view, std::int64_t> kSecondsPer[] = {
      {"second", 1},   {"seconds", 1},   {"s", 1},    {"minute", 60},   {"minutes", 60},
      {"m", 60},       {"hour", 3600},   {"hours", 3600}, {"h", 3600}, {"day", 86400},
      {"days", 86400}, {"d", 86400}};
  // Matching happens on the ASCII-lower-cased unit, while the error message repeats the unit
  // exactly as it was written.
  const std::optional<std::int64_t> per = support::from_name(kSecondsPer, ascii_lower(unit));
  if (!per) {
    return grammar("Invalid duration unit '" + std::string(unit) + "' at " + at_text(positions, unit_node) +
                   " (allowed: second(s)/s, minute(s)/m, hour(s)/h, day(s)/d)");
  }
  const std::int64_t factor = *per;
  // The largest whole-second span whose millisecond count still fits a signed 64-bit integer.
  constexpr std::int64_t kMaxSeconds = 9'223'372'036'854'775;
  std::int64_t seconds = 0;
  // The overflow builtin rejects products beyond int64, and the bound then rejects spans whose
  // millisecond form would not fit, for either sign: 10^14 "h" gives 3.6e17, which fits int64 but
  // exceeds kMaxSeconds, so it is an error.
  if (__builtin_mul_overflow(value, factor, &seconds) || seconds > kMaxSeconds || seconds < -kMaxSeconds) {
    return grammar("Duration overflow for value " + std::to_string(value) + " " + std::string(unit) + " at " +
                   at_text(positions, unit_node));
  }
  return model::Duration{seconds, 0};
}

std::expected<model::TargetFormat, ParseError> parse_target_format(const ParseNode& node) {
  using model::TargetFormat;
  // "proto" is a second spelling of protobuf; the lookup is case-insensitive through
  // keyword_value.
  static constexpr std::pair<std::string_view, TargetFormat> kFormats[] = {
      {"calm", TargetFormat::Calm},
      {"kg", TargetFormat::Kg},
      {"sbvr", TargetFormat::Sbvr},
      {"protobuf", TargetFormat::Protobuf},
      {"proto", TargetFormat::Protobuf}};
  return keyword_value(kFormats, node, "target format");
}

std::expected<AstNode, ParseError> build_policy_decl(const ParseNode& node) {
  // The name must be the first child; every later child is dispatched on its rule, in any order,
  // until the expression is reached.
  NodeCursor c(node);
  AstNode::Policy p;
  auto name = c.next();
  if (!name) return grammar("Expected policy name");
  p.name = identifier_text(*name);
  PolicyMetadata& m = p.metadata;
  while (auto n = c.next()) {
    switch (n->rule()) {
      // A repeated kind, modality, priority or version simply overwrites the earlier value,
      // whereas tags accumulate across annotations.
      case Rule::policy_kind:
        TEV_TRY_ASSIGN(m.kind, keyword_value(kPolicyKinds, *n, "policy kind"));
        break;
      case Rule::policy_modality:
        TEV_TRY_ASSIGN(m.modality, keyword_value(kModalities, *n, "policy modality"));
        break;
      case Rule::number:
        TEV_TRY_ASSIGN(m.priority, parse_number(*n));
        break;
      case Rule::policy_annotation: {
        NodeCursor ac(*n);
        auto key = ac.next();
        if (!key) return grammar("Expected annotation name");
        auto value = ac.next();
        if (!value) return grammar("Expected annotation value");
        // Annotation names are compared lower-cased, so "Rationale" and "TAGS" are accepted; an
        // unknown name is reported in its lower-cased form.
        std::string k = lowercase_text(*key);
        if (k == "rationale") {
          TEV_TRY_ASSIGN(m.rationale, parse_string_literal(*value));
        } else if (k == "tags") {
          // An array value adds each of its string_literal children in order and skips any other
          // child; any other value must itself read as a single string literal.
          if (value->rule() == Rule::string_array) {
            for (ParseNode s : value->children()) {
              if (s.rule() != Rule::string_literal) continue;
              std::string tag;
              TEV_TRY_ASSIGN(tag, parse_string_literal(s));
              m.tags.push_back(std::move(tag));
            }
          } else {
            std::string tag;
            TEV_TRY_ASSIGN(tag, parse_string_literal(*value));
            m.tags.push_back(std::move(tag));
          }
        } else {
          return grammar("Unknown policy annotation: " + k);
        }
        break;
      }
      case Rule::version:
        p.version = std::string(n->text());
        break;
      // The expression ends the declaration, so children after it are never examined; running out
      // of children before one appears is the error below.
      case Rule::expression:
        TEV_TRY_ASSIGN(p.expression, build_expression(*n));
        return AstNode{std::move(p)};
      // Children of rules not listed here, including the name's siblings that carry no data, are
      // ignored.
      default:
        break;
    }
  }
  return grammar("Policy missing expression");
}

std::expected<AstNode, ParseError> build_metric_decl(const ParseNode& node, PositionTracker& positions) {
  NodeCursor c(node);
  AstNode::Metric metric;
  TEV_TRY_ASSIGN(metric.name, read_next(c, "Expected metric name", parse_name));
  // A metric's expression may sit anywhere among its children and is only remembered here; if
  // several appear, the last one is the one built.
  std::optional<ParseNode> expression;
  MetricMetadata& m = metric.metadata;
  while (auto n = c.next()) {
    if (n->rule() == Rule::expression) {
      expression = *n;
      continue;
    }
    // Any child that is neither the expression nor an annotation is skipped.
    if (n->rule() != Rule::metric_annotation) continue;
    NodeCursor ac(*n);
    auto key = ac.next();
    if (!key) return grammar("Expected annotation key");
    // The rule of the annotation's first child says which annotation it is, and its value nodes
    // follow on the same cursor `ac`.
    switch (key->rule()) {
      case Rule::ma_refresh_interval:
        TEV_TRY_ASSIGN(m.refresh_interval, read_duration(ac, "Expected refresh interval value",
                                                         "Expected refresh interval unit", positions));
        break;
      case Rule::ma_unit:
        TEV_TRY_ASSIGN(m.unit, read_next(ac, "Expected unit", parse_string_literal));
        break;
      case Rule::ma_threshold:
        TEV_TRY_ASSIGN(m.threshold, read_next(ac, "Expected threshold value", parse_decimal));
        break;
      case Rule::ma_severity: {
        auto s_node = ac.next();
        if (!s_node) return grammar("Expected severity");
        std::string s;
        TEV_TRY_ASSIGN(s, parse_string_literal(*s_node));
        using model::MetricSeverity;
        static constexpr std::pair<std::string_view, MetricSeverity> kSeverities[] = {
            {"info", MetricSeverity::Info},
            {"warning", MetricSeverity::Warning},
            {"error", MetricSeverity::Error},
            {"critical", MetricSeverity::Critical}};
        // The severity is matched after ASCII lower-casing, so "Warning" and "WARNING" both give
        // Warning; the error quotes the decoded string as written.
        auto severity = support::from_name(kSeverities, ascii_lower(s));
        if (!severity) {
          return grammar("Unknown severity '" + s + "' at " + at_text(positions, *s_node) +
                         " (expected one of: info, warning, error, critical)");
        }
        m.severity = *severity;
        break;
      }
      case Rule::ma_target:
        TEV_TRY_ASSIGN(m.target, read_next(ac, "Expected target value", parse_decimal));
        break;
      case Rule::ma_window:
        TEV_TRY_ASSIGN(m.window, read_duration(ac, "Expected window value", "Expected window unit", positions));
        break;
      // Unlike policy annotations, an unrecognised metric annotation key is an error rather than
      // being skipped.
      default:
        return grammar("Unknown metric annotation '" + std::string(key->text()) + "' at " +
                       at_text(positions, *key));
    }
  }
  if (!expression) return grammar("Expected metric expression");
  TEV_TRY_ASSIGN(metric.expression, build_expression(*expression));
  return AstNode{std::move(metric)};
}

// The primitive type and quoted primitive name that open a mapping rule or projection override.
static std::expected<std::pair<std::string, std::string>, ParseError> read_primitive(NodeCursor& c) {
  // The type is kept as its raw source text, while the name must be a string literal and is stored
  // decoded.
  auto type = c.next();
  if (!type) return grammar("Expected primitive type");
  std::pair<std::string, std::string> out{std::string(type->text()), {}};
  TEV_TRY_ASSIGN(out.second, read_next(c, "Expected primitive name", parse_string_literal));
  return out;
}

// The `field_rule` nodes that `c` still holds, each a key and a value that `value_of` reads,
// into `fields` (a later key replaces an earlier one).
template <class Fields, class ValueOf>
static std::expected<void, ParseError> read_fields(NodeCursor& c, Rule field_rule, Fields& fields,
                                                   ValueOf value_of) {
  // Children of any other rule are skipped, so only `field_rule` children become fields.
  while (auto field = c.next()) {
    if (field->rule() != field_rule) continue;
    NodeCursor fc(*field);
    auto key = fc.next();
    if (!key) return grammar("Expected field key");
    auto value = fc.next();
    if (!value) return grammar("Expected field value");
    json::Value v;
    // A failing value ends the read with that error, and fields inserted before it stay in
    // `fields`.
    TEV_TRY_ASSIGN(v, value_of(*value));
    fields.insert_or_assign(identifier_text(*key), std::move(v));
  }
  return {};
}

std::expected<AstNode, ParseError> build_mapping_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::MappingDecl mapping;
  TEV_TRY_ASSIGN(mapping.name, read_next(c, "Expected mapping name", parse_string_literal));
  // The name and the target format must be the first two children, in that order.
  TEV_TRY_ASSIGN(mapping.target, read_next(c, "Expected target format", parse_target_format));
  while (auto n = c.next()) {
    if (n->rule() != Rule::mapping_rule) continue;
    NodeCursor rc(*n);
    model::MappingRule rule;
    // std::tie unpacks the returned pair directly into the rule's two primitive members.
    TEV_TRY_ASSIGN(std::tie(rule.primitive_type, rule.primitive_name), read_primitive(rc));
    // The structure node holds the target type as its first child, followed by the mapping_field
    // children.
    auto structure = rc.next();
    if (!structure) return grammar("Expected target structure");
    NodeCursor sc(*structure);
    auto target = sc.next();
    if (!target) return grammar("Expected target type");
    rule.target_type = identifier_text(*target);
    TEV_TRY(read_fields(sc, Rule::mapping_field, rule.fields,
                        [](const ParseNode& value) -> std::expected<json::Value, ParseError> {
                          switch (value.rule()) {
                            case Rule::string_literal: return parse_string_literal(value);
                            case Rule::boolean:
                              // A boolean is true only when its text equals "true" ignoring ASCII
                              // case; every other boolean text gives false.
                              return json::Value(equals_ignore_ascii_case(value.text(), "true"));
                            case Rule::object_literal: return object_literal_to_json(value);
                            // Numbers and every other rule are rejected as mapping field values.
                            default: return grammar("Unexpected mapping field value");
                          }
                        }));
    mapping.rules.push_back(std::move(rule));
  }
  return AstNode{std::move(mapping)};
}

std::expected<AstNode, ParseError> build_projection_decl(const ParseNode& node) {
  NodeCursor c(node);
  AstNode::ProjectionDecl projection;
  TEV_TRY_ASSIGN(projection.name, read_next(c, "Expected projection name", parse_string_literal));
  TEV_TRY_ASSIGN(projection.target, read_next(c, "Expected target format", parse_target_format));
  while (auto n = c.next()) {
    if (n->rule() != Rule::projection_rule) continue;
    NodeCursor rc(*n);
    model::ProjectionOverride o;
    TEV_TRY_ASSIGN(std::tie(o.primitive_type, o.primitive_name), read_primitive(rc));
    TEV_TRY(read_fields(rc, Rule::projection_field, o.fields,
                        [](const ParseNode& value) -> std::expected<json::Value, ParseError> {
                          if (value.rule() == Rule::string_literal) return parse_string_literal(value);
                          // A projection field value is either a plain string or a
                          // property_mapping; nothing else is accepted.
                          if (value.rule() != Rule::property_mapping) {
                            return grammar("Unexpected projection field value");
                          }
                          json::Object pairs;
                          NodeCursor pc(value);
                          // Property-mapping children come in pairs, a source key and then its
                          // value; an odd child at the end fails with "Expected value in property
                          // mapping".
                          while (auto from = pc.next()) {
                            std::string k;
                            TEV_TRY_ASSIGN(k, parse_string_literal(*from));
                            std::string to;
                            TEV_TRY_ASSIGN(to, read_next(pc, "Expected value in property mapping",
                                                         parse_string_literal));
                            // A repeated source key keeps its last value; for example the pairs
                            // "a" "x" "a" "y" give {"a": "y"}.
                            pairs.insert_or_assign(std::move(k), json::Value(std::move(to)));
                          }
                          return json::Value(std::move(pairs));
                        }));
    projection.overrides.push_back(std::move(o));
  }
  return AstNode{std::move(projection)};
}

}  // namespace tev::parser
