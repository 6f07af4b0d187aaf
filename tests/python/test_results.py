"""Violation and EvaluationResult classes.

Only Graph.evaluate_policy makes these objects; the tests that read them run once that method exists.
"""
import json
import uuid

import pytest

from tev_dsl import EvaluationResult, Graph, Severity, Violation
from raising import raises_exactly

needs_evaluation = pytest.mark.skipif(not hasattr(Graph, "evaluate_policy"),
                                      reason="Graph.evaluate_policy is not bound yet")


def policy(expression, name="p", modality="Obligation"):
    return json.dumps({"id": str(uuid.uuid5(uuid.NAMESPACE_DNS, "default::" + name)), "name": name,
                       "namespace": "default", "version": {"major": 1, "minor": 0, "patch": 0},
                       "expression": expression, "modality": modality, "kind": "Constraint", "priority": 0,
                       "tags": []})


def evaluate(expression, name="p", modality="Obligation", three_valued=True):
    g = Graph()
    g.set_evaluation_mode(three_valued)
    return g.evaluate_policy(policy(expression, name, modality))


@pytest.mark.parametrize("cls, doc", [
    (Violation, "A policy violation"),
    (EvaluationResult, "Result of evaluating a policy against a graph"),
])
def test_classes(cls, doc):
    assert cls.__doc__ == doc
    assert cls.__module__ == "builtins"
    with raises_exactly(TypeError, f"No constructor defined for {cls.__name__}"):
        cls()


@pytest.mark.parametrize("cls, attribute, doc", [
    (Violation, "name", None),
    (Violation, "message", None),
    (Violation, "severity", None),
    (EvaluationResult, "is_satisfied", "Backwards compatible boolean: false if evaluation is unknown (NULL)"),
    (EvaluationResult, "is_satisfied_tristate", "Tri-state evaluation result: True, False, or None (NULL)"),
    (EvaluationResult, "violations", "List of violations"),
])
def test_getters(cls, attribute, doc):
    assert cls.__dict__[attribute].__doc__ == doc


@needs_evaluation
@pytest.mark.parametrize("expression, three_valued, satisfied, tristate, shown", [
    ({"Literal": True}, True, True, True, "EvaluationResult(is_satisfied=true, is_satisfied_tristate=Some(true), violations=0)"),
    ({"Literal": True}, False, True, True, "EvaluationResult(is_satisfied=true, is_satisfied_tristate=Some(true), violations=0)"),
    ({"Literal": False}, True, False, False,
     "EvaluationResult(is_satisfied=false, is_satisfied_tristate=Some(false), violations=1)"),
    ({"Literal": 1}, True, False, None, "EvaluationResult(is_satisfied=false, is_satisfied_tristate=None, violations=1)"),
])
def test_result_fields_and_repr(expression, three_valued, satisfied, tristate, shown):
    result = evaluate(expression, three_valued=three_valued)
    assert type(result) is EvaluationResult
    assert result.is_satisfied is satisfied
    assert result.is_satisfied_tristate is tristate
    assert repr(result) == shown == str(result)
    with pytest.raises(AttributeError):
        result.is_satisfied = True


@needs_evaluation
@pytest.mark.parametrize("expression, modality, message, severity, severity_name", [
    ({"Literal": False}, "Obligation", "Policy 'it's' was violated", Severity.Error, "Error"),
    ({"Literal": False}, "Prohibition", "Policy 'it's' was violated", Severity.Error, "Error"),
    ({"Literal": False}, "Permission", "Policy 'it's' was violated", Severity.Info, "Info"),
    ({"Literal": 1}, "Permission", "Policy 'it's' evaluation is UNKNOWN (NULL)", Severity.Info, "Info"),
])
def test_violation_fields_and_repr(expression, modality, message, severity, severity_name):
    result = evaluate(expression, name="it's", modality=modality)
    [violation] = result.violations
    assert type(violation) is Violation
    assert (violation.name, violation.message) == ("it's", message)
    assert violation.severity == severity and violation.severity is not severity
    assert type(violation.severity) is Severity
    # Texts are written unchanged, quotes included.
    assert repr(violation) == f"Violation(name='it's', message='{message}', severity='{severity_name}')"


@needs_evaluation
def test_every_read_makes_new_objects():
    result = evaluate({"Literal": False})
    first, second = result.violations, result.violations
    assert first is not second and first[0] is not second[0]
    assert (first[0].name, first[0].message, first[0].severity) == \
        (second[0].name, second[0].message, second[0].severity)
    first.clear()
    assert len(result.violations) == 1
