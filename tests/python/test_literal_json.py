"""The literal conversion of Python values to JSON (used by policy-expression literals), seen
through the test-only extension, which hands the JSON value back as Python objects; and the depth
limits that every conversion of Python values shares."""
import collections
import math
import os
import subprocess
import sys

import pytest

import _tev_bindtest as bt
import deep_values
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
