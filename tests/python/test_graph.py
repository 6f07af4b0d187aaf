"""Graph class: construction, mode, adding with its checks, lookups, listings, copy semantics."""
import collections.abc

import pytest

from tev_dsl import Entity, Flow, Graph, Instance, Relation, Resource, ResourceInstance, Role
from policy_doc import concept_id, counts, lit, policy_json
from raising import raises_exactly, raises_with_args

MISSING = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"


def fixture():
    """Two entities, one resource, one flow between them, one holding."""
    g = Graph()
    a, b = Entity("Factory"), Entity("Shop", "retail")
    steel = Resource("Steel", "kg")
    for e in (a, b):
        g.add_entity(e)
    g.add_resource(steel)
    f = Flow(steel.id, a.id, b.id, 12.5)
    g.add_flow(f)
    ri = ResourceInstance(steel.id, a.id)
    g.add_instance(ri)
    return g, a, b, steel, f, ri


LISTINGS = ["all_entities", "all_resources", "all_flows", "all_instances", "all_roles", "all_relations"]


def test_new_graph_is_empty():
    g = Graph()
    assert repr(g) == "Graph(entities=0, resources=0, flows=0, instances=0)"
    assert str(g) == repr(g)
    assert counts(g) == [0] * 7
    for name in LISTINGS:
        assert getattr(g, name)() == []
    assert g.use_three_valued_logic() is True


def test_evaluation_mode():
    g = Graph()
    assert g.set_evaluation_mode(False) is None
    assert g.use_three_valued_logic() is False
    g.set_evaluation_mode(use_three_valued_logic=True)
    assert g.use_three_valued_logic() is True
    with raises_exactly(TypeError, "argument 'use_three_valued_logic': 'int' object cannot be converted to 'PyBool'"):
        g.set_evaluation_mode(1)
    assert g.use_three_valued_logic() is True


def test_filled_graph_counts_listings_and_repr():
    g, a, b, steel, f, ri = fixture()
    buyer, seller = Role("Buyer"), Role("Seller")
    g.add_role(buyer)
    g.add_role(seller)
    rel = Relation("Sells", seller.id, "sells_to", buyer.id, via_flow_id=f.id)
    g.add_relation(rel)
    assert repr(g) == "Graph(entities=2, resources=1, flows=1, instances=1)"
    assert counts(g) == [2, 1, 1, 1, 0, 2, 1]
    assert [e.id for e in g.all_entities()] == [a.id, b.id]
    assert [type(e) for e in g.all_entities()] == [Entity, Entity]
    assert [r.id for r in g.all_resources()] == [steel.id]
    assert [(x.id, x.quantity) for x in g.all_flows()] == [(f.id, 12.5)]
    assert [x.id for x in g.all_instances()] == [ri.id]
    assert [r.name for r in g.all_roles()] == ["Buyer", "Seller"]
    assert [repr(r) for r in g.all_relations()] == [repr(rel)]
    assert repr(g.get_flow(f.id)) == repr(f)
    assert repr(g.get_resource(steel.id)) == repr(steel)
    assert repr(g.get_instance(ri.id)) == repr(ri)
    assert repr(g.get_entity(b.id)) == repr(b)


@pytest.mark.parametrize("method, make", [
    ("add_entity", lambda: Entity("E")),
    ("add_resource", lambda: Resource("R", "kg")),
    ("add_role", lambda: Role("Q")),
    ("add_relation", lambda: Relation("Rel", MISSING, "p", MISSING)),
])
def test_duplicate_named_elements_are_refused(method, make):
    g = Graph()
    first = make()
    assert getattr(g, method)(first) is None
    kind = {"add_entity": "entity", "add_resource": "resource", "add_role": "role",
            "add_relation": "relation"}[method]
    before = counts(g)
    word = kind.capitalize()
    with raises_exactly(ValueError, f"Add {kind} error: {word} with ID {first.id} already exists"):
        getattr(g, method)(make())  # a new object with the same namespace and name
    assert counts(g) == before


def test_duplicate_flow_and_instance_are_refused():
    g, a, b, steel, f, ri = fixture()
    with raises_exactly(ValueError, f"Add flow error: Flow with ID {f.id} already exists"):
        g.add_flow(f)
    with raises_exactly(ValueError, f"Add instance error: Instance with ID {ri.id} already exists"):
        g.add_instance(ri)
    assert counts(g)[:4] == [2, 1, 1, 1]


@pytest.mark.parametrize("resource, source, target, message", [
    ("missing", "missing", "missing", "Source entity not found"),
    ("steel", "missing", "b", "Source entity not found"),
    ("steel", "a", "missing", "Target entity not found"),
    ("missing", "a", "b", "Resource not found"),
])
def test_flow_references_are_checked(resource, source, target, message):
    g, a, b, steel, f, ri = fixture()
    ids = {"missing": MISSING, "steel": steel.id, "a": a.id, "b": b.id}
    with raises_exactly(ValueError, "Add flow error: " + message):
        g.add_flow(Flow(ids[resource], ids[source], ids[target], 1))
    assert g.flow_count() == 1


@pytest.mark.parametrize("resource, entity, message", [
    ("missing", "missing", "Entity not found"),
    ("steel", "missing", "Entity not found"),
    ("missing", "a", "Resource not found"),
])
def test_instance_references_are_checked(resource, entity, message):
    g, a, b, steel, f, ri = fixture()
    ids = {"missing": MISSING, "steel": steel.id, "a": a.id}
    with raises_exactly(ValueError, "Add instance error: " + message):
        g.add_instance(ResourceInstance(ids[resource], ids[entity]))
    assert g.instance_count() == 1


def test_relation_references_are_not_checked():
    g = Graph()
    g.add_relation(Relation("r", MISSING, "p", MISSING, via_flow_id=MISSING))
    assert g.relation_count() == 1


@pytest.mark.parametrize("method, arg, message", [
    ("add_entity", "x", "argument 'entity': 'str' object cannot be converted to 'Entity'"),
    ("add_entity", Role("x"), "argument 'entity': 'Role' object cannot be converted to 'Entity'"),
    ("add_resource", Entity("x"), "argument 'resource': 'Entity' object cannot be converted to 'Resource'"),
    ("add_flow", None, "argument 'flow': 'NoneType' object cannot be converted to 'Flow'"),
    ("add_instance", Instance("x", "T"),
     "argument 'instance': 'Instance' object cannot be converted to 'ResourceInstance'"),
    ("add_role", 1, "argument 'role': 'int' object cannot be converted to 'Role'"),
    ("add_relation", Role("x"), "argument 'relation': 'Role' object cannot be converted to 'Relation'"),
    ("has_entity", 1, "argument 'id': 'int' object cannot be converted to 'PyString'"),
    ("find_entity_by_name", None, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
    ("flows_from", b"x", "argument 'entity_id': 'bytes' object cannot be converted to 'PyString'"),
    ("add_policy", {}, "argument 'policy_json': 'dict' object cannot be converted to 'PyString'"),
])
def test_argument_type_errors(method, arg, message):
    with raises_exactly(TypeError, message):
        getattr(Graph(), method)(arg)


@pytest.mark.parametrize("call, message", [
    (lambda g: g.add_entity(), "Graph.add_entity() missing 1 required positional argument: 'entity'"),
    (lambda g: g.add_association("a"),
     "Graph.add_association() missing 2 required positional arguments: 'owned' and 'rel_type'"),
    (lambda g: g.get_entity(key=MISSING), "Graph.get_entity() got an unexpected keyword argument 'key'"),
    (lambda g: g.has_flow(MISSING, MISSING), "Graph.has_flow() takes 1 positional arguments but 2 were given"),
    (lambda g: Graph(1), None),
    (lambda g: g.entity_count(1), None),
    (lambda g: g.all_entities(x=1), None),
])
def test_argument_count_errors(call, message):
    with pytest.raises(TypeError) as e:
        call(Graph())
    if message is not None:
        assert str(e.value) == message


BAD_UUIDS = [
    ("abc", "invalid length: expected length 32 for simple format, found 3"),
    ("", "invalid length: expected length 32 for simple format, found 0"),
    ("xyz", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1"),
    ("ab-cd", "invalid group count: expected 5, found 2"),
    ("6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid group length in group 4: expected 12, found 11"),
    ("6ba7b810-9dad-11d1-80b400c04fd430c8", "invalid group count: expected 5, found 4"),
    ("{6ba7b810-9dad-11d1-80b4-00c04fd430cg}",
     "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 37"),
    ("urn:uuid:z",
     "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 10"),
]


@pytest.mark.parametrize("method", ["has_entity", "has_resource", "has_flow", "has_instance", "get_entity",
                                    "get_resource", "get_flow", "get_instance", "flows_from", "flows_to"])
@pytest.mark.parametrize("text, message", BAD_UUIDS)
def test_invalid_uuid_arguments(method, text, message):
    with raises_exactly(ValueError, "Invalid UUID: " + message):
        getattr(Graph(), method)(text)


def test_lookup_by_id_in_every_text_form():
    g, a, b, steel, f, ri = fixture()
    hexed = a.id.replace("-", "")
    for form in (a.id, a.id.upper(), "{" + a.id + "}", "{" + a.id.upper() + "}", "urn:uuid:" + a.id,
                 "urn:uuid:" + a.id.upper(), hexed, hexed.upper()):
        assert g.has_entity(form) is True
        assert g.get_entity(id=form).id == a.id


@pytest.mark.parametrize("kind, attr", [("entity", "a"), ("resource", "steel"), ("flow", "f"), ("instance", "ri")])
def test_has_and_get_per_kind(kind, attr):
    g, a, b, steel, f, ri = fixture()
    obj = {"a": a, "steel": steel, "f": f, "ri": ri}[attr]
    assert getattr(g, "has_" + kind)(obj.id) is True
    assert getattr(g, "has_" + kind)(MISSING) is False
    got = getattr(g, "get_" + kind)(obj.id)
    assert type(got) is type(obj) and repr(got) == repr(obj)
    assert getattr(g, "get_" + kind)(MISSING) is None
    other = [k for k in ("entity", "resource", "flow", "instance") if k != kind]
    for k in other:  # each map answers only for its own kind
        assert getattr(g, "has_" + k)(obj.id) is False


def test_find_by_name():
    g = Graph()
    first, second = Entity("Depot", "north"), Entity("Depot", "south")
    g.add_entity(first)
    g.add_entity(second)
    g.add_resource(Resource("Oil", "L", "x"))
    g.add_role(Role("Driver", "y"))
    assert g.find_entity_by_name("Depot") == first.id
    assert g.find_entity_by_name(name="depot") is None
    assert g.find_resource_by_name("Oil") == Resource("Oil", "L", "x").id
    assert g.find_role_by_name("Driver") == Role("Driver", "y").id
    assert g.find_entity_by_name("Oil") is None
    assert g.find_resource_by_name("Depot") is None
    assert g.find_role_by_name("") is None


def test_flows_from_and_to():
    g, a, b, steel, f, ri = fixture()
    back = Flow(steel.id, b.id, a.id, 1)
    again = Flow(steel.id, a.id, b.id, 2)
    g.add_flow(back)
    g.add_flow(again)
    assert [x.id for x in g.flows_from(a.id)] == [f.id, again.id]
    assert [x.id for x in g.flows_to(entity_id=a.id)] == [back.id]
    assert [x.id for x in g.flows_to(b.id.upper())] == [f.id, again.id]
    assert g.flows_from(steel.id) == []
    assert g.flows_to(MISSING) == []


def flows_by_scan(g, entity_id):
    flows = g.all_flows()
    return [f.id for f in flows if f.from_id == entity_id], [f.id for f in flows if f.to_id == entity_id]


def star_source(n):
    """Entities added between the flows that use them, a hub in every flow, self-loops."""
    lines = ['resource "Steel" kg', 'entity "Hub"']
    for i in range(n):
        lines.append(f'entity "E{i}"')
        lines.append(f'flow "Steel" from "E{i}" to "Hub" quantity {i + 1}')
        lines.append(f'flow "Steel" from "Hub" to "E{i // 2}" quantity {i + 1}')
        if i % 5 == 0:
            lines.append(f'flow "Steel" from "E{i}" to "E{i}" quantity 1')
    return "\n".join(lines)


# Every road that fills a graph with flows (parsing, CALM import, adding one by one) gives each
# entity its flows in the order of all_flows.
@pytest.mark.parametrize("build", ["parse", "import_calm", "add_flow"])
def test_flows_of_every_entity_follow_all_flows(build):
    g = Graph.parse(star_source(40))
    if build == "import_calm":
        g = Graph.import_calm(g.export_calm())
    elif build == "add_flow":
        parsed, g = g, Graph()
        for e in parsed.all_entities():
            g.add_entity(e)
            for r in parsed.all_resources():
                if not g.has_resource(r.id):
                    g.add_resource(r)
            for f in parsed.all_flows():
                if not g.has_flow(f.id) and g.has_entity(f.from_id) and g.has_entity(f.to_id):
                    g.add_flow(f)
        assert g.flow_count() == parsed.flow_count()
    assert g.flow_count() == 88
    for e in g.all_entities():
        assert ([f.id for f in g.flows_from(e.id)], [f.id for f in g.flows_to(e.id)]) == flows_by_scan(g, e.id)
    hub = g.find_entity_by_name("Hub")
    assert len(g.flows_from(hub)) == len(g.flows_to(hub)) == 40


# --- copy semantics -------------------------------------------------------------------------------

def test_adding_stores_a_copy():
    g = Graph()
    e = Entity("E")
    g.add_entity(e)
    e.set_attribute("late", 1)
    with raises_with_args(KeyError, "Attribute 'late' not found"):
        g.get_entity(e.id).get_attribute("late")
    e.set_attribute("early", 0)
    with pytest.raises(ValueError):
        g.add_entity(e)  # the refused object does not overwrite the stored one
    with pytest.raises(KeyError):
        g.get_entity(e.id).get_attribute("early")


def test_attributes_set_before_adding_are_kept():
    g, a, b, steel, f, ri = fixture()
    for obj, add, get in [(Entity("X"), g.add_entity, g.get_entity), (Resource("Y", "g"), g.add_resource,
                                                                      g.get_resource),
                          (Flow(steel.id, a.id, b.id, 3), g.add_flow, g.get_flow),
                          (ResourceInstance(steel.id, b.id), g.add_instance, g.get_instance)]:
        obj.set_attribute("k", {"n": [1, None]})
        add(obj)
        assert get(obj.id).get_attribute("k") == {"n": [1, None]}
    role = Role("Z")
    role.set_attribute("k", True)
    g.add_role(role)
    assert g.all_roles()[0].get_attribute("k") is True


@pytest.mark.parametrize("fetch", [
    lambda g, e: g.get_entity(e.id),
    lambda g, e: g.all_entities()[0],
])
def test_returned_elements_are_copies(fetch):
    g = Graph()
    e = Entity("E")
    e.set_attribute("k", [1])
    g.add_entity(e)
    one, two = fetch(g, e), fetch(g, e)
    assert one is not two and one is not e
    one.set_attribute("k", [2])
    one.set_attribute("new", 1)
    assert fetch(g, e).get_attribute("k") == [1]
    with pytest.raises(KeyError):
        fetch(g, e).get_attribute("new")


def test_flow_listings_are_copies():
    g, a, b, steel, f, ri = fixture()
    got = g.flows_from(a.id)[0]
    got.set_attribute("k", 1)
    assert got is not g.flows_from(a.id)[0]
    with pytest.raises(KeyError):
        g.get_flow(f.id).get_attribute("k")
    with pytest.raises(KeyError):
        g.all_flows()[0].get_attribute("k")


# --- associations --------------------------------------------------------------------------------

def test_add_association():
    g = Graph()
    owner, owned, other = Entity("Owner"), Entity("Owned"), Entity("Other")
    owner.set_attribute("associations", "x")  # not a list: replaced by a new one
    for e in (owner, owned, other):
        g.add_entity(e)
    assert g.add_association(owner.id, owned.id, "owns") is None
    assert g.get_entity(owner.id).get_attribute("associations") == [{"target": owned.id, "type": "owns"}]
    g.add_association(owner=owner.id.upper(), owned=other.id, rel_type="uses")
    g.add_association(owner.id, owned.id, "owns")
    assoc = g.get_entity(owner.id).get_attribute("associations")
    assert assoc == [{"target": owned.id, "type": "owns"}, {"target": other.id, "type": "uses"},
                     {"target": owned.id, "type": "owns"}]
    assert list(assoc[0]) == ["target", "type"]
    with pytest.raises(KeyError):
        g.get_entity(owned.id).get_attribute("associations")


def test_association_keeps_an_existing_list():
    g = Graph()
    owner, owned = Entity("Owner"), Entity("Owned")
    owner.set_attribute("associations", [1])
    g.add_entity(owner)
    g.add_entity(owned)
    g.add_association(owner.id, owned.id, "")
    assert g.get_entity(owner.id).get_attribute("associations") == [1, {"target": owned.id, "type": ""}]


@pytest.mark.parametrize("owner, owned, message", [
    ("missing", "b", "Add association error: Source entity not found"),
    ("missing", "missing", "Add association error: Source entity not found"),
    ("a", "missing", "Add association error: Destination entity not found"),
    ("bad", "bad2", "Invalid UUID: invalid length: expected length 32 for simple format, found 3"),
    ("a", "bad2", "Invalid UUID: invalid group count: expected 5, found 2"),
])
def test_association_errors(owner, owned, message):
    g, a, b, steel, f, ri = fixture()
    ids = {"missing": MISSING, "a": a.id, "b": b.id, "bad": "abc", "bad2": "ab-cd"}
    with raises_exactly(ValueError, message):
        g.add_association(ids[owner], ids[owned], "owns")
    with pytest.raises(KeyError):
        g.get_entity(a.id).get_attribute("associations")


def test_association_reads_every_argument_before_parsing_ids():
    with raises_exactly(TypeError, "argument 'rel_type': 'int' object cannot be converted to 'PyString'"):
        Graph().add_association("abc", "abc", 5)


def test_element_being_written_cannot_be_added():
    g = Graph()
    e = Entity("E")

    class AddsItsOwner(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            g.add_entity(e)

    with raises_exactly(RuntimeError, "Already mutably borrowed"):
        e.set_attribute("k", AddsItsOwner())
    assert g.entity_count() == 0
    g.add_entity(e)  # every borrow was released
    assert g.entity_count() == 1


# --- policies ----------------------------------------------------------------------------------------

ALWAYS = policy_json(lit(True))


def test_add_policy():
    g = Graph()
    assert g.add_policy(ALWAYS) is None
    described = policy_json(lit(True), "q", rationale="why", tags=["a"], description="ignored")
    assert g.add_policy(policy_json=described) is None
    with raises_exactly(ValueError, f"Add policy error: Policy with ID {concept_id('default', 'p')} already exists"):
        g.add_policy(policy_json(lit(True), priority=3))


@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `id` at line 1 column 2"),
    ('"x"', 'invalid type: string "x", expected struct Policy at line 1 column 3'),
    (ALWAYS[:-1], "EOF while parsing an object at line 1 column " + str(len(ALWAYS) - 1)),
    (policy_json(lit(True), modality="obligation"), None),
])
def test_add_policy_refuses_bad_json(text, message):
    g = Graph()
    with pytest.raises(ValueError) as e:
        g.add_policy(text)
    assert str(e.value).startswith("Invalid Policy JSON: ")
    if message is not None:
        assert str(e.value) == "Invalid Policy JSON: " + message
    g.add_policy(ALWAYS)  # nothing was stored by the failed call


# --- class surface --------------------------------------------------------------------------------

def test_class_surface():
    assert Graph.__text_signature__ == "()"
    assert Graph.__module__ == "builtins"
    assert Graph.set_evaluation_mode.__doc__ == (
        "Set the evaluation mode for policy evaluation.\n\n"
        "When `use_three_valued_logic` is True, policies will use three-valued logic (True, False, NULL).\n"
        "When False, policies will use strict boolean logic (True, False).")
    assert Graph.use_three_valued_logic.__doc__ == (
        "Get the current evaluation mode.\n\nReturns True if three-valued logic is enabled, False otherwise.")
