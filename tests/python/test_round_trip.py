"""Round trips over random models: source -> format -> source, and CALM export -> import -> export."""
import json
import os

from hypothesis import HealthCheck, given, settings, strategies as st

from tev_dsl import Graph, format_source

NAMES = ["Order", "Depot", "Cash", "Plant", "Shop", "Stock", "Truck", "Lot"]
UNITS = [None, "kg", "USD", "units", "pallets"]


def quoted(text):
    return '"' + text + '"'


@st.composite
def expressions(draw, depth=2):
    leaf = draw(st.sampled_from([
        "f.quantity > {n}", "f.quantity <= {n}.5", 'f.resource = "Cash"', "not f.active", "true",
        "count(flows) < {n}", "f.quantity * 2 - 1 >= -{n}",
    ])).format(n=draw(st.integers(0, 999)))
    if depth == 0 or draw(st.booleans()):
        return leaf
    op = draw(st.sampled_from(["and", "or"]))
    return f"({leaf} {op} {draw(expressions(depth - 1))})"


@st.composite
def models(draw):
    """A model that lowers: unique names per kind, references only to declared elements."""
    lines = []
    namespace = draw(st.sampled_from([None, "sales", "ops.core"]))
    if namespace:
        lines.append(f"@namespace {quoted(namespace)}")
    entities = draw(st.lists(st.sampled_from(NAMES), min_size=1, max_size=5, unique=True))
    homed = {}
    for name in entities:
        domain = draw(st.sampled_from([None, None, "billing"]))
        version = draw(st.sampled_from(["", " v1.0.0", " v2.3.4"]))
        homed[name] = domain
        lines.append(f"entity {quoted(name)}{version}" + (f" in {domain}" if domain else ""))
    resources = draw(st.lists(st.sampled_from(NAMES), min_size=1, max_size=3, unique=True))
    for name in resources:
        unit = draw(st.sampled_from(UNITS))
        lines.append(f"resource {quoted(name)}" + (f" {unit}" if unit else ""))
    for _ in range(draw(st.integers(0, 4))):
        quantity = draw(st.sampled_from(["", " quantity 2", " quantity 250.50", " quantity 0.125"]))
        lines.append(f"flow {quoted(draw(st.sampled_from(resources)))} from "
                     f"{quoted(draw(st.sampled_from(entities)))} to {quoted(draw(st.sampled_from(entities)))}"
                     f"{quantity}")
    roles = draw(st.lists(st.sampled_from(["Buyer", "Seller", "Agent"]), max_size=3, unique=True))
    for role in roles:
        lines.append(f"role {quoted(role)}")
    if roles:
        for i in range(draw(st.integers(0, 2))):
            via = draw(st.sampled_from(["", f" via: flow {quoted(resources[0])}"]))
            lines.append(f'relation "R{i}" subject: {quoted(draw(st.sampled_from(roles)))} predicate: "p" '
                         f'object: {quoted(draw(st.sampled_from(roles)))}{via}')
    local = [name for name in entities if homed[name] is None]
    if local and namespace is None:
        for i in range(draw(st.integers(0, 2))):
            lines.append(f'instance i{i} of {quoted(draw(st.sampled_from(local)))} {{ name: "n{i}", '
                         f'limit: {draw(st.integers(0, 99))} "USD", on: true }}')
    for i in range(draw(st.integers(0, 3))):
        kind = draw(st.sampled_from(["", " per Constraint Obligation priority 2", " per Derivation Permission priority 1"]))
        lines.append(f"policy p{i}{kind} as: forall f in flows: ({draw(expressions())})")
    for i in range(draw(st.integers(0, 2))):
        lines.append(f'metric "m{i}" as: count(flows) @threshold {draw(st.integers(1, 99))}')
    if draw(st.booleans()):
        lines.append('pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"')
    if draw(st.booleans()):
        lines.append('ConceptChange "Rename" @from_version v1.0.0 @to_version v2.0.0 '
                     '@migration_policy automatic @breaking_change false')
    if draw(st.booleans()):
        lines.append(f'Mapping "m" for calm {{ Entity {quoted(entities[0])} -> Node {{ node_type: "actor" }} }}')
    order = draw(st.permutations(range(len(lines))))
    header = [lines[0]] if namespace else []
    body = [lines[i] for i in order if not (namespace and i == 0)]
    return "\n".join(header + body) + "\n"


def without_positions(ast_json):
    def strip(value):
        if isinstance(value, dict):
            return {k: strip(v) for k, v in value.items() if k not in ("line", "column")}
        if isinstance(value, list):
            return [strip(v) for v in value]
        return value
    return strip(json.loads(ast_json))


ROUND_TRIP = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@ROUND_TRIP
@given(models())
def test_formatted_source_parses_to_the_same_tree(source):
    formatted = format_source(source)
    assert format_source(formatted) == formatted
    assert without_positions(Graph.parse_to_ast_json(formatted)) == \
        without_positions(Graph.parse_to_ast_json(source))
    Graph.parse(formatted)


@ROUND_TRIP
@given(models())
def test_exported_document_survives_import(source):
    os.environ["SOURCE_DATE_EPOCH"] = "0"
    try:
        first = Graph.parse(source).export_calm()
        second = Graph.import_calm(first).export_calm()
        third = Graph.import_calm(second).export_calm()
    finally:
        del os.environ["SOURCE_DATE_EPOCH"]
    assert third == second
    # What import carries, it carries unchanged: metrics are the only nodes left behind.
    kept = json.loads(first)
    kept["nodes"] = [n for n in kept["nodes"] if n["metadata"].get("tev:primitive") != "Metric"]
    assert json.loads(second) == kept
