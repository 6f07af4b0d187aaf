"""Expression, NormalizedExpression and WindowSpec classes."""
import pytest

from tev_dsl import AggregateFunction, BinaryOp, Expression, Quantifier, UnaryOp, WindowSpec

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
    with pytest.raises(TypeError) as e:
        E.binary(BinaryOp.And, a)
    assert str(e.value) == "Expression.binary() missing 1 required positional argument: 'right'"
    with pytest.raises(TypeError) as e:
        E.variable("a", "b")
    assert str(e.value) == "Expression.variable() takes 1 positional arguments but 2 were given"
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
    with pytest.raises(ValueError) as e:
        E.quantity(value, "kg")
    assert str(e.value) == "Invalid decimal value: " + message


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
    with pytest.raises(ValueError) as e:
        E.time(text)
    assert str(e.value) == "Invalid timestamp: " + message


def test_interval_checks():
    same = E.interval("2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z")
    assert str(same) == 'interval("2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z")'
    E.interval("2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z")  # a leap second comes before the next day
    with pytest.raises(ValueError) as e:
        E.interval("2024-01-01T00:00:01Z", "2024-01-01T00:00:00Z")
    assert str(e.value) == "Start time must be before or equal to end time"
    with pytest.raises(ValueError) as e:
        E.interval("2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.25Z")
    assert str(e.value) == "Start time must be before or equal to end time"
    with pytest.raises(ValueError) as e:
        E.interval("bad", "also bad")
    assert str(e.value) == "Invalid start timestamp: premature end of input"
    with pytest.raises(ValueError) as e:
        E.interval("2024-01-01T00:00:00Z", "2024-01-01T00:00:00Zz")
    assert str(e.value) == "Invalid end timestamp: trailing input"


@pytest.mark.parametrize("value, error, text", [
    (float("nan"), ValueError, "Invalid float value (NaN or Infinity)"),
    ([1, float("inf")], ValueError, "Invalid float value (NaN or Infinity)"),
    ({1: "x"}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({1, 2}, ValueError, "Cannot convert Python value to JSON: {1, 2}"),
    (a, ValueError, "Cannot convert Python value to JSON: Expression(a)"),
])
def test_literal_without_json_form(value, error, text):
    with pytest.raises(error) as e:
        E.literal(value)
    assert str(e.value) == text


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


@pytest.mark.parametrize("cls", [Expression])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as e:
        cls()
    assert str(e.value) == f"No constructor defined for {cls.__name__}"


# ---- class and method docs -------------------------------------------------------------------------------

def test_class_docs():
    assert Expression.__doc__ == "A policy expression that can be normalized and compared for equivalence."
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
