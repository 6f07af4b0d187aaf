"""The literal conversion of Python values to JSON (used by policy-expression literals), seen
through the test-only extension, which hands the JSON value back as Python objects; and the depth
limits that every conversion of Python values shares."""
import array
import collections
import math
import os
import subprocess
import sys
import types

import pytest
from hypothesis import given, settings, strategies as st

import _tev_bindtest as bt
import deep_values
import shared_values
from tev_dsl import Entity
from raising import raises_exact_type, raises_exactly


class Indexy:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize("value, expected", [
    (None, None),
    (True, True),
    (False, False),
    (3, 3),
    (-2 ** 63, -2 ** 63),
    (2 ** 63, float(2 ** 63)),
    (2 ** 64, 18446744073709551616.0),
    (Indexy(), 7),
    (1.5, 1.5),
    (Floaty(), 2.5),
    ("text ü", "text ü"),
    ([1, "a", None, [True]], [1, "a", None, [True]]),
    ((1, (2,)), [1, [2]]),
    ({"b": 1, "a": [1.5, None]}, {"a": [1.5, None], "b": 1}),
    (collections.OrderedDict(z=1, y=2), {"y": 2, "z": 1}),
])
def test_converts(value, expected):
    got = bt.literal_json(value)
    assert got == expected
    assert type(got) is type(expected)
    if isinstance(expected, dict):
        assert list(got) == sorted(expected)


def test_bool_before_int():
    assert bt.literal_json(True) is True
    assert bt.literal_json([False]) == [False] and bt.literal_json([False])[0] is False


@pytest.mark.parametrize("value, exc, message", [
    (10 ** 400, ValueError, "Cannot convert Python value to JSON: " + str(10 ** 400)),
    (b"x", ValueError, "Cannot convert Python value to JSON: b'x'"),
    ({1, 2}, ValueError, "Cannot convert Python value to JSON: {1, 2}"),
    ([1, math.inf], ValueError, "Invalid float value (NaN or Infinity)"),
    (math.nan, ValueError, "Invalid float value (NaN or Infinity)"),
    ({"a": [float("-inf")]}, ValueError, "Invalid float value (NaN or Infinity)"),
    ({1: "a"}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ([1, {"k": object()}], ValueError, None),
])
def test_refuses(value, exc, message):
    with raises_exact_type(exc, message):
        bt.literal_json(value)


PREFIX = "Cannot convert Python value to JSON: "
KEPT = 1000  # the characters of a repr that a refusal keeps


class Note:
    """A class of the caller's own, whose repr only it knows."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return f"Note({self.text!r})"


class Bag(set):
    pass


class Frozen(frozenset):
    pass


class Queue(collections.deque):
    pass


class Items(collections.UserList):
    pass


class Records(list):
    pass


class Bytes(bytearray):
    pass


class Numbers(array.array):
    pass


def holding_itself(make):
    container = make()
    container.append([container, {1: container}])
    return container


def doubled(times, pair):
    value = [1]
    for _ in range(times):
        value = pair(value)
    return value


def values_holding_their_view():
    d = {}
    d["a"] = d.values()
    return d["a"]


def proxy_of_a_dict_holding_it():
    d = {}
    d["a"] = types.MappingProxyType(d)
    return d["a"]


def items_holding_their_view():
    d = {}
    d["k"] = d.items()
    return d["k"]


def reordered():
    d = collections.OrderedDict(a=1, b=[2])
    d.move_to_end("a")
    return d


# A value a literal cannot take is named by its repr, written by the conversion without building
# the whole repr(): what repr() writes, for every value whose repr() has at most 1,000 characters.
@pytest.mark.parametrize("value", [
    b"x", b"it's", bytearray(b"a'b"), {1, 2}, set(), frozenset(), frozenset({1}), Bag(), Bag({1, 2}),
    Frozen({(1, "a")}), {frozenset({1}), (1, ("x",)), (), "é\n\"'"}, collections.deque([1, "a", None]),
    collections.deque([1], maxlen=3), collections.deque(), Queue([2.5]),
    collections.UserList([1, [2, (3,)], {"k": {4}}]), collections.UserDict(a=[1], b=Records([{}])),
    collections.UserString("ab'c"), Items([1]), holding_itself(collections.deque), holding_itself(Items),
    collections.deque([Note("x"), {1: Records([1])}]), Note("a'b"), 10 ** 400, 1 + 2j, range(3),
    collections.deque([b'"' * 3, "'\""]),
    # mapping proxies and dict views, written through what they show
    types.MappingProxyType({"a": [1, {2}], 3: (4,)}), types.MappingProxyType({}),
    types.MappingProxyType(types.MappingProxyType({1: 2})), types.MappingProxyType(collections.UserDict(a=1)),
    {1: 2}.keys(), {}.values(), {1: "x", 2: [3]}.values(), {"k": (1,), 2: None}.items(),
    collections.deque([{1: 2}.items(), types.MappingProxyType({})]), values_holding_their_view(),
    {0: values_holding_their_view()}.values(),
    proxy_of_a_dict_holding_it(), items_holding_their_view(), reordered().keys(), reordered().items(),
    # buffers: bytearray escapes a ' between double quotes too, unlike bytes
    bytearray(), bytearray(b'a"b'), bytearray(b"a\"'b"), bytearray(bytes(range(256))), Bytes(b"x\\y'"),
    array.array("b"), array.array("u"), array.array("i", [1, -2]), array.array("d", [1.5, -0.0, 1e300]),
    array.array("Q", [2 ** 64 - 1]), array.array("u", "ab'c"), array.array("u", "a\"'é"), Numbers("f", [0.1]),
    memoryview(b"abc"),
], ids=lambda v: type(v).__name__)
def test_a_refused_value_is_named_by_its_repr(value):
    assert len(repr(value)) <= KEPT
    with raises_exactly(ValueError, PREFIX + repr(value)):
        bt.literal_json(value)
    with raises_exactly(ValueError, PREFIX + repr(value)):
        bt.literal_json([1, {"k": value}])  # the value refused, not what holds it


# A longer repr is cut after its first 1,000 characters, marked by "...": strings and bytes
# quoted as the whole is (a part of "y'" alone would take " as the whole does, one of "'\"" not).
@pytest.mark.parametrize("value", [
    {"x" * (KEPT - 4)},  # 1,000 characters: whole
    {"x" * (KEPT - 3)}, set(range(2000)), Note("n" * 5000), collections.deque(["é" * 3000]),
    {"y'" * 3000}, {"'\"" * 3000}, {"'" + "z" * 3000 + '"'}, {"z" * 3000 + "'"}, {b"'" * 3000}, {b"z" * 3000 + b"'"},
    doubled(10, lambda v: collections.UserList([v, v])), doubled(10, lambda v: collections.deque([v, v])),
    doubled(10, lambda v: Bag([frozenset(v)]) if isinstance(v, Bag) else Bag([frozenset()])),
    doubled(10, lambda v: types.MappingProxyType({"a": v, "b": v})), doubled(10, lambda v: {0: v, 1: v}.values()),
    doubled(10, lambda v: {"k": v}.items()), dict.fromkeys(range(2000)).keys(),
    bytearray(b"'" * 3000), bytearray(b"z" * 3000 + b'"'), bytearray(b"\0" * 3000), array.array("i", range(2000)),
    array.array("u", "y'" * 3000), array.array("u", "'\"" * 3000), array.array("u", "z" * 3000 + "'"),
    array.array("u", "z" * 986 + "'"),  # the text's end falls exactly at the cut
], ids=lambda v: type(v).__name__)
def test_a_long_repr_is_cut_after_its_first_characters(value):
    whole = repr(value)
    named = whole if len(whole) <= KEPT else whole[:KEPT] + "..."
    with raises_exactly(ValueError, PREFIX + named):
        bt.literal_json(value)


LONG_TEXT = st.builds(lambda piece, n: piece * n, st.sampled_from(["x", "é", "y'", "'\"", "\n"]), st.integers(0, 700))
HASHABLE = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text("ab'\"é\n\x00", max_size=6)
    | st.binary(max_size=6) | LONG_TEXT | LONG_TEXT.map(lambda text: text.encode()),
    lambda inner: st.tuples(inner, inner) | st.frozensets(inner, max_size=3), max_leaves=8)
ANY = st.recursive(
    HASHABLE,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(HASHABLE, inner, max_size=4)
    | st.lists(inner, max_size=5).map(collections.deque) | st.lists(inner, max_size=5).map(collections.UserList)
    | st.lists(inner, max_size=5).map(Records) | st.builds(Note, inner)
    | st.dictionaries(HASHABLE, inner, max_size=4).map(types.MappingProxyType)
    | st.dictionaries(HASHABLE, inner, max_size=4).map(lambda d: d.values())
    | st.dictionaries(HASHABLE, inner, max_size=4).map(lambda d: d.items())
    | st.binary(max_size=700).map(bytearray),
    max_leaves=20)
REFUSED_KINDS = (st.sets(HASHABLE, min_size=1, max_size=8) | st.frozensets(HASHABLE, max_size=8)
                 | st.lists(ANY, max_size=8).map(collections.deque) | st.lists(ANY, max_size=8).map(collections.UserList)
                 | st.dictionaries(st.text(max_size=3), ANY, max_size=4).map(collections.UserDict) | st.builds(Note, ANY)
                 | st.dictionaries(HASHABLE, ANY, max_size=4).map(types.MappingProxyType)
                 | st.dictionaries(HASHABLE, ANY, max_size=4).map(lambda d: d.keys())
                 | st.dictionaries(HASHABLE, ANY, max_size=4).map(lambda d: d.items())
                 | st.binary(max_size=1500).map(bytearray) | LONG_TEXT.map(lambda text: array.array("u", text))
                 | st.lists(st.integers(-2 ** 63, 2 ** 63 - 1), max_size=300).map(lambda n: array.array("q", n)))


# Whatever a value holds, its refusal reads as repr() does, cut after 1,000 characters. (The
# examples are large: keeping them in the example database costs more than making them.)
@settings(max_examples=100, deadline=None, database=None)
@given(REFUSED_KINDS)
def test_every_refused_value_reads_as_its_repr_up_to_the_cut(value):
    whole = repr(value)
    named = whole if len(whole) <= KEPT else whole[:KEPT] + "..."
    with raises_exactly(ValueError, PREFIX + named):
        bt.literal_json(value)


def doubled_repr_head(times, opening, closing, length=KEPT, between=", "):
    """The first `length` characters of the repr of a value doubled `times` times from [1]."""
    if times == 0:
        return "[1]"
    inner = doubled_repr_head(times - 1, opening, closing, length, between)
    return (opening + inner + between + inner + closing)[:length]


LIST_26 = doubled_repr_head(26, "[", "]")


# A few objects whose repr() is over a hundred megabytes (or a buffer whose repr() is four times
# its size) are refused with its first characters, in a child process: at once, holding next to
# nothing.
@pytest.mark.parametrize("shape, head", [
    ("UserList doubled 24 times", doubled_repr_head(24, "[", "]")),
    ("deque doubled 24 times", doubled_repr_head(24, "deque([", "])")),
    ("mapping proxy of a list doubled 26 times", "mappingproxy({'a': " + LIST_26),
    ("dict values of a list doubled 26 times", "dict_values([" + LIST_26),
    ("dict items of a list doubled 26 times", "dict_items([(0, " + LIST_26),
    ("mapping proxies doubled 24 times", doubled_repr_head(24, "mappingproxy({'a': ", "})", between=", 'b': ")),
    ("64 MB bytearray", "bytearray(b'" + "\\x00" * KEPT),
    ("array of 2^24 numbers", "array('i', [" + "0, " * KEPT),
])
def test_a_value_whose_repr_is_enormous_is_named_by_its_first_characters(shape, head):
    raised, rise = shared_values.run("Expression.literal", shape)
    assert raised == "ValueError: " + PREFIX + head[:KEPT] + "..."
    assert rise < 8


class Indexed(list):
    def __index__(self):
        return 7


class Floated(str):
    def __float__(self):
        return 2.5


class Truthy(dict):
    def __bool__(self):
        return False


class Failing(tuple):
    def __index__(self):
        raise ValueError("no")


class Number(int):
    pass


# A subclass of a built-in type is asked through the number protocols its type defines (a bool
# only as a NumPy bool), in the order of the rules, and is otherwise taken as its base.
@pytest.mark.parametrize("value, expected", [
    (Records([1, Records([2, Records()])]), [1, [2, []]]),
    (Indexed([1]), 7),
    (Floated("x"), 2.5),
    (Truthy(a=1), {"a": 1}),
    (Failing((1, 2)), [1, 2]),
    (Number(5), 5),
    ([Number(2 ** 64)], [float(2 ** 64)]),
])
def test_subclasses_are_asked_the_protocols_their_type_defines(value, expected):
    got = bt.literal_json(value)
    assert got == expected and type(got) is type(expected)


def test_library_objects_are_refused_by_repr():
    e = Entity("Warehouse")
    with raises_exactly(ValueError, "Cannot convert Python value to JSON: " + repr(e)):
        bt.literal_json(e)


def test_self_containing_values_raise_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        bt.literal_json(loop)
    deep = {}
    for _ in range(100000):
        deep = {"d": deep}
    with pytest.raises(RecursionError):
        bt.literal_json(deep)
    e = Entity("x")
    with pytest.raises(RecursionError):
        e.set_attribute("k", loop)


TOO_DEEP = "maximum recursion depth exceeded while converting a value to JSON"


@pytest.mark.parametrize("kind", ["list", "dict"])
@pytest.mark.parametrize("road", list(deep_values.ROADS))
def test_values_deeper_than_the_limit_raise_recursion_error(road, kind):
    with raises_exactly(RecursionError, TOO_DEEP):
        deep_values.ROADS[road](deep_values.nested(kind, 5000))


def python_depth():
    """How deep Python calls can nest from here."""
    def down(n):
        try:
            return down(n + 1)
        except RecursionError:
            return n
    return down(0)


def test_a_failure_deep_inside_leaves_the_recursion_count_as_it_was():
    before = python_depth()
    for store in deep_values.ROADS.values():
        value = object()  # refused by both sets of rules, 600 levels down
        for _ in range(300):
            value = [1, {"k": value}]
        with pytest.raises((TypeError, ValueError)):
            store(value)
    assert python_depth() == before


# Text forms of a stored literal do not convert back to Python objects, so no limit applies.
READ_UNDER_DEFAULT_LIMIT = {"Expression.literal": "same", "literal conversion and back": "same"}


@pytest.mark.parametrize("road", list(deep_values.ROADS))
def test_values_nested_within_a_raised_limit_convert_and_read_back(road):
    done = subprocess.run([sys.executable, deep_values.__file__, road], capture_output=True, text=True,
                          timeout=600, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-3000:]
    later = READ_UNDER_DEFAULT_LIMIT.get(road, TOO_DEEP)
    assert done.stdout.splitlines() == ["list same", f"list {later}", "dict same", f"dict {later}"]


def test_dict_changed_by_a_hook_fails_cleanly():
    d = {}

    class Growing:
        def __index__(self):
            d.update({str(n): n for n in range(100)})
            return 1

    d["a"] = Growing()
    d["b"] = 2
    with pytest.raises(RuntimeError):
        bt.literal_json(d)


def test_list_changed_by_a_hook_is_read_by_position():
    items = []

    class Shrinking:
        def __index__(self):
            items.clear()
            return 1

    items.extend([Shrinking(), 2, 3])
    assert bt.literal_json(items) == [1]
