"""Violation and EvaluationResult classes, which only Graph.evaluate_policy makes."""
import pytest

from tev_dsl import EvaluationResult, Graph, Severity, Violation
from policy_doc import lit, policy_json
from raising import raises_exactly


def evaluate(expression, name="p", modality="Obligation", three_valued=True):
    g = Graph()
    g.set_evaluation_mode(three_valued)
    return g.evaluate_policy(policy_json(expression, name, modality=modality))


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


@pytest.mark.parametrize("expression, three_valued, satisfied, tristate, shown", [
    (lit(True), True, True, True, "EvaluationResult(is_satisfied=true, is_satisfied_tristate=Some(true), violations=0)"),
    (lit(True), False, True, True, "EvaluationResult(is_satisfied=true, is_satisfied_tristate=Some(true), violations=0)"),
    (lit(False), True, False, False,
     "EvaluationResult(is_satisfied=false, is_satisfied_tristate=Some(false), violations=1)"),
    (lit(1), True, False, None, "EvaluationResult(is_satisfied=false, is_satisfied_tristate=None, violations=1)"),
])
def test_result_fields_and_repr(expression, three_valued, satisfied, tristate, shown):
    result = evaluate(expression, three_valued=three_valued)
    assert type(result) is EvaluationResult
    assert result.is_satisfied is satisfied
    assert result.is_satisfied_tristate is tristate
    assert repr(result) == shown == str(result)
    with pytest.raises(AttributeError):
        result.is_satisfied = True


@pytest.mark.parametrize("expression, modality, message, severity, severity_name", [
    (lit(False), "Obligation", "Policy 'it's' was violated", Severity.Error, "Error"),
    (lit(False), "Prohibition", "Policy 'it's' was violated", Severity.Error, "Error"),
    (lit(False), "Permission", "Policy 'it's' was violated", Severity.Info, "Info"),
    (lit(1), "Permission", "Policy 'it's' evaluation is UNKNOWN (NULL)", Severity.Info, "Info"),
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


def test_every_read_makes_new_objects():
    result = evaluate(lit(False))
    first, second = result.violations, result.violations
    assert first is not second and first[0] is not second[0]
    assert (first[0].name, first[0].message, first[0].severity) == \
        (second[0].name, second[0].message, second[0].severity)
    first.clear()
    assert len(result.violations) == 1
