#pragma once
// The layout that the display text and the CALM expression text share. Both write a group_by,
// an aggregation, a comprehension, a binary, a cast and the named leaves alike, differing only
// in their words ("WHERE" or "where", "AND" or "and") and in how a quoted text is escaped; each
// form supplies those and the kinds it lays out its own way (literals, quantities,
// quantifiers, and for the CALM text the parentheses its grammar needs).
//
// A layout is a visitor on the one walk: it writes a node's opening text on the way in, the
// text between its children before each child, and its closing text on the way out.

#include <string>
#include <string_view>

#include "language/expression.h"
#include "language/traversal.h"

namespace tev::policy {

class ExpressionLayout {
 public:
  struct Words {
    std::string_view where;      // before a filter
    std::string_view over_last;  // before a window's length
    std::string_view to_unit;    // before a comprehension's target unit
    std::string_view (*binary)(BinaryOp);
    std::string_view (*unary)(UnaryOp);
    std::string_view (*function)(AggregateFunction);
  };

  // Writes the text of `root` after what `out` holds.
  void write(const Expression& root);

  Visit enter(const Expression& e, Place at);
  void leave(const Expression& e, Place at);

 protected:
  ExpressionLayout(std::string& out, const Words& words) : out_(out), words_(words) {}
  virtual ~ExpressionLayout() = default;

  // `text` between double quotes, as the form escapes it.
  virtual void quoted(std::string_view text) = 0;
  // The text of `e` before its children (all of a leaf's text).
  virtual void opening(const Expression& e, Place at);
  // The text before `child`, which sits in `field` of `parent`; false leaves the child out.
  virtual bool between(const Expression& parent, ChildField field, const Expression& child);
  // The text after the child in `field` of `parent`.
  virtual void after(const Expression& parent, ChildField field);
  // The text of `e` after its children.
  virtual void closing(const Expression& e, Place at);

  std::string& out_;
  const Words& words_;
};

}  // namespace tev::policy
