"""Graph.parse: source text lowered into a graph (contents, namespaces, resolution, units, errors)
and Graph.evaluate_policy over parsed graphs."""
import json
import uuid

import pytest

from tev_dsl import Graph, Resource, Severity, format_source
from policy_doc import (SHOP, aggregation, binary, concept_id, counts, lit, member, policy_json, qty, quantifier,
                        var)
from raising import raises_exactly

MODEL = """
@namespace "sales"
@version "2.1.0"
@profile "cloud"

// Flows may name entities declared further down.
flow "Cash" @channel "bank" from "Customer" to "Supplier" quantity 250.50
flow "Goods" from "Supplier" to "Customer"

entity "Customer" v1.2.0 @replaces "Client" @changes ["address split"]
entity "Supplier" in procurement
resource "Cash" USD in finance
resource "Goods"
resource "Crates" pallets
export role "Buyer"
role "Seller" in procurement
relation "Purchases" subject: "Buyer" predicate: "purchases" object: "Seller" via: flow "Cash"
relation "Owns" subject: "Seller" predicate: "owns" object: "Buyer"
pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"
instance acme of "Customer" { name: "Acme", limit: 5000 "USD", since: "2024-01-01T00:00:00Z", ref: other }
policy positive as: forall f in flows: (f.quantity > 0)
metric "Flow count" as: count(flows)
"""


def test_model_contents():
    g = Graph.parse(MODEL)
    assert type(g) is Graph
    assert repr(g) == "Graph(entities=2, resources=3, flows=2, instances=0)"
    # Entity instances are stored but counted nowhere.
    assert counts(g) == [2, 3, 2, 0, 1, 2, 2]
    assert g.all_instances() == []
    assert g.use_three_valued_logic() is True

    assert [(e.name, e.namespace, e.id) for e in g.all_entities()] == [
        ("Customer", "sales", concept_id("sales", "Customer")),
        ("Supplier", "procurement", concept_id("procurement", "Supplier")),
    ]
    assert [(r.name, r.namespace, r.id) for r in g.all_resources()] == [
        ("Cash", "finance", concept_id("finance", "Cash")),
        ("Goods", "sales", concept_id("sales", "Goods")),
        ("Crates", "sales", concept_id("sales", "Crates")),
    ]
    assert [(r.name, r.namespace, r.id) for r in g.all_roles()] == [
        ("Buyer", "sales", concept_id("sales", "Buyer")),
        ("Seller", "procurement", concept_id("procurement", "Seller")),
    ]

    customer, supplier = concept_id("sales", "Customer"), concept_id("procurement", "Supplier")
    cash, goods = concept_id("finance", "Cash"), concept_id("sales", "Goods")
    flows = g.all_flows()
    assert [(f.resource_id, f.from_id, f.to_id, f.quantity, f.namespace) for f in flows] == [
        (cash, customer, supplier, 250.5, "sales"),
        (goods, supplier, customer, 0.0, "sales"),
    ]
    assert repr(flows[0]).endswith("quantity=250.50)")
    # Flow ids are random (version 4); annotations are not carried into attributes.
    assert all(uuid.UUID(f.id).version == 4 for f in flows)
    assert len({f.id for f in flows}) == 2
    with pytest.raises(KeyError):
        flows[0].get_attribute("channel")
    with pytest.raises(KeyError):
        g.all_entities()[0].get_attribute("replaces")
    assert [f.id for f in g.flows_from(customer)] == [flows[0].id]

    buyer, seller = concept_id("sales", "Buyer"), concept_id("procurement", "Seller")
    assert [(r.name, r.namespace, r.id, r.subject_role_id, r.predicate, r.object_role_id, r.via_flow_id)
            for r in g.all_relations()] == [
        ("Purchases", "sales", concept_id("sales", "Purchases"), buyer, "purchases", seller, cash),
        ("Owns", "sales", concept_id("sales", "Owns"), seller, "owns", buyer, None),
    ]
    assert g.find_role_by_name("Seller") == seller


def unit(symbol, name, factor, base, dimension="Count"):
    return {"base_factor": factor, "base_unit": base, "dimension": dimension, "name": name, "symbol": symbol}


def resource_has_unit(g, resource, expected):
    """The resource's full unit as policy evaluation sees it (Python shows only the symbol)."""
    condition = binary("And", binary("Equal", var("r.name"), lit(resource)), binary("Equal", var("r.unit"), lit(expected)))
    return g.evaluate_policy(policy_json(quantifier("Exists", "r", var("resources"), condition))).is_satisfied


def test_resource_units():
    g = Graph.parse('resource "Steel" kg\nresource "Water" L\nresource "Bulk"\nresource "Crates" pallets')
    assert [r.unit for r in g.all_resources()] == ["kg", "L", "units", "pallets"]
    assert resource_has_unit(g, "Steel", unit("kg", "kilogram", "1", "kg", "Mass"))
    assert resource_has_unit(g, "Water", unit("L", "liter", "1", "L", "Volume"))
    assert resource_has_unit(g, "Bulk", unit("units", "units", "1", "units"))  # no unit written
    # An unknown symbol: a Count unit named after it, factor 1; it is not registered.
    assert resource_has_unit(g, "Crates", unit("pallets", "pallets", "1", "pallets"))
    assert not resource_has_unit(g, "Crates", unit("pallets", "pallet", "1", "pallets"))


@pytest.mark.parametrize("source, expected", [
    ("", [0, 0, 0, 0, 0, 0, 0]),
    ("// only a comment\n", [0, 0, 0, 0, 0, 0, 0]),
    ('@profile "data"\nentity "A"', [1, 0, 0, 0, 0, 0, 0]),
    # An entity and a resource (or role) may share a name: separate indexes.
    ('entity "A"\nresource "A"\nrole "A"', [1, 1, 0, 0, 0, 1, 0]),
    # One name in two namespaces is two elements.
    ('entity "A" in x\nentity "A" in y\nentity "A"', [3, 0, 0, 0, 0, 0, 0]),
    ('pattern "P" matches "a+"\npattern "Q" matches "b"', [0, 0, 0, 0, 2, 0, 0]),
    ('dimension "Energy"\ndimension "energy"', [0, 0, 0, 0, 0, 0, 0]),
    ('ConceptChange "C" @from_version v1.0.0 @to_version v2.0.0 @migration_policy manual @breaking_change false',
     [0, 0, 0, 0, 0, 0, 0]),
    ('entity "A"\ninstance a of "A"\ninstance b of "A" { x: 1 }', [1, 0, 0, 0, 0, 0, 0]),
    # Negative values lower too; Python cannot read an instance's fields, so the C++ lowering
    # tests check the values stored.
    ('entity "Account"\ninstance a of "Account" { balance: -5, debt: -2.5 "USD", zero: -0, none: -0.00 "USD" }',
     [1, 0, 0, 0, 0, 0, 0]),
    ('policy p as: true\nmetric "m" as: count(flows)\nMapping "m" for calm {}\nProjection "p" for kg {}',
     [0, 0, 0, 0, 0, 0, 0]),
])
def test_counts(source, expected):
    assert counts(Graph.parse(source)) == expected


def test_namespaces():
    # Without a header namespace everything is in "default" unless named with "in".
    g = Graph.parse('entity "A"\nentity "B" in x\nresource "R"\nrole "S"\nflow "R" from "A" to "B"')
    # The getters show "default" as None.
    assert [e.namespace for e in g.all_entities()] == [None, "x"]
    assert (g.all_resources()[0].namespace, g.all_roles()[0].namespace, g.all_flows()[0].namespace) == (None,) * 3
    assert 'namespace="default"' in repr(g.all_entities()[0])
    assert g.all_entities()[0].id == concept_id("default", "A")


def test_exported_declarations_lower_like_plain_ones():
    plain = 'entity "A"\nentity "B"\nresource "R"\nflow "R" from "A" to "B" quantity 2\nrole "S"'
    exported = "\n".join("export " + line for line in plain.splitlines())
    a, b = Graph.parse(plain), Graph.parse(exported)
    assert counts(a) == counts(b) == [2, 1, 1, 0, 0, 1, 0]
    assert [e.id for e in a.all_entities()] == [e.id for e in b.all_entities()]
    assert [(f.resource_id, f.from_id, f.to_id, f.quantity) for f in a.all_flows()] == \
        [(f.resource_id, f.from_id, f.to_id, f.quantity) for f in b.all_flows()]


def test_name_resolution():
    two = 'entity "Order" in sales\nentity "Order" in billing\nentity "Bank"\nresource "Cash"\n'
    # The file namespace picks the exact entry before any ambiguity is considered.
    g = Graph.parse('@namespace "sales"\n' + two + 'flow "Cash" from "Order" to "Bank"')
    f = g.all_flows()[0]
    assert f.from_id == concept_id("sales", "Order")
    # A name known in one other namespace only resolves there.
    assert f.to_id == concept_id("sales", "Bank")
    g = Graph.parse('entity "A" in far\nentity "B"\nresource "R" in other\nflow "R" from "A" to "B"')
    f = g.all_flows()[0]
    assert (f.from_id, f.resource_id) == (concept_id("far", "A"), concept_id("other", "R"))
    # Roles resolve the same way.
    g = Graph.parse('role "S" in x\nrole "O" in y\nrelation "r" subject: "S" predicate: "p" object: "O"')
    r = g.all_relations()[0]
    assert (r.subject_role_id, r.object_role_id) == (concept_id("x", "S"), concept_id("y", "O"))


def parse_error(source):
    with pytest.raises(ValueError) as e:
        Graph.parse(source)
    return str(e.value)


@pytest.mark.parametrize("source, message", [
    # profile
    ('@profile "Cloud"', "Validation error: Unknown profile: 'Cloud'. Available profiles: default, cloud, data"),
    ('@profile ""\nentity "A"', "Validation error: Unknown profile: ''. Available profiles: default, cloud, data"),
    # duplicates
    ('@namespace "sales"\nentity "Order"\nentity "Order" in sales',
     "Duplicate declaration: Entity 'Order' already declared in namespace 'sales' at 0:0"),
    ('resource "R"\nresource "R"', "Duplicate declaration: Resource 'R' already declared in namespace 'default' at 0:0"),
    ('role "R" in x\nrole "R" in x', "Duplicate declaration: Role 'R' already declared in namespace 'x' at 0:0"),
    ('role "S"\nrelation "r" subject: "S" predicate: "p" object: "S"\n'
     'relation "r" subject: "S" predicate: "q" object: "S"', "Duplicate declaration: Relation 'r' already declared at 0:0"),
    # ids are name-based over "namespace::name", so two different pairs can share one id: the
    # indexes let the second through and the graph refuses it
    ('@namespace "a::x"\nentity "b"\nentity "x::b" in a',
     f"Grammar error: Failed to add entity: Entity with ID {concept_id('a::x', 'b')} already exists"),
    ('@namespace "a::x"\nresource "b"\nresource "x::b" in a',
     f"Grammar error: Failed to add resource: Resource with ID {concept_id('a::x', 'b')} already exists"),
    ('@namespace "a::x"\nrole "b"\nrole "x::b" in a',
     f"Grammar error: Failed to add role: Role with ID {concept_id('a::x', 'b')} already exists"),
    # versions
    ('entity "A" v 4294967296.0.0', "Grammar error: Invalid entity version '4294967296.0.0': Invalid major version"),
    ('entity "A" v1.99999999999.0', "Grammar error: Invalid entity version '1.99999999999.0': Invalid minor version"),
    ('@version "2.0"\npolicy p as: true',
     "Grammar error: Invalid policy version '2.0': Version must be in format major.minor.patch"),
    # undefined references: flows resolve from, to, then the resource
    ('entity "A"\nresource "R"\nflow "R" from "Depot" to "A"', "Undefined entity: Depot at 0:0"),
    ('entity "A"\nresource "R"\nflow "R" from "A" to "Depot"', "Undefined entity: Depot at 0:0"),
    ('entity "A"\nflow "R" from "X" to "A"', "Undefined entity: X at 0:0"),
    ('entity "A"\nflow "R" from "A" to "A"', "Undefined resource: R at 0:0"),
    ('entity "a"\nresource "R"\nflow "R" from "A" to "a"', "Undefined entity: A at 0:0"),  # case-sensitive
    ('role "S"\nrelation "r" subject: "S" predicate: "p" object: "S" via: flow "Cash"', "Undefined resource: Cash at 0:0"),
    ('role "S"\nrelation "r" subject: "T" predicate: "p" object: "S"', "Grammar error: Undefined subject role 'T'"),
    ('role "S"\nrelation "r" subject: "S" predicate: "p" object: "T"', "Grammar error: Undefined object role 'T'"),
    # ambiguity
    ('entity "Order" in sales\nentity "Order" in billing\nentity "B"\nresource "R"\nflow "R" from "Order" to "B"',
     "Validation error: Ambiguous reference 'Order' found in namespaces: billing, sales"),
    ('entity "B"\nresource "R" in z\nresource "R" in Z\nresource "R" in a\nflow "R" from "B" to "B"',
     "Validation error: Ambiguous reference 'R' found in namespaces: Z, a, z"),
    ('role "S" in x\nrole "S" in y\nrelation "r" subject: "S" predicate: "p" object: "S"',
     "Validation error: Ambiguous reference 'S' found in namespaces: x, y"),
    # patterns
    ('pattern "P" matches "a("', "Grammar error: Invalid regex for pattern 'P': missing ): a("),
    # the message quotes the expression as written, not the Unicode form that is compiled
    ('pattern "P" matches "(\\\\w+"', "Grammar error: Invalid regex for pattern 'P': missing ): (\\w+"),
    ('pattern "P" matches "a"\npattern "P" matches "b"',
     f"Grammar error: Pattern with ID {concept_id('default', 'P')} already exists"),
    # concept changes always live in "default"
    ('@namespace "x"\n' + 'ConceptChange "C" @from_version v1.0.0 @to_version v2.0.0 @migration_policy m '
     '@breaking_change true\n' * 2,
     f"Grammar error: Failed to add concept change: ConceptChange with ID {concept_id('default', 'C')} already exists"),
    # instances
    ('entity "Order"\ninstance o of "Order" { x: a + b }', "Unsupported expression 'binary'"),
    ('entity "Order"\ninstance o of "Order" { x: not a }', "Unsupported expression 'unary'"),
    ('entity "Order"\ninstance o of "Order" { x: -a }', "Unsupported expression 'unary'"),
    ('entity "Order"\ninstance o of "Order" { x: - -1 }', "Unsupported expression 'unary'"),
    ('entity "Order"\ninstance o of "Order" { x: forall f in flows: (true) }', "Unsupported expression 'quantifier'"),
    ('entity "Order"\ninstance o of "Order" { x: count(flows) }', "Unsupported expression 'aggregation'"),
    ('instance o of "Order"', "Grammar error: Failed to add entity instance 'o': Entity 'Order' not found in namespace 'default'"),
    ('@namespace "n"\nentity "Order" in other\ninstance o of "Order"',
     "Grammar error: Failed to add entity instance 'o': Entity 'Order' not found in namespace 'n'"),
    ('entity "A"\nentity "B"\ninstance o of "A"\ninstance o of "B"',
     "Grammar error: Failed to add entity instance 'o': Entity instance 'o' already exists"),
    # policies, metrics, mappings, projections
    ('policy p as: true\npolicy p as: false',
     f"Grammar error: Failed to add policy 'p': Policy with ID {concept_id('default', 'p')} already exists"),
    ('metric "latency" as: count(flows)\nmetric "latency" as: count(entities)',
     f"Grammar error: Failed to add metric 'latency': Metric with ID {concept_id('default', 'latency')} already exists"),
    ('Mapping "m" for calm {}\nMapping "m" for kg {}',
     f"Grammar error: Failed to add mapping: Mapping with ID {concept_id('default', 'm')} already exists"),
    ('@namespace "ns"\nProjection "p" for kg {}\nProjection "p" for sbvr {}',
     f"Grammar error: Failed to add projection: Projection with ID {concept_id('ns', 'p')} already exists"),
    # parse errors come through the same prefix
    ('entity', "Syntax error at 1:7: expected name"),
])
def test_lowering_errors(source, message):
    assert parse_error(source) == "Parse error: " + message


@pytest.mark.parametrize("source, message", [
    # The profile check comes first, then units, then the passes in their fixed order whatever the
    # source order: each source below holds two faults and the earlier pass reports.
    ('@profile "x"\nunit "lwr_u0" of "Count" factor 1 base "units"\nunit "lwr_u0" of "Mass" factor 1 base "kg"',
     "Validation error: Unknown profile: 'x'. Available profiles: default, cloud, data"),
    ('flow "R" from "A" to "B"\npattern "P" matches "("', "Grammar error: Invalid regex for pattern 'P': missing ): ("),
    ('policy p as: true\npolicy p as: true\nrole "S"\nrelation "r" subject: "S" predicate: "p" object: "X"',
     "Grammar error: Undefined object role 'X'"),
    ('relation "r" subject: "X" predicate: "p" object: "X"\nflow "R" from "A" to "B"', "Undefined entity: A at 0:0"),
    ('metric "m" as: count(flows)\nmetric "m" as: count(flows)\npolicy p as: true\npolicy p as: true',
     f"Grammar error: Failed to add policy 'p': Policy with ID {concept_id('default', 'p')} already exists"),
    ('instance o of "Nope"\nentity "A" v1.0.99999999999', "Grammar error: Invalid entity version '1.0.99999999999': Invalid patch version"),
    # Within one declaration: the duplicate check before the version, from before to before the
    # resource, the relation's name before its roles, subject before object before via, and the
    # instance's fields before its entity type.
    ('entity "A"\nentity "A" v 4294967296.0.0', "Duplicate declaration: Entity 'A' already declared in namespace 'default' at 0:0"),
    ('entity "A"\nflow "R" from "A" to "Y"', "Undefined entity: Y at 0:0"),
    ('role "S"\nrelation "r" subject: "S" predicate: "p" object: "S"\nrelation "r" subject: "X" predicate: "p" object: "Y"',
     "Duplicate declaration: Relation 'r' already declared at 0:0"),
    ('relation "r" subject: "X" predicate: "p" object: "Y" via: flow "Cash"', "Grammar error: Undefined subject role 'X'"),
    ('role "S"\nrelation "r" subject: "S" predicate: "p" object: "Y" via: flow "Cash"', "Grammar error: Undefined object role 'Y'"),
    ('resource "Cash" in a\nresource "Cash" in b\nrole "S"\nrelation "r" subject: "S" predicate: "p" object: "S" via: flow "Cash"',
     "Validation error: Ambiguous reference 'Cash' found in namespaces: a, b"),
    ('instance o of "Nope" { x: a + b }', "Unsupported expression 'binary'"),
])
def test_pass_order(source, message):
    assert parse_error(source) == "Parse error: " + message


def test_policy_version_header_only_matters_with_policies():
    assert counts(Graph.parse('@version "2.0"\nentity "A"')) == [1, 0, 0, 0, 0, 0, 0]
    # A policy's own version wins over an unreadable header version.
    Graph.parse('@version "2.0"\npolicy p v1.0.0 as: true')


def test_declared_units():
    # Redeclaring a symbol identically is accepted, also with the factor written differently.
    crate = unit("lwr_crate", "lwr_crate", "12", "units")
    g = Graph.parse('unit "lwr_crate" of "Count" factor 12 base "units"\n'
                    'unit "lwr_crate" of "count" factor 12.0 base "units"\n'
                    'resource "Boxes" lwr_crate')
    assert resource_has_unit(g, "Boxes", crate)
    # The registry outlives the parse: later files and the Resource constructor see the unit.
    Graph.parse('unit "lwr_crate" of "Count" factor 12.00 base "units"')
    assert resource_has_unit(Graph.parse('resource "B" lwr_crate'), "B", crate)
    g = Graph()
    g.add_resource(Resource("C", "lwr_crate"))
    assert resource_has_unit(g, "C", crate)
    # A declared dimension is a custom one; declaring it twice is harmless.
    g = Graph.parse('dimension "Energy"\ndimension "ENERGY"\nunit "lwr_kwh" of "Energy" factor 1000 base "Wh"\n'
                    'resource "Power" lwr_kwh')
    assert resource_has_unit(g, "Power", unit("lwr_kwh", "lwr_kwh", "1000", "Wh", {"Custom": "energy"}))


@pytest.mark.parametrize("source, message", [
    # The standard kg is named kilogram and a declared unit after its symbol: the parts print alike.
    ('unit "kg" of "Mass" factor 1 base "kg"',
     "Conflicting unit 'kg' already registered (existing: dimension=Mass, base_factor=1, base_unit=kg; "
     "new: dimension=Mass, base_factor=1, base_unit=kg)"),
    ('unit "g" of "Mass" factor 0.0010 base "kg"',
     "Conflicting unit 'g' already registered (existing: dimension=Mass, base_factor=0.001, base_unit=kg; "
     "new: dimension=Mass, base_factor=0.0010, base_unit=kg)"),
    ('unit "lwr_conflict" of "Widgets" factor 2 base "w"\nunit "lwr_conflict" of "Gadgets" factor 2.5 base "g"',
     "Conflicting unit 'lwr_conflict' already registered (existing: dimension=Custom(\"widgets\"), base_factor=2, "
     "base_unit=w; new: dimension=Custom(\"gadgets\"), base_factor=2.5, base_unit=g)"),
])
def test_unit_conflicts(source, message):
    assert parse_error(source) == "Parse error: Grammar error: " + message


def test_units_stay_registered_when_the_parse_fails_later():
    assert parse_error('unit "lwr_keg" of "Volume" factor 50 base "L"\nentity "A"\nentity "A"') == \
        "Parse error: Duplicate declaration: Entity 'A' already declared in namespace 'default' at 0:0"
    g = Graph.parse('resource "Beer" lwr_keg')
    assert resource_has_unit(g, "Beer", unit("lwr_keg", "lwr_keg", "50", "L", "Volume"))
    # Units declared before a conflict in the same file stay too, and a different redeclaration
    # of them later conflicts.
    assert parse_error('unit "lwr_cask" of "Volume" factor 40 base "L"\nunit "kg" of "Mass" factor 2 base "kg"') \
        .startswith("Parse error: Grammar error: Conflicting unit 'kg'")
    assert parse_error('unit "lwr_cask" of "Volume" factor 41 base "L"') == \
        "Parse error: Grammar error: Conflicting unit 'lwr_cask' already registered (existing: dimension=Volume, " \
        "base_factor=40, base_unit=L; new: dimension=Volume, base_factor=41, base_unit=L)"
    # A syntax error stops before lowering: nothing is registered.
    assert parse_error('unit "lwr_never" of "Volume" factor 1 base "L"\nentity').startswith("Parse error: Syntax error")
    g = Graph.parse('resource "X" lwr_never')
    assert resource_has_unit(g, "X", unit("lwr_never", "lwr_never", "1", "lwr_never"))


def test_parse_argument_checks():
    with pytest.raises(TypeError):
        Graph.parse()
    with pytest.raises(TypeError):
        Graph.parse(b'entity "A"')
    assert Graph.parse(source='entity "A"').entity_count() == 1
    # A static method: also callable on an instance, which it ignores.
    assert Graph().parse('entity "A"').entity_count() == 1


# ---- evaluation over parsed graphs --------------------------------------------------------------

PASS, FAIL, NULL = (True, True), (False, False), (False, None)


FLOWS, ENTITIES, QUANTITY = var("flows"), var("entities"), var("f.quantity")


@pytest.mark.parametrize("expression, three_valued, outcome", [
    (quantifier("ForAll", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(0))), True, PASS),
    (quantifier("ForAll", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(0))), False, PASS),
    (quantifier("ForAll", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(10))), True, FAIL),
    (quantifier("Exists", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(10))), False, PASS),
    (quantifier("ExistsUnique", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(10))), True, PASS),
    (binary("Equal", aggregation("Count", FLOWS), lit(2)), True, PASS),
    (binary("GreaterThan", aggregation("Count", ENTITIES), lit(3)), False, FAIL),
    (quantifier("ForAll", "e", ENTITIES, binary("Equal", var("e.namespace"), lit("shop"))), True, PASS),
    (quantifier("Exists", "e", ENTITIES, binary("Equal", var("e.name"), lit("Store"))), True, PASS),
    # The pattern declared in the source is found in the policy's namespace.
    (quantifier("Exists", "e", ENTITIES, binary("Matches", var("e.name"), lit("Sku"))), True, PASS),
    (quantifier("ForAll", "e", ENTITIES, binary("Matches", var("e.name"), lit("Sku"))), False, FAIL),
    # A plain quantity against a quantity with a unit: unknown in three-valued logic.
    (quantifier("ForAll", "f", FLOWS, binary("LessThan", QUANTITY, qty("1000", "kg"))), True, NULL),
    (quantifier("ForAll", "r", var("resources"), binary("Equal", member("r", "name"), lit("Steel"))), False, PASS),
    # A nested quantifier is read by its value where exactly one item must satisfy it.
    (quantifier("ExistsUnique", "f", FLOWS,
                quantifier("Exists", "e", ENTITIES, binary("Equal", var("e.id"), var("f.to_entity")))), True, FAIL),
    (quantifier("ExistsUnique", "f", FLOWS,
                quantifier("Exists", "g", FLOWS, binary("LessThan", var("g.quantity"), QUANTITY))), False, PASS),
])
def test_evaluation(expression, three_valued, outcome):
    g = Graph.parse(SHOP)
    g.set_evaluation_mode(three_valued)
    result = g.evaluate_policy(policy_json(expression, namespace="shop"))
    assert (result.is_satisfied, result.is_satisfied_tristate) == outcome
    assert len(result.violations) == (0 if outcome == PASS else 1)
    # Evaluating leaves the graph as it was.
    assert counts(g) == [3, 1, 2, 0, 1, 0, 0]
    assert g.use_three_valued_logic() is three_valued


def test_violations_over_a_parsed_graph():
    g = Graph.parse(SHOP)
    expression = quantifier("ForAll", "f", FLOWS, binary("GreaterThan", QUANTITY, lit(10)))
    [v] = g.evaluate_policy(policy_json(expression, "big_flows", "shop", modality="Permission")).violations
    assert (v.name, v.message, v.severity) == ("big_flows", "Policy 'big_flows' was violated", Severity.Info)
    unknown = quantifier("ForAll", "f", FLOWS, binary("LessThan", QUANTITY, qty("1000", "kg")))
    [v] = g.evaluate_policy(policy_json(unknown, "cap", "shop")).violations
    assert (v.message, v.severity) == ("Policy 'cap' evaluation is UNKNOWN (NULL)", Severity.Error)


@pytest.mark.parametrize("policy, three_valued, message", [
    ("{", True, "Invalid Policy JSON: EOF while parsing an object at line 1 column 1"),
    (json.dumps({"namespace": "shop"}), True, "Invalid Policy JSON: missing field `id` at line 1 column 21"),
    (policy_json(aggregation("Count", FLOWS), namespace="shop"), True,
     "Policy evaluation error: Aggregation in boolean context requires explicit comparison (e.g., COUNT(...) > 0)"),
    (policy_json(lit(1), namespace="shop"), False, "Policy evaluation error: Expected boolean literal, got: 1"),
    (policy_json(quantifier("ForAll", "f", FLOWS, binary("LessThan", QUANTITY, qty("1000", "kg"))), namespace="shop"),
     False, "Policy evaluation error: Cannot compare unitless value to quantity with unit 'kg'"),
    (policy_json(quantifier("ForAll", "e", ENTITIES, binary("Matches", var("e.name"), lit("Code"))), namespace="other"),
     True, "Policy evaluation error: Pattern 'Code' not found in namespace 'other'"),
])
def test_evaluation_errors(policy, three_valued, message):
    g = Graph.parse(SHOP)
    g.set_evaluation_mode(three_valued)
    with raises_exactly(ValueError, message):
        g.evaluate_policy(policy)


def pattern_source(regex):
    return 'pattern "P" matches "' + regex.replace("\\", "\\\\").replace('"', '\\"') + '"'


# \d \s \w and their negations are read over Unicode, inside bracket classes too; an escaped
# backslash stays a backslash and the word boundary \b stays the engine's ASCII one.
@pytest.mark.parametrize("regex, text, matched", [
    (r"^\w+$", "ŝtato", True),
    (r"^\d$", "٣", True),
    (r"\s", "a\u00a0b", True),
    (r"^\W$", "ŝ", False),
    (r"^\D$", "٣", False),
    (r"^\S$", "\u3000", False),
    (r"^[\w-]+$", "ŝtato-٣", True),
    (r"^[^\d]$", "٣", False),
    (r"^[^\S]$", "\u00a0", True),
    (r"^[a\W]$", "ŝ", False),
    (r"^[^\W\d_]+$", "ŝtato", True),
    (r"^[^\W\d_]+$", "ŝtato_1", False),
    (r"^\\w$", "\\w", True),
    (r"^\\w$", "ŝ", False),
    (r"\btato", "ŝtato", True),
])
def test_pattern_classes_are_unicode(regex, text, matched):
    g = Graph.parse(pattern_source(regex))
    result = g.evaluate_policy(policy_json(binary("Matches", lit(text), lit("P"))))
    assert result.is_satisfied is matched


def test_pattern_text_is_kept_as_written():
    regex = r"^[^\W\d_]+\s\\w$"
    source = pattern_source(regex)
    assert json.loads(Graph.parse_to_ast_json(source))["declarations"][0]["node"]["regex"] == regex
    [node] = json.loads(Graph.parse(source).export_calm())["nodes"]
    assert node["metadata"]["tev:regex"] == regex
    assert format_source(source) == "P" + source[1:] + "\n"


def test_evaluate_policy_arguments_and_borrow():
    g = Graph.parse(SHOP)
    with pytest.raises(TypeError):
        g.evaluate_policy()
    with pytest.raises(TypeError):
        g.evaluate_policy(1)
    with pytest.raises(TypeError):
        Graph.evaluate_policy(policy_json(lit(True)))
    assert g.evaluate_policy(policy_json=policy_json(lit(True))).is_satisfied is True
