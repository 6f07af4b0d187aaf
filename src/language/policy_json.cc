// Reading policy JSON and the expression JSON inside it, through the JSON module's typed
// reader, so that every failure carries the reader's message and position.
//
// Ids and decimals are read through codecs their members name: a codec for a foreign type
// belongs to its owner, and two differing ones would clash at link time.

#include "language/policy_json.h"

#include <string>
#include <tuple>
#include <utility>

#include "json/typed.h"
#include "language/policy.h"
#include "semantic_version/semantic_version_json.h"
#include "support/try.h"

namespace tev::json {

using policy::Expression;

namespace {

// The expectation named when a quantity's value is neither a decimal number nor decimal text.
constexpr std::string_view kDecimalWhat = "a Decimal type representing a fixed-point number";

// A JSON string in one of the UUID text forms.
struct UuidText {
  // Anything but a string is refused before it is consumed, so the type error points to where the
  // value starts. A string is read whole and then parsed, and a parse failure is reported at the
  // reader's position with the parser's own message.
  static Status read(TextReader& r, ConceptId& out) {
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek != '"') return detail::fail(r.invalid_type("a UUID string"));
    std::string text;
    TEV_TRY(Codec<std::string>::read(r, text));
    auto id = ConceptId::parse(text);
    if (!id)
      return detail::fail(r.fix(Error::custom("UUID parsing failed: " + id.error().message())));
    out = *id;
    return {};
  }
};

}  // namespace

// Picks the path by the first character (a string, a number, a container or any other value), and
// each path has its own error.
Status DecimalText::read(TextReader& r, support::Decimal& out) {
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  const unsigned char c = *peek;
  if (c == '"') {
    std::string text;
    TEV_TRY(Codec<std::string>::read(r, text));
    // Plain decimal text is tried first. Only text it refuses is tried as scientific text, and
    // text that both refuse is named in the invalid-value error.
    auto d = support::Decimal::parse(text);
    if (d) {
      out = *d;
      return {};
    }
    if (auto sci = support::Decimal::from_scientific(text)) {
      out = *sci;
      return {};
    }
    return detail::fail(r.fix(Error::invalid_value(unexpected_string(text), kDecimalWhat)));
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = detail::read_number_text(r, kDecimalWhat);
    if (!n) return detail::fail(std::move(n.error()));
    // The unsigned case is tried before the signed one, so an integer above the signed 64-bit
    // range is still taken exactly. A negative integer goes to from_int, and anything neither
    // integer type holds goes through a double, which from_double may refuse.
    if (n->is_u64()) {
      out = *support::Decimal::from_parts(n->get_u64(), false, 0);
      return {};
    }
    if (n->is_i64()) {
      out = support::Decimal::from_int(n->get_i64());
      return {};
    }
    auto d = support::Decimal::from_double(n->get_f64());
    if (!d) {
      return detail::fail(
          r.fix(Error::invalid_value(unexpected_float(n->get_f64()), kDecimalWhat)));
    }
    out = *d;
    return {};
  }
  if (c == '[' || c == '{') {
    // The container is entered and refused at once; an empty one is closed first.
    TEV_TRY(r.enter());
    r.eat();
    (void)(c == '[' ? r.end_seq() : r.end_map());
    r.leave();
    // The refusal names the container's kind, sequence or map, not its content.
    return detail::fail(r.fix(Error::invalid_type(c == '[' ? "sequence" : "map", kDecimalWhat)));
  }
  // Any other value, such as true or null, is parsed whole so that the error can name its type.
  auto v = r.parse_value();
  if (!v) return detail::fail(std::move(v.error()));
  return detail::fail(r.fix(detail::invalid_type_of(*v, kDecimalWhat)));
}

namespace {

// The variant indices whose content is a single value rather than a field record; used only to
// word the refusal of a bare variant name.
bool is_newtype(std::size_t index) { return index == 0 || index == 2 || index == 4; }

// Reads a struct variant's fields into `node` by its member table, naming the variant in any
// error.
template <class A, class Members>
Status fields(TextReader& r, A& node, const Members& members, std::string_view variant) {
  return detail::read_record_text(r, node, members,
                                  detail::What{"struct variant ", "Expression", variant});
}

Status content(TextReader& r, Expression& out, std::size_t index);

// Replaces whatever node `out` held with a default N, then fills in its fields in place.
template <class N>
Status struct_content(TextReader& r, Expression& out, std::string_view variant) {
  return fields(r, out.node.emplace<N>(), ExpressionMembers<N>::members, variant);
}

}  // namespace

Status Codec<Expression>::read(TextReader& r, Expression& out) {
  constexpr std::size_t kCount = std::size(Expression::kVariantNames);
  auto peek = r.skip_ws();
  if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
  // A bare string names a variant with no content. Even a known name is refused, with the expected
  // kind taken from is_newtype, while an unknown name fails inside read_variant_text.
  if (*peek == '"') {
    auto idx = detail::read_variant_text(r, Expression::kVariantNames, kCount);
    if (!idx) return detail::fail(std::move(idx.error()));
    return detail::fail(Error::invalid_type(
        "unit variant", is_newtype(*idx) ? "newtype variant" : "struct variant"));
  }
  // Anything but a string or an object is refused here without being read.
  if (*peek != '{') return detail::fail(r.past_peek(ErrorCode::expected_some_value));
  return detail::read_tagged_braces(r, Expression::kVariantNames, kCount,
                                    [&](std::size_t idx) { return content(r, out, idx); });
}

namespace {

// Dispatches on the variant index taken from the tag. Literal, TimeLiteral and Variable read their
// single value directly, and every other kind reads its record through struct_content.
Status content(TextReader& r, Expression& out, std::size_t index) {
  using E = Expression;
  const std::string_view v = E::kVariantNames[index];
  switch (static_cast<E::Kind>(index)) {
    case E::Kind::Literal:
      return Codec<Value>::read(r, out.node.emplace<E::Literal>().value);
    case E::Kind::QuantityLiteral:
      return struct_content<E::QuantityLiteral>(r, out, v);
    case E::Kind::TimeLiteral:
      return Codec<std::string>::read(r, out.node.emplace<E::TimeLiteral>().text);
    case E::Kind::IntervalLiteral:
      return struct_content<E::IntervalLiteral>(r, out, v);
    case E::Kind::Variable:
      return Codec<std::string>::read(r, out.node.emplace<E::Variable>().name);
    case E::Kind::GroupBy:
      return struct_content<E::GroupBy>(r, out, v);
    case E::Kind::Binary:
      return struct_content<E::Binary>(r, out, v);
    case E::Kind::Unary:
      return struct_content<E::Unary>(r, out, v);
    case E::Kind::Cast:
      return struct_content<E::Cast>(r, out, v);
    case E::Kind::Quantifier:
      return struct_content<E::Quantifier>(r, out, v);
    case E::Kind::MemberAccess:
      return struct_content<E::MemberAccess>(r, out, v);
    case E::Kind::Aggregation:
      return struct_content<E::Aggregation>(r, out, v);
    case E::Kind::AggregationComprehension:
      return struct_content<E::AggregationComprehension>(r, out, v);
  }
  std::unreachable();  // the index came from the variant name table
}

}  // namespace

// The expression is read into a local and boxed only once it has read without error, so a failure
// leaves `out` as it was.
Status Codec<policy::Box>::read(TextReader& r, policy::Box& out) {
  Expression e;
  TEV_TRY(Codec<Expression>::read(r, e));
  out = policy::Box(std::move(e));
  return {};
}

template <>
struct Codec<policy::Policy> : Record<policy::Policy> {
  using P = policy::Policy;
  static constexpr std::string_view name = "Policy";
  // Members are listed by their JSON key. The id goes through UuidText, so it must be a UUID
  // string.
  static constexpr auto members = std::tuple{member("id", &P::id, via<UuidText>),
                                             member("name", &P::name),
                                             member("namespace", &P::namespace_),
                                             member("version", &P::version),
                                             member("expression", &P::expression),
                                             member("modality", &P::modality),
                                             member("kind", &P::kind),
                                             member("priority", &P::priority),
                                             member("rationale", &P::rationale),
                                             member("tags", &P::tags)};
};

}  // namespace tev::json

namespace tev::policy {

std::expected<Expression, json::Error> Expression::from_json(std::string_view text) {
  return json::from_text<Expression>(text);
}

// Starts from the private empty policy. read_text fills each member from the text, and its error
// is returned unchanged.
std::expected<Policy, json::Error> Policy::from_json(std::string_view text) {
  Policy policy;
  TEV_TRY(json::read_text(text, policy));
  return policy;
}

}  // namespace tev::policy
