"""Graph.evaluate_policy where expansion decides: bodies judged by the active evaluator, casts,
comprehension scopes and quantities converted to a target unit."""
import json
import uuid

import pytest

from tev_dsl import Graph
from policy_doc import binary, lit, var
from raising import raises_exactly

SHOP = """
@namespace "shop"
entity "Warehouse"
entity "Store"
entity "ABC-1234"
resource "Steel" kg
flow "Steel" from "Warehouse" to "Store" quantity 100
flow "Steel" from "Store" to "Warehouse" quantity 5
pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"
"""


def qty(value, unit):
    return {"QuantityLiteral": {"value": value, "unit": unit}}


def qobj(value, unit):
    return {"__quantity_value": value, "__quantity_unit": unit}


def cast(operand, target):
    return {"Cast": {"operand": operand, "target_type": target}}


def quantifier(kind, variable, collection, condition):
    return {"Quantifier": {"quantifier": kind, "variable": variable, "collection": collection,
                           "condition": condition}}


def comprehension(function, variable, collection, predicate, projection, target_unit=None):
    return {"AggregationComprehension": {"function": function, "variable": variable, "collection": collection,
                                         "predicate": predicate, "projection": projection,
                                         "target_unit": target_unit}}


def count_where(variable, collection, predicate):
    return comprehension("Count", variable, collection, predicate, var(variable))


def count_filtered(collection, predicate):
    return {"Aggregation": {"function": "Count", "collection": collection, "filter": predicate}}


def group_by(variable, collection, key, condition, filter=None):
    return {"GroupBy": {"variable": variable, "collection": collection, "filter": filter, "key": key,
                        "condition": condition}}


def equals(left, n):
    return binary("Equal", left, lit(n))


def evaluate(expression, three_valued):
    g = Graph.parse(SHOP)
    g.set_evaluation_mode(three_valued)
    policy = json.dumps({"id": str(uuid.uuid4()), "name": "p", "namespace": "shop",
                         "version": {"major": 1, "minor": 0, "patch": 0}, "expression": expression,
                         "modality": "Obligation", "kind": "Constraint", "priority": 0, "tags": []})
    return g.evaluate_policy(policy).is_satisfied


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
    (group_by("e", var("entities"), var("e.namespace"), equals({"Aggregation": {"function": "Count",
                                                                                "collection": var("e")}}, 2),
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
