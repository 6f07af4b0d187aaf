#include "language/expression.h"

#include <array>
#include <utility>

#include "json/value_size.h"
#include "json/writer.h"
#include "language/expression_layout.h"
#include "language/traversal.h"
#include "support/name_table.h"

namespace tev::policy {

namespace {

constexpr std::array<std::string_view, kBinaryOpCount> kBinaryDisplay = {
    "AND",       "OR",      "==",       "!=",     ">",     "<",        ">=",
    "<=",        "+",       "-",        "*",      "/",     "CONTAINS", "STARTS_WITH",
    "ENDS_WITH", "MATCHES", "HAS_ROLE", "BEFORE", "AFTER", "DURING"};
constexpr std::array<std::string_view, kUnaryOpCount> kUnaryDisplay = {"NOT", "-"};
constexpr std::array<std::string_view, kAggregateFunctionCount> kFunctionDisplay = {
    "COUNT", "SUM", "MIN", "MAX", "AVG"};

// Whether two nodes of one kind have the same child boxes filled.
bool same_presence(const Expression::Node& a, const Expression::Node& b) {
  const auto xs = traversal_detail::child_list(a);
  const auto ys = traversal_detail::child_list(b);
  if (xs.size != ys.size) return false;
  for (std::size_t i = 0; i < xs.size; ++i) {
    if (static_cast<bool>(*xs.at[i].box) != static_cast<bool>(*ys.at[i].box)) return false;
  }
  return true;
}

// Field-by-field equality of the node's own data (children excluded).
bool same_fields(const Expression::Node& a, const Expression::Node& b) {
  if (a.index() != b.index()) return false;  // a different kind
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::remove_cvref_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, Expression::Literal>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, Expression::QuantityLiteral>) {
          return x.value == y.value && x.unit == y.unit;
        } else if constexpr (std::is_same_v<T, Expression::TimeLiteral>) {
          return x.text == y.text;
        } else if constexpr (std::is_same_v<T, Expression::IntervalLiteral>) {
          return x.start == y.start && x.end == y.end;
        } else if constexpr (std::is_same_v<T, Expression::Variable>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<T, Expression::GroupBy>) {
          return x.variable == y.variable && x.filter.has_value() == y.filter.has_value();
        } else if constexpr (std::is_same_v<T, Expression::Binary>) {
          return x.op == y.op;
        } else if constexpr (std::is_same_v<T, Expression::Unary>) {
          return x.op == y.op;
        } else if constexpr (std::is_same_v<T, Expression::Cast>) {
          return x.target_type == y.target_type;
        } else if constexpr (std::is_same_v<T, Expression::Quantifier>) {
          return x.quantifier == y.quantifier && x.variable == y.variable;
        } else if constexpr (std::is_same_v<T, Expression::MemberAccess>) {
          return x.object == y.object && x.member == y.member;
        } else if constexpr (std::is_same_v<T, Expression::Aggregation>) {
          return x.function == y.function && x.field == y.field &&
                 x.filter.has_value() == y.filter.has_value();
        } else {
          static_assert(std::is_same_v<T, Expression::AggregationComprehension>);
          return x.function == y.function && x.variable == y.variable && x.window == y.window &&
                 x.target_unit == y.target_unit;
        }
      },
      a);
}

// The display text: the shared layout in display words, texts quoted as they are, every
// binary in parentheses of its own.
class DisplayText final : public ExpressionLayout {
 public:
  explicit DisplayText(std::string& out) : ExpressionLayout(out, kWords) {}

 private:
  static constexpr Words kWords = {
      " WHERE ",
      " OVER LAST ",
      " AS ",
      [](BinaryOp op) { return to_string(op); },
      [](UnaryOp op) { return to_string(op); },
      [](AggregateFunction f) { return to_string(f); },
  };

  void quoted(std::string_view text) override {
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

  void opening(const Expression& e, Place at) override {
    if (const auto* n = e.get_if<Expression::Literal>()) {
      out_ += json::to_string(n->value);
    } else if (const auto* q = e.get_if<Expression::QuantityLiteral>()) {
      out_ += q->value.to_string();
      out_ += ' ';
      out_ += q->unit;
    } else if (const auto* f = e.get_if<Expression::Quantifier>()) {
      out_ += to_string(f->quantifier);
      out_ += '(';
      out_ += f->variable;
      out_ += " in ";
    } else {
      ExpressionLayout::opening(e, at);
    }
  }

  bool between(const Expression& parent, ChildField field, const Expression& child) override {
    if (parent.kind() == Expression::Kind::Quantifier) {
      if (field == ChildField::Condition) out_ += ": ";
      return true;
    }
    return ExpressionLayout::between(parent, field, child);
  }

  void closing(const Expression& e, Place at) override {
    if (e.kind() == Expression::Kind::Quantifier) {
      out_ += ')';
    } else {
      ExpressionLayout::closing(e, at);
    }
  }
};

}  // namespace

std::string_view to_string(BinaryOp op) { return kBinaryDisplay[static_cast<std::size_t>(op)]; }
std::string_view to_string(UnaryOp op) { return kUnaryDisplay[static_cast<std::size_t>(op)]; }
std::string_view to_string(Quantifier q) { return kQuantifierNames[static_cast<std::size_t>(q)]; }
std::string_view to_string(AggregateFunction f) {
  return kFunctionDisplay[static_cast<std::size_t>(f)];
}

std::string_view name(BinaryOp op) { return kBinaryOpNames[static_cast<std::size_t>(op)]; }
std::string_view name(UnaryOp op) { return kUnaryOpNames[static_cast<std::size_t>(op)]; }
std::string_view name(Quantifier q) { return kQuantifierNames[static_cast<std::size_t>(q)]; }
std::string_view name(AggregateFunction f) {
  return kAggregateFunctionNames[static_cast<std::size_t>(f)];
}

std::optional<BinaryOp> binary_op_from_name(std::string_view text) {
  return support::from_name<BinaryOp>(kBinaryOpNames, text);
}
std::optional<UnaryOp> unary_op_from_name(std::string_view text) {
  return support::from_name<UnaryOp>(kUnaryOpNames, text);
}
std::optional<Quantifier> quantifier_from_name(std::string_view text) {
  return support::from_name<Quantifier>(kQuantifierNames, text);
}
std::optional<AggregateFunction> aggregate_function_from_name(std::string_view text) {
  return support::from_name<AggregateFunction>(kAggregateFunctionNames, text);
}

// ---- Box ---------------------------------------------------------------------------------

Box::Box(Expression expression) : block_(new Block(std::move(expression))) {
  // The count of holders fits in the node's tail padding: a block takes what an owned node
  // took (88 bytes, the allocator's 96-byte size).
  static_assert(sizeof(Block) == sizeof(Expression));
}

Box::Box(const Box& other) noexcept : block_(other.block_) {
  if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

Box& Box::operator=(const Box& other) noexcept {
  Box copy(other);
  return *this = std::move(copy);
}

Box& Box::operator=(Box&& other) noexcept {
  // Take `other`'s block first: `other` may live inside the subtree being let go.
  Block* incoming = std::exchange(other.block_, nullptr);
  if (Block* last = drop()) delete last;
  block_ = incoming;
  return *this;
}

bool Box::unique() const noexcept {
  return block_ == nullptr || block_->refs.load(std::memory_order_acquire) == 1;
}

Expression& Box::open() {
  if (block_->refs.load(std::memory_order_acquire) != 1) {
    // Another holder may be reading the node: this Box moves to a copy of its own.
    auto* copy = new Block(block_->value);
    if (Block* last = drop()) delete last;  // the others let go meanwhile
    block_ = copy;
  }
  return block_->value;
}

Expression Box::take() {
  if (block_ == nullptr) return Expression();
  Expression out = unique() ? std::move(block_->value) : Expression(block_->value);
  if (Block* last = drop()) delete last;
  return out;
}

// ---- Expression --------------------------------------------------------------------------

Expression& Expression::operator=(const Expression& other) {
  if (this != &other) {
    Expression copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Expression& Expression::operator=(Expression&& other) noexcept {
  if (this != &other) {
    Node incoming = std::move(other.node);
    node = std::move(incoming);
  }
  return *this;
}

namespace {

// The box a node's first child sits in; null for a childless node. Never an optional box, so
// a node keeps the same first box however its children come and go.
Box* first_child(Expression::Node& node) {
  Box* first = nullptr;
  for_each_child(node, [&](Box& b, ChildField) {
    if (first == nullptr) first = &b;
  });
  return first;
}

}  // namespace

Expression::~Expression() {
  // Each child block this node was the last holder of is taken apart on a stack, so that every
  // node dies childless: the default destruction would recurse once per level. A child that
  // another Box still holds is only let go of. Freeing allocates nothing, since a destructor
  // cannot report running out of memory, only end the process: the stack is a small array
  // (a chain, built from either side, never needs more than a few places), and what does not
  // fit is threaded through the blocks themselves, each one's first child box holding the next.
  Box::Block* near[32];
  std::size_t near_size = 0;
  Box::Block* threaded = nullptr;
  // Stacks `block` (when this was its last holder); a childless block is freed at once. A
  // block threaded lets go of its first child first, which is stacked in turn.
  auto push = [&](Box::Block* block) {
    while (block != nullptr) {
      Box* first = first_child(block->value.node);
      if (first == nullptr) {
        delete block;
        return;
      }
      if (near_size < std::size(near)) {
        near[near_size++] = block;
        return;
      }
      Box::Block* next = first->drop();
      first->block_ = std::exchange(threaded, block);
      block = next;
    }
  };
  for_each_child(node, [&](Box& b, ChildField) { push(b.drop()); });
  while (near_size != 0 || threaded != nullptr) {
    Box::Block* block;
    if (near_size != 0) {
      block = near[--near_size];
    } else {
      block = threaded;
      threaded = std::exchange(first_child(block->value.node)->block_, nullptr);
    }
    for_each_child(block->value.node, [&](Box& b, ChildField) { push(b.drop()); });
    delete block;
  }
}

namespace {

// A literal's node stands for its value's root, which the value's measure counts.
static_assert(Expression::kNodeSize == json::kValueWeight);

// The bytes of a node's own texts, by kind (a literal's value has a measure of its own).
std::uint64_t text_bytes(const Expression::QuantityLiteral& n) {
  return n.value.to_string().size() + n.unit.size();
}
std::uint64_t text_bytes(const Expression::TimeLiteral& n) { return n.text.size(); }
std::uint64_t text_bytes(const Expression::IntervalLiteral& n) { return n.start.size() + n.end.size(); }
std::uint64_t text_bytes(const Expression::Variable& n) { return n.name.size(); }
std::uint64_t text_bytes(const Expression::GroupBy& n) { return n.variable.size(); }
std::uint64_t text_bytes(const Expression::Binary&) { return 0; }
std::uint64_t text_bytes(const Expression::Unary&) { return 0; }
std::uint64_t text_bytes(const Expression::Cast& n) { return n.target_type.size(); }
std::uint64_t text_bytes(const Expression::Quantifier& n) { return n.variable.size(); }
std::uint64_t text_bytes(const Expression::MemberAccess& n) { return n.object.size() + n.member.size(); }
std::uint64_t text_bytes(const Expression::Aggregation& n) { return n.field ? n.field->size() : 0; }
std::uint64_t text_bytes(const Expression::AggregationComprehension& n) {
  return n.variable.size() + (n.window ? n.window->unit.size() : 0) +
         (n.target_unit ? n.target_unit->size() : 0);
}

// What a node adds to the size; a literal's value (which may be large) counted up to the first
// part that passes `limit`.
std::uint64_t node_size(const Expression& e, std::uint64_t limit) {
  if (const auto* literal = e.get_if<Expression::Literal>()) return json::value_size(literal->value, limit);
  return Expression::kNodeSize + std::visit(
      []<class T>(const T& n) -> std::uint64_t {
        if constexpr (std::is_same_v<T, Expression::Literal>) {
          return 0;
        } else {
          return text_bytes(n);
        }
      },
      e.node);
}

}  // namespace

std::uint64_t Expression::size(std::uint64_t limit) const {
  std::uint64_t total = 0;
  walk(*this, [&](const Expression& e) {
    const std::uint64_t own = node_size(e, limit - total);
    total = own > UINT64_MAX - total ? UINT64_MAX : total + own;
    return total > limit ? Visit::Stop : Visit::Children;
  });
  return total;
}

std::uint64_t Expression::own_size() const { return node_size(*this, UINT64_MAX); }

Expression Expression::binary(BinaryOp op, Expression left, Expression right) {
  return Binary{op, Box(std::move(left)), Box(std::move(right))};
}

Expression Expression::unary(UnaryOp op, Expression operand) {
  return Unary{op, Box(std::move(operand))};
}

Expression Expression::quantifier(policy::Quantifier quantifier, std::string_view variable,
                                  Expression collection, Expression condition) {
  return Quantifier{quantifier, std::string(variable), Box(std::move(collection)),
                    Box(std::move(condition))};
}

Expression Expression::aggregation(AggregateFunction function, Expression collection,
                                   std::optional<std::string> field,
                                   std::optional<Expression> filter) {
  std::optional<Box> boxed;
  if (filter) boxed.emplace(std::move(*filter));
  return Aggregation{function, Box(std::move(collection)), std::move(field), std::move(boxed)};
}

bool Expression::is_true_literal() const {
  const auto* lit = get_if<Literal>();
  return lit != nullptr && lit->value.is_bool() && lit->value.get_bool();
}

bool Expression::is_false_literal() const {
  const auto* lit = get_if<Literal>();
  return lit != nullptr && lit->value.is_bool() && !lit->value.get_bool();
}

bool Expression::same_node(const Expression& a, const Expression& b) {
  return same_fields(a.node, b.node) && same_presence(a.node, b.node);
}

bool Expression::equals(const Expression& a, const Expression& b) {
  // Walks `a`, holding the node of `b` in the same place beside each node of `a`.
  std::vector<const Expression*> mirror;
  return walk(
      a,
      [&](const Expression& x, Place at) {
        const Expression* y = at.parent == nullptr ? &b : child_at(*mirror.back(), at.field);
        if (&x == y) return Visit::Skip;
        if (!same_node(x, *y)) return Visit::Stop;
        mirror.push_back(y);
        return Visit::Children;
      },
      [&](const Expression&) { mirror.pop_back(); });
}

std::string Expression::to_string() const {
  std::string out;
  DisplayText(out).write(*this);
  return out;
}

std::vector<const Expression*> children(const Expression& expression) {
  std::vector<const Expression*> out;
  for_each_child(expression.node, [&](const Box& b, ChildField) {
    if (b) out.push_back(b.get());
  });
  return out;
}

}  // namespace tev::policy
