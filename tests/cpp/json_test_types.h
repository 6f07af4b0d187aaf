/*
 * Plain structs and enums used as test records, each paired with a Codec specialization that tells
 * the typed-record helpers how it is spelt in JSON. Enum codecs list one name per enumerator.
 * Record codecs give the type a name and pair each member's key with its field pointer. The Expr
 * codec maps each alternative of its variant to a tagged form. Expr is recursive through
 * unique_ptr, so tests can build trees of any depth.
 */
#pragma once
// The record types of the typed golden table, described with the typed-record helpers.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "json/typed.h"

namespace tev::json::testing {

enum class Kind { alpha, beta, gamma };
enum class Switch { on, off };
enum class Single { only };
enum class BinOp { Add, Sub, Mul, Div };

struct Inner {
  std::string a;
  std::optional<std::uint32_t> b;
};

struct Rec {
  std::string name;
  std::uint32_t count = 0;
  std::int32_t delta = 0;
  std::uint64_t big = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Kind kind = Kind::alpha;
  Inner inner;
};

struct Bag {
  std::vector<std::uint32_t> items;
  std::string id;
  std::vector<std::string> more;
};

struct Scalars {
  bool flag = false;
  std::uint8_t small = 0;
  std::uint16_t mid = 0;
  std::int64_t secs = 0;
  double ratio = 0;
};

struct Doc {
  std::string id;
  Value data;
};

// Declared ahead so Neg and Binary can hold an Expr by unique_ptr; this recursion is what lets
// values nest without bound.
struct Expr;
struct Num {
  std::int64_t value = 0;
};
struct Var {
  std::string name;
};
struct Neg {
  std::unique_ptr<Expr> inner;
};
struct Binary {
  BinOp op = BinOp::Add;
  std::unique_ptr<Expr> left;
  std::unique_ptr<Expr> right;
};
struct Empty {};
// The alternative held by node picks the shape; a default Expr holds Num with value 0, since Num
// is the first alternative.
struct Expr {
  std::variant<Num, Var, Neg, Binary, Empty> node;
};

}  // namespace tev::json::testing

namespace tev::json {

template <>
struct Codec<testing::Kind> : Enum<testing::Kind> {
  // The names follow the enumerators' declaration order, and the array size equals their count,
  // three here; the tests read "beta" as a Kind and refuse "Beta".
  static constexpr std::array<std::string_view, 3> names = {"alpha", "beta", "gamma"};
};
template <>
struct Codec<testing::Switch> : Enum<testing::Switch> {
  static constexpr std::array<std::string_view, 2> names = {"on", "off"};
};
template <>
struct Codec<testing::Single> : Enum<testing::Single> {
  static constexpr std::array<std::string_view, 1> names = {"only"};
};
template <>
struct Codec<testing::BinOp> : Enum<testing::BinOp> {
  static constexpr std::array<std::string_view, 4> names = {"Add", "Sub", "Mul", "Div"};
};

template <>
struct Codec<testing::Inner> : Record<testing::Inner> {
  static constexpr std::string_view name = "Inner";
  // Keys are written in this order; b is optional, so it may be left out of the text and is not
  // written when it holds nothing.
  static constexpr auto members =
      std::tuple{member("a", &testing::Inner::a), member("b", &testing::Inner::b)};
};

template <>
struct Codec<testing::Rec> : Record<testing::Rec> {
  using R = testing::Rec;
  static constexpr std::string_view name = "Rec";
  // The order here is the order written; every member that is not optional must be present when
  // reading, so {"name":"x"} fails on the missing count.
  static constexpr auto members = std::tuple{
      member("name", &R::name), member("count", &R::count), member("delta", &R::delta),
      member("big", &R::big),   member("note", &R::note),   member("tags", &R::tags),
      member("kind", &R::kind), member("inner", &R::inner)};
};

template <>
struct Codec<testing::Bag> : Record<testing::Bag> {
  using R = testing::Bag;
  static constexpr std::string_view name = "Bag";
  // defaulted lets items and more be absent from the input and read as empty, yet both are still
  // written, so input without more comes back with "more":[].
  static constexpr auto members = std::tuple{member("items", &R::items, defaulted),
                                             member("id", &R::id),
                                             member("more", &R::more, defaulted)};
};

template <>
struct Codec<testing::Scalars> : Record<testing::Scalars> {
  using R = testing::Scalars;
  static constexpr std::string_view name = "Scalars";
  static constexpr auto members =
      std::tuple{member("flag", &R::flag), member("small", &R::small), member("mid", &R::mid),
                 member("secs", &R::secs), member("ratio", &R::ratio)};
};

template <>
struct Codec<testing::Doc> : Record<testing::Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto members =
      std::tuple{member("id", &testing::Doc::id), member("data", &testing::Doc::data)};
};

template <>
struct Codec<testing::Expr> : Tagged<testing::Expr> {
  using E = testing::Expr;
  static constexpr std::string_view name = "Expr";
  // node points at the variant member, and the variants follow the order of its alternatives. A
  // newtype variant wraps one value, as {"Num":1}; a struct variant holds an object of the listed
  // members; a unit variant is the bare string, as "Empty".
  static constexpr auto node = &E::node;
  static constexpr auto variants = std::tuple{
      newtype_variant("Num", &testing::Num::value),
      struct_variant<testing::Var>("Var", member("name", &testing::Var::name)),
      newtype_variant("Neg", &testing::Neg::inner),
      struct_variant<testing::Binary>("Binary", member("op", &testing::Binary::op),
                                      member("left", &testing::Binary::left),
                                      member("right", &testing::Binary::right)),
      unit_variant<testing::Empty>("Empty")};
};

}  // namespace tev::json
