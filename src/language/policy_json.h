// JSON codecs of the policy types, for the JSON module's typed reader (json/typed.h).
//
// Enumeration values are their name strings ("And", "ForAll", "Permission", ...) or a one-key
// object {"<name>": null}. An expression is externally tagged: {"Variable": "x"},
// {"Binary": {"op": "And", "left": ..., "right": ...}} (a struct variant's content may also be
// the array of its field values). Expressions are read from text only here; the AST JSON writes
// them in a form of its own from the same member tables (ExpressionMembers).
// Policy::from_json and Expression::from_json are the entry points.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/typed.h"
#include "language/expression.h"
#include "language/policy.h"
#include "support/decimal.h"

namespace tev::json {

template <>
struct Codec<policy::BinaryOp> : Enum<policy::BinaryOp> {
  static constexpr const auto& names = policy::kBinaryOpNames;
};
template <>
struct Codec<policy::UnaryOp> : Enum<policy::UnaryOp> {
  static constexpr const auto& names = policy::kUnaryOpNames;
};
template <>
struct Codec<policy::Quantifier> : Enum<policy::Quantifier> {
  static constexpr const auto& names = policy::kQuantifierNames;
};
template <>
struct Codec<policy::AggregateFunction> : Enum<policy::AggregateFunction> {
  static constexpr const auto& names = policy::kAggregateFunctionNames;
};
template <>
struct Codec<policy::Modality> : Enum<policy::Modality> {
  static constexpr const auto& names = policy::kModalityNames;
};
template <>
struct Codec<policy::PolicyKind> : Enum<policy::PolicyKind> {
  static constexpr const auto& names = policy::kPolicyKindNames;
};

template <>
struct Codec<policy::WindowSpec> : Record<policy::WindowSpec> {
  static constexpr std::string_view name = "WindowSpec";
  static constexpr auto members = std::tuple{member("duration", &policy::WindowSpec::duration),
                                             member("unit", &policy::WindowSpec::unit)};
};

namespace detail {
template <class T>
struct is_optional<policy::HeapOptional<T>> : std::true_type {};
}  // namespace detail

// Read as a std::optional is: absent or null is none.
template <class T>
struct Codec<policy::HeapOptional<T>> {
  static Status read(TextReader& r, policy::HeapOptional<T>& out) {
    std::optional<T> value;
    TEV_TRY(Codec<std::optional<T>>::read(r, value));
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const policy::HeapOptional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A decimal read from a JSON number (integer or double) or a string of decimal text, else
// scientific text; written as its decimal text.
struct DecimalText {
  static Status read(TextReader& r, support::Decimal& out);
  static void write(Writer& w, const support::Decimal& d) { w.string(d.to_string()); }
};

// Each expression node's fields by name, in order, its children among them: the one description
// the policy JSON reader and the AST JSON writer (parser/ast.cc) go by. The policy JSON reads
// Literal, TimeLiteral and Variable as newtypes, without their table.
template <class N>
struct ExpressionMembers;

#define TEV_EXPRESSION_MEMBERS(Node, ...)                   \
  template <>                                              \
  struct ExpressionMembers<policy::Expression::Node> {     \
    using N = policy::Expression::Node;                    \
    static constexpr auto members = std::tuple{__VA_ARGS__}; \
  };

TEV_EXPRESSION_MEMBERS(Literal, member("value", &N::value))
TEV_EXPRESSION_MEMBERS(QuantityLiteral, member("value", &N::value, via<DecimalText>),
                       member("unit", &N::unit))
TEV_EXPRESSION_MEMBERS(TimeLiteral, member("timestamp", &N::text))
TEV_EXPRESSION_MEMBERS(IntervalLiteral, member("start", &N::start), member("end", &N::end))
TEV_EXPRESSION_MEMBERS(Variable, member("name", &N::name))
TEV_EXPRESSION_MEMBERS(GroupBy, member("variable", &N::variable),
                       member("collection", &N::collection), member("filter", &N::filter),
                       member("key", &N::key), member("condition", &N::condition))
TEV_EXPRESSION_MEMBERS(Binary, member("op", &N::op), member("left", &N::left),
                       member("right", &N::right))
TEV_EXPRESSION_MEMBERS(Unary, member("op", &N::op), member("operand", &N::operand))
TEV_EXPRESSION_MEMBERS(Cast, member("operand", &N::operand),
                       member("target_type", &N::target_type))
TEV_EXPRESSION_MEMBERS(Quantifier, member("quantifier", &N::quantifier),
                       member("variable", &N::variable), member("collection", &N::collection),
                       member("condition", &N::condition))
TEV_EXPRESSION_MEMBERS(MemberAccess, member("object", &N::object), member("member", &N::member))
TEV_EXPRESSION_MEMBERS(Aggregation, member("function", &N::function),
                       member("collection", &N::collection), member("field", &N::field),
                       member("filter", &N::filter))
TEV_EXPRESSION_MEMBERS(AggregationComprehension, member("function", &N::function),
                       member("variable", &N::variable), member("collection", &N::collection),
                       member("window", &N::window), member("predicate", &N::predicate),
                       member("projection", &N::projection),
                       member("target_unit", &N::target_unit))

#undef TEV_EXPRESSION_MEMBERS

// Struct-variant contents are named "struct variant Expression::<Variant>" in messages; a bare
// variant name is refused with "invalid type: unit variant, expected newtype variant" (Literal,
// TimeLiteral, Variable) or "... expected struct variant" (the others).
template <>
struct Codec<policy::Expression> {
  static Status read(TextReader& r, policy::Expression& out);
};

// A nested expression.
template <>
struct Codec<policy::Box> {
  static Status read(TextReader& r, policy::Box& out);
};

}  // namespace tev::json
