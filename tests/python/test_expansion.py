"""Graph.evaluate_policy where expansion decides: bodies judged by the active evaluator, casts,
comprehension scopes and quantities converted to a target unit."""
import pytest
from hypothesis import given, settings, strategies as st

from tev_dsl import Entity, Graph
from policy_doc import (SHOP, aggregation, binary, cast, comprehension, dsl, group_by, lit, policy_json, qty,
                        quantifier, unary, var)
from raising import raises_exactly


def qobj(value, unit):
    return {"__quantity_value": value, "__quantity_unit": unit}


def count_where(variable, collection, predicate):
    return comprehension("Count", variable, collection, predicate, var(variable))


def count_filtered(collection, predicate):
    return aggregation("Count", collection, filter=predicate)


def equals(left, n):
    return binary("Equal", left, lit(n))


def run(g, expression, three_valued):
    g.set_evaluation_mode(three_valued)
    return g.evaluate_policy(policy_json(expression, namespace="shop"))


def evaluate(expression, three_valued):
    return run(Graph.parse(SHOP), expression, three_valued).is_satisfied


SKU = binary("Matches", var("e.name"), lit("Sku"))
TIMES = lit(["2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z"])
MASSES = lit([qobj("3", "kg"), qobj("1", "kg")])
BOTH = (True, False)

# (expression, satisfied in three-valued mode, satisfied in strict mode)
JUDGED = [
    # A pattern test does not fold; it is judged wherever expansion needs a yes or no.
    (equals(count_where("e", var("entities"), SKU), 1), True, True),
    (equals(count_filtered(var("entities"), binary("Matches", var("entity.name"), lit("Sku"))), 1), True, True),
    (quantifier("ExistsUnique", "e", var("entities"), SKU), True, True),
    (group_by("e", var("entities"), var("e.namespace"), quantifier("Exists", "m", var("e"),
                                                                    binary("Matches", var("m.name"), lit("Sku")))),
     True, True),
    # The filter keeps the one SKU, which makes a group of one.
    (group_by("e", var("entities"), var("e.namespace"), equals(aggregation("Count", var("e")), 2),
              filter=SKU), False, False),
    (quantifier("ExistsUnique", "x", lit([{"roles": ["admin"]}, {"roles": []}]),
                binary("HasRole", var("x"), lit("admin"))), True, True),
    (equals(count_where("t", TIMES, binary("Before", var("t"), lit("2024-06-01T00:00:00Z"))), 1), True, True),
    (equals(count_where("t", TIMES, binary("After", var("t"), lit("2024-06-01T00:00:00Z"))), 1), True, True),
    (equals(count_where("m", MASSES, binary("GreaterThan", var("m"), qty("2", "kg"))), 1), True, True),
    (quantifier("ExistsUnique", "f", var("flows"),
                binary("GreaterThan", cast(var("f.quantity"), "kg"), qty("50", "kg"))), True, True),
    # Three-valued Null is not true; strict reports what it cannot decide, unless a simple
    # aggregation's filter swallows it.
    (quantifier("ExistsUnique", "x", lit([1, 3]), binary("GreaterThan", var("x"), qty("2", "kg"))), False,
     "Cannot compare unitless value to quantity with unit 'kg'"),
    (equals(count_filtered(lit([1, 3]), binary("GreaterThan", var("item"), qty("2", "kg"))), 0), True, True),
    (equals(count_where("e", var("entities"), binary("Matches", var("e.name"), lit("Nope"))), 0),
     "Pattern 'Nope' not found in namespace 'shop'", "Pattern 'Nope' not found in namespace 'shop'"),
    (equals(count_filtered(var("entities"), binary("Matches", var("entity.name"), lit("Nope"))), 0), True, True),
]

OTHERS = [
    # The item replaces the variable inside a cast.
    (quantifier("ForAll", "f", var("flows"), binary("GreaterThan", cast(var("f.quantity"), "kg"), qty("1", "kg"))),
     True, True),
    (quantifier("ForAll", "f", var("flows"), binary("GreaterThan", cast(var("f.quantity"), "kg"), qty("10", "kg"))),
     False, False),
    # The comprehension's own x hides the outer one.
    (quantifier("ForAll", "x", lit([100]),
                equals(count_where("x", lit([1, 2, 3]), binary("GreaterThan", var("x"), lit(1))), 2)), True, True),
    # Each quantity converts from its own unit; a plain number is taken as it is.
    (equals(comprehension("Sum", "x", lit([qobj("1", "kg"), qobj("500", "g")]), lit(True), var("x"), "kg"), 1.5),
     True, True),
    (equals(comprehension("Avg", "x", lit([qobj("1", "kg"), qobj("500", "g"), 1500]), lit(True), var("x"), "g"),
            1000), True, True),
    (equals(comprehension("Max", "x", lit([qobj("900", "g"), qobj("1", "kg")]), lit(True), var("x"), "kg"), 1),
     True, True),
    (equals(comprehension("Min", "x", lit([qobj("2", "kg"), qobj("1", "lb")]), lit(True), var("x"), "kg"),
            0.45359237),
     True, True),
    (equals(comprehension("Sum", "x", lit([qobj("1", "kg"), qobj("1", "m")]), lit(True), var("x"), "kg"), 0),
     "Cannot convert between Length and Mass", "Cannot convert between Length and Mass"),
]


@pytest.mark.parametrize("three_valued", BOTH)
@pytest.mark.parametrize("expression, tv_outcome, strict_outcome", JUDGED + OTHERS)
def test_expansion(expression, tv_outcome, strict_outcome, three_valued):
    outcome = tv_outcome if three_valued else strict_outcome
    if isinstance(outcome, str):
        with raises_exactly(ValueError, "Policy evaluation error: " + outcome):
            evaluate(expression, three_valued)
    else:
        assert evaluate(expression, three_valued) is outcome


def one_entity(**attributes):
    e = Entity("E")
    for key, value in attributes.items():
        e.set_attribute(key, value)
    g = Graph()
    g.add_entity(e)
    return g


NULL_OPERAND = "Expected boolean literal, got: null"

# (DSL expression, three-valued outcome, strict outcome) over an entity E with b = 1 and no a.
KLEENE = [
    # A null operand is decided past by the other one, inside a quantifier as outside it.
    ("forall e in entities: (e.a > 1 or e.b = 1)", True, True),
    ("E.a > 1 or E.b = 1", True, "Expected numeric value, got: null"),
    ("exists e in entities: (e.b = 1 or e.a > 1)", True, True),
    ("forall e in entities: (e.a > 1 and e.b = 2)", False, False),
    ("forall e in entities: (e.b = 2 and e.a > 1)", False, False),
    ("forall e in entities: (not (e.a > 1 and e.b = 2))", True, True),
    ("forall e in entities: ((e.a > 1 and e.b = 2) or (e.a < 0 or e.b = 1))", True, True),
    # Undecided: null as before.
    ("forall e in entities: (e.a > 1 and e.b = 1)", None, NULL_OPERAND),
    ("forall e in entities: (e.a > 1 or e.b = 2)", None, NULL_OPERAND),
    ("forall e in entities: (e.a > 1 or e.a < 1)", None, NULL_OPERAND),
    # Every other operator still folds a null operand to null.
    ("forall e in entities: (e.a = e.a)", None, NULL_OPERAND),
    ("forall e in entities: ((e.a > 1) = true)", None, NULL_OPERAND),
]


@pytest.mark.parametrize("three_valued", BOTH)
@pytest.mark.parametrize("text, tv_outcome, strict_outcome", KLEENE)
def test_and_or_fold_past_a_null_operand(text, tv_outcome, strict_outcome, three_valued):
    g = one_entity(b=1)
    outcome = tv_outcome if three_valued else strict_outcome
    if isinstance(outcome, str):
        with raises_exactly(ValueError, "Policy evaluation error: " + outcome):
            run(g, dsl(text), three_valued)
    else:
        assert run(g, dsl(text), three_valued).is_satisfied_tristate is outcome


# Atoms over attributes that hold a boolean, a number or nothing, each with its Kleene value.
FLAGS = ("p", "q", "r")
NUMBERS = ("m", "n")
ATOM = st.one_of(
    st.sampled_from(FLAGS).map(lambda k: ("flag", k)),
    st.sampled_from(FLAGS).map(lambda k: ("is_true", k)),
    st.sampled_from(NUMBERS).map(lambda k: ("above", k)),
)
FORMULA = st.recursive(
    ATOM,
    lambda inner: st.one_of(st.tuples(st.sampled_from(["And", "Or"]), inner, inner),
                            st.tuples(st.just("Not"), inner)),
    max_leaves=12,
)
ITEM = st.fixed_dictionaries({}, optional={**{k: st.booleans() for k in FLAGS},
                                           **{k: st.sampled_from([0, 2, 1.5]) for k in NUMBERS}})


def formula_json(f):
    kind = f[0]
    if kind == "flag":
        return var("x." + f[1])
    if kind == "is_true":
        return binary("Equal", var("x." + f[1]), lit(True))
    if kind == "above":
        return binary("GreaterThan", var("x." + f[1]), lit(1))
    if kind == "Not":
        return unary("Not", formula_json(f[1]))
    return binary(kind, formula_json(f[1]), formula_json(f[2]))


def kleene(f, item):
    """True, False or None (unknown), by Kleene's strong three-valued logic."""
    kind = f[0]
    if kind in ("flag", "is_true"):
        return item.get(f[1])
    if kind == "above":
        return None if f[1] not in item else item[f[1]] > 1
    if kind == "Not":
        v = kleene(f[1], item)
        return None if v is None else not v
    a, b = kleene(f[1], item), kleene(f[2], item)
    deciding = kind == "Or"
    if deciding in (a, b):
        return deciding
    return None if None in (a, b) else not deciding


def has_not(f):
    return f[0] == "Not" or (f[0] in ("And", "Or") and (has_not(f[1]) or has_not(f[2])))


@settings(max_examples=300, deadline=None, database=None)
@given(f=FORMULA, item=ITEM, kind=st.sampled_from(["ForAll", "Exists"]))
def test_one_item_quantifier_gives_kleene_logic(f, item, kind):
    g = one_entity(**item)
    expression = quantifier(kind, "x", var("entities"), formula_json(f))
    expected = kleene(f, item)
    assert run(g, expression, True).is_satisfied_tristate is expected
    # Strict logic folds what Kleene decides; NOT is never folded, so a null beneath it is
    # evaluated, and fails, even where Kleene's logic would decide past it.
    try:
        strict = run(g, expression, False).is_satisfied_tristate
    except ValueError as e:
        assert str(e) == "Policy evaluation error: " + NULL_OPERAND
        assert expected is None or has_not(f)
    else:
        assert strict is expected


# (DSL expression, satisfied in both modes) over SHOP, whose flows carry 100 and 5 kg.
NEGATIVE = [
    ("forall f in flows: (f.quantity > -1)", True),
    ("forall f in flows: (f.quantity > -1.5)", True),
    ("forall f in flows: (f.quantity != -5)", True),
    ("forall f in flows: (f.quantity > - -10)", False),
    ("exists f in flows: (-f.quantity < -50)", True),
    ("exists f in flows: (- -f.quantity = 5)", True),
    ("forall f in flows: (f.quantity as \"kg\" > -1 \"kg\")", True),
    ("forall f in flows: (f.quantity as \"g\" > - -6000 \"g\")", False),
    ("count(f in flows: f.quantity) > -1", True),
    ("sum(f in flows: -f.quantity) = -105", True),
    ("-2 < -1", True),
]


@pytest.mark.parametrize("three_valued", BOTH)
@pytest.mark.parametrize("text, outcome", NEGATIVE)
def test_negative_constants_compare(text, outcome, three_valued):
    assert evaluate(dsl(text), three_valued) is outcome


def test_negative_constants_stay_negations_in_the_tree():
    assert dsl("x > -1") == binary("GreaterThan", var("x"), unary("Negate", lit(1.0)))
    # A negation of anything but a number or quantity stays, and nothing resolves it.
    negated_text = dsl('forall f in flows: (-f.resource = "x")')
    assert run(Graph.parse(SHOP), negated_text, True).is_satisfied_tristate is None
    with raises_exactly(ValueError, "Policy evaluation error: Expected a runtime-resolvable expression "
                                    "(literal, member access, or aggregation)"):
        evaluate(negated_text, False)


@pytest.mark.parametrize("number, negated", [
    (5, "-5"), (-5, "5"), (0, "0"), (2 ** 63, "-9223372036854775808"), (-(2 ** 63), "9223372036854775808"),
    (2 ** 64 - 1, "-1.8446744073709552e19"), (2.5, "-2.5"), (0.0, "0.0"),
])
def test_negated_numbers_keep_their_kind(number, negated):
    # The negation of an item folds; strict logic then shows the number it came to.
    expression = quantifier("Exists", "x", lit([number]), unary("Negate", var("x")))
    with raises_exactly(ValueError, "Policy evaluation error: Expected boolean literal, got: " + negated):
        evaluate(expression, False)


# Three-valued = and != between quantities of two units give one value whichever operand stands
# first: a difference that converting one way rounds away at 28 places still makes them unequal.
@pytest.mark.parametrize("left, right, equal", [
    ("E.d", '1 "min"', False),
    ('0.0000000000000000000000000001 "g"', '0 "kg"', False),
    ('E.d', '0.0166666666666666666666666667 "h"', True),
    ('1 "h"', '60 "min"', True),
])
def test_quantity_equality_ignores_operand_order(left, right, equal):
    g = one_entity(d=qobj("0.0166666666666666666666666667", "h"))
    for a, b in ((left, right), (right, left)):
        assert run(g, dsl(f"{a} = {b}"), True).is_satisfied_tristate is equal, (a, b)
        assert run(g, dsl(f"{a} != {b}"), True).is_satisfied_tristate is (not equal), (a, b)
