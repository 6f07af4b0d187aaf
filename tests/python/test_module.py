import os
import sys

import pytest

import tev_dsl
from raising import raises_exactly

ENUMS = {
    "Severity": ("Severity level for policy violations", ["Error", "Warning", "Info"]),
    "UnaryOp": ("", ["Not", "Negate"]),
    "Quantifier": ("", ["ForAll", "Exists", "ExistsUnique"]),
    "BinaryOp": ("", ["And", "Or", "Equal", "NotEqual", "GreaterThan", "LessThan", "GreaterThanOrEqual",
                      "LessThanOrEqual", "Plus", "Minus", "Multiply", "Divide", "Contains", "StartsWith",
                      "EndsWith", "Matches", "HasRole", "Before", "After", "During"]),
    "AggregateFunction": ("", ["Count", "Sum", "Min", "Max", "Avg"]),
}


def test_version_and_docstring():
    assert tev_dsl.__version__ == "0.11.0"
    assert tev_dsl.__doc__ == ""


# The registration order: "__version__", then the 40 classes and 12 functions as the module body
# adds them.
ORDER = ["__version__", "Entity", "Resource", "Flow", "ResourceInstance", "Instance", "Mapping", "Projection",
         "Graph", "Role", "Relation", "NamespaceRegistry", "NamespaceBinding", "Severity", "Violation",
         "EvaluationResult", "UnaryOp", "Quantifier", "BinaryOp", "AggregateFunction", "WindowSpec", "Expression",
         "NormalizedExpression", "FinalDecision", "PolicyModality", "SourceClass", "ClaimLevel",
         "AuthorityEnvironment", "evaluate_authority", "Dimension", "Unit", "format_source", "check_format",
         "SemanticTruth", "DiagnosticSeverity", "ValidationMode", "ApprovalState", "SignatureState",
         "ConceptStatus", "ConceptKind", "AliasStatus", "SemanticValidationStatus", "SemanticPack",
         "SemanticValidationResult", "build_semantic_pack", "validate_semantic_pack", "validate_graph_with_pack",
         "sign_pack", "verify_pack_signature", "diff_packs", "compute_pack_hash", "normalize_lookup_key",
         "resolve_concept"]


def test_all_follows_registration_order():
    assert tev_dsl.__all__ == ORDER
    attributes = [getattr(tev_dsl, name) for name in ORDER[1:]]
    classes = [a for a in attributes if isinstance(a, type)]
    functions = [a for a in attributes if type(a) is type(len)]
    assert (len(classes), len(functions)) == (40, 12)
    assert all(f.__module__ == "tev_dsl" for f in functions)


def test_reimport_returns_the_same_module_without_rerunning_the_body():
    module = sys.modules["tev_dsl"]
    severity = module.Severity
    module.__all__.append("marker")  # would be rebuilt if the body ran again
    try:
        del sys.modules["tev_dsl"]
        import tev_dsl as again
        assert again is module
        assert again.Severity is severity
        assert again.__all__[-1] == "marker"
    finally:
        sys.modules["tev_dsl"] = module
        module.__all__.remove("marker")


def test_sub_interpreter_import_fails_and_main_module_stays():
    import _xxsubinterpreters as subinterpreters
    interp = subinterpreters.create()
    try:
        # the sub-interpreter must find the very file the main interpreter loaded
        subinterpreters.run_string(interp, f"""
import sys
sys.path.insert(0, {os.path.dirname(tev_dsl.__file__)!r})
try:
    import tev_dsl
except ImportError as e:
    assert "sub-interpreters are not supported" in str(e) or "does not support sub-interpreters" in str(e), e
    assert "http" not in str(e)
else:
    raise AssertionError("import succeeded in a sub-interpreter")
""")
    finally:
        subinterpreters.destroy(interp)
    assert tev_dsl.Severity.Info == 2


@pytest.mark.parametrize("name", ENUMS)
def test_enum_class_type_object(name):
    cls = getattr(tev_dsl, name)
    doc, members = ENUMS[name]
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name and cls.__name__ == name
    assert cls.__doc__ == doc
    assert cls.__text_signature__ is None
    with raises_exactly(TypeError, f"No constructor defined for {name}"):
        cls()
    for number, member in enumerate(members):
        value = getattr(cls, member)
        assert value is getattr(cls, member)
        assert repr(value) == str(value) == f"{name}.{member}"
        assert int(value) == number
        assert value == number and not (value != number)
        assert value != number + 1
        assert value == value and not (value != value)
    with pytest.raises(AttributeError):
        getattr(cls, "Missing")


def test_enum_comparisons():
    S = tev_dsl.Severity
    assert S.Error == 0 and 0 == S.Error
    assert S.Warning == S.Warning and S.Warning != S.Error
    assert S.Warning == True and S.Error == False  # bool counts as an int
    assert not (S.Error == "Error") and S.Error != "Error"
    assert not (S.Error == 0.0)  # floats do not convert
    assert not (S.Error == 2**70)
    assert tev_dsl.BinaryOp.During == 19 and int(tev_dsl.BinaryOp.During) == 19
    assert tev_dsl.BinaryOp.And != tev_dsl.UnaryOp.Not  # same number, different classes
    for op in ("<", "<=", ">", ">="):
        for other in (S.Warning, 1):
            with pytest.raises(TypeError):
                eval(f"a {op} b", {"a": S.Error, "b": other})


def test_enum_members_are_unhashable_and_have_no_index():
    import operator
    with pytest.raises(TypeError):
        hash(tev_dsl.Severity.Info)
    with pytest.raises(TypeError):
        {tev_dsl.Quantifier.Exists}
    with pytest.raises(TypeError):
        operator.index(tev_dsl.Severity.Info)
    with pytest.raises(TypeError):
        [1, 2, 3][tev_dsl.Severity.Warning]


def test_enum_instances_have_no_dict():
    with pytest.raises((AttributeError, TypeError)):
        tev_dsl.Severity.Info.extra = 1
    assert not hasattr(tev_dsl.Severity.Info, "__dict__")


def test_stub_lies_beside_the_module_with_its_constructors():
    # stubtest compares methods and functions; a class's call signature lives in its
    # __text_signature__, which stubtest does not read, so the stub's __init__ is held to it here.
    import ast
    import pathlib
    stub = pathlib.Path(tev_dsl.__file__).with_name("tev_dsl.pyi")
    classes = {node.name: node for node in ast.parse(stub.read_text(encoding="utf-8")).body
               if isinstance(node, ast.ClassDef) and not node.name.startswith("_")}
    assert sorted(classes) == sorted(n for n in tev_dsl.__all__ if isinstance(getattr(tev_dsl, n), type))
    for name, node in classes.items():
        init = next((f for f in node.body if isinstance(f, ast.FunctionDef) and f.name == "__init__"), None)
        expected = getattr(tev_dsl, name).__text_signature__
        if init is None:
            assert expected in (None, "()"), name
            continue
        params = init.args.args[1:]
        defaults = [None] * (len(params) - len(init.args.defaults)) + init.args.defaults
        written = ", ".join(p.arg if d is None else f"{p.arg}={ast.unparse(d)}" for p, d in zip(params, defaults))
        assert f"({written})" == expected.replace("'", '"'), name


# One call of each class the module can build, as its stub types it.
BUILT = {"Entity": 'Entity("Mill")', "Resource": 'Resource("Grain", "kg")', "Flow": 'Flow("r", "a", "b", 1.5)',
         "ResourceInstance": 'ResourceInstance("r", "e")', "Instance": 'Instance("main", "Mill")', "Graph": "Graph()",
         "Role": 'Role("Buyer")', "Relation": 'Relation("Supplies", "s", "supplies", "o")',
         "WindowSpec": 'WindowSpec(7, "days")', "AuthorityEnvironment": 'AuthorityEnvironment("{}")',
         "Unit": 'Unit("sack", "sack", "Mass", 50, "kg")'}


def test_type_checker_refuses_to_build_what_the_module_does_not():
    import pathlib
    import subprocess
    import tempfile
    pytest.importorskip("mypy")
    classes = [n for n in tev_dsl.__all__ if isinstance(getattr(tev_dsl, n), type)]
    unbuilt = []
    for name in classes:
        try:
            getattr(tev_dsl, name)()
        except TypeError as error:
            if str(error) == f"No constructor defined for {name}":
                unbuilt.append(name)
    assert len(unbuilt) == 29 and sorted(unbuilt + list(BUILT)) == sorted(classes)
    lines = ["import tev_dsl"] + [f"tev_dsl.{n}()" for n in unbuilt] + [f"tev_dsl.{call}" for call in BUILT.values()]
    # mypy reads the stub only; the sanitizer runtime and allocator settings are no business of it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env["MYPYPATH"] = os.path.dirname(tev_dsl.__file__)
    with tempfile.TemporaryDirectory() as scratch:
        calls = pathlib.Path(scratch, "calls.py")
        calls.write_text("\n".join(lines) + "\n", encoding="utf-8")
        done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                               "--cache-dir", "cache", "calls.py"],
                              cwd=scratch, env=env, capture_output=True, text=True, timeout=300)
    expected = [f'calls.py:{number}: error: Missing named argument "no_constructor" for "{name}"  [call-arg]'
                for number, name in enumerate(unbuilt, 2)]
    assert done.stdout.splitlines() == expected, done.stdout + done.stderr
