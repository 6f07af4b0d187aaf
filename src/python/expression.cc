#include "python/expression.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "python/bind/json_convert.h"
#include "python/policy_enums.h"
#include "support/decimal.h"
#include "support/rfc3339.h"
#include "support/try.h"

namespace tev::python {
namespace {

using bind::New;
using bind::Ref;
using bind::Result;
using bind::Shared;
using policy::Expression;

// Operator members convert to the engine's operators by discriminant alone.
static_assert(BinaryOpClass::members == policy::kBinaryOpNames);
static_assert(UnaryOpClass::members == policy::kUnaryOpNames);
static_assert(QuantifierClass::members == policy::kQuantifierNames);
static_assert(AggregateFunctionClass::members == policy::kAggregateFunctionNames);

using ExpressionArg = Ref<ExpressionClass>;
using OptionalExpressionArg = std::optional<Ref<ExpressionClass>>;

// Sub-expressions are copied in, so the argument objects stay independent of the result. A
// copy is one level deep: the argument's children are shared, and a shared node never changes.
Expression copy_of(const ExpressionArg& arg) { return arg->tree; }

std::optional<policy::Box> copy_of(const OptionalExpressionArg& arg) {
  if (!arg) return std::nullopt;
  return policy::Box((*arg)->tree);
}

// The size an argument brings into the tree (none for an absent optional one).
std::uint64_t size_of(const ExpressionArg& arg) { return arg->size; }
std::uint64_t size_of(const OptionalExpressionArg& arg) { return arg ? (*arg)->size : 0; }

std::optional<std::string> text_of(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

Result<support::UtcTime> timestamp(std::string_view text, std::string_view prefix) {
  auto parsed = support::UtcTime::parse_rfc3339(text);
  if (!parsed) return bind::value_error(std::string(prefix) + std::string(parsed.error().message()));
  return *parsed;
}

// Sharing lets a short loop build a tree of 2^100 nodes (x = binary(And, x, x), 100 times)
// that every walk (printing, comparing, normalising, hashing) would then run through, and a
// large literal used many times is written out at every use. A tree above this size (about a
// million nodes and values inside literals, or 64 MiB of texts) is refused: the slowest walk of what is accepted, the
// normal form of an alternating and/or chain, takes about a second and 300 MB, and
// `is_equivalent` twice that.
constexpr std::uint64_t kMaxExpressionSize = std::uint64_t{1} << 26;

// The refusal of a tree of `size` (kept out of line: factories are called in tight loops).
[[gnu::noinline, gnu::cold]] std::unexpected<bind::Error> too_large(std::uint64_t size) {
  return bind::memory_error("Expression too large: size " + std::to_string(size) +
                            ", above the limit of " + std::to_string(kMaxExpressionSize));
}

// The new object of a tree of `size`, within the bound.
Result<New<ExpressionClass>> accepted(Expression&& tree, std::uint64_t size) {
  if (size > kMaxExpressionSize) [[unlikely]] return too_large(size);
  return New<ExpressionClass>{{std::move(tree), size}};
}

// The new object of a node over children of `children` size in all.
Result<New<ExpressionClass>> made(Expression&& tree, std::uint64_t children = 0) {
  const std::uint64_t size = tree.own_size() + children;
  return accepted(std::move(tree), size);
}

// ---- factories --------------------------------------------------------------------------

// A literal's value is counted while it is converted, by the measure of a literal's size (the
// count starts at the value's root, which is the literal's node), and refused the moment it
// passes the bound. A refusal holds at most the part built at once: a quarter of a million
// values, or 16 MiB of text.
constexpr bind::SizeBound kLiteralBound{0, kMaxExpressionSize, bind::kBuiltAtOnce, &too_large};

Result<New<ExpressionClass>> literal(PyObject* value) {
  auto json = bind::python_value_to_json(value, kLiteralBound);
  TEV_TRY(json);
  return made(Expression::Literal{std::move(*json)});
}

Result<New<ExpressionClass>> variable(std::string_view name) {
  return made(Expression::Variable{std::string(name)});
}

Result<New<ExpressionClass>> quantity(std::string_view value, std::string_view unit) {
  auto decimal = support::Decimal::parse(value);
  if (!decimal) {
    return bind::value_error("Invalid decimal value: " + std::string(decimal.error().message()));
  }
  return made(Expression::QuantityLiteral{*decimal, std::string(unit)});
}

// The tree keeps the caller's text, not a reformatted one: the check only guards it.
Result<New<ExpressionClass>> time(std::string_view text) {
  auto checked = timestamp(text, "Invalid timestamp: ");
  TEV_TRY(checked);
  return made(Expression::TimeLiteral{std::string(text)});
}

Result<New<ExpressionClass>> interval(std::string_view start, std::string_view end) {
  auto from = timestamp(start, "Invalid start timestamp: ");
  TEV_TRY(from);
  auto to = timestamp(end, "Invalid end timestamp: ");
  TEV_TRY(to);
  if (*from > *to) return bind::value_error("Start time must be before or equal to end time");
  return made(Expression::IntervalLiteral{std::string(start), std::string(end)});
}

Result<New<ExpressionClass>> binary(Ref<BinaryOpClass> op, ExpressionArg left, ExpressionArg right) {
  return made(Expression::binary(static_cast<policy::BinaryOp>(*op), copy_of(left), copy_of(right)),
              size_of(left) + size_of(right));
}

Result<New<ExpressionClass>> unary(Ref<UnaryOpClass> op, ExpressionArg operand) {
  return made(Expression::unary(static_cast<policy::UnaryOp>(*op), copy_of(operand)), size_of(operand));
}

Result<New<ExpressionClass>> cast(ExpressionArg operand, std::string_view target_type) {
  return made(Expression::Cast{copy_of(operand), std::string(target_type)}, size_of(operand));
}

Result<New<ExpressionClass>> quantifier(Ref<QuantifierClass> q, std::string_view variable,
                                        ExpressionArg collection, ExpressionArg condition) {
  return made(Expression::quantifier(static_cast<policy::Quantifier>(*q), variable, copy_of(collection),
                                     copy_of(condition)),
              size_of(collection) + size_of(condition));
}

Result<New<ExpressionClass>> member_access(std::string_view object, std::string_view member) {
  return made(Expression::MemberAccess{std::string(object), std::string(member)});
}

Result<New<ExpressionClass>> aggregation(Ref<AggregateFunctionClass> function, ExpressionArg collection,
                                         std::optional<std::string_view> field, OptionalExpressionArg filter) {
  std::optional<Expression> filter_copy;
  if (filter) filter_copy = (*filter)->tree;
  return made(Expression::aggregation(static_cast<policy::AggregateFunction>(*function), copy_of(collection),
                                      text_of(field), std::move(filter_copy)),
              size_of(collection) + size_of(filter));
}

Result<New<ExpressionClass>> aggregation_comprehension(Ref<AggregateFunctionClass> function,
                                                       std::string_view variable, ExpressionArg collection,
                                                       ExpressionArg predicate, ExpressionArg projection,
                                                       std::optional<Ref<WindowSpecClass>> window,
                                                       std::optional<std::string_view> target_unit) {
  std::optional<policy::WindowSpec> window_copy;
  if (window) window_copy = **window;
  return made(Expression::AggregationComprehension{static_cast<policy::AggregateFunction>(*function),
                                                   std::string(variable), copy_of(collection), std::move(window_copy),
                                                   copy_of(predicate), copy_of(projection), text_of(target_unit)},
              size_of(collection) + size_of(predicate) + size_of(projection));
}

Result<New<ExpressionClass>> group_by(std::string_view variable, ExpressionArg collection, ExpressionArg key,
                                      ExpressionArg condition, OptionalExpressionArg filter) {
  return made(Expression::GroupBy{std::string(variable), copy_of(collection), copy_of(filter), copy_of(key),
                                  copy_of(condition)},
              size_of(collection) + size_of(filter) + size_of(key) + size_of(condition));
}

// ---- text forms and comparison ----------------------------------------------------------

std::string expression_str(Shared<ExpressionClass> self) { return self->tree.to_string(); }
std::string expression_repr(Shared<ExpressionClass> self) { return "Expression(" + self->tree.to_string() + ")"; }

// != is the negation of Python's own ==, so whatever == does (its errors included) carries over.
PyObject* negated_equality(PyObject* self, PyObject* other) {
  PyObject* equal = PyObject_RichCompare(self, other, Py_EQ);
  if (equal == nullptr) return nullptr;
  const int truth = PyObject_IsTrue(equal);
  Py_DECREF(equal);
  if (truth < 0) return nullptr;
  return bind::to_python(truth == 0);
}

PyObject* expression_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return negated_equality(self, other);
  if (op != Py_EQ || !ExpressionClass::check(other)) Py_RETURN_NOTIMPLEMENTED;
  auto mine = Shared<ExpressionClass>::borrow(self);
  if (!mine) return nullptr;
  auto theirs = Shared<ExpressionClass>::borrow(other);
  if (!theirs) return nullptr;
  return bind::to_python(Expression::equals((*mine)->tree, (*theirs)->tree));
}

// ---- normalisation ------------------------------------------------------------------------

New<NormalizedExpressionClass> normalize(Shared<ExpressionClass> self) {
  return {policy::NormalizedExpression::create(self->tree)};
}

bool is_equivalent(Shared<ExpressionClass> self, Ref<ExpressionClass> other) {
  return policy::NormalizedExpression::create(self->tree) == policy::NormalizedExpression::create(other->tree);
}

std::uint64_t stable_hash(Shared<NormalizedExpressionClass> self) { return self->stable_hash(); }
// Normalising never adds nodes or texts, so the canonical tree of an Expression object is
// within the bound; the count stops past it all the same.
Result<New<ExpressionClass>> inner_expression(Shared<NormalizedExpressionClass> self) {
  return accepted(Expression(self->expression()), self->expression().size(kMaxExpressionSize));
}
std::string normalized_str(Shared<NormalizedExpressionClass> self) { return self->to_string(); }
std::string normalized_repr(Shared<NormalizedExpressionClass> self) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(self->stable_hash()));
  return "NormalizedExpression(" + self->to_string() + ", hash=0x" + hex + ")";
}
// The 64 bits read as a signed number; the slot turns -1, which Python reserves, into -2.
std::int64_t normalized_hash(Shared<NormalizedExpressionClass> self) {
  return static_cast<std::int64_t>(self->stable_hash());
}

PyObject* normalized_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return negated_equality(self, other);
  if (op != Py_EQ || !NormalizedExpressionClass::check(other)) Py_RETURN_NOTIMPLEMENTED;
  auto mine = Shared<NormalizedExpressionClass>::borrow(self);
  if (!mine) return nullptr;
  auto theirs = Shared<NormalizedExpressionClass>::borrow(other);
  if (!theirs) return nullptr;
  return bind::to_python(**mine == **theirs);
}

// ---- WindowSpec ---------------------------------------------------------------------------

policy::WindowSpec window_new(std::uint64_t duration, std::string_view unit) {
  return policy::WindowSpec{duration, std::string(unit)};
}
std::uint64_t window_duration(Shared<WindowSpecClass> self) { return self->duration; }
std::string window_unit(Shared<WindowSpecClass> self) { return self->unit; }
std::string window_repr(Shared<WindowSpecClass> self) {
  return "WindowSpec(duration=" + std::to_string(self->duration) + ", unit='" + self->unit + "')";
}

}  // namespace

void ExpressionClass::define(bind::ClassBuilder<ExpressionClass>& b) {
  b.method<&literal, "literal(value)">("Create a literal expression from a JSON-compatible value.");
  b.method<&variable, "variable(name)">("Create a variable expression.");
  b.method<&quantity, "quantity(value, unit)">("Create a quantity literal expression (e.g., \"100 USD\").");
  b.method<&time, "time(timestamp)">("Create a time literal expression (ISO 8601 timestamp).");
  b.method<&interval, "interval(start, end)">("Create an interval literal expression.");
  b.method<&binary, "binary(op, left, right)">("Create a binary expression (e.g., left AND right).");
  b.method<&unary, "unary(op, operand)">("Create a unary expression (e.g., NOT x).");
  b.method<&cast, "cast(operand, target_type)">("Create a cast expression (e.g., x as \"Money\").");
  b.method<&quantifier, "quantifier(q, variable, collection, condition)">(
      "Create a quantifier expression (ForAll, Exists, ExistsUnique).");
  b.method<&member_access, "member_access(object, member)">(
      "Create a member access expression (e.g., user.name).");
  b.method<&aggregation, "aggregation(function, collection, field=None, filter=None)">(
      "Create an aggregation expression (e.g., COUNT(items)).");
  b.method<&aggregation_comprehension,
           "aggregation_comprehension(function, variable, collection, predicate, projection, window=None, "
           "target_unit=None)">("Create an aggregation comprehension expression.");
  b.method<&group_by, "group_by(variable, collection, key, condition, filter=None)">("Create a group-by expression.");
  b.method<&normalize, "normalize($self)">("Normalize this expression to canonical form.");
  b.method<&is_equivalent, "is_equivalent($self, other)">(
      "Check if this expression is semantically equivalent to another.");
  b.str<&expression_str>();
  b.repr<&expression_repr>();
  b.richcompare<&expression_compare>();
  b.slot(Py_tp_hash, &PyObject_HashNotImplemented);
}

void NormalizedExpressionClass::define(bind::ClassBuilder<NormalizedExpressionClass>& b) {
  b.method<&stable_hash, "stable_hash($self)">("Get the stable hash value for this normalized expression.");
  b.method<&inner_expression, "inner_expression($self)">("Get the inner expression.");
  b.str<&normalized_str>();
  b.repr<&normalized_repr>();
  b.hash<&normalized_hash>();
  b.richcompare<&normalized_compare>();
}

void WindowSpecClass::define(bind::ClassBuilder<WindowSpecClass>& b) {
  b.constructor<&window_new>();
  b.getter<&window_duration>("duration");
  b.getter<&window_unit>("unit");
  b.repr<&window_repr>();
}

}  // namespace tev::python
