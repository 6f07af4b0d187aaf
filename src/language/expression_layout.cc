/*
 * Writes an expression's text in one walk, with this object as the visitor: `enter` asks `between`
 * for the text that goes before each child and then writes the node's opening, while `leave`
 * writes the node's closing and then `after` for its parent's field. The Words supply the keywords
 * and `quoted` supplies the escaping, so two forms can share this layout. The order of these calls
 * places every separator between a parent's texts and its child's.
 */
#include "language/expression_layout.h"

#include <string>

namespace tev::policy {

using Kind = Expression::Kind;

void ExpressionLayout::write(const Expression& root) { walk_with(root, *this); }

Visit ExpressionLayout::enter(const Expression& e, Place at) {
  // The separator runs before the child's own opening, so it lands in front of the child. A false
  // result skips the child with its separator. The root has no parent and gets no separator.
  if (at.parent != nullptr && !between(*at.parent, at.field, e)) return Visit::Skip;
  opening(e, at);
  return Visit::Children;
}

void ExpressionLayout::leave(const Expression& e, Place at) {
  closing(e, at);
  // Runs after the child's closing, so text that follows a child, such as an aggregation's
  // ".field", comes after the whole collection subtree.
  if (at.parent != nullptr) after(*at.parent, at.field);
}

void ExpressionLayout::opening(const Expression& e, Place) {
  switch (e.kind()) {
    case Kind::TimeLiteral: quoted(e.get_if<Expression::TimeLiteral>()->text); return;
    case Kind::IntervalLiteral: {
      const auto& n = *e.get_if<Expression::IntervalLiteral>();
      out_ += "interval(";
      quoted(n.start);
      out_ += ", ";
      quoted(n.end);
      out_ += ')';
      return;
    }
    case Kind::Variable: out_ += e.get_if<Expression::Variable>()->name; return;
    case Kind::MemberAccess: {
      const auto& n = *e.get_if<Expression::MemberAccess>();
      out_ += n.object;
      out_ += '.';
      out_ += n.member;
      return;
    }
    case Kind::GroupBy:
      out_ += "group_by(";
      out_ += e.get_if<Expression::GroupBy>()->variable;
      out_ += " in ";
      return;
    // The operator comes from `between` before the Right child and ")" from `closing`, so `a AND
    // b` prints as "(a AND b)".
    case Kind::Binary: out_ += '('; return;
    case Kind::Unary:
      out_ += words_.unary(e.get_if<Expression::Unary>()->op);
      out_ += ' ';
      return;
    case Kind::Aggregation:
      out_ += words_.function(e.get_if<Expression::Aggregation>()->function);
      out_ += '(';
      return;
    case Kind::AggregationComprehension: {
      const auto& n = *e.get_if<Expression::AggregationComprehension>();
      out_ += words_.function(n.function);
      out_ += '(';
      out_ += n.variable;
      out_ += " in ";
      return;
    }
    // Cast writes nothing here; its " as " text follows its operand in `closing`.
    default: return;  // the form's own kinds
  }
}

bool ExpressionLayout::between(const Expression& parent, ChildField field, const Expression& child) {
  using F = ChildField;
  switch (parent.kind()) {
    case Kind::GroupBy:
      if (field == F::Filter) out_ += words_.where;
      if (field == F::Key) out_ += ": ";
      if (field == F::Condition) out_ += ") { ";
      return true;
    case Kind::Binary:
      if (field == F::Right) {
        out_ += ' ';
        out_ += words_.binary(parent.get_if<Expression::Binary>()->op);
        out_ += ' ';
      }
      return true;
    case Kind::Aggregation:
      if (field == F::Filter) out_ += words_.where;
      return true;
    case Kind::AggregationComprehension:
      if (field == F::Predicate) {
        // A predicate that is the true literal is left out along with its WHERE.
        if (child.is_true_literal()) return false;  // no predicate
        out_ += " WHERE ";  // upper case in both forms
      }
      if (field == F::Projection) out_ += ": ";
      return true;
    default: return true;
  }
}

void ExpressionLayout::after(const Expression& parent, ChildField field) {
  // Only the Collection child has text after it, e.g. "SUM(orders.amount".
  if (field != ChildField::Collection) return;
  if (const auto* n = parent.get_if<Expression::Aggregation>()) {
    if (n->field) {
      out_ += '.';
      out_ += *n->field;
    }
  } else if (const auto* c = parent.get_if<Expression::AggregationComprehension>()) {
    if (c->window) {
      out_ += words_.over_last;
      // The window length is written in decimal and its unit is quoted.
      out_ += std::to_string(c->window->duration);
      out_ += ' ';
      quoted(c->window->unit);
    }
  }
}

void ExpressionLayout::closing(const Expression& e, Place) {
  switch (e.kind()) {
    case Kind::GroupBy: out_ += " }"; return;
    case Kind::Binary: out_ += ')'; return;
    case Kind::Cast:
      out_ += " as ";
      quoted(e.get_if<Expression::Cast>()->target_type);
      return;
    case Kind::Aggregation: out_ += ')'; return;
    case Kind::AggregationComprehension:
      // The optional target unit comes before the closing parenthesis.
      if (const auto& unit = e.get_if<Expression::AggregationComprehension>()->target_unit) {
        out_ += words_.to_unit;
        quoted(*unit);
      }
      out_ += ')';
      return;
    default: return;
  }
}

}  // namespace tev::policy
