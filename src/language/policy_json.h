// JSON codecs of the policy types, for the JSON module's typed reader (json/typed.h).
//
// Enumeration values are their name strings ("And", "ForAll", "Permission", ...) or a one-key
// object {"<name>": null}. An expression is externally tagged: {"Variable": "x"},
// {"Binary": {"op": "And", "left": ..., "right": ...}} (a struct variant's content may also be
// the array of its field values). Expressions are read from text only; nothing writes them.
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
};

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
