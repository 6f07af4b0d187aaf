/*
 * Tests reading a Policy and its Expression from JSON: the object and array forms, every
 * expression variant, exact error messages with their positions, and the nesting limit. Most cases
 * go through `policy_text`, which wraps an expression text in an otherwise complete policy, and
 * `error_of`, which turns a read into "ok" or its message. Error cases mark the expected column
 * with '@'. `unmark` strips the marker and returns its offset. For expression cases that offset is
 * added to the expression's start within the wrapper, so positions are checked against the whole
 * policy text. Two tests also cover Policy's constructor defaults and the name tables for kind and
 * modality.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/policy.h"

namespace tev::policy {
namespace {

using E = Expression;

// Written in lowercase, as `to_string` renders it. ReadsEveryField reads the same id in uppercase
// and expects this text back.
constexpr std::string_view kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A policy text around an expression text; `head` and `tail` replace the members before and
// after "expression".
std::string policy_text(std::string_view expression) {
  // Members appear in a fixed order: id, name "p", namespace "default", version 1.0.0, the
  // expression, Obligation, Constraint, priority 0 and empty tags, with no rationale member. The
  // expression text is pasted in raw, so malformed expressions reach the reader.
  return std::string("{\"id\":\"") + std::string(kId) +
         "\",\"name\":\"p\",\"namespace\":\"default\",\"version\":{\"major\":1,\"minor\":0,"
         "\"patch\":0},\"expression\":" +
         std::string(expression) +
         ",\"modality\":\"Obligation\",\"kind\":\"Constraint\",\"priority\":0,\"tags\":[]}";
}

// Cases mark the expected error column with '@': the column is the number of bytes before it.
struct Marked {
  std::string text;
  // Example: "5@" gives text "5" and column 1.
  std::size_t column;
};
Marked unmark(std::string_view marked) {
  std::size_t at = marked.find('@');
  // A missing '@' is recorded as a test failure but does not stop the test.
  EXPECT_NE(at, std::string_view::npos) << marked;
  std::string text(marked.substr(0, at));
  text += marked.substr(at + 1);
  return {text, at};
}

std::string error_of(std::string_view text) {
  auto p = Policy::from_json(text);
  // Success maps to "ok" so a single string comparison checks either outcome.
  if (p) return "ok";
  return p.error().message();
}

TEST(PolicyCore, NewSetsTheDefaults) {
  Policy p("Limit", "acme", E::Variable{"x"});
  // Without an explicit id, the id is derived from the namespace and name.
  EXPECT_EQ(p.id, ConceptId::from_concept("acme", "Limit"));
  EXPECT_EQ(p.name, "Limit");
  EXPECT_EQ(p.namespace_, "acme");
  EXPECT_EQ(p.version, (SemanticVersion{1, 0, 0}));
  EXPECT_EQ(p.expression.to_string(), "x");
  EXPECT_EQ(p.modality, Modality::Obligation);
  EXPECT_EQ(p.kind, PolicyKind::Constraint);
  EXPECT_EQ(p.priority, 0);
  EXPECT_FALSE(p.rationale.has_value());
  EXPECT_TRUE(p.tags.empty());

  // Only the copy's expression is replaced; the check below shows the original still reads "x".
  Policy copy = p;
  copy.expression = E::Variable{"y"};
  EXPECT_EQ(p.expression.to_string(), "x");  // the copy owns its own tree
}

TEST(PolicyCore, KindAndModalityTexts) {
  const std::vector<std::string_view> kinds = {"Constraint", "Derivation", "Obligation"};
  const std::vector<std::string_view> modalities = {"Obligation", "Prohibition", "Permission"};
  // Relies on both enums numbering their three values 0 to 2 in the order listed above.
  for (std::size_t i = 0; i < 3; ++i) {
    auto k = static_cast<PolicyKind>(i);
    auto m = static_cast<Modality>(i);
    EXPECT_EQ(to_string(k), kinds[i]);
    EXPECT_EQ(name(k), kinds[i]);
    EXPECT_EQ(policy_kind_from_name(kinds[i]), k);
    EXPECT_EQ(to_string(m), modalities[i]);
    EXPECT_EQ(name(m), modalities[i]);
    EXPECT_EQ(modality_from_name(modalities[i]), m);
  }
  // Names are matched case-sensitively.
  EXPECT_EQ(modality_from_name("obligation"), std::nullopt);
}

TEST(PolicyJson, ReadsEveryField) {
  // Exercises lenient reading: surrounding whitespace, members out of order, an unknown member
  // inside version, a description of any shape that is ignored, an empty name, the kind in object
  // form, and the smallest i32 priority.
  const std::string text =
      "  {\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"\",\"namespace\":\"ns\","
      "\"version\":{\"patch\":3,\"major\":1,\"minor\":2,\"x\":[1]},\"description\":{\"a\":[]},"
      "\"expression\":{\"Binary\":{\"op\":\"GreaterThan\",\"left\":{\"Variable\":"
      "\"flows.quantity\"},\"right\":{\"Literal\":100}}},\"modality\":\"Permission\","
      "\"kind\":{\"Derivation\":null},\"priority\":-2147483648,\"rationale\":\"why\","
      "\"tags\":[\"a\",\"b\"]}\n ";
  auto p = Policy::from_json(text);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->id.to_string(), kId);  // taken as given, not derived from the names
  EXPECT_EQ(p->name, "");
  EXPECT_EQ(p->namespace_, "ns");
  EXPECT_EQ(p->version, (SemanticVersion{1, 2, 3}));
  EXPECT_EQ(p->expression.to_string(), "(flows.quantity > 100)");
  EXPECT_EQ(p->modality, Modality::Permission);
  EXPECT_EQ(p->kind, PolicyKind::Derivation);
  EXPECT_EQ(p->priority, -2147483648);
  EXPECT_EQ(p->rationale, "why");
  EXPECT_EQ(p->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(PolicyJson, ArrayFormAndOptionalRationale) {
  // The array form lists ten values in field order: id, name, namespace, version (itself an
  // array), expression, modality, kind, priority, rationale and tags.
  auto p = Policy::from_json(std::string("[\"") + std::string(kId) +
                             "\",\"n\",\"ns\",[1,2,3],{\"Variable\":\"x\"},\"Prohibition\","
                             "\"Obligation\",7,null,[\"t\"]]");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->version, (SemanticVersion{1, 2, 3}));
  EXPECT_EQ(p->modality, Modality::Prohibition);
  EXPECT_EQ(p->kind, PolicyKind::Obligation);
  EXPECT_EQ(p->priority, 7);
  EXPECT_FALSE(p->rationale.has_value());

  auto q = Policy::from_json(policy_text("{\"Literal\":true}"));
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->rationale.has_value());
  EXPECT_EQ(q->priority, 0);

  std::string with_null = policy_text("{\"Literal\":true}");
  // `size() - 1` is the position of the closing brace, so the member is inserted just before it.
  with_null.insert(with_null.size() - 1, ",\"rationale\":null");
  auto r = Policy::from_json(with_null);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->rationale.has_value());
}

TEST(PolicyJson, PolicyErrors) {
  const std::string id = "\"id\":\"" + std::string(kId) + "\"";
  // Leaves out name, namespace and tags, which each case supplies or omits on purpose.
  const std::string ok_tail =
      "\"version\":{\"major\":1,\"minor\":0,\"patch\":0},\"expression\":{\"Variable\":\"x\"},"
      "\"modality\":\"Obligation\",\"kind\":\"Constraint\",\"priority\":0";
  struct Case {
    std::string marked;
    std::string message;  // without the position
  };
  // The first bad member ends the read, so cases such as a bad id or priority need no other
  // members. "{}" reports `id` because fields are checked in declaration order.
  const std::vector<Case> cases = {
      {"\"x\"@", "invalid type: string \"x\", expected struct Policy"},
      {"5@", "invalid type: integer `5`, expected struct Policy"},
      {"null@", "invalid type: null, expected struct Policy"},
      {"[\"" + std::string(kId) + "\",\"n\"]@",
       "invalid length 2, expected struct Policy with 10 elements"},
      {"{" + id + ",\"namespace\":\"d\"," + ok_tail + ",\"tags\":[]}@", "missing field `name`"},
      // Both name and kind are missing: only the first in field order is reported.
      {"{" + id + ",\"Name\":\"n\",\"namespace\":\"d\",\"tags\":[]}@", "missing field `name`"},
      {"{" + id + ",\"name\":\"n\",\"namespace\":\"d\"," + ok_tail + "}@", "missing field `tags`"},
      {"{}@", "missing field `id`"},
      {"{" + id + ",\"name\":\"n\",\"name\"@:\"m\"}", "duplicate field `name`"},
      {"{\"id\":\"abc\"@}",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {"{\"id\":5@}", "invalid type: integer `5`, expected a UUID string"},
      {"{\"id\":@[1]}", "invalid type: sequence, expected a UUID string"},
      {"{\"version\":\"1.0.0\"@}",
       "invalid type: string \"1.0.0\", expected struct SemanticVersion"},
      {"{\"version\":[1,2]@}", "invalid length 2, expected struct SemanticVersion with 3 elements"},
      {"{\"version\":{\"major\":-1@}}", "invalid value: integer `-1`, expected u32"},
      {"{\"priority\":2147483648@}", "invalid value: integer `2147483648`, expected i32"},
      {"{\"priority\":-2147483649@}", "invalid value: integer `-2147483649`, expected i32"},
      {"{\"priority\":1.5@}", "invalid type: floating point `1.5`, expected i32"},
      {"{\"priority\":\"1\"@}", "invalid type: string \"1\", expected i32"},
      {"{\"modality\":\"obligation\"@}",
       "unknown variant `obligation`, expected one of `Obligation`, `Prohibition`, `Permission`"},
      {"{\"kind\":\"Permission\"@}",
       "unknown variant `Permission`, expected one of `Constraint`, `Derivation`, `Obligation`"},
      {"{\"kind\":1@}", "expected value"},  // integer codes are not accepted
      {"{\"rationale\":5@}", "invalid type: integer `5`, expected a string"},
      {"{\"tags\":[\"a\",1@]}", "invalid type: integer `1`, expected a string"},
      {"{\"tags\":null@}", "invalid type: null, expected a sequence"},
      {"{" + id + ",\"name\":\"n\",\"namespace\":\"d\"," + ok_tail + ",\"tags\":[]} x@",
       "trailing characters"},
      {"{\"name\":\"n\",@", "EOF while parsing a value"},
  };
  // Every message ends with the line and column; on a one-line text the column is the byte count
  // before the marker.
  for (const auto& c : cases) {
    Marked m = unmark(c.marked);
    EXPECT_EQ(error_of(m.text), c.message + " at line 1 column " + std::to_string(m.column))
        << m.text;
  }
  // Lines count LF bytes; the column restarts after each.
  EXPECT_EQ(error_of("{\n  \"priority\": 1.5\n}"),
            "invalid type: floating point `1.5`, expected i32 at line 2 column 17");
}

TEST(PolicyJson, ExpressionForms) {
  struct Case {
    std::string json;
    std::string display;
  };
  // Each text is read both inside a policy and alone, and the two trees must compare equal.
  // Displays show that object keys are sorted, 1.0 keeps its form, and decimal exponents are
  // folded into the digits: "1.50e1" keeps one fractional digit as "15.0", and "0e40" becomes "0".
  const std::vector<Case> cases = {
      {"{\"Literal\":{\"b\":1,\"a\":[2,1.0,-3,null]}}", "{\"a\":[2,1.0,-3,null],\"b\":1}"},
      {"{\"Literal\":\"abc\"}", "\"abc\""},
      {"{\"QuantityLiteral\":{\"value\":\"1.50\",\"unit\":\"kg\"}}", "1.50 kg"},
      {"{\"QuantityLiteral\":{\"value\":1.5,\"unit\":\"kg\"}}", "1.5 kg"},
      {"{\"QuantityLiteral\":{\"value\":-20,\"unit\":\"kg\"}}", "-20 kg"},
      {"{\"QuantityLiteral\":{\"value\":\"1.5e3\",\"unit\":\"kg\"}}", "1500 kg"},
      {"{\"QuantityLiteral\":{\"value\":\"25E-1\",\"unit\":\"kg\"}}", "2.5 kg"},
      {"{\"QuantityLiteral\":{\"value\":\"1.50e1\",\"unit\":\"kg\"}}", "15.0 kg"},
      {"{\"QuantityLiteral\":{\"value\":\"0e40\",\"unit\":\"kg\"}}", "0 kg"},
      {"{\"QuantityLiteral\":[\"7\",\"USD\"]}", "7 USD"},
      {"{\"TimeLiteral\":\"2024-01-01T00:00:00Z\"}", "\"2024-01-01T00:00:00Z\""},
      {"{\"IntervalLiteral\":{\"start\":\"a\",\"end\":\"b\"}}", "interval(\"a\", \"b\")"},
      {"{\"Variable\":\"x.y\"}", "x.y"},
      {"{\"GroupBy\":{\"variable\":\"x\",\"collection\":{\"Variable\":\"items\"},"
       "\"key\":{\"Variable\":\"x.kind\"},\"condition\":{\"Literal\":true}}}",
       "group_by(x in items: x.kind) { true }"},
      {"{\"GroupBy\":{\"variable\":\"x\",\"collection\":{\"Variable\":\"items\"},\"filter\":"
       "{\"Literal\":false},\"key\":{\"Variable\":\"k\"},\"condition\":{\"Literal\":true}}}",
       "group_by(x in items WHERE false: k) { true }"},
      {"{\"Binary\":{\"op\":\"And\",\"left\":{\"Variable\":\"a\"},\"right\":{\"Variable\":\"b\"},"
       "\"extra\":{\"Nope\":1}}}",
       "(a AND b)"},
      {"{\"Binary\":[\"During\",{\"Variable\":\"a\"},{\"Variable\":\"b\"}]}", "(a DURING b)"},
      {"{\"Binary\":{\"op\":{\"Or\":null},\"left\":{\"Variable\":\"a\"},\"right\":{\"Variable\":"
       "\"b\"}}}",
       "(a OR b)"},
      {"{\"Unary\":{\"op\":\"Negate\",\"operand\":{\"Literal\":5}}}", "- 5"},
      {"{\"Cast\":{\"operand\":{\"Variable\":\"x\"},\"target_type\":\"Money\"}}", "x as \"Money\""},
      {"{\"Quantifier\":{\"quantifier\":\"ExistsUnique\",\"variable\":\"f\",\"collection\":"
       "{\"Variable\":\"flows\"},\"condition\":{\"Literal\":true}}}",
       "ExistsUnique(f in flows: true)"},
      {"{\"MemberAccess\":{\"object\":\"user\",\"member\":\"name\"}}", "user.name"},
      {"{\"Aggregation\":{\"function\":\"Count\",\"collection\":{\"Variable\":\"flows\"}}}",
       "COUNT(flows)"},
      {"{\"Aggregation\":{\"function\":\"Count\",\"collection\":{\"Variable\":\"flows\"},"
       "\"filter\":null,\"field\":null}}",
       "COUNT(flows)"},
      {"{\"Aggregation\":[\"Sum\",{\"Variable\":\"flows\"},\"quantity\",{\"Literal\":true}]}",
       "SUM(flows.quantity WHERE true)"},
      {"{\"AggregationComprehension\":{\"function\":\"Sum\",\"variable\":\"f\",\"collection\":"
       "{\"Variable\":\"flows\"},\"window\":{\"duration\":7,\"unit\":\"days\"},\"predicate\":"
       "{\"Literal\":true},\"projection\":{\"Variable\":\"f.quantity\"},\"target_unit\":\"kg\"}}",
       "SUM(f in flows OVER LAST 7 \"days\": f.quantity AS \"kg\")"},
      {"{\"AggregationComprehension\":{\"function\":\"Avg\",\"variable\":\"f\",\"collection\":"
       "{\"Variable\":\"flows\"},\"window\":[30,\"minutes\"],\"predicate\":{\"Literal\":1},"
       "\"projection\":{\"Variable\":\"f.q\"}}}",
       "AVG(f in flows OVER LAST 30 \"minutes\" WHERE 1: f.q)"},
      {"{\"AggregationComprehension\":{\"function\":\"Max\",\"variable\":\"f\",\"collection\":"
       "{\"Variable\":\"flows\"},\"window\":null,\"predicate\":{\"Literal\":true},\"projection\":"
       "{\"Variable\":\"f.q\"},\"target_unit\":null}}",
       "MAX(f in flows: f.q)"},
  };
  for (const auto& c : cases) {
    auto p = Policy::from_json(policy_text(c.json));
    ASSERT_TRUE(p.has_value()) << c.json << "\n" << p.error().message();
    EXPECT_EQ(p->expression.to_string(), c.display) << c.json;
    auto e = E::from_json(c.json);
    ASSERT_TRUE(e.has_value()) << c.json;
    EXPECT_EQ(*e, p->expression);
  }

  // Kinds and scales survive reading.
  auto scale = E::from_json("{\"QuantityLiteral\":{\"value\":\"1.50\",\"unit\":\"kg\"}}");
  ASSERT_TRUE(scale.has_value());
  // "1.50" keeps a scale of 2 instead of being reduced to 1.5.
  EXPECT_EQ(scale->get_if<E::QuantityLiteral>()->value.scale(), 2);
  auto one = E::from_json("{\"Literal\":1}");
  auto one_f = E::from_json("{\"Literal\":1.0}");
  ASSERT_TRUE(one && one_f);
  // An integer literal and a float literal of equal value are unequal trees.
  EXPECT_NE(*one, *one_f);
  auto agg = E::from_json(
      "{\"Aggregation\":{\"function\":\"Count\",\"collection\":"
      "{\"Variable\":\"flows\"},\"filter\":null}}");
  ASSERT_TRUE(agg.has_value());
  // An absent field and a null filter both read as empty.
  EXPECT_FALSE(agg->get_if<E::Aggregation>()->field.has_value());
  EXPECT_FALSE(agg->get_if<E::Aggregation>()->filter.has_value());
}

TEST(PolicyJson, ExpressionErrors) {
  // The variant and operator lists give each enum's names in the order they appear in these
  // messages.
  const std::string variants =
      "one of `Literal`, `QuantityLiteral`, `TimeLiteral`, `IntervalLiteral`, `Variable`, "
      "`GroupBy`, `Binary`, `Unary`, `Cast`, `Quantifier`, `MemberAccess`, `Aggregation`, "
      "`AggregationComprehension`";
  const std::string ops =
      "one of `And`, `Or`, `Equal`, `NotEqual`, `GreaterThan`, `LessThan`, "
      "`GreaterThanOrEqual`, `LessThanOrEqual`, `Plus`, `Minus`, `Multiply`, `Divide`, "
      "`Contains`, `StartsWith`, `EndsWith`, `Matches`, `HasRole`, `Before`, `After`, `During`";
  const std::string a = "{\"Variable\":\"a\"}";
  struct Case {
    std::string marked;  // the expression text, '@' at the error column (within the policy)
    std::string message;
  };
  const std::vector<Case> cases = {
      {"\"Variable\"@", "invalid type: unit variant, expected newtype variant"},
      {"\"Binary\"@", "invalid type: unit variant, expected struct variant"},
      {"\"Nope\"@", "unknown variant `Nope`, expected " + variants},
      {"{\"Nope\"@:1}", "unknown variant `Nope`, expected " + variants},
      {"{\"variable\"@:\"x\"}", "unknown variant `variable`, expected " + variants},
      {"5@", "expected value"},
      {"[@]", "expected value"},
      {"t@rue", "expected value"},
      {"n@ull", "expected value"},
      {"{}@", "expected value"},
      {"{\"Variable\":\"x\"@,\"Literal\":1}", "expected value"},
      {"{\"Variable\":5@}", "invalid type: integer `5`, expected a string"},
      {"{\"Binary\":\"x\"@}",
       "invalid type: string \"x\", expected struct variant Expression::Binary"},
      {"{\"Binary\":5@}", "invalid type: integer `5`, expected struct variant Expression::Binary"},
      {"{\"Unary\":[\"Not\"]@}",
       "invalid length 1, expected struct variant Expression::Unary with 2 elements"},
      {"{\"AggregationComprehension\":[]@}",
       "invalid length 0, expected struct variant Expression::AggregationComprehension with 7 "
       "elements"},
      {"{\"Binary\":{\"op\":\"AND\"@}}", "unknown variant `AND`, expected " + ops},
      {"{\"Binary\":{\"op\":2@}}", "expected value"},
      {"{\"Unary\":{\"op\":\"not\"@}}", "unknown variant `not`, expected `Not` or `Negate`"},
      {"{\"Quantifier\":{\"quantifier\":\"Forall\"@}}",
       "unknown variant `Forall`, expected one of `ForAll`, `Exists`, `ExistsUnique`"},
      {"{\"Aggregation\":{\"function\":\"count\"@}}",
       "unknown variant `count`, expected one of `Count`, `Sum`, `Min`, `Max`, `Avg`"},
      {"{\"Binary\":{\"op\":\"And\",\"left\":" + a + "}@}", "missing field `right`"},
      {"{\"Binary\":{\"op\":\"And\",\"op\"@:\"Or\"}}", "duplicate field `op`"},
      {"{\"Binary\":{\"op\":\"And\",\"left\":" + a + ",\"right\":n@ull}}", "expected value"},
      // A unit variant inside a record is positioned where the record reader stopped: past the
      // closing brace when the record ends there, else before the comma.
      {"{\"Binary\":{\"op\":\"And\",\"left\":" + a + ",\"right\":\"Variable\"}@}",
       "invalid type: unit variant, expected newtype variant"},
      {"{\"Binary\":{\"left\":\"Binary\"@,\"op\":\"And\"}}",
       "invalid type: unit variant, expected struct variant"},
      {"{\"GroupBy\":{\"variable\":\"x\",\"collection\":" + a + ",\"key\":" + a + "}@}",
       "missing field `condition`"},
      {"{\"Cast\":{\"operand\":" + a + "}@}", "missing field `target_type`"},
      {"{\"QuantityLiteral\":{\"value\":\"abc\"@,\"unit\":\"kg\"}}",
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
      {"{\"QuantityLiteral\":{\"value\":\"\"@,\"unit\":\"kg\"}}",
       "invalid value: string \"\", expected a Decimal type representing a fixed-point number"},
      {"{\"QuantityLiteral\":{\"value\":\"1e29\"@,\"unit\":\"kg\"}}",
       "invalid value: string \"1e29\", expected a Decimal type representing a fixed-point number"},
      {"{\"QuantityLiteral\":{\"value\":true@,\"unit\":\"kg\"}}",
       "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
      {"{\"QuantityLiteral\":{\"value\":null@,\"unit\":\"kg\"}}",
       "invalid type: null, expected a Decimal type representing a fixed-point number"},
      {"{\"QuantityLiteral\":{\"unit\":\"kg\"}@}", "missing field `value`"},
      {"{\"AggregationComprehension\":{\"window\":5@}}",
       "invalid type: integer `5`, expected struct WindowSpec"},
      {"{\"AggregationComprehension\":{\"window\":{\"duration\":-1@}}}",
       "invalid value: integer `-1`, expected u64"},
      {"{\"AggregationComprehension\":{\"window\":{\"duration\":1}@}}", "missing field `unit`"},
      {"{\"AggregationComprehension\":{\"window\":[1]@}}",
       "invalid length 1, expected struct WindowSpec with 2 elements"},
  };
  // The offset of the expression's first byte within the wrapper. A case column c is then reported
  // as offset + c, so "5@" expects offset + 1.
  const std::string prefix = policy_text("@");
  const std::size_t offset = prefix.find('@');
  for (const auto& c : cases) {
    Marked m = unmark(c.marked);
    EXPECT_EQ(error_of(policy_text(m.text)),
              c.message + " at line 1 column " + std::to_string(offset + m.column))
        << c.marked;
  }

  // Read alone, a bare variant name has no position to report.
  auto bare = E::from_json("\"Variable\"");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(), "invalid type: unit variant, expected newtype variant");
  auto trailing = E::from_json("{\"Variable\":\"x\"} x");
  ASSERT_FALSE(trailing.has_value());
  // The object spans 16 bytes; after a space, the stray "x" is byte 18.
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 18");
}

// 127 open arrays and objects at most, counted from the policy object; each Binary opens two.
TEST(PolicyJson, NestingLimit) {
  // Each level opens the Binary object and its record. With the policy object that makes 1 + 2 ×
  // depth open levels around the leaf object.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"Binary\":{\"op\":\"And\",\"left\":";
    text += "{\"Variable\":\"a\"}";
    for (int i = 0; i < depth; ++i) text += ",\"right\":{\"Variable\":\"b\"}}}";
    return policy_text(text);
  };
  // Depth 62 gives 125 open levels; the leaf object is the 126th, within the limit of 127.
  auto ok = Policy::from_json(nested(62));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Nested left operands print as 62 opening parentheses followed by "a AND ...".
  EXPECT_EQ(ok->expression.to_string().substr(0, 65), std::string(62, '(') + "a A");

  const std::string deep = nested(63);
  const std::size_t leaf = deep.find("{\"Variable\":\"a\"}");
  // At depth 63 the leaf object would be the 128th open level, so the error is reported just past
  // its opening brace.
  EXPECT_EQ(error_of(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(leaf + 1));

  // A literal's own nesting counts too.
  std::string literal = "{\"Literal\":" + std::string(125, '[') + std::string(125, ']') + "}";
  EXPECT_EQ(error_of(policy_text(literal)), "ok");
  literal = "{\"Literal\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_NE(error_of(policy_text(literal)).find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace tev::policy
