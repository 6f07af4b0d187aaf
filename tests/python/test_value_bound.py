"""Python values are counted while they are turned into JSON, and refused the moment the count
passes the bound: `Expression.literal`, `set_attribute` and `set_field` by one measure, 64 for
each value plus two for each level it is nested, plus the UTF-8 bytes of its strings and keys (a
literal's size: its node stands for the value's root). Every use of a shared part counts, as the
JSON value holds each use apart, so a few objects standing for gigabytes are refused before
anything large is built. The measure is checked exactly through the test-only extension, under
limits of the test's choosing."""
import random
import re
import sys

import pytest

import _tev_bindtest as bt
import large_literals
import shared_values
import tev_dsl as t
from raising import raises_exactly

LIMIT = 2**26
WEIGHT = 64


def weighted_size(value, depth=0):
    """The measure: 64 per value plus two per level it is nested, plus the UTF-8 bytes of each
    string and key."""
    own = WEIGHT + 2 * depth
    if isinstance(value, str):
        return own + len(value.encode())
    if isinstance(value, (list, tuple)):
        return own + sum(weighted_size(v, depth + 1) for v in value)
    if isinstance(value, dict):
        return own + sum(len(k.encode()) + weighted_size(v, depth + 1) for k, v in value.items())
    return own


SHARED = [1, "two"]
VALUES = [
    None, True, False, 0, -7, 2**63 - 1, 0.5, -2.25, 3.14159, -0.0, "", "plain", "é ü 中 😀",
    'escapes " \\ \n \t \x01 \x1f /', [], {}, [[[]]], [SHARED, SHARED], (1, (2, (3,))),
    {"a": SHARED, "b": SHARED, "c": {"d": SHARED}}, {"k": [{"": None}], "ключ": "значение"},
    ["x" * 40] * 5, [0] * 30,
]


def random_value(rng, depth=0):
    """A value of every kind the two conversions share, some of its parts used more than once."""
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-10**12, 10**12)
    if kind == 2:
        return rng.choice([0.1, 2.5, -1234.5, 0.001])
    if kind < 6:
        return "".join(rng.choice("ab\"\\\n\x02é中😀") for _ in range(rng.randrange(6)))
    items = [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    if items and rng.random() < 0.3:
        items.append(items[0])  # a part used twice
    if kind == 6:
        return items
    if kind == 7:
        return tuple(items)
    return {f"k{i}{rng.choice(['', 'é', chr(10)])}": v for i, v in enumerate(items)}


CASES = VALUES + [random_value(random.Random(seed)) for seed in range(60)]
MEASURES = [(bt.literal_json, weighted_size), (bt.attribute_json, weighted_size)]


# A value within the limit converts as it does without one, whether it is built as it is counted
# or counted first and built again (a count passing `built_at_once`); one byte less refuses it,
# naming its size.
@pytest.mark.parametrize("convert, size", MEASURES, ids=["literal", "attribute"])
def test_a_value_converts_up_to_its_size_and_is_refused_one_below(convert, size):
    for value in CASES:
        whole, n = convert(value), size(value)
        for built_at_once in (None, 0, n // 2):
            assert convert(value, n, built_at_once) == whole
        with raises_exactly(MemoryError, f"size {n}"):
            convert(value, n - 1)


# Refused anywhere along the way, the size named is what was counted there: past the limit, and
# never more than the whole value's size.
@pytest.mark.parametrize("convert, size", MEASURES, ids=["literal", "attribute"])
def test_every_refusal_names_a_size_between_the_limit_and_the_values(convert, size):
    for value in CASES[:30]:
        n = size(value)
        for limit in range(0, n, max(1, n // 200)):
            with pytest.raises(MemoryError) as info:
                convert(value, limit)
            named = int(str(info.value).removeprefix("size "))
            assert limit < named <= n


# A container is refused when it is opened if its items, each at the least it can add, pass the
# limit: before its first item is converted (an object() would be refused as no JSON value).
@pytest.mark.parametrize("convert, value, named", [
    (bt.literal_json, [object()] * 1000, WEIGHT + (WEIGHT + 2) * 1000),  # the items one level down
    (bt.literal_json, {str(i): object() for i in range(1000)}, WEIGHT + (WEIGHT + 2) * 1000),
    (bt.attribute_json, [object()] * 1000, WEIGHT + (WEIGHT + 2) * 1000),
    (bt.attribute_json, frozenset(range(1000)), WEIGHT + (WEIGHT + 2) * 1000),
])
def test_a_container_is_refused_by_the_least_its_items_add(convert, value, named):
    with raises_exactly(MemoryError, f"size {named}"):
        convert(value, 1000)


def roads():
    """Each road into JSON with the refusal text its noun begins."""
    return [(name, call, noun) for name, (call, noun) in shared_values.ROADS.items()]


def exactly_at_the_limit(item_size, last_size, text_of):
    """A list of one string used many times and one more of its own, whose measure is the limit
    when the last string has `last` bytes: (the list with `last` bytes, with one more)."""
    count = 67_108
    item = "x" * (1000 - item_size)
    last = LIMIT - last_size - count * 1000
    return [item] * count + [text_of(last)], [item] * count + [text_of(last + 1)]


# At the limit a value is accepted (built again after it was only counted, as it passed what is
# built at once), and one byte more is refused naming the size one above the limit.
@pytest.mark.parametrize("name, call, noun", roads())
def test_a_value_exactly_at_the_limit_is_accepted_and_one_byte_more_refused(name, call, noun):
    # 64 for the list; each string its weight one level down besides its own bytes
    at, over = exactly_at_the_limit(WEIGHT + 2, WEIGHT + WEIGHT + 2, lambda n: "y" * n)
    call(at)
    with raises_exactly(MemoryError, f"{noun}: size {LIMIT + 1}, above the limit of {LIMIT}"):
        call(over)


def nested(depth, leaf):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


def calm_size(value):
    """The size of the CALM export of one entity that holds `value` as an attribute."""
    graph, entity = t.Graph(), t.Entity("E")
    entity.set_attribute("k", value)
    graph.add_entity(entity)
    return len(graph.export_calm().encode())


# The attribute measure bounds what the writers make of an accepted value: in the CALM export,
# indented by two spaces at each level, it takes at most twice its size (its texts need no
# escapes), however deep it is nested; so every value within the limit is written.
@pytest.mark.parametrize("value", [
    nested(2000, 1), nested(900, [0] * 1000), {f"k{i}": i for i in range(10_000)},
    {"a": {"b": {"c": [{"d": [1, 2, 3]}] * 50}}}, [{"id": 1, "n": "x", "t": [1.5, 2.5]}] * 100, [], 1,
], ids=["chain", "deep then wide", "wide dict", "nested dicts", "records", "empty list", "number"])
def test_an_attribute_is_exported_in_at_most_twice_its_size(value):
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10_000)
    try:
        assert calm_size(value) - calm_size(None) <= 2 * weighted_size(value)
    finally:
        sys.setrecursionlimit(limit)


def test_a_refused_value_leaves_the_stored_one():
    entity, instance = t.Entity("x"), t.Instance("i", "T")
    entity.set_attribute("k", [1])
    instance.set_field("k", "kept")
    with pytest.raises(MemoryError):
        entity.set_attribute("k", ["x" * 10**6] * 100)
    with pytest.raises(MemoryError):
        instance.set_field("k", {"a": ["x" * 10**6] * 100})
    assert (entity.get_attribute("k"), instance.get_field("k")) == ([1], "kept")


def test_ordinary_values_with_shared_parts_convert_as_they_are():
    tags = ["a", "b"]
    value = {"first": tags, "second": tags, "nested": {"again": tags}, "pair": (tags, tags)}
    expected = {"first": ["a", "b"], "second": ["a", "b"], "nested": {"again": ["a", "b"]},
                "pair": [["a", "b"], ["a", "b"]]}
    entity = t.Entity("x")
    entity.set_attribute("k", value)
    assert entity.get_attribute("k") == expected
    assert t.Expression.literal(value) == t.Expression.literal(expected)


# Small objects standing for enormous values, through every road, in a child process: each is
# refused where its count passes the limit, holding little of it. The literal road takes lists,
# tuples and dicts only (a mapping proxy, a UserList or a deque is no JSON value to it).
REFUSED = [(road, shape) for road in shared_values.ROADS for shape in shared_values.SHAPES
           if road in ("Expression.literal", "Entity.set_attribute", "Instance.set_field") or shape == "doubled list"
           if road != "Expression.literal" or shape not in shared_values.NOT_JSON]


@pytest.mark.parametrize("road, shape", REFUSED)
def test_values_that_share_their_parts_are_refused_early(road, shape):
    raised, rise = shared_values.run(road, shape)
    noun = shared_values.ROADS[road][1]
    found = re.fullmatch(rf"MemoryError: {noun}: size (\d+), above the limit of {LIMIT}", raised)
    assert found, raised
    assert int(found.group(1)) > LIMIT
    assert rise < 48


# A literal is measured by what it holds, 64 for each value as an attribute value is: the largest
# literal of each shape holds about a million values (1,016,800 zeros, empty objects or empty
# strings), and one item more is refused, naming a size past the limit and at most its own.
@pytest.mark.parametrize("shape", list(large_literals.SHAPES))
def test_a_literal_holds_about_a_million_values(shape):
    accepted, refused = large_literals.run(shape)
    n, each = large_literals.largest(shape), large_literals.SHAPES[shape][1]
    assert accepted == f"accepted {n}"
    found = re.fullmatch(rf"Expression too large: size (\d+), above the limit of {LIMIT}", refused)
    assert found, refused
    assert LIMIT < int(found.group(1)) <= large_literals.ROOT + (n + 1) * each
