"""format_source and check_format: the canonical layout, comments, idempotence and errors."""
import json

import pytest

import tev_dsl
from tev_dsl import Graph, check_format, format_source
from raising import raises_exactly


def declarations(source):
    """The declarations of the AST JSON without positions: what formatting must preserve."""

    def strip(decl):
        node = dict(decl["node"])
        if node["type"] == "Export":
            node["declaration"] = strip(node["declaration"])
        return node

    document = json.loads(Graph.parse_to_ast_json(source))
    return document["metadata"], [strip(d) for d in document["declarations"]]


# ---- layout of every declaration kind -------------------------------------------------------

LAYOUT = [
    ('Entity   "Foo"  in    bar', 'Entity "Foo" in bar\n'),
    ("", "\n"),
    ("   \n\n", "\n"),
    ('@version "1.0.0"\nEntity "A"', '@version "1.0.0"\n\nEntity "A"\n'),
    (
        '@PROFILE "p" @owner "o" @version "v" @namespace "n"',
        '@namespace "n"\n@version "v"\n@owner "o"\n@profile "p"\n',
    ),
    ('@namespace "n" import {a} from "m"', '@namespace "n"\n\nimport { a } from "m"\n'),
    ('import { a, b as c, } from "m" import * as w from "k" entity "X"',
     'import * as w from "k"\nimport { a, b as c } from "m"\n\nEntity "X"\n'),
    ('dimension "Energy"  DIMENSION "Mass"', 'Dimension "Energy"\n\nDimension "Mass"\n'),
    ('unit "kWh" of "Energy" factor 1000.50 base "Wh"',
     'Unit "kWh" of "Energy" factor 1000.50 base "Wh"\n'),
    (
        'entity "Customer" v 2.1.0 @replaces "Client" v 1.0.0 @changes ["a", "b"] in sales',
        'Entity "Customer" v2.1.0\n    @replaces "Client" v1.0.0\n    @changes ["a", "b"] in sales\n',
    ),
    ('entity "A" @replaces "B"', 'Entity "A"\n    @replaces "B"\n'),
    ('resource "Cash" USD in finance', 'Resource "Cash" USD in finance\n'),
    ('resource "Water" @changes ["x"] L', 'Resource "Water"\n    @changes ["x"] L\n'),
    ('resource "Licence" in legal', 'Resource "Licence" in legal\n'),
    ('flow "Cash" from "A" to "B" quantity 250.50',
     'Flow "Cash" from "A" to "B" quantity 250.50\n'),
    ('flow "Cash" from "A" to "B"', 'Flow "Cash" from "A" to "B"\n'),
    ('pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"', 'Pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"\n'),
    ('role "Buyer"  in commerce', 'Role "Buyer" in commerce\n'),
    (
        'relation "P" subject: "B" predicate: "p" object: "S" via: flow "Cash"',
        'Relation "P"\n    subject: "B"\n    predicate: "p"\n    object: "S"\n    via: flow "Cash"\n',
    ),
    ('relation "P" subject: "B" predicate: "p" object: "S"',
     'Relation "P"\n    subject: "B"\n    predicate: "p"\n    object: "S"\n'),
    ('instance acme of "Customer"', 'Instance acme of "Customer"\n'),
    ('instance acme of "Customer" {}', 'Instance acme of "Customer"\n'),
    ('instance acme of "Customer" { b: 2 a: "x" }',
     'Instance acme of "Customer" {\n    a: "x",\n    b: 2\n}\n'),
    (
        "ConceptChange \"X\" @breaking_change True @to_version v2.0.0 @migration_policy auto "
        "@from_version v1.0.0",
        'ConceptChange "X"\n    @from_version v1.0.0\n    @to_version v2.0.0\n'
        "    @migration_policy auto\n    @breaking_change true\n",
    ),
    ("policy always as: true", "Policy always\n    as: true\n"),
    ('policy p @rationale "why" as: true', 'Policy p\n    @rationale "why"\n    as: true\n'),
    (
        'policy positive_flows per constraint OBLIGATION priority -10 @tags ["f", "q"] '
        '@rationale "r" v1.2.0 as: forall f in flows: (f.quantity > 0)',
        "Policy positive_flows per Constraint Obligation priority -10\n"
        '    @rationale "r"\n    @tags ["f", "q"]\n    v1.2.0\n'
        "    as: forall f in flows: (f.quantity > 0)\n",
    ),
    (
        'metric "M" as: count(flows) @window 24 "hours" @severity "Critical" @target 500.0 '
        '@threshold 1000 @unit "flows" @refresh_interval 5 "minutes"',
        'Metric "M" as:\n    count(flows)\n    @refresh_interval 300 "seconds"\n    @unit "flows"\n'
        '    @threshold 1000\n    @severity "critical"\n    @target 500.0\n'
        '    @window 86400 "seconds"\n',
    ),
    ('Mapping "m" for PROTO {}', 'Mapping "m" for protobuf {\n}\n'),
    (
        'Mapping "m" for calm { entity "C" -> Node { t: "actor", i: { "v": 2, "a": true }, '
        'x: false } Resource "R" -> Asset {} }',
        'Mapping "m" for calm {\n    entity "C" -> Node { t: "actor", i: {"a":true,"v":2.0}, '
        'x: false }\n    Resource "R" -> Asset {  }\n}\n',
    ),
    (
        'Projection "p" for sbvr { Flow "Cash" { m: { "a" -> "b" "c" -> "d", } n: "x" e: {} } }',
        'Projection "p" for sbvr {\n    Flow "Cash" { m: { "a" -> "b", "c" -> "d" }, n: "x", '
        "e: {} }\n}\n",
    ),
    ('export entity "A"', 'export Entity "A"\n'),
    ('export instance a of "T" { x: 1 }', 'export Instance a of "T" {\n    x: 1\n}\n'),
    # Escapes: quote, backslash, line feed, carriage return and tab.
    ('entity """a"b\\c\nd\re\tf"""', 'Entity "a\\"b\\\\c\\nd\\re\\tf"\n'),
]


@pytest.mark.parametrize("source, expected", LAYOUT)
def test_layout(source, expected):
    assert format_source(source) == expected
    assert format_source(expected) == expected
    assert check_format(expected) is True


def test_docstring_example():
    messy = 'Entity   "Foo"  in    bar'
    formatted = format_source(messy)
    assert formatted == 'Entity "Foo" in bar\n'
    assert check_format(formatted) is True
    assert check_format(messy) is False
    assert check_format("") is False


def test_imports_sorted_stably_or_kept_in_source_order():
    source = 'import {x} from "b"\nimport {y} from "a"\nimport {z} from "b"\n'
    assert format_source(source) == (
        'import { y } from "a"\nimport { x } from "b"\nimport { z } from "b"\n'
    )
    assert format_source(source, sort_imports=False) == (
        'import { x } from "b"\nimport { y } from "a"\nimport { z } from "b"\n'
    )


@pytest.mark.parametrize(
    "kwargs, unit",
    [({}, "    "), ({"indent_width": 2}, "  "), ({"indent_width": 0}, ""),
     ({"use_tabs": True}, "\t"), ({"use_tabs": True, "indent_width": 2}, "\t")],
)
def test_indentation(kwargs, unit):
    source = 'instance a of "T" { x: 1 }\nMapping "m" for kg { Entity "A" -> N {} }'
    expected = (
        f'Instance a of "T" {{\n{unit}x: 1\n}}\n\n'
        f'Mapping "m" for kg {{\n{unit}Entity "A" -> N {{  }}\n}}\n'
    )
    assert format_source(source, **kwargs) == expected
    check_kwargs = {k: v for k, v in kwargs.items() if k in ("indent_width", "use_tabs")}
    assert check_format(expected, **check_kwargs) is True
    if unit:
        assert check_format(expected.replace(unit, "   ")) is False


@pytest.mark.parametrize("width", [2**63, 2**64 - 1])
def test_an_indent_too_wide_to_write_is_out_of_memory(width):
    # The width costs nothing until an indent is written.
    assert format_source('entity "A"', indent_width=width) == 'Entity "A"\n'
    assert check_format('Entity "A"\n', indent_width=width) is True
    assert format_source('entity "A"', indent_width=width, use_tabs=True) == 'Entity "A"\n'
    for call in (format_source, check_format):
        with pytest.raises(MemoryError):
            call('instance a of "T" { x: 1 }', indent_width=width)


# ---- values the layout must keep ------------------------------------------------------------

@pytest.mark.parametrize(
    "source, expected",
    [
        # Only a trailing " v{version}" is the replaced name's version; other " v" stay in the name.
        ('entity "A" @replaces "Big vessel" v1.0.0', '@replaces "Big vessel" v1.0.0'),
        ('entity "A" @replaces "Big vessel"', '@replaces "Big vessel"'),
        ('entity "A" @replaces "x v2" v1.0.0', '@replaces "x v2" v1.0.0'),
        # A flow's own annotations are kept, in the language's literal syntax.
        ('flow "C" @Priority 5 @active TRUE @w -3 from "A" to "B"',
         "    @priority 5.0\n    @active true\n    @w -3.0 from"),
        ('flow "C" @w 188100.8638315118291390785769 from "A" to "B"', "    @w 188100.8638315118"),
        # No exponent, and the largest decimals (which convert to 2^96) stay readable.
        ('flow "C" @top 79228162514264337593543950335 @tiny -0.000001 @big 1000000000000000000000 '
         'from "A" to "B"',
         "    @top 79228162514264337593543950335\n    @tiny -0.000001\n"
         "    @big 1000000000000000000000 from"),
        ('flow "C" @meta { "b": ["x", "y"], "a": {} } from "A" to "B"',
         '    @meta {"a":{},"b":["x","y"]} from'),
        ('flow "C" @\u0130D\u0130 1 from "A" to "B"', "    @\u0130d\u0130 1.0 from"),
        ('flow "C" @replaces 3 @changes "x" from "A" to "B"',
         '    @replaces 3.0\n    @changes "x" from'),
    ],
)
def test_values_survive(source, expected):
    formatted = format_source(source)
    assert expected in formatted
    assert declarations(formatted) == declarations(source)
    assert format_source(formatted) == formatted


EXPRESSIONS = [
    ("a or b and c", "a or b and c"),
    ("(a or b) and c", "(a or b) and c"),
    ("a or (b or c)", "a or (b or c)"),
    ("(a or b) or c", "a or b or c"),
    ("not a = b", "not a = b"),
    ("not (a and b)", "not (a and b)"),
    ("NOT NOT a", "not not a"),
    ("a = (not b)", "a = (not b)"),
    ("(a = b) = c", "(a = b) = c"),
    ("a - b - c", "a - b - c"),
    ("a - (b - c)", "a - (b - c)"),
    ("(a + b) * c / d", "(a + b) * c / d"),
    ("a * (b / c)", "a * (b / c)"),
    ("-5", "-5"),
    ("- -x", "--x"),
    ("a - -1", "a - -1"),
    ("-(a + b)", "-(a + b)"),
    ("-x as \"kg\"", "-x as \"kg\""),
    ("(-x) as \"kg\"", "(-x) as \"kg\""),
    ("(x as \"m\") as \"km\"", "(x as \"m\") as \"km\""),
    ("(a + b) as \"kg\"", "(a + b) as \"kg\""),
    ("x CONTAINS \"a\" ", "x contains \"a\""),
    ("x startswith \"a\" and x ENDSWITH \"b\" and x matches \"c\"",
     "x startswith \"a\" and x endswith \"b\" and x matches \"c\""),
    ("r HAS_ROLE \"b\" or t before \"2024-01-01T00:00:00Z\" or t after \"2024-01-01T00:00:00+02:00\"",
     "r has_role \"b\" or t before \"2024-01-01T00:00:00Z\" or t after \"2024-01-01T00:00:00+02:00\""),
    ("t during interval(\"a\", \"b\")", "t during interval(\"a\", \"b\")"),
    ("x >= 5 and x<=6 and x != 7 and x > 1 and x < 2", "x >= 5 and x <= 6 and x != 7 and x > 1 and x < 2"),
    ("100 \"USD\" + 1.50 \"kg\"", "100 \"USD\" + 1.50 \"kg\""),
    ("x = 0.1 or x = 100.0 or x = 3.25 or x = 123456789012345678", None),
    # Longer digits are written as the shortest digits of the nearest double.
    ("x = 188100.8638315118291390785769 or x = 20682120249.42082610875172500957",
     "x = 188100.86383151182 or x = 20682120249.420826"),
    ("x = 79228162514264337593543950335 or x = 0.000001",
     "x = 79228162514264337593543950335 or x = 0.000001"),
    ("x = TRUE or y = False", "x = true or y = false"),
    ("x = \"a\\\"b\\\\c\\n\"", "x = \"a\\\"b\\\\c\\n\""),
    ("x = \"\"\"2024-01-31T12:00:00Z\"\"\"", "x = \"\"\"2024-01-31T12:00:00Z\"\"\""),
    ("x = \"\"\"multi\nline\"\"\"", "x = \"multi\\nline\""),
    ("FORALL f IN FLOWS: (f.quantity > 0)", "forall f in flows: (f.quantity > 0)"),
    ("exists_unique r in resources: (r.unit = \"kg\")", "exists_unique r in resources: (r.unit = \"kg\")"),
    ("exists e in entities: (true)", "exists e in entities: (true)"),
    ("count(flows) > 0", "count(flows) > 0"),
    ("count(myFlows) + sum(flows.quantity)", "count(myFlows) + sum(flows.quantity)"),
    ("SUM(f in flows over last 7 \"days\": f.quantity)", "sum(f in flows over last 7 \"days\": f.quantity)"),
    ("avg(f in flows where f.quantity > 10: f.quantity)", "avg(f in flows where f.quantity > 10: f.quantity)"),
    ("min(f in flows where true: f.quantity)", "min(f in flows: f.quantity)"),
    ("max(f in flows over last 0 \"d\" where f.x: f.y)", "max(f in flows over last 0 \"d\" where f.x: f.y)"),
    ("group_by(e in entities where e.active: e.kind) { count(entities) }",
     "group_by(e in entities where e.active: e.kind) { count(entities) }"),
    ("group_by(e in Entities: e.kind){count(entities) > 1}",
     "group_by(e in entities: e.kind) { count(entities) > 1 }"),
    ("x = nothing + 1", "x = nothing + 1"),
    ("count", "count"),
]


@pytest.mark.parametrize("expression, expected", EXPRESSIONS)
def test_expressions_round_trip(expression, expected):
    source = f"policy p as: {expression}"
    formatted = format_source(source)
    if expected is not None:
        assert formatted == f"Policy p\n    as: {expected}\n"
    assert declarations(formatted) == declarations(source)
    assert format_source(formatted) == formatted


def test_instance_and_metric_expressions_round_trip():
    source = (
        'instance i of "T" { b: -5 "kg", a: x.y as "m", c: count(f in flows: f.q) }\n'
        'metric "M" as: sum(flows.quantity) / count(flows) @unit "kg"\n'
    )
    formatted = format_source(source)
    assert formatted == (
        'Instance i of "T" {\n    a: x.y as "m",\n    b: -5 "kg",\n    c: count(f in flows: f.q)\n}\n\n'
        'Metric "M" as:\n    sum(flows.quantity) / count(flows)\n    @unit "kg"\n'
    )
    assert declarations(formatted) == declarations(source)


# ---- comments -------------------------------------------------------------------------------

COMMENTS = [
    # The leading block, blank lines between its comments dropped.
    ("// one\n\n//two\n//\n\nEntity \"A\"", "// one\n// two\n// \n\nEntity \"A\"\n"),
    ("// only", "// only\n\n"),
    # A comment that ends a declaration stays there.
    ('Entity "A"   //  note  \nEntity "B"', 'Entity "A" // note\n\nEntity "B"\n'),
    # Comments between declarations go above the next one.
    ('Entity "A"\n\n\n// about B\n// more\nEntity "B"', 'Entity "A"\n\n// about B\n// more\nEntity "B"\n'),
    # Comments inside a declaration go above it; one after its last token stays at the end.
    (
        'instance a of "T" { // opening\n  x: 1, // the x\n  y: 2\n} // closing',
        '// opening\n// the x\n\nInstance a of "T" {\n    x: 1,\n    y: 2\n} // closing\n',
    ),
    ('policy p // name\n  as: a and // left\n  b', '// name\n// left\n\nPolicy p\n    as: a and b\n'),
    ('// top\n\nrole "R" // inner\n in d', '// top\n// inner\n\nRole "R" in d\n'),
    ('@owner "o"\nrole "R" // inner\n in d', '@owner "o"\n\n// inner\nRole "R" in d\n'),
    ('Entity "A"\nrole "R" // inner\n in d', 'Entity "A"\n\n// inner\nRole "R" in d\n'),
    # Comments in and after the header go above the first declaration.
    (
        '// top\n@namespace "n" // ns\nimport {a} from "m"\n// before\nEntity "A"',
        '// top\n\n@namespace "n"\n\nimport { a } from "m"\n\n// ns\n// before\nEntity "A"\n',
    ),
    ('@namespace "n"\n// dangling', '@namespace "n"\n\n// dangling\n'),
    # Comments after the last declaration close the file.
    ('Entity "A"\n// end\n  // fin', 'Entity "A"\n\n// end\n// fin\n'),
    # A "//" inside a string is no comment.
    (
        'pattern "Url" matches "https?://.*" // urls\nentity """a // b"""',
        'Pattern "Url" matches "https?://.*" // urls\n\nEntity "a // b"\n',
    ),
    # Two declarations on one line: the comment belongs to the second.
    ('Entity "A" Entity "B" // b', 'Entity "A"\n\nEntity "B" // b\n'),
]


@pytest.mark.parametrize("source, expected", COMMENTS)
def test_comments(source, expected):
    formatted = format_source(source)
    assert formatted == expected
    assert format_source(formatted) == formatted
    assert check_format(formatted) is True


def test_comments_dropped_when_not_preserved():
    source = '// top\nEntity "A" // a\n// b\nEntity "B"\n// end\n'
    assert format_source(source, preserve_comments=False) == 'Entity "A"\n\nEntity "B"\n'


def test_crlf_line_ends_are_normalised():
    source = '// top\r\nEntity "A"\r\n\r\n// b\r\nEntity "B" // t\r\n'
    formatted = format_source(source)
    assert formatted == '// top\n\nEntity "A"\n\n// b\nEntity "B" // t\n'
    assert check_format(source) is False


# ---- idempotence over a whole file ----------------------------------------------------------

FULL = '''// Sales model
@namespace "acme.sales"
@version "1.0.0"
import { b as c, a } from "b"
import * as x from "a"
Dimension "Energy"
unit "kWh" of "Energy" factor 1000 base "Wh"
entity "Customer" v2.0.0 @replaces "Client" v1.0.0 @changes ["address split"] in sales
resource "Cash" USD in finance
flow "Cash" @changes ["new route"] @channel "bank" from "Customer" to "Supplier" quantity 250.50
instance acme of "Customer" { name: "Acme Ltd", credit_limit: 5000 "USD" }
policy positive_flows per Constraint Obligation priority 10
    @rationale "Every flow moves a positive quantity"
    as: forall f in flows: (f.quantity > 0)
metric "Flow count" as: count(flows) @refresh_interval 60 "seconds" @severity "warning"
Mapping "crm" for calm { Entity "Customer" -> Node { node_type: "actor" } }
Projection "crm_proto" for protobuf { Entity "Customer" { fields: { "name" -> "full_name" } } }
'''


@pytest.mark.parametrize(
    "kwargs",
    [{}, {"indent_width": 2}, {"use_tabs": True}, {"preserve_comments": False},
     {"sort_imports": False}],
)
def test_formatting_is_idempotent_and_keeps_the_ast(kwargs):
    once = format_source(FULL, **kwargs)
    assert format_source(once, **kwargs) == once
    metadata, decls = declarations(once)
    original_metadata, original_decls = declarations(FULL)
    assert decls == original_decls
    if kwargs.get("sort_imports", True):
        assert [i["from_module"] for i in metadata["imports"]] == ["a", "b"]
    else:
        assert metadata == original_metadata


# ---- errors and arguments -------------------------------------------------------------------

@pytest.mark.parametrize("function", [format_source, check_format])
def test_parse_failure_raises_value_error(function):
    with raises_exactly(ValueError, "Parse error: Syntax error at 2:8: expected name"):
        function('entity "A"\nentity 1.0.0')
    with pytest.raises(ValueError, match=r"^Parse error: Grammar error: Duplicate field name 'x'"):
        function('instance a of "T" { x: 1 x: 2 }')


def test_parse_failure_text_matches_the_parse_entry():
    source = 'metric "M" as: count(flows) @severity "fatal"'
    with pytest.raises(ValueError) as graph_error:
        Graph.parse_to_ast_json(source)
    with raises_exactly(ValueError, str(graph_error.value)):
        format_source(source)


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: format_source(), TypeError,
         "format_source() missing 1 required positional argument: 'source'"),
        (lambda: format_source(5), TypeError,
         "argument 'source': 'int' object cannot be converted to 'PyString'"),
        (lambda: format_source("", indent_width=None), TypeError, None),
        (lambda: format_source("", use_tabs=None), TypeError,
         "argument 'use_tabs': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: format_source("", preserve_comments=1), TypeError,
         "argument 'preserve_comments': 'int' object cannot be converted to 'PyBool'"),
        (lambda: format_source("", sort_imports=None), TypeError, None),
        (lambda: format_source("", indent_width=-1), OverflowError, None),
        (lambda: format_source("", 4, False, True, True, 1), TypeError,
         "format_source() takes from 1 to 5 positional arguments but 6 were given"),
        (lambda: check_format("", preserve_comments=True), TypeError,
         "check_format() got an unexpected keyword argument 'preserve_comments'"),
        (lambda: check_format("", use_tabs=None), TypeError, None),
    ],
)
def test_argument_errors(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_docstrings_and_signatures():
    assert format_source.__text_signature__ == (
        "(source, indent_width=4, use_tabs=False, preserve_comments=True, sort_imports=True)"
    )
    assert check_format.__text_signature__ == "(source, indent_width=4, use_tabs=False)"
    assert format_source.__doc__ == (
        "Format TEV-DSL source code.\n\nArgs:\n    source: The TEV-DSL source code to format\n"
        "    indent_width: Number of spaces per indent level (default: 4)\n"
        "    use_tabs: Use tabs instead of spaces for indentation (default: false)\n"
        "    preserve_comments: Preserve comments in output (default: true)\n"
        "    sort_imports: Sort imports alphabetically (default: true)\n\n"
        "Returns:\n    The formatted source code\n\n"
        "Raises:\n    ValueError: If the source code cannot be parsed\n\n"
        "Example:\n    >>> from tev_dsl import format_source\n"
        "    >>> formatted = format_source('Entity   \"Foo\"  in    bar')\n"
        "    >>> print(formatted)\n    Entity \"Foo\" in bar"
    )
    assert check_format.__doc__ == (
        "Check if TEV-DSL source code is already formatted.\n\nArgs:\n"
        "    source: The TEV-DSL source code to check\n"
        "    indent_width: Number of spaces per indent level (default: 4)\n"
        "    use_tabs: Use tabs instead of spaces for indentation (default: false)\n\n"
        "Returns:\n    True if the source is already formatted, False otherwise\n\n"
        "Raises:\n    ValueError: If the source code cannot be parsed\n\n"
        "Example:\n    >>> from tev_dsl import check_format\n"
        "    >>> check_format('Entity \"Foo\" in bar\\\\n')\n    True\n"
        "    >>> check_format('Entity   \"Foo\"  in    bar')\n    False"
    )
    assert format_source.__module__ == "tev_dsl"
    assert check_format.__module__ == "tev_dsl"
    names = tev_dsl.__all__
    assert names.index("format_source") == names.index("Unit") + 1
    assert names.index("check_format") == names.index("format_source") + 1


def test_long_operand_lists_are_printed_without_deep_recursion():
    operands = [f"x{i}" for i in range(100_000)]
    source = "policy p as: " + " and ".join(operands[:50_000]) + " and " + " + ".join(operands[50_000:]) + " > 1"
    formatted = format_source(source)
    assert formatted == "Policy p\n    as: " + source[len("policy p as: "):] + "\n"
    assert check_format(formatted) is True
