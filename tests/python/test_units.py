"""Unit and Dimension classes."""
import math

import pytest

import tev_dsl
from tev_dsl import Dimension, Resource, Unit
from raising import raises_exactly


@pytest.mark.parametrize("factor, back", [(1.0, 1.0), (0.001, 0.001), (60.0, 60.0), (0.45359237, 0.45359237),
                                          (0, 0.0), (-2.5, -2.5), (3, 3.0)])
def test_unit_fields(factor, back):
    u = Unit("kg", "kilogram", "MASS", factor, "kg")
    assert (u.symbol, u.name, u.base_unit, u.base_factor) == ("kg", "kilogram", "kg", back)
    assert type(u.base_factor) is float
    assert repr(u) == "Unit('kg')" == str(u)
    assert not hasattr(u, "dimension")


def test_unit_keyword_arguments_and_identity():
    u = Unit(symbol="a'b", name="n", dimension="Widgets", base_factor=2, base_unit="a'b")
    assert repr(u) == "Unit('a'b')"
    assert u != Unit("a'b", "n", "Widgets", 2, "a'b")


@pytest.mark.parametrize("factor", [math.nan, math.inf, -math.inf, 1e30])
def test_unit_base_factor_must_be_a_decimal(factor):
    with raises_exactly(ValueError, "Invalid base_factor"):
        Unit("x", "x", "mass", factor, "x")


def test_unit_argument_errors():
    with pytest.raises(TypeError) as e:
        Unit("x", "x", "mass", "1", "x")
    assert str(e.value).startswith("argument 'base_factor': ")
    with raises_exactly(TypeError, "argument 'dimension': 'NoneType' object cannot be converted to 'PyString'"):
        Unit("x", "x", None, 1.0, "x")
    with raises_exactly(TypeError, "Unit.__new__() missing 1 required positional argument: 'base_unit'"):
        Unit("x", "x", "mass", 1.0)


def test_unit_is_not_registered():
    Unit("kg", "kilogram", "mass", 2.0, "kg")
    Unit("zz-not-registered", "z", "mass", 2.0, "kg")
    assert Resource("Steel", "kg").unit == "kg"
    assert Resource("Z", "zz-not-registered").unit == "zz-not-registered"


@pytest.mark.parametrize("text, shown", [
    ("mass", "Mass"), ("MASS", "Mass"), ("Length", "Length"), ("volume", "Volume"), ("CURRENCY", "Currency"),
    ("time", "Time"), ("temperature", "Temperature"), ("count", "Count"),
    ("Widgets", "widgets"), (" mass", " mass"), ("", ""), ("ÄRGER", "Ärger"),
    ("it's", "it's"),
])
def test_dimension_parse(text, shown):
    d = Dimension.parse(text)
    assert type(d) is Dimension
    assert str(d) == shown
    assert repr(d) == "Dimension('" + shown + "')"
    assert Dimension.parse(name=text) is not d


def test_dimension_class():
    with raises_exactly(TypeError, "No constructor defined for Dimension"):
        Dimension()
    with raises_exactly(TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"):
        Dimension.parse(1)
    assert Dimension.parse.__text_signature__ == "(name)"
    assert Unit.__text_signature__ == "(symbol, name, dimension, base_factor, base_unit)"


def test_registration_places():
    names = tev_dsl.__all__
    assert names.index("Dimension") + 1 == names.index("Unit")
    assert names.index("Relation") < names.index("Dimension")
