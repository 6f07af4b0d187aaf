"""Exact decimals as floats: every road from a decimal to a float gives the float nearest the
decimal's value, as Python's own float() of the same text does."""
import json

import pytest
from hypothesis import given, settings, strategies as st

from tev_dsl import Flow, Graph, Unit
from policy_doc import aggregation, binary, lit, policy_json, quantifier, var

R = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
A = "6ba7b811-9dad-11d1-80b4-00c04fd430c8"
B = "6ba7b812-9dad-11d1-80b4-00c04fd430c8"


def holds(graph, expression):
    return graph.evaluate_policy(policy_json(expression)).is_satisfied


def ast_declaration(source):
    return json.loads(Graph.parse_to_ast_json(source))["declarations"][0]["node"]


def dsl_roads(text):
    """The float each road makes of the decimal `text` written in the language."""
    policy = ast_declaration(f"policy p as: x = {text}")
    annotated = ast_declaration(f'flow "C" @w {text} from "A" to "B"')
    exported = Graph.parse(f"policy p as: x = {text}").export_calm()
    [calm_text] = [n["metadata"]["tev:expression"] for n in json.loads(exported)["nodes"]
                   if n["metadata"].get("tev:expression")]
    model = Graph.parse(f'entity "A"\nentity "B"\nresource "C"\nflow "C" from "A" to "B" quantity {text}')
    [flow] = model.all_flows()
    [reimported] = Graph.import_calm(model.export_calm()).all_flows()
    return {
        "policy literal": policy["expression"]["right"]["value"],
        "annotation value": annotated["annotations"]["w"],
        # The CALM text is written so that it reads back as the literal's float.
        "CALM expression text": float(calm_text.removeprefix("(x = ").removesuffix(")")),
        "flow quantity": flow.quantity,
        "flow quantity after CALM": reimported.quantity,
    }, model


def assert_nearest(text):
    expected = float(text)
    roads, model = dsl_roads(text)
    assert roads == dict.fromkeys(roads, expected), text
    # The evaluator reads the quantity, and the aggregations total it, as the same float.
    quantity_is = binary("Equal", var("f.quantity"), lit(expected))
    assert holds(model, quantifier("ForAll", "f", var("flows"), quantity_is)), text
    # Aggregations take the item's float back into a decimal, which 2^96 does not fit.
    for function in ("Sum", "Max") if expected < 2.0**96 else ():
        total = aggregation(function, var("flows"), field="quantity")
        assert holds(model, binary("Equal", total, lit(expected))), (function, text)


@pytest.mark.parametrize("text", [
    # Digits that the split into integral part and fraction turned into a neighbouring float.
    "942.4503413267665",
    "123456789012345.67",
    "916460356997939.8156238",
    "188100.8638315118291390785769",
    "20682120249.42082610875172500957",
    "0.3333333333333333333333333333",
    "0.0000000000000000000000000001",
    "0.0000000000020788718482985414",
    # Halfway between two floats: the even one.
    "9007199254740993",
    "4503599627370496.5",
    "18446744073709553664.0",
    # The largest decimal rounds up to 2^96.
    "79228162514264337593543950335",
    "0.1",
    "0",
])
def test_decimal_text_becomes_the_nearest_float(text):
    assert_nearest(text)


@settings(max_examples=150, deadline=None)
@given(st.integers(0, 10**28 - 1), st.integers(0, 28))
def test_random_decimals_become_the_nearest_float(mantissa, scale):
    digits = str(mantissa).rjust(scale + 1, "0")
    assert_nearest(f"{digits[:-scale]}.{digits[-scale:]}" if scale else digits)


@pytest.mark.parametrize("value", [123456789012345.67, 942.4503413267665, 0.1, -2.5e-7, 7.9e28])
def test_floats_given_to_python_come_back_unchanged(value):
    assert Flow(R, A, B, value).quantity == value
    assert Unit("u", "u", "Count", value, "u").base_factor == value


# A float keeps its value through a decimal wherever its shortest digits fit 28 places.
@settings(max_examples=300, deadline=None)
@given(st.floats(min_value=1e-11, max_value=7.9e28) | st.floats(min_value=-7.9e28, max_value=-1e-11))
def test_random_floats_come_back_unchanged(value):
    assert Flow(R, A, B, value).quantity == value
    assert Unit("u", "u", "Count", value, "u").base_factor == value
