// Policy expressions: the tree that policies, metrics and instance fields hold, its operator
// enumerations, its display text and its structural equality.
//
// An `Expression` is a tagged union of 13 node kinds (`Expression::Node`, a std::variant whose
// alternative index is the fixed variant index 0..12). Every nested expression sits in a `Box`,
// which shares its node between copies and never lets a shared node change (see Box), so trees
// behave as values while a copy costs one level. Comparing, displaying and destroying a tree
// never recurse on the C++ stack, so a left-nested chain of any length (an expanded quantifier
// over 100,000 elements) is safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "support/decimal.h"

namespace tev::policy {

// ---- operator enumerations ---------------------------------------------------------------
// Values are the integer codes (Python exposes them as int()); name() is the JSON spelling and
// the Python member name; to_string() is the display text.

enum class BinaryOp : std::uint8_t {
  And,                //  0 "AND"
  Or,                 //  1 "OR"
  Equal,              //  2 "=="
  NotEqual,           //  3 "!="
  GreaterThan,        //  4 ">"
  LessThan,           //  5 "<"
  GreaterThanOrEqual, //  6 ">="
  LessThanOrEqual,    //  7 "<="
  Plus,               //  8 "+"
  Minus,              //  9 "-"
  Multiply,           // 10 "*"
  Divide,             // 11 "/"
  Contains,           // 12 "CONTAINS"
  StartsWith,         // 13 "STARTS_WITH"
  EndsWith,           // 14 "ENDS_WITH"
  Matches,            // 15 "MATCHES"
  HasRole,            // 16 "HAS_ROLE"
  Before,             // 17 "BEFORE"
  After,              // 18 "AFTER"
  During,             // 19 "DURING"
};
inline constexpr int kBinaryOpCount = 20;

enum class UnaryOp : std::uint8_t { Not, Negate };  // "NOT", "-"
inline constexpr int kUnaryOpCount = 2;

enum class Quantifier : std::uint8_t { ForAll, Exists, ExistsUnique };  // displayed by name
inline constexpr int kQuantifierCount = 3;

enum class AggregateFunction : std::uint8_t { Count, Sum, Min, Max, Avg };  // "COUNT", ...
inline constexpr int kAggregateFunctionCount = 5;

// The name texts, indexed by value.
// clang-format off
inline constexpr std::array<std::string_view, kBinaryOpCount> kBinaryOpNames = {
    "And", "Or", "Equal", "NotEqual", "GreaterThan", "LessThan", "GreaterThanOrEqual",
    "LessThanOrEqual", "Plus", "Minus", "Multiply", "Divide", "Contains", "StartsWith",
    "EndsWith", "Matches", "HasRole", "Before", "After", "During"};
// clang-format on
inline constexpr std::array<std::string_view, kUnaryOpCount> kUnaryOpNames = {"Not", "Negate"};
inline constexpr std::array<std::string_view, kQuantifierCount> kQuantifierNames = {
    "ForAll", "Exists", "ExistsUnique"};
inline constexpr std::array<std::string_view, kAggregateFunctionCount> kAggregateFunctionNames = {
    "Count", "Sum", "Min", "Max", "Avg"};

// "AND", "==", "STARTS_WITH", ...
std::string_view to_string(BinaryOp op);
// "NOT", "-"
std::string_view to_string(UnaryOp op);
// "ForAll", "Exists", "ExistsUnique"
std::string_view to_string(Quantifier q);
// "COUNT", "SUM", ...
std::string_view to_string(AggregateFunction f);

// "And", "Equal", "Not", "ForAll", "Count", ...
std::string_view name(BinaryOp op);
std::string_view name(UnaryOp op);
std::string_view name(Quantifier q);
std::string_view name(AggregateFunction f);

// Exact, case-sensitive lookup by name(); nothing for any other text.
std::optional<BinaryOp> binary_op_from_name(std::string_view text);
std::optional<UnaryOp> unary_op_from_name(std::string_view text);
std::optional<Quantifier> quantifier_from_name(std::string_view text);
std::optional<AggregateFunction> aggregate_function_from_name(std::string_view text);

// The time window of an aggregation comprehension. The unit is any text; windowed aggregation
// decides which words it accepts.
struct WindowSpec {
  std::uint64_t duration = 0;
  std::string unit;
  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// An optional value held on the heap: as wide as a pointer, so that the seldom-used parts of
// the widest node kind do not widen every node of every tree. Reads like a std::optional and
// converts to and from one; copies are deep.
template <class T>
class HeapOptional {
 public:
  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}  // NOLINT: implicit, like std::optional
  HeapOptional(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, T>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, HeapOptional>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  HeapOptional(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT
  HeapOptional(const std::optional<T>& value)  // NOLINT
      : ptr_(value ? std::make_unique<T>(*value) : nullptr) {}
  HeapOptional(std::optional<T>&& value)  // NOLINT
      : ptr_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  HeapOptional(const HeapOptional& other)
      : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    ptr_.reset();
    return *this;
  }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }
  const T& value() const {
    if (!ptr_) throw std::bad_optional_access();
    return *ptr_;
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() noexcept { ptr_.reset(); }
  operator std::optional<T>() const {  // NOLINT: implicit, for readers of std::optional
    return ptr_ ? std::optional<T>(*ptr_) : std::nullopt;
  }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    return a.ptr_ && b.ptr_ ? *a.ptr_ == *b.ptr_ : a.ptr_ == b.ptr_;
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

class Expression;

namespace traversal_detail {
struct BoxAccess;
}

// The holder of a nested expression. Expressions are values, but a Box shares: copying one
// shares its node (a count of holders in the node's heap block, atomic, since C++ callers may
// copy trees across threads), so copying an `Expression` costs one level, not its whole tree,
// and building a chain link by link from copies of the previous link stays linear.
//
// Nothing may change through a shared node: a Box hands out const access only. A change goes
// through `edit`, which first clones the node (one level; its children stay shared) when
// another Box holds it, or through `take`, which moves the node out when this Box is its only
// holder and copies it (one level) otherwise.
//
// Sharing lets a few steps build a small object that stands for an enormous tree (doubling a
// tree 100 times gives 2^100 nodes), which every walk would have to go through: a caller that
// builds trees step by step for others bounds their size (`Expression::size`).
//
// A Box is empty only when default-constructed or moved from; trees built by the system never
// hold an empty one, but every operation here tolerates it (except `edit`).
class Box {
 public:
  Box() noexcept = default;
  Box(Expression expression);  // NOLINT: implicit, so node structs take expressions directly
  // Also straight from a node kind: Expression::Binary{op, Expression::Variable{"a"}, ...}.
  template <class T, class X = Expression>
    requires X::template is_node<std::remove_cvref_t<T>>
  Box(T&& node) : Box(X(std::forward<T>(node))) {}  // NOLINT: implicit
  Box(const Box& other) noexcept;
  Box(Box&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Box& operator=(const Box& other) noexcept;
  Box& operator=(Box&& other) noexcept;
  ~Box();

  const Expression& operator*() const noexcept;
  const Expression* operator->() const noexcept;
  const Expression* get() const noexcept;
  explicit operator bool() const noexcept { return block_ != nullptr; }

  // Whether this is the only Box holding its node (true when empty).
  bool unique() const noexcept;

  // Calls f(Expression&) on the node, made this Box's alone first (cloned when shared), and
  // returns what f returns. The Box must not be empty; f may change anything in the node,
  // its children included (through their own `edit`).
  template <class F>
  decltype(auto) edit(F&& f) {
    return std::forward<F>(f)(open());
  }

  // The node moved out (copied one level when shared); the Box is left empty. A null literal
  // when the Box was empty.
  Expression take();

 private:
  friend class Expression;
  friend struct traversal_detail::BoxAccess;
  struct Block;

  // The node held by this Box alone, cloned first when shared.
  Expression& open();
  // Lets go of the block; returns it when this was its last holder, for the caller to free
  // (deleting a block takes its subtree apart without recursion: see ~Expression).
  Block* drop() noexcept;

  Block* block_ = nullptr;
};

class Expression {
 public:
  // ---- the 13 node kinds, in variant-index order; fields in declaration order ----
  struct Literal {  // 0
    json::Value value;
  };
  struct QuantityLiteral {  // 1
    support::Decimal value;
    std::string unit;
  };
  struct TimeLiteral {  // 2: the timestamp as written, unchecked
    std::string text;
  };
  struct IntervalLiteral {  // 3
    std::string start;
    std::string end;
  };
  struct Variable {  // 4: a name, possibly dotted
    std::string name;
  };
  struct GroupBy {  // 5
    std::string variable;
    Box collection;
    std::optional<Box> filter;
    Box key;
    Box condition;
  };
  struct Binary {  // 6
    BinaryOp op;
    Box left;
    Box right;
  };
  struct Unary {  // 7
    UnaryOp op;
    Box operand;
  };
  struct Cast {  // 8
    Box operand;
    std::string target_type;
  };
  struct Quantifier {  // 9 (the enumeration of its first field has the same name)
    policy::Quantifier quantifier;
    std::string variable;
    Box collection;
    Box condition;
  };
  struct MemberAccess {  // 10: object is a variable name, not an expression
    std::string object;
    std::string member;
  };
  struct Aggregation {  // 11
    AggregateFunction function;
    Box collection;
    std::optional<std::string> field;
    std::optional<Box> filter;
  };
  struct AggregationComprehension {  // 12: the widest kind; its rare parts live apart
    AggregateFunction function;
    std::string variable;
    Box collection;
    HeapOptional<WindowSpec> window;
    Box predicate;
    Box projection;
    HeapOptional<std::string> target_unit;
  };

  // The node kinds by name, in variant order: switch on kind(), never on a raw index.
  enum class Kind : std::uint8_t {
    Literal,
    QuantityLiteral,
    TimeLiteral,
    IntervalLiteral,
    Variable,
    GroupBy,
    Binary,
    Unary,
    Cast,
    Quantifier,
    MemberAccess,
    Aggregation,
    AggregationComprehension,
  };
  static constexpr std::size_t kKindCount = 13;

  using Node = std::variant<Literal, QuantityLiteral, TimeLiteral, IntervalLiteral, Variable,
                            GroupBy, Binary, Unary, Cast, Quantifier, MemberAccess, Aggregation,
                            AggregationComprehension>;

  template <class T>
  static constexpr bool is_node = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<T, std::variant_alternative_t<I, Node>> || ...);
  }
  (std::make_index_sequence<std::variant_size_v<Node>>{});

  // The 13 variant names in index order ("Literal", ..., "AggregationComprehension").
  static constexpr std::string_view kVariantNames[13] = {"Literal",
                                                         "QuantityLiteral",
                                                         "TimeLiteral",
                                                         "IntervalLiteral",
                                                         "Variable",
                                                         "GroupBy",
                                                         "Binary",
                                                         "Unary",
                                                         "Cast",
                                                         "Quantifier",
                                                         "MemberAccess",
                                                         "Aggregation",
                                                         "AggregationComprehension"};

  // Without a unique address, the tail padding of the node is free for a Box's heap block to
  // keep its count of holders in: a shared node takes no more memory than an owned one did.
  [[no_unique_address]] Node node;

  // A null literal; exists so that containers and moved-from holders have a value.
  Expression() : node(Literal{}) {}
  template <class T>
  requires is_node<std::remove_cvref_t<T>> Expression(T&& n)
      : node(std::forward<T>(n)) {}  // NOLINT: implicit from any node kind
  explicit Expression(Node n) : node(std::move(n)) {}

  // One level: the children are shared with `other`.
  Expression(const Expression& other) = default;
  Expression(Expression&& other) noexcept = default;
  Expression& operator=(const Expression& other);
  // Safe when `other` lives inside this tree (e.g. replacing a node by one of its children).
  Expression& operator=(Expression&& other) noexcept;
  ~Expression();

  // The four constructors that place children on the heap.
  static Expression binary(BinaryOp op, Expression left, Expression right);
  static Expression unary(UnaryOp op, Expression operand);
  static Expression quantifier(policy::Quantifier quantifier, std::string_view variable,
                               Expression collection, Expression condition);
  static Expression aggregation(AggregateFunction function, Expression collection,
                                std::optional<std::string> field, std::optional<Expression> filter);

  // Reads one complete expression JSON text (externally tagged: {"Binary": {...}}). The error
  // carries the JSON library's message and, where the reader knows it, the position.
  static std::expected<Expression, json::Error> from_json(std::string_view text);

  Kind kind() const { return static_cast<Kind>(node.index()); }
  std::size_t index() const { return node.index(); }
  std::string_view variant_name() const { return kVariantNames[node.index()]; }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }

  // The display text: every Binary parenthesised, operators by their display text,
  // literals as compact JSON; see expression_test.cc for every form.
  std::string to_string() const;

  // Structural equality: same variant, fields equal in declaration order; decimals compared as
  // numbers (1.0 kg == 1.00 kg), texts byte for byte, JSON numbers by kind and value.
  static bool equals(const Expression& a, const Expression& b);
  friend bool operator==(const Expression& a, const Expression& b) { return equals(a, b); }
  // The step `equals` takes at each node: same variant, same fields and the same child boxes
  // filled, the children themselves not compared. For comparisons that relax some nodes.
  static bool same_node(const Expression& a, const Expression& b);

  // What every walk of the tree (printing, comparing, normalising, hashing) has to go through,
  // counted as a tree (a subtree held twice counts twice): `kNodeSize` for each node plus the
  // bytes of its texts, and for a literal each value inside it too (`own_size`). The count stops
  // as soon as it passes `limit`, inside a literal's value too, so a small object that stands for
  // an enormous tree costs at most about `limit` / kNodeSize steps.
  std::uint64_t size(std::uint64_t limit) const;
  // This node alone, its children not included: kNodeSize plus the bytes of its own texts (a
  // decimal's digits, names, units, types and timestamps); a literal, the measure of its value
  // (json/value_size.h), whose root the node is: kNodeSize for the node and again for each value
  // nested inside, plus two for each level of nesting, plus the UTF-8 bytes of its strings and
  // keys. So a literal costs what it holds, as every walk goes through each of its values: one
  // within the bound of a million nodes holds about a million values. Walks the literal's value.
  std::uint64_t own_size() const;
  static constexpr std::uint64_t kNodeSize = 64;

  // A `Literal` holding the JSON boolean true (nothing else counts).
  bool is_true_literal() const;
  // A `Literal` holding the JSON boolean false.
  bool is_false_literal() const;
};

// The heap block of a Box: the node and its count of holders, which lives in the node's tail
// padding (as wide as an Expression: checked in expression.cc). The node comes first, so that
// reaching it from a Box that may be empty costs no test.
struct Box::Block {
  explicit Block(Expression&& e) : value(std::move(e)) {}
  explicit Block(const Expression& e) : value(e) {}
  [[no_unique_address]] Expression value;
  std::atomic<std::uint32_t> refs{1};
};

inline const Expression& Box::operator*() const noexcept { return block_->value; }
inline const Expression* Box::operator->() const noexcept { return &block_->value; }
inline const Expression* Box::get() const noexcept {
  return block_ != nullptr ? &block_->value : nullptr;
}

inline Box::Block* Box::drop() noexcept {
  Block* block = std::exchange(block_, nullptr);
  if (block == nullptr) return nullptr;
  // The only holder frees without the atomic step: no one else can reach the block to take a
  // hold meanwhile. (Acquire: the other holders' reads happen before the free.)
  if (block->refs.load(std::memory_order_acquire) == 1) return block;
  // Release, so that this holder's reads of the node happen before whoever frees it.
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) return block;
  return nullptr;
}

inline Box::~Box() {
  if (Block* last = drop()) delete last;
}

// One pointer wide, as the owning pointer it replaced: every node holds up to four.
static_assert(sizeof(Box) == sizeof(void*));

// Kind and variant alternative must line up one for one.
template <Expression::Kind K, class T>
inline constexpr bool kind_is = std::is_same_v<
    std::variant_alternative_t<static_cast<std::size_t>(K), Expression::Node>, T>;
static_assert(std::variant_size_v<Expression::Node> == Expression::kKindCount);
static_assert(kind_is<Expression::Kind::Literal, Expression::Literal> &&
              kind_is<Expression::Kind::QuantityLiteral, Expression::QuantityLiteral> &&
              kind_is<Expression::Kind::TimeLiteral, Expression::TimeLiteral> &&
              kind_is<Expression::Kind::IntervalLiteral, Expression::IntervalLiteral> &&
              kind_is<Expression::Kind::Variable, Expression::Variable> &&
              kind_is<Expression::Kind::GroupBy, Expression::GroupBy> &&
              kind_is<Expression::Kind::Binary, Expression::Binary> &&
              kind_is<Expression::Kind::Unary, Expression::Unary> &&
              kind_is<Expression::Kind::Cast, Expression::Cast> &&
              kind_is<Expression::Kind::Quantifier, Expression::Quantifier> &&
              kind_is<Expression::Kind::MemberAccess, Expression::MemberAccess> &&
              kind_is<Expression::Kind::Aggregation, Expression::Aggregation> &&
              kind_is<Expression::Kind::AggregationComprehension, Expression::AggregationComprehension>);

// The direct children of a node in field order (absent optional children and empty boxes are
// left out). For iterative walks over trees of any depth.
std::vector<const Expression*> children(const Expression& expression);

}  // namespace tev::policy
