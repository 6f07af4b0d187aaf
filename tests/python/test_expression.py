"""Expression, NormalizedExpression and WindowSpec classes."""
import json
import struct

import pytest

from tev_dsl import AggregateFunction, BinaryOp, Expression, NormalizedExpression, Quantifier, UnaryOp, WindowSpec
from raising import raises_exactly

E = Expression
a, b = E.variable("a"), E.variable("b")


def gt(left, right):
    return E.binary(BinaryOp.GreaterThan, left, right)


# ---- factories and display text --------------------------------------------------------------------------

@pytest.mark.parametrize("build, shown", [
    (lambda: E.literal({"b": 1, "a": [1, 2.5, None, True, "x\"y"]}), '{"a":[1,2.5,null,true,"x\\"y"],"b":1}'),
    (lambda: E.literal("abc"), '"abc"'),
    (lambda: E.literal((1, 2)), "[1,2]"),
    (lambda: E.variable("flows.quantity"), "flows.quantity"),
    (lambda: E.quantity("100.50", "USD"), "100.50 USD"),
    (lambda: E.quantity("-0012.0", "kg"), "-12.0 kg"),
    (lambda: E.time("2024-01-01T00:00:00Z"), '"2024-01-01T00:00:00Z"'),
    (lambda: E.time("2024-01-01t00:00:00.5+05:30"), '"2024-01-01t00:00:00.5+05:30"'),
    (lambda: E.interval("2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z"),
     'interval("2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z")'),
    (lambda: gt(E.variable("flows.quantity"), E.literal(100)), "(flows.quantity > 100)"),
    (lambda: E.binary(BinaryOp.And, gt(a, E.literal(1)), E.binary(BinaryOp.LessThan, b, E.literal(2))),
     "((a > 1) AND (b < 2))"),
    (lambda: E.unary(UnaryOp.Negate, E.literal(5)), "- 5"),
    (lambda: E.unary(UnaryOp.Not, E.binary(BinaryOp.Equal, a, b)), "NOT (a == b)"),
    (lambda: E.cast(a, "Money"), 'a as "Money"'),
    (lambda: E.quantifier(Quantifier.ForAll, "f", E.variable("flows"), gt(E.variable("f.quantity"), E.literal(0))),
     "ForAll(f in flows: (f.quantity > 0))"),
    (lambda: E.member_access("user", "name"), "user.name"),
    (lambda: E.aggregation(AggregateFunction.Count, E.variable("flows")), "COUNT(flows)"),
    (lambda: E.aggregation(AggregateFunction.Sum, E.variable("flows"), "quantity", gt(a, b)),
     "SUM(flows.quantity WHERE (a > b))"),
    (lambda: E.aggregation(AggregateFunction.Min, E.variable("flows"), None, None), "MIN(flows)"),
    (lambda: E.aggregation_comprehension(AggregateFunction.Sum, "f", E.variable("flows"), E.literal(True),
                                         E.variable("f.quantity"), WindowSpec(7, "days"), "kg"),
     'SUM(f in flows OVER LAST 7 "days": f.quantity AS "kg")'),
    (lambda: E.aggregation_comprehension(AggregateFunction.Avg, "f", E.variable("flows"), E.literal(1),
                                         E.variable("f.quantity")),
     "AVG(f in flows WHERE 1: f.quantity)"),
    (lambda: E.group_by("f", E.variable("flows"), E.variable("f.to"), E.literal(True)),
     "group_by(f in flows: f.to) { true }"),
    (lambda: E.group_by("f", E.variable("flows"), E.variable("f.to"), E.literal(True), gt(a, b)),
     "group_by(f in flows WHERE (a > b): f.to) { true }"),
])
def test_factories_build_their_trees(build, shown):
    e = build()
    assert type(e) is Expression
    assert str(e) == shown
    assert repr(e) == f"Expression({shown})"


def test_keyword_arguments_and_none_for_optional_parts():
    by_keyword = E.aggregation_comprehension(
        function=AggregateFunction.Max, variable="x", collection=E.variable("xs"), predicate=gt(a, b),
        projection=E.variable("x.v"), window=None, target_unit=None)
    assert str(by_keyword) == "MAX(x in xs WHERE (a > b): x.v)"
    assert E.group_by("v", E.variable("c"), key=a, condition=b, filter=None) == E.group_by("v", E.variable("c"), a, b)
    assert E.quantifier(q=Quantifier.ExistsUnique, variable="x", collection=a, condition=b) == \
        E.quantifier(Quantifier.ExistsUnique, "x", a, b)


def test_arguments_are_copied_into_the_tree():
    left = E.variable("x")
    tree = E.binary(BinaryOp.Plus, left, left)
    assert str(tree) == "(x + x)"
    del left
    assert str(tree) == "(x + x)"
    assert str(E.binary(BinaryOp.Multiply, tree, tree)) == "((x + x) * (x + x))"


@pytest.mark.parametrize("call, argument", [
    (lambda: E.binary(0, a, b), "op"),
    (lambda: E.binary(UnaryOp.Not, a, b), "op"),
    (lambda: E.binary(BinaryOp.And, a, "b"), "right"),
    (lambda: E.unary(UnaryOp.Not, None), "operand"),
    (lambda: E.quantifier(Quantifier.ForAll, 1, a, b), "variable"),
    (lambda: E.aggregation(AggregateFunction.Count, a, field=5), "field"),
    (lambda: E.aggregation(1, a), "function"),
    (lambda: E.aggregation_comprehension(AggregateFunction.Sum, "f", a, b, a, window=(7, "days")), "window"),
    (lambda: E.group_by("v", a, b, a, filter="x"), "filter"),
    (lambda: E.quantity(100, "USD"), "value"),
    (lambda: E.cast(a, None), "target_type"),
])
def test_argument_types_are_checked(call, argument):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value).startswith(f"argument '{argument}': ")


def test_argument_count_and_conversion_order():
    with raises_exactly(TypeError, "Expression.binary() missing 1 required positional argument: 'right'"):
        E.binary(BinaryOp.And, a)
    with raises_exactly(TypeError, "Expression.variable() takes 1 positional arguments but 2 were given"):
        E.variable("a", "b")
    # Arguments are converted before the text is checked.
    with pytest.raises(TypeError, match="argument 'unit'"):
        E.quantity("abc", 5)
    with pytest.raises(TypeError, match="argument 'end'"):
        E.interval("bad", None)


@pytest.mark.parametrize("value, message", [
    ("", "Invalid decimal: empty"),
    ("abc", "Invalid decimal: unknown character"),
    ("1.5e3", "Invalid decimal: unknown character"),
    ("_1", "Invalid decimal: must start lead with a number"),
    ("1.2.3", "Invalid decimal: two decimal points"),
    ("-", "Invalid decimal: no digits found"),
    ("9" * 30, "Invalid decimal: overflow from too many digits"),
])
def test_quantity_value_must_be_a_decimal(value, message):
    with raises_exactly(ValueError, "Invalid decimal value: " + message):
        E.quantity(value, "kg")


def test_quantity_equality_is_numeric_and_units_exact():
    assert E.quantity("1.0", "kg") == E.quantity("1.00", "kg")
    assert str(E.quantity("1.0", "kg")) != str(E.quantity("1.00", "kg"))
    assert E.quantity("1", "kg") != E.quantity("1", "KG")
    assert str(E.quantity("5", "no-such-unit")) == "5 no-such-unit"


@pytest.mark.parametrize("text, message", [
    ("2024-01-01", "premature end of input"),
    ("2024-01-01T00:00:00", "premature end of input"),
    ("2024-13-01T00:00:00Z", "input is out of range"),
    ("2024-01-01T00:00:00Zx", "trailing input"),
])
def test_time_must_be_rfc3339(text, message):
    with raises_exactly(ValueError, "Invalid timestamp: " + message):
        E.time(text)


def test_interval_checks():
    same = E.interval("2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z")
    assert str(same) == 'interval("2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z")'
    E.interval("2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z")  # a leap second comes before the next day
    with raises_exactly(ValueError, "Start time must be before or equal to end time"):
        E.interval("2024-01-01T00:00:01Z", "2024-01-01T00:00:00Z")
    with raises_exactly(ValueError, "Start time must be before or equal to end time"):
        E.interval("2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.25Z")
    with raises_exactly(ValueError, "Invalid start timestamp: premature end of input"):
        E.interval("bad", "also bad")
    with raises_exactly(ValueError, "Invalid end timestamp: trailing input"):
        E.interval("2024-01-01T00:00:00Z", "2024-01-01T00:00:00Zz")


@pytest.mark.parametrize("value, error, text", [
    (float("nan"), ValueError, "Invalid float value (NaN or Infinity)"),
    ([1, float("inf")], ValueError, "Invalid float value (NaN or Infinity)"),
    ({1: "x"}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({1, 2}, ValueError, "Cannot convert Python value to JSON: {1, 2}"),
    (a, ValueError, "Cannot convert Python value to JSON: Expression(a)"),
])
def test_literal_without_json_form(value, error, text):
    with raises_exactly(error, text):
        E.literal(value)


# ---- comparison and hashing ------------------------------------------------------------------------------

def test_structural_equality():
    x = E.binary(BinaryOp.And, a, b)
    y = E.binary(BinaryOp.And, E.variable("a"), E.variable("b"))
    assert x == y and x is not y
    assert not (x != y)
    assert x != E.binary(BinaryOp.And, b, a)
    assert (x == 5) is False and (x != 5) is True
    assert E.literal(1) != E.literal(1.0)
    assert E.literal({"a": 1, "b": 2}) == E.literal({"b": 2, "a": 1})
    assert E.time("2024-01-01T00:00:00Z") != E.literal("2024-01-01T00:00:00Z")
    assert str(E.time("2024-01-01T00:00:00Z")) == str(E.literal("2024-01-01T00:00:00Z"))
    assert E.aggregation_comprehension(AggregateFunction.Sum, "f", a, b, a, WindowSpec(7, "days")) != \
        E.aggregation_comprehension(AggregateFunction.Sum, "f", a, b, a, WindowSpec(7, "day"))


def test_not_equal_is_the_negation_of_equal():
    class Refuses:
        def __eq__(self, other):
            raise ArithmeticError("no ==")

        def __ne__(self, other):
            return "not consulted"

    with pytest.raises(ArithmeticError):
        a != Refuses()


def test_expressions_are_unordered_and_unhashable():
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}


@pytest.mark.parametrize("cls", [Expression, NormalizedExpression])
def test_no_constructor(cls):
    with raises_exactly(TypeError, f"No constructor defined for {cls.__name__}"):
        cls()


# ---- class and method docs -------------------------------------------------------------------------------

def test_class_docs():
    assert Expression.__doc__ == "A policy expression that can be normalized and compared for equivalence."
    assert NormalizedExpression.__doc__ == \
        "A normalized expression with a stable hash for caching and equivalence checks."
    assert Expression.__module__ == "builtins"
    assert WindowSpec.__text_signature__ == "(duration, unit)"


@pytest.mark.parametrize("name, signature, doc", [
    ("literal", "(value)", "Create a literal expression from a JSON-compatible value."),
    ("variable", "(name)", "Create a variable expression."),
    ("quantity", "(value, unit)", 'Create a quantity literal expression (e.g., "100 USD").'),
    ("time", "(timestamp)", "Create a time literal expression (ISO 8601 timestamp)."),
    ("interval", "(start, end)", "Create an interval literal expression."),
    ("binary", "(op, left, right)", "Create a binary expression (e.g., left AND right)."),
    ("unary", "(op, operand)", "Create a unary expression (e.g., NOT x)."),
    ("cast", "(operand, target_type)", 'Create a cast expression (e.g., x as "Money").'),
    ("quantifier", "(q, variable, collection, condition)",
     "Create a quantifier expression (ForAll, Exists, ExistsUnique)."),
    ("member_access", "(object, member)", "Create a member access expression (e.g., user.name)."),
    ("aggregation", "(function, collection, field=None, filter=None)",
     "Create an aggregation expression (e.g., COUNT(items))."),
    ("aggregation_comprehension",
     "(function, variable, collection, predicate, projection, window=None, target_unit=None)",
     "Create an aggregation comprehension expression."),
    ("group_by", "(variable, collection, key, condition, filter=None)", "Create a group-by expression."),
])
def test_factory_docs(name, signature, doc):
    factory = getattr(Expression, name)
    assert factory.__text_signature__ == signature
    assert factory.__doc__ == doc


@pytest.mark.parametrize("cls, name, signature, doc", [
    (Expression, "normalize", "($self)", "Normalize this expression to canonical form."),
    (Expression, "is_equivalent", "($self, other)", "Check if this expression is semantically equivalent to another."),
    (NormalizedExpression, "stable_hash", "($self)", "Get the stable hash value for this normalized expression."),
    (NormalizedExpression, "inner_expression", "($self)", "Get the inner expression."),
])
def test_method_docs(cls, name, signature, doc):
    method = getattr(cls, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


# ---- WindowSpec ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, duration, unit", [
    ((30, "minutes"), {}, 30, "minutes"),
    ((0, ""), {}, 0, ""),
    ((), {"unit": "it's", "duration": 2**64 - 1}, 2**64 - 1, "it's"),
    ((True, "days"), {}, 1, "days"),
])
def test_window_spec(args, kwargs, duration, unit):
    w = WindowSpec(*args, **kwargs)
    assert (w.duration, w.unit) == (duration, unit)
    assert repr(w) == f"WindowSpec(duration={duration}, unit='{unit}')" == str(w)


def test_window_spec_fields_are_read_only():
    w = WindowSpec(1, "days")
    with pytest.raises(AttributeError):
        w.duration = 2
    with pytest.raises(AttributeError):
        w.unit = "hours"


@pytest.mark.parametrize("args, error, text", [
    ((-1, "days"), OverflowError, None),
    ((2**64, "days"), OverflowError, None),
    ((1.5, "days"), TypeError, "argument 'duration': "),
    (("7", "days"), TypeError, "argument 'duration': "),
    ((7, 7), TypeError, "argument 'unit': "),
    # duration is converted first
    ((-1, 7), OverflowError, None),
    ((7,), TypeError, "WindowSpec.__new__() missing 1 required positional argument: 'unit'"),
])
def test_window_spec_errors(args, error, text):
    with pytest.raises(error) as e:
        WindowSpec(*args)
    if text is not None:
        assert str(e.value).startswith(text)


# ---- normalisation ---------------------------------------------------------------------------------------

def AND(x, y):
    return E.binary(BinaryOp.And, x, y)


def OR(x, y):
    return E.binary(BinaryOp.Or, x, y)


def NOT(x):
    return E.unary(UnaryOp.Not, x)


c = E.variable("c")
T, F = E.literal(True), E.literal(False)


@pytest.mark.parametrize("build, shown", [
    (lambda: AND(b, a), "(a AND b)"),
    (lambda: AND(AND(c, b), a), "((a AND b) AND c)"),
    (lambda: AND(a, AND(b, c)), "((a AND b) AND c)"),
    (lambda: AND(a, a), "a"),
    (lambda: OR(a, AND(a, b)), "a"),
    (lambda: OR(AND(a, b), a), "a"),
    (lambda: AND(a, OR(b, a)), "a"),
    (lambda: AND(AND(a, b), a), "(a AND b)"),
    (lambda: E.binary(BinaryOp.Plus, a, a), "(a + a)"),
    (lambda: E.binary(BinaryOp.Plus, b, a), "(a + b)"),
    (lambda: E.binary(BinaryOp.Minus, b, a), "(b - a)"),
    (lambda: NOT(gt(a, b)), "(a <= b)"),
    (lambda: NOT(NOT(c)), "c"),
    (lambda: NOT(AND(a, b)), "NOT (a AND b)"),
    (lambda: NOT(T), "NOT true"),
    (lambda: E.unary(UnaryOp.Negate, E.unary(UnaryOp.Negate, a)), "- - a"),
    (lambda: AND(T, c), "c"),
    (lambda: OR(c, T), "true"),
    (lambda: AND(F, c), "false"),
    (lambda: AND(E.literal(1), c), "(1 AND c)"),
    (lambda: E.quantifier(Quantifier.Exists, "f", E.variable("flows"), AND(b, a)), "Exists(f in flows: (a AND b))"),
])
def test_normalize(build, shown):
    e = build()
    n = e.normalize()
    assert type(n) is NormalizedExpression
    assert str(n) == shown
    assert str(n.inner_expression()) == shown
    assert e.is_equivalent(e)


def test_equivalence_and_normalized_equality():
    assert AND(a, b).is_equivalent(AND(b, a))
    assert AND(a, b) != AND(b, a)
    assert AND(a, b).normalize() == AND(b, a).normalize()
    assert hash(AND(a, b).normalize()) == hash(AND(b, a).normalize())
    assert not AND(a, b).is_equivalent(OR(a, b))
    assert AND(a, b).normalize() != OR(a, b).normalize()
    # Equal numbers at different scales are equal trees but hash differently.
    one, one_zero = E.quantity("1.0", "kg").normalize(), E.quantity("1.00", "kg").normalize()
    assert one.stable_hash() != one_zero.stable_hash() and one != one_zero
    assert not E.quantity("1.0", "kg").is_equivalent(E.quantity("1.00", "kg"))
    n = a.normalize()
    assert (n == "a") is False and (n != a) is True
    with pytest.raises(TypeError):
        n < n
    with pytest.raises(TypeError, match="argument 'other': 'NormalizedExpression' object cannot be converted to "
                                         "'Expression'"):
        a.is_equivalent(n)
    assert len({AND(a, b).normalize(), AND(b, a).normalize(), a.normalize()}) == 2


def test_inner_expression_is_a_new_copy():
    n = AND(b, a).normalize()
    first, second = n.inner_expression(), n.inner_expression()
    assert type(first) is Expression
    assert first is not second and first == second == AND(a, b)


# XXH64 with seed 0, written out to check the stable hash independently of the library.
def xxh64(data):
    p1, p2, p3, p4, p5 = (11400714785074694791, 14029467366897019727, 1609587929392839161, 9650029242287828579,
                          2870177450012600261)
    m = (1 << 64) - 1

    def rotl(x, r):
        return ((x << r) | (x >> (64 - r))) & m

    def rnd(acc, lane):
        return rotl((acc + lane * p2) & m, 31) * p1 & m

    n, i = len(data), 0
    if n >= 32:
        v = [(p1 + p2) & m, p2, 0, (-p1) & m]
        while i + 32 <= n:
            v = [rnd(v[k], struct.unpack_from("<Q", data, i + 8 * k)[0]) for k in range(4)]
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & m
        for lane in v:
            h = ((h ^ rnd(0, lane)) * p1 + p4) & m
    else:
        h = p5
    h = (h + n) & m
    while i + 8 <= n:
        h = (rotl(h ^ rnd(0, struct.unpack_from("<Q", data, i)[0]), 27) * p1 + p4) & m
        i += 8
    if i + 4 <= n:
        h = (rotl(h ^ (struct.unpack_from("<I", data, i)[0] * p1 & m), 23) * p2 + p3) & m
        i += 4
    while i < n:
        h = rotl(h ^ (data[i] * p5 & m), 11) * p1 & m
        i += 1
    h = (h ^ (h >> 33)) * p2 & m
    h = (h ^ (h >> 29)) * p3 & m
    return h ^ (h >> 32)


def u64(n):
    return struct.pack("<Q", n)


def s(text):
    return text.encode() + b"\xff"


def test_xxh64_reference():
    assert xxh64(b"") == 0xEF46DB3751D8E999


@pytest.mark.parametrize("build, stream", [
    (lambda: a, u64(4) + s("a")),
    (lambda: AND(b, a), u64(6) + u64(0) + u64(4) + s("a") + u64(4) + s("b")),
    (lambda: E.quantity("1.50", "kg"), u64(1) + s("1.50") + s("kg")),
    (lambda: E.literal({"b": [1, 2.5], "a": None}), u64(0) + s('{"a":null,"b":[1,2.5]}')),
    (lambda: E.aggregation(AggregateFunction.Max, E.variable("flows"), "quantity"),
     u64(11) + u64(3) + u64(4) + s("flows") + u64(1) + s("quantity") + b"\x00"),
    (lambda: E.aggregation_comprehension(AggregateFunction.Sum, "f", E.variable("flows"), T, E.variable("f.q"),
                                         WindowSpec(7, "days")),
     u64(12) + u64(1) + s("f") + u64(4) + s("flows") + b"\x01" + u64(7) + s("days") + u64(0) + s("true")
     + u64(4) + s("f.q") + u64(0)),
])
def test_stable_hash_is_xxh64_of_the_tree(build, stream):
    n = build().normalize()
    assert n.stable_hash() == xxh64(stream)


def test_hash_and_repr_of_normalized_expressions():
    low = high = padded = None
    for i in range(4096):
        n = E.variable(f"v{i}").normalize()
        h = n.stable_hash()
        assert 0 <= h < 2**64
        assert hash(n) == (h if h < 2**63 else h - 2**64)  # -1 would become -2; no name here hashes to it
        assert repr(n) == f"NormalizedExpression(v{i}, hash=0x{h:016x})"
        low = low or (h < 2**63 and n)
        high = high or (h >= 2**63 and n)
        padded = padded or (h < 2**56 and n)
        if low and high and padded:
            break
    assert low and high and padded
    assert repr(padded).endswith(f"hash=0x{padded.stable_hash():016x})")
    assert "hash=0x00" in repr(padded)


# ---- long chains and shared operands ---------------------------------------------------------------------

v, k = E.variable("v"), E.variable("k")

# Each factory that takes an Expression, wrapping a tree in one of its slots (link i of a chain), with the
# text link i adds before and after the text of what it wraps.
WRAPS = [
    ("binary, left", lambda e, i: E.binary(BinaryOp.Plus, e, E.variable(f"x{i}")),
     lambda i: "(", lambda i: f" + x{i})"),
    ("binary, right", lambda e, i: E.binary(BinaryOp.Minus, E.variable(f"x{i}"), e),
     lambda i: f"(x{i} - ", lambda i: ")"),
    ("unary", lambda e, i: E.unary(UnaryOp.Not, e), lambda i: "NOT ", lambda i: ""),
    ("cast", lambda e, i: E.cast(e, f"T{i % 3}"), lambda i: "", lambda i: f' as "T{i % 3}"'),
    ("quantifier, collection", lambda e, i: E.quantifier(Quantifier.ForAll, "q", e, v),
     lambda i: "ForAll(q in ", lambda i: ": v)"),
    ("quantifier, condition", lambda e, i: E.quantifier(Quantifier.Exists, "q", c, e),
     lambda i: "Exists(q in c: ", lambda i: ")"),
    ("aggregation, collection", lambda e, i: E.aggregation(AggregateFunction.Count, e, "f"),
     lambda i: "COUNT(", lambda i: ".f)"),
    ("aggregation, filter", lambda e, i: E.aggregation(AggregateFunction.Sum, c, None, e),
     lambda i: "SUM(c WHERE ", lambda i: ")"),
    ("aggregation_comprehension, predicate",
     lambda e, i: E.aggregation_comprehension(AggregateFunction.Min, "q", c, e, v),
     lambda i: "MIN(q in c WHERE ", lambda i: ": v)"),
    ("aggregation_comprehension, projection",
     lambda e, i: E.aggregation_comprehension(AggregateFunction.Max, "q", c, T, e),
     lambda i: "MAX(q in c: ", lambda i: ")"),
    ("group_by, key", lambda e, i: E.group_by("q", c, e, T), lambda i: "group_by(q in c: ", lambda i: ") { true }"),
    ("group_by, condition", lambda e, i: E.group_by("q", c, k, e, T),
     lambda i: "group_by(q in c WHERE true: k) { ", lambda i: " }"),
]
WRAP_IDS = [w[0] for w in WRAPS]


def chain(wrap, bottom, links):
    e = bottom
    for i in range(links):
        e = wrap(e, i)
    return e


def doubled(times):
    e = E.variable("x")
    for _ in range(times):
        e = E.binary(BinaryOp.And, e, e)
    return e


half = doubled(18)  # a tree of 2^19 - 1 nodes in 18 calls, each doubling the last


# A factory shares its operands' trees instead of copying them (copying made a chain cost the square of
# its length): wrapping a tree of 2^19 nodes costs what wrapping a leaf does, and two such trees compare
# without walking the part they share.
@pytest.mark.parametrize("name, wrap, before, after", WRAPS, ids=WRAP_IDS)
def test_each_factory_shares_its_operands(name, wrap, before, after):
    assert wrap(half, 0) == wrap(half, 0)
    assert wrap(half, 0) != wrap(E.variable("x"), 0)


# A chain read back through every method as the tree it stands for.
@pytest.mark.parametrize("name, wrap, before, after", WRAPS, ids=WRAP_IDS)
def test_chains_through_each_factory(name, wrap, before, after):
    links = 5_000
    built, other = chain(wrap, v, links), chain(wrap, E.variable("w"), links)
    opening = "".join(before(i) for i in reversed(range(links)))
    closing = "".join(after(i) for i in range(links))
    assert str(built) == opening + "v" + closing
    assert str(other) == opening + "w" + closing
    assert built != other  # they differ at the bottom only
    normal, again, differs = built.normalize(), built.normalize(), other.normalize()
    assert normal == again and normal != differs
    assert normal.stable_hash() == again.stable_hash() != differs.stable_hash()


def test_a_chain_of_100000_terms():
    links, plus = 100_000, WRAPS[0][1]
    built, other = chain(plus, v, links), chain(plus, E.variable("w"), links)
    assert str(built) == "(" * links + "v" + "".join(f" + x{i})" for i in range(links))
    assert built != other  # they differ at the bottom only
    terms = sorted(["v"] + [f"x{i}" for i in range(links)])
    normal, again = built.normalize(), built.normalize()
    assert str(normal) == "(" * links + terms[0] + "".join(f" + {t})" for t in terms[1:])
    assert normal == again and normal.inner_expression() == again.inner_expression()  # two trees, walked
    assert normal.stable_hash() == again.stable_hash()
    assert str(chain(WRAPS[2][1], v, links).normalize()) == "v"  # an even number of NOTs


def test_changing_a_chain_leaves_what_it_was_built_from():
    first = E.binary(BinaryOp.And, a, b)
    second = E.binary(BinaryOp.Or, first, first)
    third = E.unary(UnaryOp.Not, second)
    assert str(first) == "(a AND b)" and str(second) == "((a AND b) OR (a AND b))"
    assert str(third.normalize()) == "NOT (a AND b)"
    assert str(second) == "((a AND b) OR (a AND b))" and str(third) == "NOT ((a AND b) OR (a AND b))"


# Sharing lets a short loop build a tree of 2^100 nodes that every walk would have to go through, and a
# large literal is written out at every use: a factory refuses a tree whose size (64 per node, counted
# as a tree, plus the bytes of its texts, a literal 64 per value it holds) passes 2^26, so that every
# walk of what it accepted ends.
LIMIT = 2**26
NODE = 64


def too_large(size):
    return f"Expression too large: size {size}, above the limit of {LIMIT}"


def doubled_size(leaf_size, times):
    return leaf_size * 2**times + NODE * (2**times - 1)


X = NODE + 1  # the size of the variable x


# Each shape is refused at the doubling that passes the limit, before anything large is built or walked.
@pytest.mark.parametrize("op, leaf, leaf_size, refused_at", [
    (BinaryOp.And, E.member_access("user", "name"), NODE + 8, 19),
    (BinaryOp.Plus, E.member_access("user", "name"), NODE + 8, 19),
    (BinaryOp.And, E.variable("x"), X, 19),
    (BinaryOp.And, E.literal("q" * 2**20), NODE + 2**20, 6),  # a 1 MB literal counts its text
    (BinaryOp.Or, E.literal(list(range(10_000))), NODE + 10_000 * (NODE + 2), 7),  # and each value it holds
], ids=["member-and", "member-plus", "variable", "1MB-literal", "list-literal"])
def test_a_doubling_loop_is_refused_where_it_passes_the_limit(op, leaf, leaf_size, refused_at):
    e = leaf
    for times in range(1, refused_at):
        e = E.binary(op, e, e)
        assert doubled_size(leaf_size, times) <= LIMIT
    with raises_exactly(MemoryError, too_large(doubled_size(leaf_size, refused_at))):
        E.binary(op, e, e)


def test_a_literal_larger_than_the_limit_is_refused():
    with raises_exactly(MemoryError, too_large(NODE + 2**26)):
        E.literal("q" * 2**26)


# Every walk of a tree at the limit ends: it is printed, compared and normalised as any other tree.
def test_walks_of_a_tree_at_the_limit():
    e = doubled(18)  # the largest doubling of x the limit admits
    assert doubled_size(X, 18) <= LIMIT < doubled_size(X, 19)
    text = str(e)
    assert len(text) == 2**18 + len("( AND )") * (2**18 - 1) and text.startswith("(" * 18 + "x AND x)")
    assert e == doubled(18) and e.is_equivalent(E.variable("x"))
    assert str(e.normalize().inner_expression()) == "x"


# A tree at the limit: half of it doubled, and a variable with a name long enough to fill the rest.
big = E.binary(BinaryOp.And, half, E.variable("y" * (LIMIT - 2 * NODE - doubled_size(X, 18))))


@pytest.mark.parametrize("build, size", [
    (lambda: E.binary(BinaryOp.Plus, big, v), LIMIT + NODE + X),
    (lambda: E.binary(BinaryOp.Plus, v, big), LIMIT + NODE + X),
    (lambda: E.unary(UnaryOp.Negate, E.unary(UnaryOp.Negate, big)), LIMIT + NODE),
    (lambda: E.cast(E.cast(big, "T"), "T"), LIMIT + NODE + 1),
    (lambda: E.quantifier(Quantifier.ForAll, "q", v, big), LIMIT + NODE + 1 + X),
    (lambda: E.aggregation(AggregateFunction.Count, big, "f", v), LIMIT + NODE + 1 + X),
    (lambda: E.aggregation(AggregateFunction.Count, v, None, big), LIMIT + NODE + X),
    (lambda: E.aggregation_comprehension(AggregateFunction.Sum, "q", v, big, v), LIMIT + NODE + 1 + 2 * X),
    (lambda: E.aggregation_comprehension(AggregateFunction.Sum, "q", v, v, big, WindowSpec(1, "days"), "kg"),
     LIMIT + NODE + 1 + 4 + 2 + 2 * X),
    (lambda: E.group_by("q", v, k, big), LIMIT + NODE + 1 + 2 * X),
    (lambda: E.group_by("q", v, k, v, big), LIMIT + NODE + 1 + 3 * X),
    (lambda: E.binary(BinaryOp.And, big, big), 2 * LIMIT + NODE),
    # An inner expression counts the size of the canonical tree.
    (lambda: E.binary(BinaryOp.Plus, big, AND(a, a).normalize().inner_expression()), LIMIT + NODE + X),
    (lambda: E.binary(BinaryOp.Plus, big, NOT(NOT(AND(gt(a, b), gt(a, b)))).normalize().inner_expression()),
     LIMIT + 2 * NODE + 2 * X),
])
def test_each_factory_refuses_a_tree_above_the_limit(build, size):
    with raises_exactly(MemoryError, too_large(size)):
        build()
