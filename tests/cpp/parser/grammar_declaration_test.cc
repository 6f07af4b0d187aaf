// Program, header, imports and the declaration rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/grammar.h"
#include "parser/grammar_test_util.h"

namespace tev::parser {
namespace {

using testing::compact;
using testing::outcome;

// The declarations of a whole file, "; "-separated, each as its declaration rule's node (an
// export shows as export_decl(...)); or "L:C message" when the file fails.
std::string decls(std::string_view text) {
  // Parses the whole text from the program rule. On failure the result holds a line, a column and
  // a message instead of a tree, and those are joined as "L:C message" so a failing case compares
  // as a plain string, e.g. "1:8 expected declaration_inner".
  auto tree = DslParser::parse(Rule::program, text);
  if (!tree) {
    return std::to_string(tree.error().line) + ":" + std::to_string(tree.error().column) + " " +
           tree.error().message();
  }
  // Collects one entry per declaration. The "; " separator goes in only before the second and
  // later entries, so a single declaration has no separator and a file with none gives an empty
  // string.
  std::string out;
  // The program root also holds the file_header and EOI children. Only declaration children are
  // kept, so header content never reaches the result.
  for (ParseNode child : tree->root().children()) {
    if (child.rule() != Rule::declaration) continue;
    // A declaration's first child is either declaration_inner or export_decl. The loop relies on
    // the grammar always giving a declaration a child, since front() on an empty list is not
    // allowed.
    ParseNode inner = child.children().front();
    if (!out.empty()) out += "; ";
    // An export adds one more level: export_decl holds declaration_inner, which holds the rule
    // node such as entity_decl. That is why there are two front() calls here. The wrapper name is
    // written back by hand so exported and plain declarations print differently.
    if (inner.rule() == Rule::export_decl) {
      out += "export_decl(" + compact(inner.children().front().children().front()) + ")";
    } else {
      // The plain path skips the declaration_inner level and prints the rule node itself, e.g.
      // entity_decl(name(string_literal["A"])).
      out += compact(inner.children().front());
    }
  }
  return out;
}

// One input file and the exact string decls must produce for it.
struct Case {
  std::string input;
  std::string expected;
};

// Runs every case and keeps going after a mismatch. The input is printed between guillemets so
// leading or trailing whitespace is visible.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(decls(c.input), c.expected) << "«" << c.input << "»";
}

// Header cases use outcome on the whole program rather than decls, because annotations and imports
// sit in file_header, which decls skips. The "a assets" case shows that "as" matches without a
// word boundary, so "sets" becomes the alias. "@author" fails at column 2 because only some
// annotation names are accepted. An annotation after an import, or after a declaration, is not
// read as header.
TEST(GrammarProgram, HeaderAndImports) {
  const std::vector<Case> cases = {
      {"@namespace \"a.b\"",
       "program(file_header(annotation(annotation_name[namespace] string_literal[\"a.b\"])) "
       "EOI[])"},
      {"@Owner \"x\"",
       "program(file_header(annotation(annotation_name[Owner] string_literal[\"x\"])) EOI[])"},
      {"@author \"x\"", "1:2 expected annotation_name"},
      {"import { a, b as c, } from \"m\"",
       "program(file_header(import_decl(import_specifier(import_named(import_item(identifier[a]"
       ") import_item(identifier[b] identifier[c]))) string_literal[\"m\"])) EOI[])"},
      {"import{a}from\"m\"",
       "program(file_header(import_decl(import_specifier(import_named(import_item(identifier[a]"
       "))) string_literal[\"m\"])) EOI[])"},
      {"import { a assets } from \"m\"",
       "program(file_header(import_decl(import_specifier(import_named(import_item(identifier[a]"
       " identifier[sets]))) string_literal[\"m\"])) EOI[])"},
      {"import * as m from \"m\"",
       "program(file_header(import_decl(import_specifier(import_wildcard(identifier[m])) "
       "string_literal[\"m\"])) EOI[])"},
      {"import * from \"m\"", "1:8 expected import_specifier"},
      {"import {} from \"m\"", "1:9 expected identifier"},
      {"import { a } from \"m\"\n@namespace \"a\"", "2:1 expected EOI, import_decl, or declaration"},
      {"@namespace \"a\"\n\nentity \"A\"",
       "program(file_header(annotation(annotation_name[namespace] string_literal[\"a\"])) "
       "declaration(declaration_inner(entity_decl(name(string_literal[\"A\"])))) EOI[])"},
      {"entity \"A\"\n@namespace \"a\"", "2:2 expected ea_replaces or ea_changes"},
  };
  // The expected strings are full program trees, including file_header and EOI.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(Rule::program, c.input), c.expected) << "«" << c.input << "»";
  }
  // Skipped text before an import that is not there stays in the header node.
  auto tree = DslParser::parse(Rule::program, "@owner \"o\"  \nentity \"A\"");
  // The parse must succeed before the header text is read.
  ASSERT_TRUE(tree);
  // The header text ends with the two spaces and the newline, stopping where "entity" begins. This
  // shows that the whitespace skipped after the annotation belongs to the header node.
  EXPECT_EQ(tree->root().children().front().text(), "@owner \"o\"  \n");
}

// export takes a declaration_inner, and export itself is not one. A second export therefore fails
// at column 8, where the inner declaration should start.
TEST(GrammarProgram, ExportWrapsOneDeclaration) {
  check({
      {"export entity \"A\"", "export_decl(entity_decl(name(string_literal[\"A\"])))"},
      {"export export entity \"A\"", "1:8 expected declaration_inner"},
  });
}

// Declaration keywords are case-insensitive and need no space before a string. The "resource Water
// / instance in of Tank" case fails at 2:16 because the resource takes "instance" as its unit
// identifier, "in" as in_keyword and "of" as the domain, leaving "Tank" where no declaration can
// start. Alone, the same instance line parses with "in" as its identifier.
TEST(GrammarDeclarations, Model) {
  check({
      {"ENTITY \"A\"", "entity_decl(name(string_literal[\"A\"]))"},
      {"eNtItY \"A\"", "entity_decl(name(string_literal[\"A\"]))"},
      {"entity\"A\"", "entity_decl(name(string_literal[\"A\"]))"},
      {"entity \"\"\"A\nB\"\"\"", "entity_decl(name(multiline_string[\"\"\"A\nB\"\"\"]))"},
      {"conceptchange \"X\" @from_version v1.0.0",
       "concept_change_decl(name(string_literal[\"X\"]) concept_change_annotation("
       "cc_from_version[from_version] version[1.0.0]))"},
      {"instance acme of\"Customer\"",
       "instance_decl(identifier[acme] string_literal[\"Customer\"])"},
      {"entity \"A\" @ replaces \"B\" v 1.0.0",
       "entity_decl(name(string_literal[\"A\"]) entity_annotation(ea_replaces[replaces] "
       "name(string_literal[\"B\"]) version[1.0.0]))"},
      {"entity \"A\" 1.0.0", "1:12 expected EOI, in_keyword, declaration, or entity_annotation"},
      {"entity \"A\" vx", "1:13 expected version"},
      {"resource \"Water\" L",
       "resource_decl(name(string_literal[\"Water\"]) identifier[L])"},
      {"resource \"Water\" in utilities",
       "resource_decl(name(string_literal[\"Water\"]) in_keyword[in ] identifier[utilities])"},
      {"resource \"Water\" L in utilities",
       "resource_decl(name(string_literal[\"Water\"]) identifier[L] in_keyword[in ] "
       "identifier[utilities])"},
      {"resource \"Water\" units",
       "resource_decl(name(string_literal[\"Water\"]) identifier[units])"},
      {"resource \"Water\" L @changes [\"x\"]", "1:20 expected EOI, in_keyword, or declaration"},
      {"flow \"Cash\" @replaces_by 3 from \"A\" to \"B\"",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[replaces_by] "
       "annotation_value(number[3])) string_literal[\"A\"] string_literal[\"B\"])"},
      {"entity \"A\" @replaces_by 3", "1:21 expected name"},
      {"ConceptChange \"X\"", "1:18 expected concept_change_annotation"},
      {"instance acme of \"Customer\" {}",
       "instance_decl(identifier[acme] string_literal[\"Customer\"] instance_body[{}])"},
      {"instance acme of \"Customer\" { a: 1 b: 2, }",
       "instance_decl(identifier[acme] string_literal[\"Customer\"] instance_body("
       "instance_field(identifier[a] literal(number[1])) instance_field(identifier[b] "
       "literal(number[2]))))"},
      {"instance acme of \"C\" { a: 1,, }", "1:29 expected identifier"},
      {"relation \"R\" subject: \"S\" predicate: \"p\" object: \"O\" via: \"Cash\"",
       "1:54 expected EOI or declaration"},
      {"resource \"Water\"\nunit \"kL\" of \"Volume\" factor 1000 base \"L\"",
       "resource_decl(name(string_literal[\"Water\"])); unit_decl(string_literal[\"kL\"] "
       "string_literal[\"Volume\"] number[1000] string_literal[\"L\"])"},
      {"resource \"Water\"\ninstance in of \"Tank\"",
       "2:16 expected EOI or declaration"},
      {"instance in of \"Tank\"", "instance_decl(identifier[in] string_literal[\"Tank\"])"},
  });
}

// Each example must parse on its own. They are then joined with "// next" comment lines and parsed
// as one file, which checks that comments between declarations are skipped and that no example
// swallows the next one.
TEST(GrammarDeclarations, WorkedExamples) {
  const char* const examples[] = {
      "dimension \"Energy\"",
      "unit \"kWh\" of \"Energy\" factor 1000 base \"Wh\"",
      "entity \"Customer\" v2.0.0 @replaces \"Client\" v1.0.0 @changes [\"address split\"] in "
      "sales",
      "resource \"Cash\" USD in finance",
      "resource \"Water\" @changes [\"unit changed\"] L",
      "resource \"Licence\" in legal",
      "flow \"Cash\" @changes [\"new route\"] @channel \"bank\" from \"Customer\" to "
      "\"Supplier\" quantity 250.50",
      "pattern \"Sku\" matches \"^[A-Z]{3}-[0-9]{4}$\"",
      "role \"Buyer\" in commerce",
      "relation \"Purchases\" subject: \"Buyer\" predicate: \"purchases\" object: \"Seller\" "
      "via: flow \"Cash\"",
      "instance acme of \"Customer\" {\n    name: \"Acme Ltd\",\n    credit_limit: 5000,\n}",
      "ConceptChange \"Customer rename\" @from_version v1.0.0 @to_version v2.0.0 "
      "@migration_policy automatic @breaking_change true",
      "policy positive_flows per Constraint Obligation priority 10\n"
      "    @rationale \"Every flow moves a positive quantity\"\n"
      "    @tags [\"finance\", \"quality\"]\n    v1.2.0\n"
      "    as: forall f in flows: (f.quantity > 0)",
      "policy always as: true",
      "metric \"Flow count\" as: count(flows)\n    @refresh_interval 60 \"seconds\"\n"
      "    @unit \"flows\"\n    @threshold 1000\n    @severity \"warning\"\n    @target 500\n"
      "    @window 24 \"hours\"",
      "Mapping \"crm_export\" for calm {\n    Entity \"Customer\" -> Node {\n"
      "        node_type: \"actor\",\n        interfaces: { \"api\": true, \"version\": 2 },\n"
      "        internal: false\n    }\n    Resource \"Cash\" -> Asset { kind: \"currency\" }\n}",
      "Projection \"crm_proto\" for protobuf {\n    Entity \"Customer\" {\n"
      "        message_name: \"CustomerRecord\",\n"
      "        fields: { \"name\" -> \"full_name\", \"id\" -> \"customer_id\" }\n    }\n}",
  };
  std::string all;
  for (const char* e : examples) {
    auto tree = DslParser::parse(Rule::program, e);
    // The error message is only read when the parse failed; on success an empty string is
    // streamed.
    EXPECT_TRUE(tree) << e << "\n" << (tree ? "" : tree.error().message());
    all += e;
    all += "\n// next\n";
  }
  auto tree = DslParser::parse(Rule::program, all);
  ASSERT_TRUE(tree);
  // The root should hold one declaration per example plus file_header and EOI, hence the + 2.
  EXPECT_EQ(tree->root().children().size(), std::size(examples) + 2);
}

// Node shapes per declaration kind. Punctuated keywords such as "subject:" and "via: flow" leave
// no node, only the strings. Annotations may repeat (threshold twice) and the grammar keeps both.
// A policy kind and a modality may use the same word. Booleans accept any case, as "TRUE" shows.
TEST(GrammarDeclarations, Shapes) {
  check({
      {"entity \"Customer\" v2.0.0 @replaces \"Client\" v1.0.0 @changes [\"a\"] in sales",
       "entity_decl(name(string_literal[\"Customer\"]) version[2.0.0] entity_annotation("
       "ea_replaces[replaces] name(string_literal[\"Client\"]) version[1.0.0]) "
       "entity_annotation(ea_changes[changes] string_array(string_literal[\"a\"])) "
       "in_keyword[in ] identifier[sales])"},
      {"pattern \"Sku\" matches \"^[A-Z]$\"",
       "pattern_decl(name(string_literal[\"Sku\"]) string_literal[\"^[A-Z]$\"])"},
      {"role \"Buyer\" in commerce",
       "role_decl(name(string_literal[\"Buyer\"]) in_keyword[in ] identifier[commerce])"},
      {"relation \"P\" subject: \"B\" predicate: \"p\" object: \"S\" via: flow \"Cash\"",
       "relation_decl(name(string_literal[\"P\"]) string_literal[\"B\"] string_literal[\"p\"] "
       "string_literal[\"S\"] string_literal[\"Cash\"])"},
      {"ConceptChange \"C\" @to_version v2.0.0 @migration_policy automatic @breaking_change "
       "TRUE",
       "concept_change_decl(name(string_literal[\"C\"]) concept_change_annotation("
       "cc_to_version[to_version] version[2.0.0]) concept_change_annotation("
       "cc_migration_policy[migration_policy] identifier[automatic]) "
       "concept_change_annotation(cc_breaking_change[breaking_change] boolean[TRUE]))"},
      {"policy p per obligation obligation priority 1 as: true",
       "policy_decl(identifier[p] policy_kind[obligation] policy_modality[obligation] "
       "number[1] literal(boolean[true]))"},
      {"metric \"M\" as: count(flows) @threshold 5 @threshold 6",
       "metric_decl(name(string_literal[\"M\"]) aggregation_expr(aggregate_fn[count] "
       "aggregation_simple(collection[flows])) metric_annotation(ma_threshold[threshold] "
       "number[5]) metric_annotation(ma_threshold[threshold] number[6]))"},
      {"Mapping \"m\" for kg { Entity \"A\" -> N { opts: { \"precision\": 2 } } }",
       "mapping_decl(string_literal[\"m\"] target_format[kg] mapping_rule(primitive_type["
       "Entity] string_literal[\"A\"] target_structure(identifier[N] mapping_field(identifier["
       "opts] object_literal(string_literal[\"precision\"] annotation_value(number[2]))))))"},
      {"Projection \"p\" for sbvr { Flow \"Cash\" { m: { \"a\" -> \"b\" \"c\" -> \"d\", } } }",
       "projection_decl(string_literal[\"p\"] target_format[sbvr] projection_rule("
       "primitive_type[Flow] string_literal[\"Cash\"] projection_field(identifier[m] "
       "property_mapping(string_literal[\"a\"] string_literal[\"b\"] string_literal[\"c\"] "
       "string_literal[\"d\"]))))"},
  });
}

// "policyX" parses as a policy named X because the keyword needs no word boundary. A policy name
// must be an identifier, not a string. "per" needs a modality after the kind, and a version before
// the annotations fails at that annotation. Mapping rules take no commas between them, and Role is
// not a mapping primitive_type. A mapping field value may be a string, boolean or object but not a
// bare number; numbers are allowed inside an object. String arrays must be non-empty and take no
// trailing comma. Negative numbers are accepted as annotation values and as quantities.
TEST(GrammarDeclarations, PoliciesMetricsMappingsProjections) {
  check({
      {"policy p as: true", "policy_decl(identifier[p] literal(boolean[true]))"},
      {"policyX as: true", "policy_decl(identifier[X] literal(boolean[true]))"},
      {"policy \"P\" as: true", "1:8 expected identifier"},
      {"policy p per Constraint as: true", "1:25 expected policy_modality"},
      {"policy p v1.0.0 @rationale \"r\" as: true", "1:10 expected policy_annotation"},
      {"policy p @tags \"single\" @rationale [\"a\", \"b\"] as: true",
       "policy_decl(identifier[p] policy_annotation(policy_annotation_name[tags] "
       "string_literal[\"single\"]) policy_annotation(policy_annotation_name[rationale] "
       "string_array(string_literal[\"a\"] string_literal[\"b\"])) literal(boolean[true]))"},
      {"metric \"M\" as: count(flows) @window 7 days", "1:39 expected string_literal"},
      {"metric \"\"\"M\"\"\" as: 1",
       "metric_decl(name(multiline_string[\"\"\"M\"\"\"]) literal(number[1]))"},
      {"Mapping \"m\" for calm {}", "mapping_decl(string_literal[\"m\"] target_format[calm])"},
      {"Mapping \"m\" for PROTO {}", "mapping_decl(string_literal[\"m\"] target_format[PROTO])"},
      {"Mapping \"m\" for protobuf {}",
       "mapping_decl(string_literal[\"m\"] target_format[protobuf])"},
      {"Mapping \"m\" for json {}", "1:17 expected target_format"},
      {"Mapping \"m\" for kg { Entity \"A\" -> N {} Entity \"B\" -> M {} }",
       "mapping_decl(string_literal[\"m\"] target_format[kg] mapping_rule(primitive_type["
       "Entity] string_literal[\"A\"] target_structure(identifier[N])) mapping_rule("
       "primitive_type[Entity] string_literal[\"B\"] target_structure(identifier[M])))"},
      {"Mapping \"m\" for kg { Entity \"A\" -> N {}, Entity \"B\" -> M {} }",
       "1:40 expected primitive_type"},
      {"Mapping \"m\" for kg { Role \"A\" -> N {} }", "1:22 expected primitive_type"},
      {"Mapping \"m\" for kg { Entity \"A\" -> N { precision: 2 } }",
       "1:51 expected string_literal, boolean, or object_literal"},
      {"Projection \"p\" for sbvr { Flow \"Cash\" { x: true } }",
       "1:44 expected string_literal or property_mapping"},
      {"flow \"Cash\" @tags [\"a\"] from \"A\" to \"B\"",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[tags] annotation_value("
       "string_array(string_literal[\"a\"]))) string_literal[\"A\"] string_literal[\"B\"])"},
      {"flow \"Cash\" @tags [\"a\", \"b\"] from \"A\" to \"B\"",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[tags] annotation_value("
       "string_array(string_literal[\"a\"] string_literal[\"b\"]))) string_literal[\"A\"] "
       "string_literal[\"B\"])"},
      {"flow \"Cash\" @tags [\"a\",] from \"A\" to \"B\"", "1:24 expected string_literal"},
      {"flow \"Cash\" @tags [] from \"A\" to \"B\"", "1:20 expected string_literal"},
      {"flow \"Cash\" @urgent true from \"A\" to \"B\"",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[urgent] annotation_value("
       "boolean[true])) string_literal[\"A\"] string_literal[\"B\"])"},
      {"flow \"Cash\" @weight -3 from \"A\" to \"B\" quantity -2.5",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[weight] annotation_value("
       "number[-3])) string_literal[\"A\"] string_literal[\"B\"] number[-2.5])"},
      {"flow \"Cash\" @meta { \"a\": 1 } from \"A\" to \"B\"",
       "flow_decl(string_literal[\"Cash\"] flow_annotation(identifier[meta] annotation_value("
       "object_literal(string_literal[\"a\"] annotation_value(number[1])))) "
       "string_literal[\"A\"] string_literal[\"B\"])"},
  });
}

// A failure is placed where the farthest failing rule began, not at the byte that broke it. With
// CRLF endings, each CRLF counts as one line break, giving 3:8 for the third "entity 5". In
// "entity éé 5" the two-byte letters still count one column each, so the 5 sits at column 13. For
// the first "flow" case, "éé" is the annotation name and the value is missing at the end of input
// (column 3). In the CRLF variant, the space is skipped and "from" at column 4 is no
// annotation_value.
TEST(GrammarFailures, ReportedWhereTheFarthestRuleBegan) {
  check({
      // The unclosed literal fails as a whole, at its opening quote.
      {"pattern \"P\" matches \"abc", "1:21 expected string_literal"},
      {"entity \"A\"\r\nentity \"B\"\r\nentity 5", "3:8 expected name"},
      {"entity \"éé\" 5", "1:13 expected EOI, in_keyword, declaration, or entity_annotation"},
      {"policy p as: (a", "1:16 expected comparison_op, add_op, or mul_op"},
      // Columns count characters: the value is missing right after two two-byte letters.
      {"flow \"C\" @\néé", "2:3 expected annotation_value"},
      {"flow \"C\" @\r\néé from \"A\" to \"B\"", "2:4 expected annotation_value"},
  });
}

// Each shape is repeated 5000 times around its core. The parser must stop with its own "call limit
// reached" failure instead of recursing without bound. The check runs from the expression entry
// and again inside a policy, so the bound also holds when reached through program.
TEST(GrammarFailures, NestingBoundStopsDeepInput) {
  struct Deep {
    std::string prefix;
    std::string core;
    std::string suffix;
  };
  const std::vector<Deep> shapes = {{"(", "a", ")"}, {"not ", "a", ""}, {"-", "a", ""},
                                    {"- ", "1", ""}, {"count(f in flows: ", "f", ")"}};
  for (const Deep& d : shapes) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += d.prefix;
    text += d.core;
    for (int i = 0; i < 5000; ++i) text += d.suffix;
    // Entered directly at expression, so no declaration wraps the nesting.
    auto deep = DslParser::parse(Rule::expression, text);
    ASSERT_FALSE(deep) << d.prefix;
    EXPECT_EQ(deep.error().message(), "call limit reached");
    // All the text is on one line, so the reported line must be 1 wherever the limit was hit.
    EXPECT_EQ(deep.error().line, 1u);
    // Inside a program the limit must produce the same message, not a farthest-rule "expected ..."
    // failure.
    auto program = DslParser::parse(Rule::program, "policy p as: " + text);
    ASSERT_FALSE(program) << d.prefix;
    EXPECT_EQ(program.error().message(), "call limit reached");
  }
  // Nesting outside expressions is bounded the same way.
  std::string objects = "flow \"C\" @meta ";
  // Each level opens an object with a key, so the nesting passes through object_literal and
  // annotation_value, not expression rules.
  for (int i = 0; i < 3000; ++i) objects += "{\"k\": ";
  objects += "1";
  for (int i = 0; i < 3000; ++i) objects += "}";
  // The flow is completed after the nesting, so the only possible failure is the depth.
  objects += " from \"A\" to \"B\"";
  auto deep_objects = DslParser::parse(Rule::program, objects);
  ASSERT_FALSE(deep_objects);
  EXPECT_EQ(deep_objects.error().message(), "call limit reached");

  // Moderate nesting is fine, and the tree is as deep as the nesting.
  std::string text;
  // 80 parenthesised levels must stay under the bound.
  for (int i = 0; i < 80; ++i) text += "(";
  text += "a";
  for (int i = 0; i < 80; ++i) text += ")";
  EXPECT_TRUE(DslParser::parse(Rule::expression, text));
  std::string nots;
  // 900 chained "not " must also parse, so the bound sits above this depth for not_expr.
  for (int i = 0; i < 900; ++i) nots += "not ";
  EXPECT_TRUE(DslParser::parse(Rule::expression, nots + "a"));
}

}  // namespace
}  // namespace tev::parser
