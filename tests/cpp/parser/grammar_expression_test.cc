// Expression rules: precedence, ordered choices, keywords without word boundaries, and
// what is left over when entered at `expression`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/grammar.h"
#include "parser/grammar_test_util.h"

namespace tev::parser {
namespace {

using testing::outcome;

// One expression input and its expected outcome string.
struct Case {
  std::string input;
  std::string expected;
};

// Every case is entered at expression. The expected strings show the tree, then " | " and any text
// left unmatched; a failure shows "L:C message" instead.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(Rule::expression, c.input), c.expected) << "«" << c.input << "»";
  }
}

// Binding from loosest to tightest is or, and, not, comparison, additive, multiplicative, unary,
// cast. The right side of "=" cannot be a not_expr, so "not" is read as an identifier and " b" is
// left. Comparisons and casts do not chain, so the second "<" or "as" is left over. In "a - -1"
// the second minus becomes a unary_expr, not part of the number. "nothing" matches the not keyword
// without a word boundary, leaving "hing" as the operand.
TEST(GrammarExpression, Precedence) {
  check({
      {"a or b and c", "or_expr(identifier[a] and_expr(identifier[b] identifier[c]))"},
      {"not a or b", "or_expr(not_expr(identifier[a]) identifier[b])"},
      {"not a = b", "not_expr(comparison_expr(identifier[a] comparison_op[=] identifier[b]))"},
      {"a = not b", "comparison_expr(identifier[a] comparison_op[=] identifier[not]) | b"},
      {"a - b - c", "additive_expr(identifier[a] add_op[-] identifier[b] add_op[-] identifier[c])"},
      {"a < b < c", "comparison_expr(identifier[a] comparison_op[<] identifier[b]) | < c"},
      {"a * b + c / d", "additive_expr(multiplicative_expr(identifier[a] mul_op[*] identifier[b]) add_op[+] multiplicative_expr(identifier[c] mul_op[/] identifier[d]))"},
      {"a - -1", "additive_expr(identifier[a] add_op[-] unary_expr(literal(number[1])))"},
      {"a -1", "additive_expr(identifier[a] add_op[-] literal(number[1]))"},
      {"- -5", "unary_expr(unary_expr(literal(number[5])))"},
      {"-x as \"kg\"", "unary_expr(cast_expr(identifier[x] string_literal[\"kg\"]))"},
      {"x as \"m\" as \"km\"", "cast_expr(identifier[x] string_literal[\"m\"]) | as \"km\""},
      {"not not a", "not_expr(not_expr(identifier[a]))"},
      {"nothing", "not_expr(identifier[hing])"},
      {"(a + b) as \"kg\"", "cast_expr(primary_expr(additive_expr(identifier[a] add_op[+] identifier[b])) string_literal[\"kg\"])"},
  });
}

// The two characters of ">=" must be adjacent. With "> =", no comparison forms and only the
// identifier matches. Word operators such as CONTAINS and has_role are case-insensitive and take
// literal operands.
TEST(GrammarExpression, ComparisonOperators) {
  const std::string ge = "comparison_expr(identifier[x ] comparison_op[>=] number[5])";
  check({
      {"x >= 5", "comparison_expr(identifier[x] comparison_op[>=] literal(number[5]))"},
      {"x>=5", "comparison_expr(identifier[x] comparison_op[>=] literal(number[5]))"},
      {"x >=5", "comparison_expr(identifier[x] comparison_op[>=] literal(number[5]))"},
      {"x > = 5", "identifier[x] | > = 5"},
      {"a<=b", "comparison_expr(identifier[a] comparison_op[<=] identifier[b])"},
      {"a != b", "comparison_expr(identifier[a] comparison_op[!=] identifier[b])"},
      {"n CONTAINS \"x\"", "comparison_expr(identifier[n] comparison_op[CONTAINS] literal(string_literal[\"x\"]))"},
      {"e has_role \"r\"", "comparison_expr(identifier[e] comparison_op[has_role] literal(string_literal[\"r\"]))"},
  });
}

// Alternatives are tried in order and the first full match wins. member_access takes a single dot,
// so ".c" is left. An aggregate needs parentheses with content; otherwise count falls back to an
// identifier. "flowsTotal" matches the collection "flows" and then misses ")", so the aggregate
// fails and count is an identifier again, while "totals" and "myFlows" are plain identifiers. A
// quantifier body must be in parentheses and range over a collection keyword ("items" fails,
// "Flows" passes in any case). "trueValue.x" is member_access, but "trueValue > 1" takes the
// boolean prefix "true" and leaves "Value > 1".
TEST(GrammarExpression, Primaries) {
  check({
      {"x.y", "member_access(identifier[x] identifier[y])"},
      {"a.b.c", "member_access(identifier[a] identifier[b]) | .c"},
      {"x . y", "member_access(identifier[x] identifier[y])"},
      {"count", "identifier[count]"},
      {"count(flows)",
       "aggregation_expr(aggregate_fn[count] aggregation_simple(collection[flows]))"},
      {"count(myFlows)",
       "aggregation_expr(aggregate_fn[count] aggregation_simple(identifier[myFlows]))"},
      {"sum(flows.quantity)",
       "aggregation_expr(aggregate_fn[sum] aggregation_simple(collection[flows] "
       "identifier[quantity]))"},
      {"count(f in flows: f.quantity)",
       "aggregation_expr(aggregate_fn[count] aggregation_comprehension(identifier[f] "
       "collection[flows] member_access(identifier[f] identifier[quantity])))"},
      {"count ( f in flows : f.quantity )",
       "aggregation_expr(aggregate_fn[count] aggregation_comprehension(identifier[f] "
       "collection[flows] member_access(identifier[f] identifier[quantity])))"},
      {"count(f in flows where f.quantity > 10: f)", "aggregation_expr(aggregate_fn[count] aggregation_comprehension(identifier[f] collection[flows] comparison_expr(member_access(identifier[f] identifier[quantity]) comparison_op[>] literal(number[10])) identifier[f]))"},
      {"sum(f in flows over last 7 \"days\": f.quantity)",
       "aggregation_expr(aggregate_fn[sum] aggregation_comprehension(identifier[f] "
       "collection[flows] window_clause(number[7] string_literal[\"days\"]) "
       "member_access(identifier[f] identifier[quantity])))"},
      {"sum(f in flows over last -1 \"days\": f)",
       "aggregation_expr(aggregate_fn[sum] aggregation_comprehension(identifier[f] "
       "collection[flows] window_clause(number[-1] string_literal[\"days\"]) identifier[f]))"},
      {"count()", "identifier[count] | ()"},
      {"count(f in flows)", "identifier[count] | (f in flows)"},
      {"count(flowsTotal)", "identifier[count] | (flowsTotal)"},
      {"count(totals)",
       "aggregation_expr(aggregate_fn[count] aggregation_simple(identifier[totals]))"},
      {"forall f in flows: (f.quantity > 0)", "quantified_expr(quantifier[forall] identifier[f] collection[flows] comparison_expr(member_access(identifier[f] identifier[quantity]) comparison_op[>] literal(number[0])))"},
      {"forall f in flows: f.quantity > 0", "identifier[forall] | f in flows: f.quantity > 0"},
      {"forallx in flows: (x.quantity > 0)", "quantified_expr(quantifier[forall] identifier[x] collection[flows] comparison_expr(member_access(identifier[x] identifier[quantity]) comparison_op[>] literal(number[0])))"},
      {"exists_unique r in resources: (r.unit = \"kg\")", "quantified_expr(quantifier[exists_unique] identifier[r] collection[resources] comparison_expr(member_access(identifier[r] identifier[unit]) comparison_op[=] literal(string_literal[\"kg\"])))"},
      {"forall x in items: (x > 0)", "identifier[forall] | x in items: (x > 0)"},
      {"forall x in Flows: (x > 0)", "quantified_expr(quantifier[forall] identifier[x] collection[Flows] comparison_expr(identifier[x] comparison_op[>] literal(number[0])))"},
      {"group_by(e in entities where e.active: e.kind) { count(entities) }",
       "group_by_expr(identifier[e] collection[entities] member_access(identifier[e] "
       "identifier[active]) member_access(identifier[e] identifier[kind]) "
       "aggregation_expr(aggregate_fn[count] aggregation_simple(collection[entities])))"},
      {"group_by(x in entities: x.kind){count(entities)}",
       "group_by_expr(identifier[x] collection[entities] member_access(identifier[x] "
       "identifier[kind]) aggregation_expr(aggregate_fn[count] "
       "aggregation_simple(collection[entities])))"},
      {"@supplier", "instance_reference[@supplier]"},
      {"@ supplier", "1:1 expected primary_expr"},
      {"trueValue > 1", "literal(boolean[true]) | Value > 1"},
      {"trueValue.x", "member_access(identifier[trueValue] identifier[x])"},
  });
}

// A time_literal needs the exact seconds-and-offset shape: fractional seconds or a date alone make
// it a plain string_literal. Only the digit positions are checked, not their ranges, so
// out-of-range fields still pass. A number followed by a string forms a quantity_literal, which a
// cast can then wrap.
TEST(GrammarExpression, Literals) {
  check({
      {"interval(\"2024-01-01T00:00:00Z\", \"2024-02-01T00:00:00Z\")",
       "literal(interval_literal(string_literal[\"2024-01-01T00:00:00Z\"] "
       "string_literal[\"2024-02-01T00:00:00Z\"]))"},
      {"\"2024-01-31T12:00:00+02:00\"", "literal(time_literal[\"2024-01-31T12:00:00+02:00\"])"},
      {"\"2024-01-31T12:00:00Z\"", "literal(time_literal[\"2024-01-31T12:00:00Z\"])"},
      {"\"2024-01-31T12:00:00.5Z\"", "literal(string_literal[\"2024-01-31T12:00:00.5Z\"])"},
      {"\"2024-01-31\"", "literal(string_literal[\"2024-01-31\"])"},
      {"\"9999-99-99T99:99:99-99:99\"", "literal(time_literal[\"9999-99-99T99:99:99-99:99\"])"},
      {"100 \"USD\"", "literal(quantity_literal(number[100] string_literal[\"USD\"]))"},
      {"100", "literal(number[100])"},
      {"5 \"USD\" as \"EUR\"",
       "cast_expr(literal(quantity_literal(number[5] string_literal[\"USD\"])) "
       "string_literal[\"EUR\"])"},
      {"\"\"\"multi\nline\"\"\"", "literal(multiline_string[\"\"\"multi\nline\"\"\"])"},
      {"False", "literal(boolean[False])"},
  });
}

// "==" is no operator, so only "a" matches. Empty input fails at 1:1. An unclosed parenthesis
// fails at the end, where an operator or ")" could follow. A dangling "and" is left unmatched
// rather than reported as an error.
TEST(GrammarExpression, Failures) {
  check({
      {"a == b", "identifier[a] | == b"},
      {"", "1:1 expected primary_expr"},
      {"(a", "1:3 expected comparison_op, add_op, or mul_op"},
      {"a and", "identifier[a] | and"},
  });
}

}  // namespace
}  // namespace tev::parser
