"""Graph.parse_to_ast_json: source text to AST JSON, and the exact first error."""
import json
import pathlib

import pytest

import runaway_texts
from tev_dsl import Graph
from raising import raises_exactly

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "ast"


def dumps(value):
    # Python's indented form matches the expected layout: two spaces, ": ", {} and [] when empty.
    return json.dumps(value, indent=2, ensure_ascii=False)


def document(*declarations, metadata=None):
    return {"metadata": metadata or {}, "declarations": list(declarations)}


def at(node, line=1, column=1):
    return {"node": node, "line": line, "column": column}


def var(name):
    return {"type": "Variable", "name": name}


def lit(value):
    return {"type": "Literal", "value": value}


def binary(op, left, right):
    return {"type": "Binary", "op": op, "left": left, "right": right}


def member(obj, name):
    return {"type": "MemberAccess", "object": obj, "member": name}


# ---- layout -------------------------------------------------------------------------------


def test_worked_shape_is_exact_text():
    assert Graph.parse_to_ast_json('Dimension "Currency"') == (
        "{\n"
        '  "metadata": {},\n'
        '  "declarations": [\n'
        "    {\n"
        '      "node": {\n'
        '        "type": "Dimension",\n'
        '        "name": "Currency"\n'
        "      },\n"
        '      "line": 1,\n'
        '      "column": 1\n'
        "    }\n"
        "  ]\n"
        "}"
    )


@pytest.mark.parametrize("source", ["", "   \n\t", "// only a comment", "\n// a\n  // b\n"])
def test_empty_source_is_four_lines(source):
    assert Graph.parse_to_ast_json(source) == '{\n  "metadata": {},\n  "declarations": []\n}'


def test_returns_str_and_is_static():
    assert isinstance(Graph.parse_to_ast_json(source="role \"R\""), str)
    assert Graph().parse_to_ast_json('role "R"') == Graph.parse_to_ast_json('role "R"')


def test_static_method_signature_and_doc():
    assert isinstance(Graph.__dict__["parse_to_ast_json"], staticmethod)
    assert Graph.parse_to_ast_json.__text_signature__ == "(source)"
    assert Graph.parse_to_ast_json.__doc__ == (
        "Parse TEV DSL source and return AST as JSON string.\n\n"
        "This returns the Abstract Syntax Tree (AST) representation of the source,\n"
        "which preserves the exact structure and line numbers from the source file.\n"
        "Use this for tools that need to work with the raw parsed structure.\n\n"
        "For a semantic graph representation, use `Graph.parse()` instead.\n\n"
        "Args:\n    source: TEV DSL source code string\n\n"
        "Returns:\n    JSON string conforming to ast-v3.schema.json")


# ---- header -------------------------------------------------------------------------------

HEADER_CASES = [
    ('@namespace "a.b"', {"namespace": "a.b"}),
    ('@NAMESPACE "a"\n@Owner "o"\n@profile "cloud"\n@version "1.2.3"',
     {"namespace": "a", "version": "1.2.3", "owner": "o", "profile": "cloud"}),
    ('@namespace "first"\n@namespace "second"', {"namespace": "second"}),
    ('@owner "tab\\tand \\"quote\\""', {"owner": 'tab\tand "quote"'}),
    ('import * as lib from "std/lib"\nimport { a, b as c, } from "m"',
     {"imports": [
         {"specifier": {"type": "Wildcard", "alias": "lib"}, "from_module": "std/lib"},
         {"specifier": {"type": "Named", "items": [{"name": "a"}, {"name": "b", "alias": "c"}]},
          "from_module": "m"},
     ]}),
    ('@namespace "n"\nimport{x}from"m"',
     {"namespace": "n",
      "imports": [{"specifier": {"type": "Named", "items": [{"name": "x"}]}, "from_module": "m"}]}),
]


@pytest.mark.parametrize("source,metadata", HEADER_CASES)
def test_header(source, metadata):
    assert Graph.parse_to_ast_json(source) == dumps(document(metadata=metadata))


# ---- declarations, one table row per form -------------------------------------------------

DECLARATION_CASES = [
    # dimensions and units
    ('Dimension "Energy"', {"type": "Dimension", "name": "Energy"}),
    ('unit "kWh" of "Energy" factor 1000.50 base "Wh"',
     {"type": "UnitDeclaration", "symbol": "kWh", "dimension": "Energy", "factor": "1000.50",
      "base_unit": "Wh"}),
    ('unit "mL" of "Volume" factor 0.001 base "L"',
     {"type": "UnitDeclaration", "symbol": "mL", "dimension": "Volume", "factor": "0.001",
      "base_unit": "L"}),
    # entities
    ('ENTITY "A"', {"type": "Entity", "name": "A"}),
    ('entity"A"', {"type": "Entity", "name": "A"}),
    ('entity """Multi\nline "name\\n"""', {"type": "Entity", "name": 'Multi\nline "name\\n'}),
    ('entity "Customer" v 2.1.0 @replaces "Client" v 1.0.0 @changes ["a", "b"] in sales',
     {"type": "Entity", "name": "Customer", "version": "2.1.0",
      "annotations": {"replaces": "Client v1.0.0", "changes": ["a", "b"]}, "domain": "sales"}),
    ('entity "A" @ replaces """Old""" @changes ["x"] @replaces "B"',
     {"type": "Entity", "name": "A", "annotations": {"replaces": "B", "changes": ["x"]}}),
    # resources
    ('resource "Cash" USD in finance',
     {"type": "Resource", "name": "Cash", "unit_name": "USD", "domain": "finance"}),
    ('resource "Water" @changes ["unit changed"] L',
     {"type": "Resource", "name": "Water", "annotations": {"changes": ["unit changed"]},
      "unit_name": "L"}),
    ('resource "Licence" in legal', {"type": "Resource", "name": "Licence", "domain": "legal"}),
    ('resource "Water" units', {"type": "Resource", "name": "Water", "unit_name": "units"}),
    # flows
    ('flow "Cash" from "A" to "B"',
     {"type": "Flow", "resource_name": "Cash", "from_entity": "A", "to_entity": "B"}),
    ('flow "Cash" from "A" to "B" quantity 10.0',
     {"type": "Flow", "resource_name": "Cash", "from_entity": "A", "to_entity": "B",
      "quantity": "10.0"}),
    ('flow "Cash" @changes ["new route"] @Channel "bank" @urgent TRUE @weight 12.5 @delta -3 '
     '@meta { "b": 1, "a": ["x"], "n": { "z": false } } from "Customer" to "Supplier" '
     'quantity 250.50',
     {"type": "Flow", "resource_name": "Cash",
      "annotations": {"changes": ["new route"], "channel": "bank", "urgent": True,
                      "weight": 12.5, "delta": -3.0,
                      "meta": {"a": ["x"], "b": 1.0, "n": {"z": False}}},
      "from_entity": "Customer", "to_entity": "Supplier", "quantity": "250.50"}),
    ('flow "Cash" @Priority 5 @active TRUE from "A" to "B"',
     {"type": "Flow", "resource_name": "Cash", "annotations": {"priority": 5.0, "active": True},
      "from_entity": "A", "to_entity": "B"}),
    ('flow "Cash" @replaces_by 3 @replaces "Old" v1.0.0 from "A" to "B"',
     {"type": "Flow", "resource_name": "Cash",
      "annotations": {"replaces_by": 3.0, "replaces": "Old v1.0.0"},
      "from_entity": "A", "to_entity": "B"}),
    # generic keys are lower-cased in full Unicode (final sigma, dotted capital I)
    ('flow "C" @ÉTAT "x" @ΟΔΟΣ 1 @İx true from "A" to "B"',
     {"type": "Flow", "resource_name": "C",
      "annotations": {"état": "x", "οδος": 1.0, "i\u0307x": True},
      "from_entity": "A", "to_entity": "B"}),
    # patterns, roles, relations
    ('pattern "Sku" matches "^[A-Z]{3}-\\\\d{4}$"',
     {"type": "Pattern", "name": "Sku", "regex": "^[A-Z]{3}-\\d{4}$"}),
    ('role "Buyer"', {"type": "Role", "name": "Buyer"}),
    ('role "Buyer" in commerce', {"type": "Role", "name": "Buyer", "domain": "commerce"}),
    ('relation "Purchases" subject: "Buyer" predicate: "purchases" object: "Seller"',
     {"type": "Relation", "name": "Purchases", "subject_role": "Buyer", "predicate": "purchases",
      "object_role": "Seller"}),
    ('relation "P" subject: "S" predicate: "p" object: "O" via: flow "Cash"',
     {"type": "Relation", "name": "P", "subject_role": "S", "predicate": "p", "object_role": "O",
      "via_flow": "Cash"}),
    # instances
    ('instance acme of"Customer"', {"type": "Instance", "name": "acme", "entity_type": "Customer",
                                    "fields": {}}),
    ('instance acme of "Customer" {}',
     {"type": "Instance", "name": "acme", "entity_type": "Customer", "fields": {}}),
    ('instance acme of "Customer" { name: "Acme Ltd", credit_limit: 5000, active: true b: 2 }',
     {"type": "Instance", "name": "acme", "entity_type": "Customer",
      "fields": {"name": lit("Acme Ltd"), "credit_limit": lit(5000.0), "active": lit(True),
                 "b": lit(2.0)}}),
    # concept changes
    ('ConceptChange "Customer rename" @from_version v1.0.0 @to_version v2.0.0 '
     '@migration_policy automatic @breaking_change True',
     {"type": "ConceptChange", "name": "Customer rename", "from_version": "1.0.0",
      "to_version": "2.0.0", "migration_policy": "automatic", "breaking_change": True}),
    ('conceptchange "X" @breaking_change true @migration_policy a @to_version v 3.0.0 '
     '@from_version v0.1.0 @migration_policy manual @breaking_change false',
     {"type": "ConceptChange", "name": "X", "from_version": "0.1.0", "to_version": "3.0.0",
      "migration_policy": "manual", "breaking_change": False}),
    # policies
    ("policy always as: true",
     {"type": "Policy", "name": "always", "metadata": {}, "expression": lit(True)}),
    ("policyX as: x",
     {"type": "Policy", "name": "X", "metadata": {}, "expression": var("x")}),
    ("policy P per Obligation Prohibition priority 3 as: true",
     {"type": "Policy", "name": "P",
      "metadata": {"kind": "Obligation", "modality": "Prohibition", "priority": 3},
      "expression": lit(True)}),
    ("policy p per obligation PROHIBITION priority -3 as: true",
     {"type": "Policy", "name": "p",
      "metadata": {"kind": "Obligation", "modality": "Prohibition", "priority": -3},
      "expression": lit(True)}),
    ('policy p @tags "x" @rationale "first" @TAGS ["y", "z"] @rationale "second" as: true',
     {"type": "Policy", "name": "p",
      "metadata": {"rationale": "second", "tags": ["x", "y", "z"]}, "expression": lit(True)}),
    ("policy p per constraint permission priority -2147483648 as: 1",
     {"type": "Policy", "name": "p",
      "metadata": {"kind": "Constraint", "modality": "Permission", "priority": -2147483648},
      "expression": lit(1.0)}),
    ("policy p per Derivation Permission priority 0 v 0.0.1 as: false",
     {"type": "Policy", "name": "p", "version": "0.0.1",
      "metadata": {"kind": "Derivation", "modality": "Permission", "priority": 0},
      "expression": lit(False)}),
    # metrics
    ('metric """M""" as: count(flows) @unit "a" @unit "b" @threshold 5 @threshold 6.50',
     {"type": "Metric", "name": "M",
      "expression": {"type": "Aggregation", "function": "Count", "collection": var("flows")},
      "metadata": {"unit": "b", "threshold": "6.50"}}),
    ('metric "M" as: x @severity "CRITICAL" @refresh_interval 5 "Minutes" @window 1 "d"',
     {"type": "Metric", "name": "M", "expression": var("x"),
      "metadata": {"refresh_interval": "PT300S", "severity": "Error", "window": "PT86400S"}}),
    ('metric "M" as: x @severity "info" @target -2.5 @window 0 "s"',
     {"type": "Metric", "name": "M", "expression": var("x"),
      "metadata": {"severity": "Info", "target": "-2.5", "window": "PT0S"}}),
    ('metric "M" as: x @severity "Error" @refresh_interval 3 "h"',
     {"type": "Metric", "name": "M", "expression": var("x"),
      "metadata": {"refresh_interval": "PT10800S", "severity": "Error"}}),
    # mappings and projections
    ('Mapping "m" for calm {}', {"type": "MappingDecl", "name": "m", "target": "Calm", "rules": []}),
    ('Mapping "m" for PROTO {}',
     {"type": "MappingDecl", "name": "m", "target": "Protobuf", "rules": []}),
    ('Mapping "m" for kg { entity "A" -> N {} Flow "B" -> M { strict: TRUE, s: "x", '
     'opts: { "precision": 2, "tags": ["a"] }, s: "y", } }',
     {"type": "MappingDecl", "name": "m", "target": "Kg", "rules": [
         {"primitive_type": "entity", "primitive_name": "A", "target_type": "N", "fields": {}},
         {"primitive_type": "Flow", "primitive_name": "B", "target_type": "M",
          "fields": {"strict": True, "s": "y", "opts": {"precision": 2.0, "tags": ["a"]}}},
     ]}),
    ('Projection "p" for sbvr {}',
     {"type": "ProjectionDecl", "name": "p", "target": "Sbvr", "overrides": []}),
    ('Projection "p" for Protobuf { Flow "Cash" { m: { "a" -> "b" "c" -> "d", "a" -> "e" }, '
     'n: "x" } Entity "E" {} }',
     {"type": "ProjectionDecl", "name": "p", "target": "Protobuf", "overrides": [
         {"primitive_type": "Flow", "primitive_name": "Cash",
          "fields": {"m": {"a": "e", "c": "d"}, "n": "x"}},
         {"primitive_type": "Entity", "primitive_name": "E", "fields": {}},
     ]}),
]


@pytest.mark.parametrize("source,node", DECLARATION_CASES)
def test_declaration(source, node):
    assert Graph.parse_to_ast_json(source) == dumps(document(at(node)))


# Long documents: the worked examples of every kind in one file each.
@pytest.mark.parametrize("name", sorted(p.stem for p in FIXTURES.glob("*.tev")))
def test_fixture(name):
    source = (FIXTURES / f"{name}.tev").read_text(encoding="utf-8")
    expected = (FIXTURES / f"{name}.json").read_text(encoding="utf-8").rstrip("\n")
    assert Graph.parse_to_ast_json(source) == expected


# ---- positions ----------------------------------------------------------------------------


def positions(source):
    return [(d["line"], d["column"]) for d in json.loads(Graph.parse_to_ast_json(source))["declarations"]]


@pytest.mark.parametrize("source,expected", [
    ('role "A"\nrole "B"\n\n  role "C"', [(1, 1), (2, 1), (4, 3)]),
    ('role "A"\r\nrole "B"\r\n\r\n  role "C"', [(1, 1), (2, 1), (4, 3)]),
    ('// héllo wörld\nrole "A" role "B"', [(2, 1), (2, 10)]),
    ('role "Ünïcødé" role "B"\nrole "ééé"', [(1, 1), (1, 16), (2, 1)]),
    ('role "😀" role "B"', [(1, 1), (1, 10)]),
])
def test_positions_count_characters_and_line_feeds(source, expected):
    assert positions(source) == expected


def test_export_wraps_one_declaration_with_its_own_position():
    out = json.loads(Graph.parse_to_ast_json('@namespace "n"\n  export   entity "A"'))
    outer = out["declarations"][0]
    assert (outer["line"], outer["column"]) == (2, 3)
    assert outer["node"] == {"type": "Export",
                             "declaration": at({"type": "Entity", "name": "A"}, 2, 12)}


def test_declarations_keep_source_order():
    source = 'role "R"\nDimension "D"\nexport role "S"\nentity "E"'
    kinds = [d["node"]["type"] for d in json.loads(Graph.parse_to_ast_json(source))["declarations"]]
    assert kinds == ["Role", "Dimension", "Export", "Entity"]


# ---- expressions --------------------------------------------------------------------------

EXPRESSION_CASES = [
    ("a or b and c", binary("Or", var("a"), binary("And", var("b"), var("c")))),
    ("a or b or c", binary("Or", binary("Or", var("a"), var("b")), var("c"))),
    ("not a or b", binary("Or", {"type": "Unary", "op": "Not", "operand": var("a")}, var("b"))),
    ("NOT not a = b",
     {"type": "Unary", "op": "Not", "operand": {"type": "Unary", "op": "Not",
                                                "operand": binary("Equal", var("a"), var("b"))}}),
    ("a - b - c", binary("Minus", binary("Minus", var("a"), var("b")), var("c"))),
    ("a + b * c / d",
     binary("Plus", var("a"), binary("Divide", binary("Multiply", var("b"), var("c")), var("d")))),
    ("(a + b) * c", binary("Multiply", binary("Plus", var("a"), var("b")), var("c"))),
    ("x = 1", binary("Equal", var("x"), lit(1.0))),
    ("NOT x", {"type": "Unary", "op": "Not", "operand": var("x")}),
    ("-5", {"type": "Unary", "op": "Negate", "operand": lit(5.0)}),
    ("- -x", {"type": "Unary", "op": "Negate",
              "operand": {"type": "Unary", "op": "Negate", "operand": var("x")}}),
    ("a - -1", binary("Minus", var("a"), {"type": "Unary", "op": "Negate", "operand": lit(1.0)})),
    ("-x as \"kg\"", {"type": "Unary", "op": "Negate",
                      "operand": {"type": "Cast", "operand": var("x"), "target_type": "kg"}}),
    ("10 \"USD\"", {"type": "QuantityLiteral", "value": "10", "unit": "USD"}),
    ("5 \"USD\" as \"EUR\"",
     {"type": "Cast", "operand": {"type": "QuantityLiteral", "value": "5", "unit": "USD"},
      "target_type": "EUR"}),
    ("x.quantity >= 1.50 \"kg\"",
     binary("GreaterThanOrEqual", member("x", "quantity"),
            {"type": "QuantityLiteral", "value": "1.50", "unit": "kg"})),
    ("x != 0.25", binary("NotEqual", var("x"), lit(0.25))),
    ("x <= 3", binary("LessThanOrEqual", var("x"), lit(3.0))),
    ("x < 3", binary("LessThan", var("x"), lit(3.0))),
    ("x > 3", binary("GreaterThan", var("x"), lit(3.0))),
    ("x CONTAINS \"a\"", binary("Contains", var("x"), lit("a"))),
    ("x StartsWith \"a\"", binary("StartsWith", var("x"), lit("a"))),
    ("x endswith \"a\"", binary("EndsWith", var("x"), lit("a"))),
    ("x matches \"^a\"", binary("Matches", var("x"), lit("^a"))),
    ("x has_role \"Buyer\"", binary("HasRole", var("x"), lit("Buyer"))),
    ("t before \"2024-01-31T12:00:00Z\"",
     binary("Before", var("t"), {"type": "TimeLiteral", "timestamp": "2024-01-31T12:00:00Z"})),
    ("t AFTER \"2024-01-31T12:00:00+02:00\"",
     binary("After", var("t"), {"type": "TimeLiteral", "timestamp": "2024-01-31T12:00:00+02:00"})),
    ("t during interval(\"2024-01-01T00:00:00Z\", \"2024-02-01\")",
     binary("During", var("t"), {"type": "IntervalLiteral", "start": "2024-01-01T00:00:00Z",
                                 "end": "2024-02-01"})),
    ("\"2024-01-31T12:00:00.5Z\"", lit("2024-01-31T12:00:00.5Z")),
    ("\"\"\"multi\nline \\n\"\"\"", lit("multi\nline \\n")),
    ("\"esc \\\"q\\\" \\\\ \\t \\n\"", lit('esc "q" \\ \t \n')),
    ("TRUE", lit(True)),
    ("True", lit(True)),
    ("False", lit(False)),
    ("count", var("count")),
    ("trueValue.x", member("trueValue", "x")),
    ("count(flows)", {"type": "Aggregation", "function": "Count", "collection": var("flows")}),
    ("Count(myFlows)", {"type": "Aggregation", "function": "Count", "collection": var("myFlows")}),
    ("SUM(FLOWS.quantity)", {"type": "Aggregation", "function": "Sum", "collection": var("flows"),
                             "field": "quantity"}),
    ("max(Entities)", {"type": "Aggregation", "function": "Max", "collection": var("entities")}),
    ("avg(xs.v)", {"type": "Aggregation", "function": "Avg", "collection": var("xs"), "field": "v"}),
    ("COUNT(f in FLOWS: f.quantity)",
     {"type": "AggregationComprehension", "function": "Count", "variable": "f",
      "collection": var("flows"), "predicate": lit(True), "projection": member("f", "quantity")}),
    ("min(F in relations where F.w > 10: F)",
     {"type": "AggregationComprehension", "function": "Min", "variable": "F",
      "collection": var("relations"), "predicate": binary("GreaterThan", member("F", "w"), lit(10.0)),
      "projection": var("F")}),
    ("sum(f in flows over last 7 \"days\": f.quantity)",
     {"type": "AggregationComprehension", "function": "Sum", "variable": "f",
      "collection": var("flows"), "window": {"duration": 7, "unit": "days"},
      "predicate": lit(True), "projection": member("f", "quantity")}),
    ("sum(f in flows over last 0 \"Hours\" where p: 1)",
     {"type": "AggregationComprehension", "function": "Sum", "variable": "f",
      "collection": var("flows"), "window": {"duration": 0, "unit": "Hours"},
      "predicate": var("p"), "projection": lit(1.0)}),
    ("forall f in flows: (f.quantity > 0)",
     {"type": "Quantifier", "quantifier": "ForAll", "variable": "f", "collection": var("flows"),
      "condition": binary("GreaterThan", member("f", "quantity"), lit(0.0))}),
    ("forallx in Flows: (x)",
     {"type": "Quantifier", "quantifier": "ForAll", "variable": "x", "collection": var("flows"),
      "condition": var("x")}),
    ("EXISTS e in entities: (e)",
     {"type": "Quantifier", "quantifier": "Exists", "variable": "e", "collection": var("entities"),
      "condition": var("e")}),
    ("exists_unique r in resources: (r.unit = \"kg\")",
     {"type": "Quantifier", "quantifier": "ExistsUnique", "variable": "r",
      "collection": var("resources"), "condition": binary("Equal", member("r", "unit"), lit("kg"))}),
    ("group_by(e in entities where e.active: e.kind) { count(entities) }",
     {"type": "GroupBy", "variable": "e", "collection": var("entities"), "filter": member("e", "active"),
      "key": member("e", "kind"),
      "condition": {"type": "Aggregation", "function": "Count", "collection": var("entities")}}),
    ("GROUP_BY(x in INSTANCES: x.kind){x}",
     {"type": "GroupBy", "variable": "x", "collection": var("instances"), "key": member("x", "kind"),
      "condition": var("x")}),
]


@pytest.mark.parametrize("text,expression", EXPRESSION_CASES)
def test_expression(text, expression):
    source = "policy p as: " + text
    node = {"type": "Policy", "name": "p", "metadata": {}, "expression": expression}
    assert Graph.parse_to_ast_json(source) == dumps(document(at(node)))


def test_expression_in_metric_and_instance_field():
    out = json.loads(Graph.parse_to_ast_json(
        'metric "M" as: a and b\ninstance i of "E" { f: -x }'))
    assert out["declarations"][0]["node"]["expression"] == binary("And", var("a"), var("b"))
    assert out["declarations"][1]["node"]["fields"] == {
        "f": {"type": "Unary", "op": "Negate", "operand": var("x")}}


def test_long_left_nested_chain_is_built_and_written():
    # Too deep for json.loads; the text itself shows the shape. (The indented text grows with
    # the square of the depth.)
    n = 1_500
    out = Graph.parse_to_ast_json("policy p as: a" + " - a" * n)
    assert out.count('"op": "Minus"') == n
    assert out.count('"name": "a"') == n + 1
    innermost = "\n" + " " * (2 * (5 + n)) + '"name": "a"'
    assert innermost in out
    assert out.endswith('"column": 1\n    }\n  ]\n}')


def test_text_past_the_limit_is_refused_with_its_size_and_without_making_it():
    # A chain's text grows with the square of its length: the texts of short chains fix the
    # quadratic, and the refusal of a 40,000-term chain (240 KB of source, 12.8 GB of text)
    # names the size it gives. The child's peak memory rises by far less than the text.
    def size(n):
        return len(Graph.parse_to_ast_json(runaway_texts.chain(n)).encode())
    runaway_texts.assert_refused_quadratically("ast", size, (10, 200), "Serialization error")


def test_long_or_chain_and_many_declarations():
    source = "\n".join(f'policy p{i} as: ' + " or ".join(["x"] * 200) for i in range(200))
    out = json.loads(Graph.parse_to_ast_json(source))
    assert len(out["declarations"]) == 200
    assert out["declarations"][-1]["line"] == 200


def test_nested_object_literals_up_to_the_parser_bound():
    n = 300
    source = 'flow "C" @m ' + '{ "a": ' * n + "1" + " }" * n + ' from "A" to "B"'
    value = json.loads(Graph.parse_to_ast_json(source))["declarations"][0]["node"]["annotations"]["m"]
    for _ in range(n):
        value = value["a"]
    assert value == 1.0
    with pytest.raises(ValueError, match=r"^Parse error: Syntax error at 1:\d+: call limit reached$"):
        Graph.parse_to_ast_json(source.replace("{ \"a\": ", "{ \"a\": { \"a\": ").replace(" }", " } }"))


# ---- errors -------------------------------------------------------------------------------

ERROR_CASES = [
    # syntax errors: position of the farthest failure, rules expected there
    ('@author "x"', "Syntax error at 1:2: expected annotation_name"),
    ('entity "A"\r\nentity "B"\r\nentity 5', "Syntax error at 3:8: expected name"),
    ('entity "A" in\néé!', "Syntax error at 2:3: expected EOI or declaration"),
    ('entity "A" in\r\néé!', "Syntax error at 2:3: expected EOI or declaration"),
    ('role "😀" in ŝtato ?', "Syntax error at 1:19: expected EOI or declaration"),
    ('pattern "Sku" matches "abc', "Syntax error at 1:23: expected string_literal"),
    # only the \u{...} escape form passes the grammar
    ('entity "a\\u0041b"', "Syntax error at 1:8: expected name"),
    ("policy p as: a == b", "Syntax error at 1:17: expected primary_expr"),
    ("(" * 3000, "Syntax error at 1:1: expected program"),
    ("policy p as: " + "(" * 3000 + "x" + ")" * 3000, "Syntax error at 1:{}: call limit reached"),
    ("policy p as: " + "not " * 3000 + "x", "Syntax error at 1:{}: call limit reached"),
    # builders
    ('instance acme of "C" { x: 1, y: 2,\n  x: 3 }',
     "Grammar error: Duplicate field name 'x' at line 2, column 3"),
    ('ConceptChange "X" @from_version v1.0.0', "Grammar error: Missing cc_to_version annotation"),
    ('ConceptChange "X" @to_version v1.0.0 @migration_policy m',
     "Grammar error: Missing cc_from_version annotation"),
    ('ConceptChange "X" @from_version v1.0.0 @to_version v2.0.0',
     "Grammar error: Missing cc_migration_policy annotation"),
    ('policy p @rationale ["x"] as: true', 'Grammar error: Invalid string literal: ["x"]'),
    ("policy p per Constraint Obligation priority 2147483648 as: true",
     "Invalid quantity: Invalid number: 2147483648"),
    ("policy p as: count(f in flows over last -1 \"days\": f)",
     "Invalid quantity: Window duration must be non-negative"),
    ("policy p as: count(f in flows over last 1.5 \"days\": f)",
     "Invalid quantity: Invalid number: 1.5"),
    ("policy p as: @supplier",
     "Invalid expression: Unexpected primary expression: instance_reference"),
    ("policy p as: x = @y", "Invalid expression: Unexpected primary expression: instance_reference"),
    ('flow "C" from "A" to "B" quantity 99999999999999999999999999999999',
     "Invalid quantity: Invalid decimal: 99999999999999999999999999999999"),
    ('unit "u" of "D" factor 79228162514264337593543950336 base "b"',
     "Invalid quantity: Invalid decimal: 79228162514264337593543950336"),
    ('metric "M" as: count(flows) @severity "fatal"',
     "Grammar error: Unknown severity 'fatal' at 1:39 (expected one of: info, warning, error, critical)"),
    ('metric "M" as: x\n  @window 2 "weeks"',
     "Grammar error: Invalid duration unit 'weeks' at 2:13 "
     "(allowed: second(s)/s, minute(s)/m, hour(s)/h, day(s)/d)"),
    ('metric "M" as: count(flows) @refresh_interval 9223372036854775807 "days"',
     "Grammar error: Duration overflow for value 9223372036854775807 days at 1:67"),
    ('metric "M" as: count(flows) @refresh_interval 10000000000000000 "s"',
     "Grammar error: Duration overflow for value 10000000000000000 s at 1:65"),
    ('metric "M" as: x @window -9223372036854776 "S"',
     "Grammar error: Duration overflow for value -9223372036854776 S at 1:44"),
    ('metric "M" as: count(flows) @refresh_interval 1.5 "h"', "Grammar error: Invalid integer: 1.5"),
    # positions inside builder messages count characters and line feeds, as declarations do
    ('metric "Ünïcødé" as: x @severity "fatal"',
     "Grammar error: Unknown severity 'fatal' at 1:34 (expected one of: info, warning, error, critical)"),
    ('role "A"\r\n\r\nmetric "é" as: x\r\n\t@window 2 "weeks"',
     "Grammar error: Invalid duration unit 'weeks' at 4:12 "
     "(allowed: second(s)/s, minute(s)/m, hour(s)/h, day(s)/d)"),
    ('metric "😀" as: x @refresh_interval 9223372036854775807 "d"',
     "Grammar error: Duration overflow for value 9223372036854775807 d at 1:56"),
    ('instance i of "E" {\r\n  é: 1,\r\n  é: 2 }',
     "Grammar error: Duplicate field name 'é' at line 3, column 3"),
    ('metric "M" as: x @window 99999999999999999999 "s"',
     "Grammar error: Invalid integer: 99999999999999999999"),
    # annotation errors come before the expression's
    ('metric "M" as: @x @severity "nope"',
     "Grammar error: Unknown severity 'nope' at 1:29 (expected one of: info, warning, error, critical)"),
    # within a declaration the parts are read, and fail, in source order
    ('instance i of "E" { x: 1 x: @y }', "Grammar error: Duplicate field name 'x' at line 1, column 26"),
    ('metric "M" as: x @window 1 "weeks" @severity "bad"',
     "Grammar error: Invalid duration unit 'weeks' at 1:28 "
     "(allowed: second(s)/s, minute(s)/m, hour(s)/h, day(s)/d)"),
    ('policy p as: 99999999999999999999999999999999 "\\u{41}"',
     "Invalid quantity: Invalid decimal: 99999999999999999999999999999999"),
    ('unit "\\u{41}" of "D" factor 99999999999999999999999999999999 base "b"',
     'Grammar error: Invalid string literal escape sequences: "\\u{41}" - invalid escape at line 1 column 4'),
    ('policy p as: count(f in flows over last -1 "days" where @x: f)',
     "Invalid quantity: Window duration must be non-negative"),
    ('policy p per Constraint Obligation priority 2147483648 @rationale ["x"] as: @y',
     "Invalid quantity: Invalid number: 2147483648"),
    # the first error of the file wins
    ('role "ok"\nConceptChange "X" @from_version v1.0.0\npolicy p as: @x',
     "Grammar error: Missing cc_to_version annotation"),
]


@pytest.mark.parametrize("source,message", ERROR_CASES)
def test_error(source, message):
    if "{}" in message:  # the call limit stops the parse somewhere inside the nesting
        with pytest.raises(ValueError) as info:
            Graph.parse_to_ast_json(source)
        prefix, suffix = ("Parse error: " + message).split("{}")
        text = str(info.value)
        assert text.startswith(prefix) and text.endswith(suffix)
        assert text[len(prefix):-len(suffix)].isdigit()
        return
    with raises_exactly(ValueError, "Parse error: " + message):
        Graph.parse_to_ast_json(source)


# The description after the literal is the JSON reader's own message for the quoted text.
@pytest.mark.parametrize("source,message", [
    ('entity "a\\u{41}b"',
     'Invalid string literal escape sequences: "a\\u{41}b" - invalid escape at line 1 column 5'),
    ('@owner "\\u{1F600}"',
     'Invalid string literal escape sequences: "\\u{1F600}" - invalid escape at line 1 column 4'),
    ('entity "a\tb"',
     'Invalid string literal escape sequences: "a\tb" - control character (\\u0000-\\u001F) '
     "found while parsing a string at line 1 column 3"),
    ('entity """a\x01b"""',
     "Invalid multiline string escape sequences in '\"\"\"a\x01b\"\"\"': control character "
     "(\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
    # the column is that of the content with backslash, quote, LF, CR and tab escaped first
    ('entity """q"\\\r\n\t\x02"""',
     "Invalid multiline string escape sequences in '\"\"\"q\"\\\r\n\t\x02\"\"\"': control character "
     "(\\u0000-\\u001F) found while parsing a string at line 1 column 13"),
])
def test_string_decoding_error(source, message):
    with raises_exactly(ValueError, "Parse error: Grammar error: " + message):
        Graph.parse_to_ast_json(source)


def test_wrong_argument_type():
    with pytest.raises(TypeError):
        Graph.parse_to_ast_json(42)
    with pytest.raises(TypeError):
        Graph.parse_to_ast_json()
