/*
 * Renders parse outcomes as one-line strings for table tests. outcome parses from a chosen rule
 * and passes the root to compact. compact recurses over the children, printing leaves with their
 * text and inner nodes with their children in parentheses. With collapse on, is_level marks the
 * precedence levels whose single-child wrappers are skipped.
 */
#include "parser/grammar_test_util.h"

namespace tev::parser::testing {

namespace {

// The ten levels from expression down to primary_expr; a node of any other rule is printed even
// with one child.
bool is_level(Rule r) {
  switch (r) {
    case Rule::expression:
    case Rule::or_expr:
    case Rule::and_expr:
    case Rule::not_expr:
    case Rule::comparison_expr:
    case Rule::additive_expr:
    case Rule::multiplicative_expr:
    case Rule::unary_expr:
    case Rule::cast_expr:
    case Rule::primary_expr:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string compact(ParseNode node, bool collapse) {
  auto children = node.children();
  // The test on std::next(begin) finds exactly one child without counting the range.
  if (collapse && is_level(node.rule()) && !children.empty() &&
      std::next(children.begin()) == children.end()) {
    const ParseNode only = children.front();
    const bool keep = only.rule() == node.rule() ||
                      (node.rule() == Rule::primary_expr && only.rule() == Rule::expression);
    // A dropped wrapper prints as its child, so a chain of levels ending in one leaf shows only
    // that leaf.
    if (!keep) return compact(only, collapse);
  }
  std::string out(rule_name(node.rule()));
  if (children.empty()) {
    out += '[';
    out += node.text();
    out += ']';
    return out;
  }
  out += '(';
  bool first = true;
  for (ParseNode child : children) {
    if (!first) out += ' ';
    first = false;
    out += compact(child, collapse);
  }
  out += ')';
  return out;
}

std::string outcome(Rule rule, std::string_view text, bool collapse) {
  auto result = DslParser::parse(rule, text);
  if (!result) {
    return std::to_string(result.error().line) + ":" + std::to_string(result.error().column) +
           " " + result.error().message();
  }
  // Checked before root() so a result without nodes still yields a string.
  if (result->roots().empty()) return "(no node)";
  const ParseNode root = result->root();
  std::string out = compact(root, collapse);
  // The unmatched rest is appended after " | ", so table rows show where the match stopped.
  if (root.end() < text.size()) {
    out += " | ";
    out += text.substr(root.end());
  }
  return out;
}

}  // namespace tev::parser::testing
