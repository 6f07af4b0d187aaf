"""Model element classes: construction, ids, getters, text forms, attributes."""
import collections
import math
import sys
import types
import uuid

import pytest

import tev_dsl
from tev_dsl import Entity, Flow, Instance, Mapping, Projection, Relation, Resource, ResourceInstance, Role
from raising import raises_exact_type, raises_exactly, raises_with_args


def v5(text):
    return str(uuid.uuid5(uuid.NAMESPACE_DNS, text))


R = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
A = "6ba7b811-9dad-11d1-80b4-00c04fd430c8"
B = "6ba7b812-9dad-11d1-80b4-00c04fd430c8"


# --- ids ------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, name", [
    (lambda: Entity("Warehouse"), "default::Warehouse"),
    (lambda: Entity("Warehouse", None), "default::Warehouse"),
    (lambda: Entity("Warehouse", "default"), "default::Warehouse"),
    (lambda: Entity("Warehouse", namespace="logistics"), "logistics::Warehouse"),
    (lambda: Entity("c", "a::b"), "a::b::c"),
    (lambda: Entity("b::c", "a"), "a::b::c"),
    (lambda: Entity("Ärger", ""), "::Ärger"),
    (lambda: Role("Buyer"), "default::Buyer"),
    (lambda: Role("Buyer", "trade"), "trade::Buyer"),
    (lambda: Resource("Steel", "kg"), "default::Steel"),
    (lambda: Resource("Steel", "kg", "metal"), "metal::Steel"),
    (lambda: Instance("alice", "Person", "hr"), "hr::Person:alice"),
    (lambda: Instance("alice", "Person"), "default::Person:alice"),
    (lambda: Relation("Supplies", A, "supplies", B), "default::Supplies"),
    (lambda: Relation("Supplies", A, "supplies", B, "trade"), "trade::Supplies"),
])
def test_name_based_ids_match_uuid5(make, name):
    first, second = make(), make()
    assert first.id == v5(name)
    assert second.id == first.id
    assert uuid.UUID(first.id).version == 5


def test_ids_differ_by_letter_case():
    assert Entity("warehouse").id != Entity("Warehouse").id


@pytest.mark.parametrize("make", [
    lambda: Flow(R, A, B, 1.0),
    lambda: ResourceInstance(R, A),
])
def test_unnamed_elements_get_fresh_random_ids(make):
    ids = {make().id for _ in range(5)}
    assert len(ids) == 5
    for text in ids:
        assert len(text) == 36 and text == text.lower()
        assert uuid.UUID(text).version == 4


# --- getters ----------------------------------------------------------------------------------

def test_getters():
    e = Entity("Warehouse", "logistics")
    assert (e.name, e.namespace) == ("Warehouse", "logistics")
    r = Role("Buyer")
    assert (r.name, r.namespace) == ("Buyer", None)
    res = Resource("Steel", "kg", "metal")
    assert (res.name, res.unit, res.namespace) == ("Steel", "kg", "metal")
    f = Flow(R.upper(), "{" + A + "}", "urn:uuid:" + B, 2.5)
    assert (f.resource_id, f.from_id, f.to_id, f.quantity, f.namespace) == (R, A, B, 2.5, None)
    ri = ResourceInstance(R.replace("-", ""), A, "stock")
    assert (ri.resource_id, ri.entity_id, ri.namespace) == (R, A, "stock")
    i = Instance("alice", "Person", "hr")
    assert (i.name, i.entity_type, i.namespace) == ("alice", "Person", "hr")
    rel = Relation("Supplies", A, "supplies", B, via_flow_id=R)
    assert (rel.name, rel.namespace, rel.subject_role_id, rel.predicate, rel.object_role_id,
            rel.via_flow_id) == ("Supplies", "default", A, "supplies", B, R)
    assert Relation("Supplies", A, "supplies", B, None, None).via_flow_id is None


@pytest.mark.parametrize("make", [
    lambda ns: Entity("x", ns), lambda ns: Role("x", ns), lambda ns: Resource("x", "kg", ns),
    lambda ns: ResourceInstance(R, A, ns), lambda ns: Instance("x", "T", ns),
])
@pytest.mark.parametrize("ns, shown", [(None, None), ("default", None), ("", ""), ("Default", "Default")])
def test_default_namespace_reads_as_none(make, ns, shown):
    assert make(ns).namespace == shown


@pytest.mark.parametrize("obj, attr", [
    (Entity("x"), "name"), (Entity("x"), "id"), (Resource("x", "kg"), "unit"),
    (Flow(R, A, B, 1), "quantity"), (Relation("r", A, "p", B), "namespace"),
])
def test_getters_are_read_only(obj, attr):
    with pytest.raises(AttributeError):
        setattr(obj, attr, "y")


def test_instances_have_no_dict_and_compare_by_identity():
    a, b = Entity("x"), Entity("x")
    assert a != b and a == a
    with pytest.raises(AttributeError):
        a.extra = 1


# --- resources and units --------------------------------------------------------------------------

@pytest.mark.parametrize("unit", ["kg", "USD", "us", "widget", "KG", ""])
def test_resource_unit_symbol(unit):
    res = Resource("Steel", unit)
    assert res.unit == unit
    assert str(res) == "Steel (" + unit + ")"


# --- flows and quantities ------------------------------------------------------------------------------

class Floaty:
    def __float__(self):
        return 4.25


@pytest.mark.parametrize("given, value, text", [
    (0.1, 0.1, "0.1"),
    (2.5, 2.5, "2.5"),
    (-3.75, -3.75, "-3.75"),
    (0.001, 0.001, "0.001"),
    (7, 7.0, "7"),
    (0, 0.0, "0"),
    (Floaty(), 4.25, "4.25"),
    (True, 1.0, "1"),
    (-0.0, 0.0, "0"),
    # The 28th place is the last: what lies beyond it is rounded, half away from zero.
    (1e-28, 1e-28, "0.0000000000000000000000000001"),
    (1.5e-28, 2e-28, "0.0000000000000000000000000002"),
    (5e-29, 1e-28, "0.0000000000000000000000000001"),
    (-1e-28, -1e-28, "-0.0000000000000000000000000001"),
    (7.9e28, 7.9e28, "79000000000000000000000000000"),
])
def test_flow_quantity(given, value, text):
    f = Flow(R, A, B, given)
    assert f.quantity == value
    assert type(f.quantity) is float
    assert repr(f) == f"Flow(id='{f.id}', resource_id='{R}', from_id='{A}', to_id='{B}', quantity={text})"


# A non-zero amount too small for the 28th place would silently become no amount at all.
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 1e30, -1e300, 4.9e-29, 1e-29, -1e-30,
                                 sys.float_info.min, 5e-324, -5e-324])
def test_flow_quantity_not_representable(bad):
    with raises_exactly(ValueError, "Invalid quantity value"):
        Flow(R, A, B, bad)


@pytest.mark.parametrize("bad", ["1.5", None, [1]])
def test_flow_quantity_needs_a_number(bad):
    with pytest.raises(TypeError):
        Flow(R, A, B, bad)


# --- UUID arguments ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, prefix", [
    (lambda bad: Flow(bad, A, B, 1), "Invalid resource_id UUID: "),
    (lambda bad: Flow(R, bad, B, 1), "Invalid from_id UUID: "),
    (lambda bad: Flow(R, A, bad, 1), "Invalid to_id UUID: "),
    (lambda bad: Flow(R, bad, bad, 1), "Invalid from_id UUID: "),
    (lambda bad: ResourceInstance(bad, A), "Invalid resource_id UUID: "),
    (lambda bad: ResourceInstance(R, bad), "Invalid entity_id UUID: "),
    (lambda bad: Relation("r", bad, "p", B), "Invalid subject_role_id UUID: "),
    (lambda bad: Relation("r", A, "p", bad), "Invalid object_role_id UUID: "),
    (lambda bad: Relation("r", bad, "p", bad, via_flow_id=bad), "Invalid subject_role_id UUID: "),
    (lambda bad: Relation("r", A, "p", B, via_flow_id=bad), "Invalid via_flow_id UUID: "),
])
def test_uuid_argument_errors_name_the_argument(make, prefix):
    with raises_exactly(ValueError, prefix + "invalid group count: expected 5, found 2"):
        make("ab-cd")


# Every argument is read before any id or number is checked, so a wrong type wins over a bad value.
@pytest.mark.parametrize("call, message", [
    (lambda: Flow("ab-cd", A, B, "1"), "argument 'quantity': must be real number, not str"),
    (lambda: Flow(R, A, B, None), "argument 'quantity': must be real number, not NoneType"),
    (lambda: ResourceInstance("ab-cd", A, 1), "argument 'namespace': 'int' object cannot be converted to 'PyString'"),
    (lambda: Relation("r", "ab-cd", 5, B), "argument 'predicate': 'int' object cannot be converted to 'PyString'"),
    (lambda: Relation("r", A, "p", "ab-cd", via_flow_id=1),
     "argument 'via_flow_id': 'int' object cannot be converted to 'PyString'"),
    (lambda: tev_dsl.Unit("x", "x", "mass", math.nan, 1),
     "argument 'base_unit': 'int' object cannot be converted to 'PyString'"),
])
def test_arguments_are_converted_before_values_are_checked(call, message):
    with raises_exactly(TypeError, message):
        call()


# --- text forms --------------------------------------------------------------------------------------

def test_reprs():
    e = Entity("Warehouse")
    assert repr(e) == f"Entity(id='{e.id}', name='Warehouse', namespace=\"default\")"
    assert str(e) == "Warehouse"
    r = Role("Buyer", "trade")
    assert repr(r) == f"Role(id='{r.id}', name='Buyer', namespace=\"trade\")"
    assert str(r) == repr(r)
    res = Resource("Steel", "kg", "metal")
    assert repr(res) == f"Resource(id='{res.id}', name='Steel', unit='kg', namespace=\"metal\")"
    ri = ResourceInstance(R, A)
    assert repr(ri) == f"ResourceInstance(id='{ri.id}', resource_id='{R}', entity_id='{A}', namespace=\"default\")"
    i = Instance("alice", "Person", "hr")
    assert repr(i) == f"Instance(id='{i.id}', name='alice', entity_type='Person', namespace=\"hr\")"
    rel = Relation("Supplies", A, "supplies", B)
    assert repr(rel) == (f"Relation(id='{rel.id}', name='Supplies', namespace='default', predicate='supplies', "
                         f"subject='{A}', object='{B}', via_flow_id='None')")
    rel = Relation("Supplies", A, "supplies", B, "t", R)
    assert repr(rel).endswith(f"namespace='t', predicate='supplies', subject='{A}', object='{B}', via_flow_id='{R}')")


def test_repr_values_other_than_namespace_are_not_escaped():
    e = Entity("it's \"x\"\n")
    assert repr(e) == f"Entity(id='{e.id}', name='it's \"x\"\n', namespace=\"default\")"


@pytest.mark.parametrize("ns, quoted", [
    ("", '""'),
    ('a"b', r'"a\"b"'),
    ("a\\b", r'"a\\b"'),
    ("t\tr\rn\n", r'"t\tr\rn\n"'),
    ("nul\0", r'"nul\0"'),
    ("bell\x07 del\x7f", r'"bell\u{7} del\u{7f}"'),
    ("it's", '"it\'s"'),
    ("äöü €", '"äöü €"'),
    ("e\u0301", r'"e\u{301}"'),
    ("zw\u200bsp", r'"zw\u{200b}sp"'),
    ("nb\u00a0sp", r'"nb\u{a0}sp"'),
    ("ls\u2028", r'"ls\u{2028}"'),
    ("😀", '"😀"'),
])
def test_namespace_is_double_quoted_in_reprs(ns, quoted):
    e = Entity("x", ns)
    assert repr(e) == f"Entity(id='{e.id}', name='x', namespace={quoted})"
    i = Instance("x", "T", ns)
    assert repr(i).endswith(f"namespace={quoted})")


# --- constructors without parameters -------------------------------------------------------------------

@pytest.mark.parametrize("cls", [Mapping, Projection])
def test_views_have_no_constructor(cls):
    with raises_exactly(TypeError, "No constructor defined for " + cls.__name__):
        cls()


@pytest.mark.parametrize("call, message", [
    (lambda: Entity(), "Entity.__new__() missing 1 required positional argument: 'name'"),
    (lambda: Entity("a", "b", "c"), "Entity.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: Entity("a", nm="x"), "Entity.__new__() got an unexpected keyword argument 'nm'"),
    (lambda: Entity("a", name="b"), "Entity.__new__() got multiple values for argument 'name'"),
    (lambda: Entity(5), "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda: Entity("a", 5), "argument 'namespace': 'int' object cannot be converted to 'PyString'"),
    (lambda: Flow(R, A), "Flow.__new__() missing 2 required positional arguments: 'to_id' and 'quantity'"),
    (lambda: Relation("r"), "Relation.__new__() missing 3 required positional arguments: "
                            "'subject_role_id', 'predicate', and 'object_role_id'"),
    (lambda: Resource("x", unit=None), "argument 'unit': 'NoneType' object cannot be converted to 'PyString'"),
])
def test_constructor_argument_errors(call, message):
    with raises_exactly(TypeError, message):
        call()


@pytest.mark.parametrize("cls, sig", [
    (Entity, "(name, namespace=None)"),
    (Resource, "(name, unit, namespace=None)"),
    (Flow, "(resource_id, from_id, to_id, quantity)"),
    (ResourceInstance, "(resource_id, entity_id, namespace=None)"),
    (Instance, "(name, entity_type, namespace=None)"),
    (Role, "(name, namespace=None)"),
    (Relation, "(name, subject_role_id, predicate, object_role_id, namespace=None, via_flow_id=None)"),
])
def test_text_signatures(cls, sig):
    assert cls.__text_signature__ == sig
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__


def test_registration_order_starts_with_model_classes():
    assert tev_dsl.__all__[:11] == ["__version__", "Entity", "Resource", "Flow", "ResourceInstance", "Instance",
                                    "Mapping", "Projection", "Graph", "Role", "Relation"]


# --- attributes -------------------------------------------------------------------------------------------

def holders():
    return [
        (Entity("x"), "get_attribute", "set_attribute", "Attribute"),
        (Role("x"), "get_attribute", "set_attribute", "Attribute"),
        (Resource("x", "kg"), "get_attribute", "set_attribute", "Attribute"),
        (Flow(R, A, B, 1), "get_attribute", "set_attribute", "Attribute"),
        (ResourceInstance(R, A), "get_attribute", "set_attribute", "Attribute"),
        (Instance("x", "T"), "get_field", "set_field", "Field"),
    ]


@pytest.mark.parametrize("obj, get, set_, word", holders())
def test_attribute_round_trip_and_missing_key(obj, get, set_, word):
    with raises_with_args(KeyError, f"{word} 'colour' not found"):
        getattr(obj, get)("colour")
    assert getattr(obj, set_)("colour", "red") is None
    assert getattr(obj, get)("colour") == "red"
    getattr(obj, set_)("colour", ["blue"])
    assert getattr(obj, get)("colour") == ["blue"]


@pytest.mark.parametrize("cls", [Relation])
def test_relation_has_no_attribute_access(cls):
    assert not hasattr(cls, "get_attribute") and not hasattr(cls, "set_attribute")


class Seq(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("given, expected", [
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-5, -5),
    (2 ** 63, 2 ** 63),
    (2 ** 64 - 1, 2 ** 64 - 1),
    (-2 ** 63, -2 ** 63),
    (1.0, 1.0),
    (-0.25, -0.25),
    ("", ""),
    ("ünï\U0001F600", "ünï\U0001F600"),
    ([1, "a", None], [1, "a", None]),
    ((1, (2, 3)), [1, [2, 3]]),
    ({"b": 1, "a": [1, 2.5, None]}, {"a": [1, 2.5, None], "b": 1}),
    (collections.OrderedDict([("z", 1), ("y", {})]), {"y": {}, "z": 1}),
    ({3}, [3]),
    (frozenset(["q"]), ["q"]),
    (range(3), [0, 1, 2]),
    (Seq([1, Seq([2])]), [1, [2]]),
    (types.MappingProxyType({"k": (1,)}), {"k": [1]}),
])
def test_attribute_value_conversion(given, expected):
    e = Entity("x")
    e.set_attribute("k", given)
    got = e.get_attribute("k")
    assert got == expected
    assert type(got) is type(expected)
    if isinstance(expected, dict):
        assert list(got) == sorted(expected)


def test_attribute_int_subclass_and_bool_order():
    class MyInt(int):
        pass
    e = Entity("x")
    e.set_attribute("k", MyInt(7))
    assert type(e.get_attribute("k")) is int
    e.set_attribute("k", True)
    assert e.get_attribute("k") is True


@pytest.mark.parametrize("value, exc, message", [
    (2 ** 64, Exception, "JSON number out of range"),
    (2 ** 128 - 1, Exception, "JSON number out of range"),
    (-2 ** 63 - 1, Exception, "JSON number out of range"),
    (-2 ** 127, Exception, "JSON number out of range"),
    (2 ** 128, OverflowError, None),
    (-2 ** 127 - 1, OverflowError, None),
    (b"x", Exception, "invalid type: byte array, expected any valid JSON value"),
    (bytearray(b"x"), TypeError, None),
    (object(), TypeError, "unsupported type object"),
    ({1: 2}, TypeError, None),
    (math.inf, ValueError, "Invalid float value (NaN or Infinity)"),
    (math.nan, ValueError, "Invalid float value (NaN or Infinity)"),
    ((1.5, {"a": [-math.inf]}), ValueError, "Invalid float value (NaN or Infinity)"),
    ([1, {"a": [object()]}], TypeError, "unsupported type object"),
    ({"a": 1, "b": b"x"}, Exception, "invalid type: byte array, expected any valid JSON value"),
])
def test_attribute_value_refused(value, exc, message):
    e = Entity("x")
    e.set_attribute("k", "before")
    with raises_exact_type(exc, message):
        e.set_attribute("k", value)
    assert e.get_attribute("k") == "before"


def test_attribute_key_must_be_str():
    e = Entity("x")
    with raises_exactly(TypeError, "argument 'key': 'int' object cannot be converted to 'PyString'"):
        e.set_attribute(1, 2)
    with pytest.raises(TypeError):
        e.get_attribute(None)


def test_attribute_reads_are_copies():
    e = Entity("x")
    e.set_attribute("k", {"list": [1]})
    got = e.get_attribute("k")
    got["list"].append(2)
    got["new"] = 1
    assert e.get_attribute("k") == {"list": [1]}


def test_attribute_set_twice_keeps_last():
    i = Instance("x", "T")
    i.set_field("k", 1)
    i.set_field("k", 2)
    assert i.get_field("k") == 2


def test_reentrant_read_during_write_is_refused():
    e = Entity("x")

    class Sneaky(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            return e.get_attribute("k")

    e.set_attribute("k", 1)
    with raises_exactly(RuntimeError, "Already mutably borrowed"):
        e.set_attribute("k", Sneaky())
    assert e.get_attribute("k") == 1


def test_error_inside_sequence_passes_through():
    class Broken(collections.abc.Sequence):
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise LookupError("boom")

    e = Entity("x")
    with pytest.raises(LookupError, match="boom"):
        e.set_attribute("k", Broken())
    with pytest.raises(KeyError):
        e.get_attribute("k")


def test_dict_changed_during_conversion_fails_cleanly():
    d = {"a": None, "b": 1}

    class Mutator(collections.abc.Sequence):
        def __len__(self):
            d.clear()
            d.update({str(n): n for n in range(50)})
            return 0

        def __getitem__(self, i):
            raise IndexError

    d["a"] = Mutator()
    e = Entity("x")
    with pytest.raises(RuntimeError):
        e.set_attribute("k", d)
    with pytest.raises(KeyError):
        e.get_attribute("k")


def test_list_changed_during_conversion_is_tolerated():
    items = []

    class Shrinker(collections.abc.Sequence):
        def __len__(self):
            items.clear()
            return 0

        def __getitem__(self, i):
            raise IndexError

    items.extend([Shrinker(), 1, 2])
    e = Entity("x")
    e.set_attribute("k", items)
    assert e.get_attribute("k") == [[]]
