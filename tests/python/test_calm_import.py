"""CALM import as Python sees it: Graph.import_calm, alone and after Graph.export_calm."""
import json
import uuid

import pytest

from tev_dsl import Entity, Flow, Graph, Resource, ResourceInstance
from policy_doc import aggregation, binary, concept_id, lit, member, policy_json, qty, quantifier, unary, var
from layouts import LAYOUTS, laid_out, replace_last
from raising import raises_exactly

pytestmark = pytest.mark.usefixtures("epoch0")


def doc(nodes=(), relationships=(), **extra):
    d = {"metadata": {"tev:exported": True, "tev:version": "0.11.0"},
         "nodes": list(nodes), "relationships": list(relationships)}
    d.update(extra)
    return json.dumps(d)


def node(uid, node_type, name, namespace=None, **metadata):
    n = {"unique-id": uid, "node-type": node_type, "name": name, "metadata": metadata}
    if namespace is not None:
        n["namespace"] = namespace
    return n


def actor(uid, name=None, **metadata):
    return node(uid, "actor", name or uid, **metadata)


def resource(uid, name=None, **metadata):
    return node(uid, "resource", name or uid, **metadata)


def policy(uid, expression, name=None, **metadata):
    metadata = {"tev:primitive": "Policy", "tev:expression": expression, **metadata}
    return node(uid, "constraint", name or uid, **metadata)


def instance(uid, entity_id, resource_id, **metadata):
    return node(uid, "instance", "i", **{"tev:entity_id": entity_id, "tev:resource_id": resource_id, **metadata})


def flow(source, destination, resource_id, quantity="1"):
    return {"unique-id": "f", "relationship-type": {"flow": {"quantity": quantity, "resource": resource_id}},
            "parties": {"source": source, "destination": destination}}


def simple(rel_type, parties):
    return {"unique-id": "s", "relationship-type": rel_type, "parties": parties}


def sd(source, destination):
    return {"source": source, "destination": destination}


OWNER_OWNED = {"owner": "a", "owned": "b"}
BASE = [actor("a"), actor("b"), resource("r")]


def reexport(graph):
    """The imported graph as export writes it: the only view of its policies and patterns."""
    return json.loads(graph.export_calm())


def nodes_of(document, primitive):
    return [n for n in document["nodes"] if n["metadata"].get("tev:primitive") == primitive]


def import_error(text):
    with pytest.raises(ValueError) as caught:
        Graph.import_calm(text)
    assert len(caught.value.args) == 1
    return caught.value.args[0]


# ---- round trips --------------------------------------------------------------------------

POLICIES = [
    ("Positive", quantifier("ForAll", "f", var("flows"), binary("GreaterThan", member("f", "quantity"), lit(0.5))),
     {"priority": 5, "modality": "Permission", "kind": "Derivation"}),
    ("Named", binary("And", binary("StartsWith", member("e", "name"), lit("A \"q\"")),
                     unary("Not", binary("Equal", var("a"), lit(True)))),
     {"priority": -2147483648, "modality": "Prohibition", "kind": "Obligation"}),
    ("Total", binary("LessThanOrEqual", aggregation("Sum", var("flows"), field="quantity", filter=None),
                     qty("2.50", "kg")),
     {"priority": 2147483647}),
]


def sample_graph():
    g = Graph()
    factory, shop, depot = Entity("Factory", "sales"), Entity("Shop"), Entity("Depot", "sales")
    factory.set_attribute("capacity", 10)
    factory.set_attribute("tags", {"b": [1, 2.5, None], "a": "x"})
    for e in (factory, shop, depot):
        g.add_entity(e)
    steel, widget = Resource("Steel", "kg"), Resource("Widget", "crate", "sales")
    widget.set_attribute("fragile", True)
    g.add_resource(steel)
    g.add_resource(widget)
    g.add_flow(Flow(steel.id, factory.id, shop.id, 12.5))
    g.add_flow(Flow(steel.id, factory.id, shop.id, 12.5))
    g.add_flow(Flow(widget.id, shop.id, depot.id, 3))
    held = ResourceInstance(steel.id, factory.id, "sales")
    held.set_attribute("lot", "A-1")
    g.add_instance(held)
    g.add_association(shop.id, factory.id, "supplier")
    g.add_association(factory.id, depot.id, "association")
    g.add_association(factory.id, depot.id, "association")
    for name, expression, extra in POLICIES:
        g.add_policy(policy_json(expression, name, "rules", **extra))
    return g


def without_instance_ids(document):
    """The document with the random ids of resource-instance nodes blanked out."""
    for n in document["nodes"]:
        if n["node-type"] == "instance":
            n["unique-id"] = n["name"] = "-"
    return document


def test_round_trip_restores_the_exported_document():
    g = sample_graph()
    first = g.export_calm()
    back = Graph.import_calm(first)
    assert isinstance(back, Graph) and back.use_three_valued_logic()
    assert without_instance_ids(json.loads(back.export_calm())) == without_instance_ids(json.loads(first))
    # Once more: nothing accumulates (associations in particular are not doubled).
    again = Graph.import_calm(back.export_calm())
    assert without_instance_ids(reexport(again)) == without_instance_ids(json.loads(first))


def test_round_trip_elements():
    g = sample_graph()
    back = Graph.import_calm(g.export_calm())

    def entities(graph):
        return [(e.id, e.name, e.namespace) for e in graph.all_entities()]

    assert entities(back) == entities(g)
    factory = back.get_entity(concept_id("sales", "Factory"))
    assert factory.get_attribute("tags") == {"a": "x", "b": [1, 2.5, None]}
    assert factory.get_attribute("associations") == [{"type": "association", "target": concept_id("sales", "Depot")}] * 2
    assert back.get_entity(concept_id("default", "Shop")).get_attribute("associations") == [
        {"type": "supplier", "target": concept_id("sales", "Factory")}]

    assert [(r.id, r.name, r.unit, r.namespace) for r in back.all_resources()] == \
        [(r.id, r.name, r.unit, r.namespace) for r in g.all_resources()]
    assert back.get_resource(concept_id("sales", "Widget")).get_attribute("fragile") is True

    def flows(graph):
        return [(f.resource_id, f.from_id, f.to_id, f.quantity, f.namespace) for f in graph.all_flows()]

    assert flows(back) == flows(g)
    assert {f.id for f in back.all_flows()}.isdisjoint(f.id for f in g.all_flows())

    [held], [before] = back.all_instances(), g.all_instances()
    assert (held.entity_id, held.resource_id, held.namespace, held.get_attribute("lot")) == \
        (before.entity_id, before.resource_id, "sales", "A-1")
    assert held.id != before.id and uuid.UUID(held.id).version == 4


def test_round_trip_policies():
    back = reexport(Graph.import_calm(sample_graph().export_calm()))
    got = {n["name"]: n for n in nodes_of(back, "Policy")}
    assert list(got) == ["Positive", "Named", "Total"]
    assert got["Positive"]["metadata"] == {
        "tev:expression": "forall f in flows: ((f.quantity > 0.5))", "tev:expression_type": "TEV",
        "tev:kind": "Derivation", "tev:modality": "Permission", "tev:primitive": "Policy", "tev:priority": 5}
    assert got["Positive"]["unique-id"] == concept_id("rules", "Positive")
    assert got["Named"]["metadata"]["tev:expression"] == '((e.name startswith "A \\"q\\"") and (not (a = true)))'
    assert got["Total"]["metadata"]["tev:expression"] == '(sum(flows.quantity ) <= 2.50 "kg")'
    assert [got[n]["metadata"]["tev:priority"] for n in got] == [5, -2147483648, 2147483647]


# ---- documents into graphs ----------------------------------------------------------------

def test_minimal_document():
    text = json.dumps({"metadata": {"tev:exported": False, "tev:version": "x", "tev:timestamp": None},
                       "nodes": [], "relationships": []})
    g = Graph.import_calm(text)
    assert g.entity_count() == g.resource_count() == g.flow_count() == g.instance_count() == g.pattern_count() == 0
    assert g.use_three_valued_logic()
    assert repr(Graph.import_calm(calm_json=text)) == repr(g)


def test_nodes_become_elements():
    g = Graph.import_calm(doc([
        node("a", "actor", "Plant", "ops", **{"tev:attributes": {"z": 1, "a": [True]}}),
        node("b", "location", "Yard", None),
        {"unique-id": "c", "node-type": "actor", "name": "Null", "namespace": None},
        node("r1", "resource", "Steel", **{"tev:unit": "kg"}),
        node("r2", "resource", "Bolts", "ops", **{"tev:unit": 5, "tev:attributes": "ignored"}),
        node("p", "constraint", "Code", **{"tev:primitive": "Pattern", "tev:regex": "^[A-Z]+$"}),
    ]))
    assert [(e.name, e.namespace) for e in g.all_entities()] == [("Plant", "ops"), ("Yard", None), ("Null", None)]
    plant = g.get_entity(concept_id("ops", "Plant"))
    assert (plant.get_attribute("a"), plant.get_attribute("z")) == ([True], 1)
    assert [(r.name, r.unit, r.namespace) for r in g.all_resources()] == [("Steel", "kg", None),
                                                                         ("Bolts", "units", "ops")]
    with pytest.raises(KeyError):
        g.get_resource(concept_id("ops", "Bolts")).get_attribute("tev:attributes")
    assert g.pattern_count() == 1
    [pattern] = nodes_of(reexport(g), "Pattern")
    assert (pattern["unique-id"], pattern["metadata"]["tev:regex"]) == (concept_id("default", "Code"), "^[A-Z]+$")


@pytest.mark.parametrize("metadata, kept", [
    ({"tev:primitive": "Metric", "tev:expression": "x"}, False),
    ({"tev:primitive": "pattern", "tev:regex": "x"}, False),   # not "Pattern": skipped
    ({"tev:primitive": "Entity"}, False),                      # an entity a mapping retyped
    ({"tev:primitive": "Policy", "tev:expression": "x"}, True),
    ({"tev:expression": "x"}, True),                           # no primitive: a policy
    ({"tev:primitive": 7, "tev:expression": "x"}, True),       # not a string: a policy
])
def test_constraint_nodes(metadata, kept):
    back = reexport(Graph.import_calm(doc([node("c", "constraint", "C", **metadata)])))
    assert len(nodes_of(back, "Policy")) == int(kept)
    assert len(back["nodes"]) == int(kept)


@pytest.mark.parametrize("metadata, expected", [
    ({}, (0, "Obligation", "Constraint")),
    ({"tev:priority": 7, "tev:modality": "Prohibition", "tev:kind": "Derivation"}, (7, "Prohibition", "Derivation")),
    ({"tev:priority": -3, "tev:modality": "Permission", "tev:kind": "Obligation"}, (-3, "Permission", "Obligation")),
    ({"tev:priority": 2.5, "tev:modality": "permission", "tev:kind": "constraint"}, (0, "Obligation", "Constraint")),
    ({"tev:priority": "5", "tev:modality": None, "tev:kind": 1}, (0, "Obligation", "Constraint")),
    ({"tev:priority": 7.0}, (0, "Obligation", "Constraint")),
    ({"tev:priority": 1e20}, (0, "Obligation", "Constraint")),     # written 1e+20: no integer
    ({"tev:priority": -2147483648}, (-2147483648, "Obligation", "Constraint")),
])
def test_policy_settings(metadata, expected):
    back = reexport(Graph.import_calm(doc([policy("p", "a = 1", "Rule", **metadata)])))
    [p] = nodes_of(back, "Policy")
    m = p["metadata"]
    assert (m["tev:priority"], m["tev:modality"], m["tev:kind"]) == expected
    assert (p["unique-id"], p["namespace"]) == (concept_id("default", "Rule"), "default")


@pytest.mark.parametrize("priority, written", [
    (2147483648, "2147483648"),
    (4294967297, "4294967297"),                      # never wrapped to 1
    (-2147483649, "-2147483649"),
    (18446744073709551615, "18446744073709551615"),
    (10 ** 30, "1000000000000000000000000000000"),   # beyond 64 bits as well
    (-10 ** 25, "-10000000000000000000000000"),
])
def test_priorities_beyond_32_bits_are_refused(priority, written):
    assert import_error(doc(BASE + [policy("p-1", "a = 1", **{"tev:priority": priority})])) == (
        f"Import error: Invalid tev:priority {written} for constraint node p-1: outside the signed 32-bit range")


@pytest.mark.parametrize("text, written", [
    ("a = 1", "(a = 1.0)"),
    ("(a = 1)  \t\n", "(a = 1.0)"),
    ("a = 1\u00a0\u3000\u2028", "(a = 1.0)"),             # trailing Unicode white space
    ("a = 1 // note", "(a = 1.0)"),                      # the rule itself skips a comment
    ("A >= 2 AND NOT b", "((A >= 2.0) and (not b))"),
    ("forall f in flows: ((f.quantity > 0))", "forall f in flows: ((f.quantity > 0.0))"),
    ('x as "kg"', 'x as "kg"'),
])
def test_policy_expressions(text, written):
    [p] = nodes_of(reexport(Graph.import_calm(doc([policy("p", text)]))), "Policy")
    assert p["metadata"]["tev:expression"] == written


def test_flows_instances_and_relationship_types():
    g = Graph.import_calm(doc(BASE + [
        instance("i", "a", "r", **{"tev:attributes": {"k": "v"}}),
        node("j", "instance", "j", "ns", **{"tev:entity_id": "b", "tev:resource_id": "r"}),
    ], [
        flow("a", "b", "r", "1.50"),
        flow("b", "a", "r", "-2"),
        simple("uses", sd("a", "nobody")),         # other types: skipped, parties unread
        simple("Flow", OWNER_OWNED),
    ]))
    a, b, r = concept_id("default", "a"), concept_id("default", "b"), concept_id("default", "r")
    [f1, f2] = g.all_flows()
    assert (f1.resource_id, f1.from_id, f1.to_id, f1.quantity, f1.namespace) == (r, a, b, 1.5, None)
    assert (f2.from_id, f2.to_id, f2.quantity) == (b, a, -2.0)
    [rel, _] = reexport(g)["relationships"]
    assert rel["relationship-type"]["flow"]["quantity"] == "1.50"
    [i, j] = g.all_instances()
    assert (i.entity_id, i.resource_id, i.namespace, i.get_attribute("k")) == (a, r, None, "v")
    assert (j.entity_id, j.namespace) == (b, "ns")
    with pytest.raises(KeyError):
        g.get_entity(a).get_attribute("associations")


def test_instances_refer_to_any_node_and_may_come_first():
    g = Graph.import_calm(doc([instance("i", "a", "r")] + BASE + [instance("k", "b", "r")],
                              [flow("a", "b", "r")]))
    assert [i.entity_id for i in g.all_instances()] == [concept_id("default", "a"), concept_id("default", "b")]


def test_instance_unique_ids_enter_the_id_map():
    # An instance is neither entity nor resource, so a second instance naming it is refused
    # by the graph rather than reported unknown.
    assert import_error(doc(BASE + [instance("i", "a", "r"), instance("k", "i", "r")])) == \
        "Import error: Entity not found"


def test_a_later_node_with_the_same_unique_id_wins():
    g = Graph.import_calm(doc([actor("x", "First"), actor("x", "Second"), actor("b"), resource("r")],
                              [flow("x", "b", "r")]))
    [f] = g.all_flows()
    assert f.from_id == concept_id("default", "Second")


def test_associations():
    a, b = concept_id("default", "a"), concept_id("default", "b")
    element = {"type": "association", "target": b}
    g = Graph.import_calm(doc(BASE, [simple("association", sd("a", "b")), simple("association", sd("a", "b"))]))
    assert g.get_entity(a).get_attribute("associations") == [element, element]
    # Elements the attribute already holds answer for one relationship each; the rest append.
    restored = {"associations": [{"type": "supplier", "target": "t"}, element, "odd"]}
    g = Graph.import_calm(doc([actor("a", **{"tev:attributes": restored}), actor("b"), resource("r")],
                              [simple("association", sd("a", "b")), simple("association", sd("a", "b"))]))
    assert g.get_entity(a).get_attribute("associations") == restored["associations"] + [element]
    # An attribute that is not a list is replaced, as the graph does for any association.
    g = Graph.import_calm(doc([actor("a", **{"tev:attributes": {"associations": 3}}), actor("b")],
                              [simple("association", sd("a", "b"))]))
    assert g.get_entity(a).get_attribute("associations") == [element]


def test_mapped_entity_nodes():
    g = Graph.import_calm(doc([
        node("a", "resource", "Crate", **{"tev:primitive": "Entity", "tev:attributes": {}}),
        node("b", "resource", "Box", **{"tev:unit": "kg"}),
        node("c", "constraint", "Cell", **{"tev:primitive": "Entity"}),
    ]))
    assert [(r.name, r.unit) for r in g.all_resources()] == [("Crate", "units"), ("Box", "kg")]
    assert g.entity_count() == 0 and g.pattern_count() == 0
    assert import_error(doc([node("a", "instance", "E", **{"tev:primitive": "Entity"})])) == \
        "Import error: Missing tev:entity_id in instance metadata"


def test_record_forms_and_repeated_keys():
    # Records may be arrays of their values in declaration order; "version" defaults to 2.0.
    text = json.dumps(["1.0", [True, "0.11.0", None],
                       [["a", "actor", "A", "ns", {}], ["b", "location", "B", None, {}], ["r", "resource", "R", None]],
                       [["f", {"flow": ["2", "r"]}, ["a", "b"]]]])
    g = Graph.import_calm(text)
    assert [e.name for e in g.all_entities()] == ["A", "B"]
    assert [f.quantity for f in g.all_flows()] == [2.0]
    # A key given twice keeps its last value.
    text = ('{"metadata": {"tev:exported": true, "tev:version": "v"}, "relationships": [],'
            ' "nodes": [{"unique-id": "a", "node-type": "actor", "name": "A"}],'
            ' "nodes": [{"unique-id": "b", "node-type": "actor", "name": "B", "name": "C"}]}')
    assert [e.name for e in Graph.import_calm(text).all_entities()] == ["C"]


# ---- failures -----------------------------------------------------------------------------

META = {"tev:exported": True, "tev:version": "v"}


@pytest.mark.parametrize("text, message", [
    ("", "Invalid JSON: EOF while parsing a value at line 1 column 0"),
    ("{} x", "Invalid JSON: trailing characters at line 1 column 4"),
    ("[" * 200, "Invalid JSON: recursion limit exceeded at line 1 column 128"),
    ("{}", "Import error: Failed to parse CALM model: missing field `metadata`"),
    (json.dumps({"metadata": META, "relationships": []}),
     "Import error: Failed to parse CALM model: missing field `nodes`"),
    (json.dumps({"metadata": META, "nodes": []}),
     "Import error: Failed to parse CALM model: missing field `relationships`"),
    (json.dumps({"metadata": {"tev:exported": "yes", "tev:version": "v"}, "nodes": [], "relationships": []}),
     'Import error: Failed to parse CALM model: invalid type: string "yes", expected a boolean'),
    (json.dumps({"metadata": {"tev:exported": True, "tev:version": 1}, "nodes": [], "relationships": []}),
     "Import error: Failed to parse CALM model: invalid type: integer `1`, expected a string"),
    (json.dumps({"metadata": META, "nodes": [], "relationships": [], "version": 2}),
     "Import error: Failed to parse CALM model: invalid type: integer `2`, expected a string"),
    ("[]", "Import error: Failed to parse CALM model: invalid length 0, expected struct CalmModel with 4 elements"),
    (doc([{"unique-id": "a", "node-type": "Actor", "name": "A"}]),
     "Import error: Failed to parse CALM model: unknown variant `Actor`, expected one of `actor`, `location`, "
     "`resource`, `instance`, `constraint`"),
    (doc([{"unique-id": "a", "node-type": "actor"}]), "Import error: Failed to parse CALM model: missing field `name`"),
    (doc(BASE, [{"unique-id": "f", "relationship-type": {"flow": {"quantity": 1, "resource": "r"}},
                 "parties": sd("a", "b")}]),
     "Import error: Failed to parse CALM model: data did not match any variant of untagged enum RelationshipType"),
    (doc(BASE, [simple("association", {"source": "a"})]),
     "Import error: Failed to parse CALM model: data did not match any variant of untagged enum Parties"),
])
def test_unreadable_documents(text, message):
    assert import_error(text) == message


def graph_error(kind, uid):
    return f"Import error: {kind} with ID {concept_id('default', uid)} already exists"


@pytest.mark.parametrize("nodes, relationships, message", [
    ([actor("a"), node("a2", "location", "a")], [], graph_error("Entity", "a")),
    ([resource("r"), resource("r")], [], graph_error("Resource", "r")),
    ([node("p", "constraint", "P", **{"tev:primitive": "Pattern"})], [],
     "Import error: Missing tev:regex for Pattern node"),
    ([node("p", "constraint", "P", **{"tev:primitive": "Pattern", "tev:regex": ["x"]})], [],
     "Import error: Missing tev:regex for Pattern node"),
    ([node("p", "constraint", "P", **{"tev:primitive": "Pattern", "tev:regex": "(a"})], [],
     "Import error: Invalid pattern regex: Invalid regex for pattern 'P': missing ): (a"),
    ([node("p", "constraint", "P", **{"tev:primitive": "Pattern", "tev:regex": "a"})] * 2, [],
     graph_error("Pattern", "P")),
    ([node("p", "constraint", "P")], [], "Import error: Missing tev:expression for constraint node"),
    ([policy("p", 5)], [], "Import error: Missing tev:expression for constraint node"),
    ([policy("p", "a = 1", "P"), policy("q", "b", "P")], [], graph_error("Policy", "P")),
    (BASE + [node("i", "instance", "i", **{"tev:resource_id": "r"})], [],
     "Import error: Missing tev:entity_id in instance metadata"),
    (BASE + [node("i", "instance", "i", **{"tev:entity_id": "a", "tev:resource_id": None})], [],
     "Import error: Missing tev:resource_id in instance metadata"),
    (BASE + [instance("i", "zz", "yy")], [], "Import error: Unknown entity ID: zz"),
    (BASE + [instance("i", "a", "yy")], [], "Import error: Unknown resource ID: yy"),
    (BASE + [instance("i", "r", "r")], [], "Import error: Entity not found"),
    (BASE + [instance("i", "a", "b")], [], "Import error: Resource not found"),
    (BASE, [flow("a", "b", "r", "1"), simple("ownership", sd("a", "b"))],
     "Import error: Ownership relationships should be modeled as Instances, not Simple relationships"),
    (BASE, [simple("ownership", OWNER_OWNED)],
     "Import error: Ownership relationships should be modeled as Instances, not Simple relationships"),
    (BASE, [dict(flow("a", "b", "r"), parties=OWNER_OWNED)],
     "Import error: Flow relationship must have source/destination parties"),
    (BASE, [flow("x", "y", "z")], "Import error: Unknown source ID: x"),
    (BASE, [flow("a", "y", "z")], "Import error: Unknown destination ID: y"),
    (BASE, [flow("a", "b", "z")], "Import error: Unknown resource ID: z"),
    (BASE, [flow("a", "b", "r", "abc")], "Import error: Invalid quantity 'abc': Invalid decimal: unknown character"),
    (BASE, [flow("a", "b", "r", "")], "Import error: Invalid quantity '': Invalid decimal: empty"),
    (BASE, [flow("r", "b", "r")], "Import error: Source entity not found"),
    (BASE, [flow("a", "r", "r")], "Import error: Target entity not found"),
    (BASE, [flow("a", "b", "a")], "Import error: Resource not found"),
    (BASE, [simple("association", OWNER_OWNED)],
     "Import error: Association relationship must have source/destination parties"),
    (BASE, [simple("association", sd("x", "y"))], "Import error: Unknown source ID: x"),
    (BASE, [simple("association", sd("a", "y"))], "Import error: Unknown destination ID: y"),
    (BASE, [simple("association", sd("r", "a"))], "Import error: Source entity not found"),
    (BASE, [simple("association", sd("a", "r"))], "Import error: Destination entity not found"),
    # The first failure in pass order wins: nodes, then instances, then relationships.
    ([instance("i", "a", "r"), actor("a"), actor("a")], [flow("x", "y", "z")], graph_error("Entity", "a")),
    (BASE + [instance("i", "q", "r")], [flow("x", "y", "z")], "Import error: Unknown entity ID: q"),
])
def test_refused_documents(nodes, relationships, message):
    assert import_error(doc(nodes, relationships)) == message


@pytest.mark.parametrize("source, written", [
    ("x < 100000000000000000000", "(x < 100000000000000000000.0)"),
    ("x < 0.00000015", "(x < 0.00000015)"),
    ("x > 916460356997939.8156238", "(x > 916460356997939.9)"),   # the shortest digits of the nearest double
    ("a = (not b)", "(a = (not b))"),
    ('(x as "m") as "km"', '(x as "m") as "km"'),
    ('(-x) as "kg"', '(- x) as "kg"'),
    ("-(not b)", "- (not b)"),
    ("a - b + c - d", "(a - b + c - d)"),
    ("a and b or c", "((a and b) or c)"),
    (" and ".join(f"x{i}" for i in range(150)), "(" + " and ".join(f"x{i}" for i in range(150)) + ")"),
    ('s = """2024-01-31T12:00:00Z"""', '(s = """2024-01-31T12:00:00Z""")'),   # a string, not a time
])
def test_parsed_policies_survive_export_and_import(source, written):
    exported = Graph.parse(f"policy p as: {source}").export_calm()
    [p] = nodes_of(json.loads(exported), "Policy")
    assert p["metadata"]["tev:expression"] == written
    assert reexport(Graph.import_calm(exported)) == json.loads(exported)


@pytest.mark.parametrize("text, message", [
    ("a = 1 b", "Grammar error: Trailing input after expression: 'b'"),
    ("a = ", "Grammar error: Trailing input after expression: '= '"),
    ("a = 1\u200b ", "Grammar error: Trailing input after expression: '\u200b '"),  # not white space
    ("(a = 1))", "Grammar error: Trailing input after expression: ')'"),
    ("", "Grammar error: Parse error: expected primary_expr"),
    (" a", "Grammar error: Parse error: expected primary_expr"),
    ("a = 1" + "0" * 30, "Invalid quantity: Invalid decimal: 1" + "0" * 30),
])
def test_policy_expression_failures(text, message):
    assert import_error(doc([policy("p", text)])) == "Import error: Failed to parse policy expression: " + message


def test_deep_policy_expression_is_refused_not_crashed():
    message = import_error(doc([policy("p", "(" * 5000 + "a" + ")" * 5000)]))
    assert message == "Import error: Failed to parse policy expression: Grammar error: Parse error: call limit reached"


@pytest.mark.parametrize("call, exception, message", [
    (lambda: Graph.import_calm(), TypeError, "Graph.import_calm() missing 1 required positional argument: 'calm_json'"),
    (lambda: Graph.import_calm(None), TypeError,
     "argument 'calm_json': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: Graph.import_calm(b"{}"), TypeError,
     "argument 'calm_json': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: Graph.import_calm("{}", "{}"), TypeError,
     "Graph.import_calm() takes 1 positional arguments but 2 were given"),
    (lambda: Graph.import_calm(text="{}"), TypeError, "Graph.import_calm() got an unexpected keyword argument 'text'"),
])
def test_argument_errors(call, exception, message):
    with raises_exactly(exception, message):
        call()


def test_method_surface():
    assert Graph.import_calm.__text_signature__ == "(calm_json)"
    assert not Graph.import_calm.__doc__
    assert isinstance(Graph.__dict__["import_calm"], staticmethod)
    assert isinstance(Graph().import_calm(doc()), Graph)


# ---- layouts: what the reader tries and drops on the way costs no answer its text ------------
#
# A relationship type given as a text and parties given as owner/owned are each read by trying
# another form first; the tries that fail must leave results, messages and the positions of
# reported errors as they are, whether the document is compact, spaced or indented.

MANY = 40
ASSOCIATIONS = [simple("association", sd("a", "b"))] * MANY
TRIED_TWICE = [simple("uses", OWNER_OWNED)] * MANY  # a text type with the second form of parties


@pytest.mark.parametrize("relationships, associations, flows", [
    (ASSOCIATIONS, MANY, 0),
    (TRIED_TWICE + [simple("association", sd("a", "b"))], 1, 0),
    ([simple("payment", sd("a", "b"))] * MANY + [flow("a", "b", "r")], 0, 1),
    ([flow("a", "b", "r", str(i)) for i in range(MANY)] + ASSOCIATIONS, MANY, MANY),
])
def test_relationship_forms_read_alike_in_every_layout(relationships, associations, flows):
    document = doc(BASE, relationships)
    written = set()
    for layout in LAYOUTS:
        g = Graph.import_calm(laid_out(document, layout))
        elements = g.get_entity(concept_id("default", "a")).get_attribute("associations") if associations else []
        assert len(elements) == associations and g.flow_count() == flows
        written.add(g.export_calm())
    assert len(written) == 1


def test_renamed_flows_survive_export_and_import_in_every_layout():
    g = Graph.parse('entity "A"\nentity "B"\nresource "Cash" USD\nresource "Goods" units\n'
                    + "".join(f'flow "Cash" from "A" to "B" quantity {i}\nflow "Goods" from "B" to "A" quantity {i}\n'
                              for i in range(MANY))
                    + 'Mapping "m" for calm { Flow "Cash" -> Relationship { relationship_type: "payment" } }\n')
    g.add_association(concept_id("default", "A"), concept_id("default", "B"), "association")
    exported = g.export_calm()
    for layout in LAYOUTS:
        back = Graph.import_calm(laid_out(exported, layout))
        # The renamed flows are skipped; the others and the association come back.
        assert back.flow_count() == MANY
        assert back.get_entity(concept_id("default", "A")).get_attribute("associations") == \
            [{"type": "association", "target": concept_id("default", "B")}]
        assert reexport(Graph.import_calm(back.export_calm())) == reexport(back)


@pytest.mark.parametrize("relationships, message", [
    (ASSOCIATIONS + [simple(5, sd("a", "b"))],
     "Failed to parse CALM model: data did not match any variant of untagged enum RelationshipType"),
    (TRIED_TWICE + [simple("uses", {"owner": "a"})],
     "Failed to parse CALM model: data did not match any variant of untagged enum Parties"),
    (ASSOCIATIONS + [flow("a", "b", "r", 1)],
     "Failed to parse CALM model: data did not match any variant of untagged enum RelationshipType"),
    (ASSOCIATIONS + [simple("association", OWNER_OWNED)],
     "Association relationship must have source/destination parties"),
    (TRIED_TWICE + [simple("ownership", OWNER_OWNED)],
     "Ownership relationships should be modeled as Instances, not Simple relationships"),
    (ASSOCIATIONS + [simple("association", sd("x", "b"))], "Unknown source ID: x"),
])
def test_refusals_after_tried_forms_in_every_layout(relationships, message):
    document = doc(BASE, relationships)
    for layout in LAYOUTS:
        assert import_error(laid_out(document, layout)) == "Import error: " + message


# Each fault is made in the last relationship, after every earlier one was tried in two forms;
# the messages are those the reader gave before it stopped counting lines for dropped tries.
@pytest.mark.parametrize("edit, compact, spaced, indented", [
    (lambda t: t + " x", "trailing characters at line 1 column 7414",
     "trailing characters at line 1 column 8173", "trailing characters at line 676 column 3"),
    (lambda t: t[:t.rindex('"association"') + 5], "EOF while parsing a string at line 1 column 7358",
     "EOF while parsing a string at line 1 column 8112", "EOF while parsing a string at line 669 column 32"),
    (lambda t: replace_last(t, '"b"', "b"), "expected value at line 1 column 7388",
     "expected value at line 1 column 8145", "expected value at line 671 column 19"),
    (lambda t: replace_last(t, '"association"', '"association" "x"'), "expected `,` or `}` at line 1 column 7368",
     "expected `,` or `}` at line 1 column 8122", "expected `,` or `}` at line 669 column 42"),
    (lambda t: replace_last(t, '"association"', '"associ\\qation"'), "invalid escape at line 1 column 7362",
     "invalid escape at line 1 column 8116", "invalid escape at line 669 column 36"),
    (lambda t: replace_last(t, '"association"', '"assoc\tiation"'),
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7360",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8114",
     "control character (\\u0000-\\u001F) found while parsing a string at line 669 column 34"),
    (lambda t: replace_last(t, '"association"', '"assoc\\udc00"'),
     "lone leading surrogate in hex escape at line 1 column 7365",
     "lone leading surrogate in hex escape at line 1 column 8119",
     "lone leading surrogate in hex escape at line 669 column 39"),
])
def test_syntax_faults_after_tried_forms_keep_their_positions(edit, compact, spaced, indented):
    document = doc(BASE, ASSOCIATIONS + TRIED_TWICE + [simple("association", sd("b", "a"))])
    for layout, message in (("compact", compact), ("spaced", spaced), ("indented", indented)):
        assert import_error(edit(laid_out(document, layout))) == "Invalid JSON: " + message
