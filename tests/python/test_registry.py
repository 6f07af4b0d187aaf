"""NamespaceRegistry and NamespaceBinding."""
import os
import pathlib
import subprocess
import sys

import pytest
from hypothesis import given, settings, HealthCheck, strategies as st

import tev_dsl
from tev_dsl import NamespaceBinding, NamespaceRegistry
from raising import raises_exactly, raises_with_args

BASIC = """
version = 1
default_namespace = "fallback"

[[namespaces]]
namespace = "app"
patterns = ["src/**"]

[[namespaces]]
namespace = "core"
patterns = ["src/core/**"]
"""


def make_tree(root, files, registry=BASIC):
    (root / ".tev-registry.toml").write_text(registry, encoding="utf-8")
    for name in files:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("", encoding="utf-8")
    return root


@pytest.fixture
def tree(tmp_path):
    return make_tree(tmp_path, ["src/core/a.tev", "src/app/b.tev", "docs/readme.tev"])


def test_classes_have_no_constructor_doc_or_signature():
    for cls in (NamespaceRegistry, NamespaceBinding):
        assert cls.__module__ == "builtins"
        assert cls.__doc__ == ""
        assert cls.__text_signature__ is None
        with raises_exactly(TypeError, f"No constructor defined for {cls.__name__}"):
            cls()
    assert tev_dsl.__all__.index("NamespaceBinding") == tev_dsl.__all__.index("NamespaceRegistry") + 1
    assert NamespaceRegistry.discover.__text_signature__ == "(path)"
    assert NamespaceRegistry.from_file.__text_signature__ == "(path)"
    assert NamespaceRegistry.namespace_for.__text_signature__ == "($self, path, fail_on_ambiguity)"
    assert NamespaceRegistry.resolve_files.__text_signature__ == "($self, fail_on_ambiguity)"


def test_discover_from_a_file_or_directory_finds_the_tree(tree):
    for start in (tree / "src/core/a.tev", tree / "src/core", tree):
        registry = NamespaceRegistry.discover(str(start))
        assert type(registry) is NamespaceRegistry
        assert registry.root == os.path.realpath(tree)
        assert registry.default_namespace == "fallback"


def test_discover_without_registry_returns_none_and_missing_start_raises(tmp_path):
    (tmp_path / "plain").mkdir()
    assert NamespaceRegistry.discover(str(tmp_path / "plain")) is None
    with raises_with_args(RuntimeError, "IO error: No such file or directory"):
        NamespaceRegistry.discover(str(tmp_path / "missing"))


@pytest.mark.parametrize("text, message", [
    ("version = 2\n", "Unsupported registry version 2"),
    ("version = 1\n", "Registry must declare at least one namespace"),
    ("version = 1\n[[namespaces]]\nnamespace = 'core'\npatterns = []\n",
     "Namespace 'core' must provide at least one pattern"),
    ("version = 1\n[[namespaces]]\nnamespace = 'core'\npatterns = ['src/[abc']\n",
     "Invalid pattern 'src/[abc' for namespace 'core': unclosed character class; missing ']'"),
    ("version = 256\n", "Failed to parse registry: invalid value: integer `256`, expected u8 at line 1 column 11"),
])
def test_loading_failures_are_runtime_errors_with_the_bare_message(tmp_path, text, message):
    path = tmp_path / ".tev-registry.toml"
    path.write_text(text, encoding="utf-8")
    with raises_with_args(RuntimeError, message):
        NamespaceRegistry.from_file(str(path))
    if not message.startswith("Failed to parse"):
        with raises_with_args(RuntimeError, message):
            NamespaceRegistry.discover(str(tmp_path))


def test_from_file_refuses_paths_the_os_would_truncate(tree):
    with raises_exactly(RuntimeError, "IO error: path contains a nul byte"):
        NamespaceRegistry.from_file(str(tree / ".tev-registry.toml") + "\0ignored")


def test_from_file_of_a_fifo_with_a_writer_fails_at_once(tmp_path):
    # In a child interpreter: a load that blocks would hold the interpreter lock for good.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)
    try:
        code = ("import sys, tev_dsl\n"
                "try:\n    tev_dsl.NamespaceRegistry.from_file(sys.argv[1])\n"
                "except RuntimeError as e:\n    print(e)\n")
        done = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True, text=True,
                              timeout=30, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    finally:
        os.close(writer)
    assert done.stdout == f"IO error: {fifo}: not a regular file\n"


def test_from_file_with_a_relative_name_uses_the_current_directory(tree, monkeypatch):
    monkeypatch.chdir(tree / "src")
    registry = NamespaceRegistry.from_file("../.tev-registry.toml")
    assert registry.root == os.path.realpath(tree)
    assert os.path.isabs(registry.root)


def test_namespace_for(tree, monkeypatch):
    registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
    monkeypatch.chdir("/")
    assert registry.namespace_for("src/core/a.tev", True) == "core"
    assert registry.namespace_for("./src/app/b.tev", False) == "app"
    assert registry.namespace_for("src\\core\\new.tev", True) == "core"
    assert registry.namespace_for(str(tree / "docs/readme.tev"), True) == "fallback"
    assert registry.namespace_for("/elsewhere/src/core/a.tev", True) == "fallback"
    assert registry.namespace_for(path="src/x.tev", fail_on_ambiguity=False) == "app"


def test_namespace_for_ambiguity(tmp_path):
    make_tree(tmp_path, [], "version = 1\n"
              "[[namespaces]]\nnamespace = 'b'\npatterns = ['src/*.tev']\n"
              "[[namespaces]]\nnamespace = 'a'\npatterns = ['src/*.tev']\n")
    registry = NamespaceRegistry.from_file(str(tmp_path / ".tev-registry.toml"))
    assert registry.namespace_for("src/x.tev", False) == "a"
    with raises_with_args(RuntimeError, "File './src/x.tev' matched multiple namespaces: a, b"):
        registry.namespace_for("./src/x.tev", True)
    make_tree(tmp_path, ["src/x.tev"], (tmp_path / ".tev-registry.toml").read_text())
    with raises_with_args(RuntimeError, f"File '{tmp_path.resolve() / 'src/x.tev'}' matched multiple namespaces: a, b"):
        registry.resolve_files(True)
    assert [(b.path, b.namespace) for b in registry.resolve_files(False)] == [(str(tmp_path / "src/x.tev"), "a")]


@pytest.mark.parametrize("call", [
    lambda r: r.namespace_for("x", 1),
    lambda r: r.namespace_for("x", None),
    lambda r: r.namespace_for(pathlib.Path("x"), True),
    lambda r: r.resolve_files(0),
    lambda r: r.namespace_for("x"),
    lambda r: r.resolve_files(),
    lambda r: r.resolve_files(True, True),
    lambda r: NamespaceRegistry.from_file(pathlib.Path("x")),
    lambda r: NamespaceRegistry.discover(b"x"),
    lambda r: NamespaceRegistry.discover(path="x", start="y"),
])
def test_argument_errors_are_type_errors(tree, call):
    registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
    with pytest.raises(TypeError):
        call(registry)


def test_argument_error_texts(tree):
    registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
    with raises_exactly(TypeError, "argument 'fail_on_ambiguity': 'int' object cannot be converted to 'PyBool'"):
        registry.namespace_for("x", 1)
    with raises_exactly(TypeError, "argument 'path': 'PurePosixPath' object cannot be converted to 'PyString'"):
        registry.namespace_for(pathlib.PurePosixPath("x"), True)
    with raises_exactly(TypeError, "NamespaceRegistry.resolve_files() missing 1 required positional argument: 'fail_on_ambiguity'"):
        registry.resolve_files()


def test_resolve_files_returns_sorted_bindings(tree):
    (tree / "src/core/.hidden.tev").write_text("")
    (tree / "src/core/a").mkdir()
    (tree / "src/core/a/c.tev").write_text("")
    (tree / "src/link.tev").symlink_to(tree / "src/core/a.tev")
    registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
    first = registry.resolve_files(True)
    assert all(type(b) is NamespaceBinding for b in first)
    root = os.path.realpath(tree)
    assert [(os.path.relpath(b.path, root), b.namespace) for b in first] == [
        ("src/app/b.tev", "app"),
        ("src/core/.hidden.tev", "core"),
        ("src/core/a/c.tev", "core"),  # component "a" sorts before "a.tev"
        ("src/core/a.tev", "core"),
    ]
    assert all(os.path.isabs(b.path) for b in first)
    second = registry.resolve_files(False)
    assert [(b.path, b.namespace) for b in first] == [(b.path, b.namespace) for b in second]
    assert all(a is not b and a != b for a, b in zip(first, second))


EXCLUSION_TREE = ["draft.tev", "keep.tev", "src/draft.tev", "drafts/x.tev", "drafts/keep.tev"]


@pytest.mark.parametrize("patterns, listed", [
    (["*.tev", "!draft.tev"], ["drafts/keep.tev", "drafts/x.tev", "keep.tev"]),
    (["*.tev", "!drafts/"], ["draft.tev", "keep.tev", "src/draft.tev"]),
    (["!drafts/", "*.tev"], ["draft.tev", "keep.tev", "src/draft.tev"]),
    (["*.tev", "!drafts/", "drafts/keep.tev"], ["draft.tev", "keep.tev", "src/draft.tev"]),
    (["*.tev", "!drafts/", "drafts/"], ["draft.tev", "drafts/keep.tev", "drafts/x.tev", "keep.tev", "src/draft.tev"]),
    (["!*.tev", "keep.tev"], ["drafts/keep.tev", "keep.tev"]),
    (["keep.tev", "!*.tev"], []),
    (["src/*.tev", "keep.tev"], ["drafts/keep.tev", "keep.tev", "src/draft.tev"]),
])
def test_exclusions_take_out_what_earlier_patterns_of_the_entry_select(tmp_path, patterns, listed):
    make_tree(tmp_path, EXCLUSION_TREE,
              f"version = 1\n[[namespaces]]\nnamespace = 'n'\npatterns = {patterns!r}\n"
              "[[namespaces]]\nnamespace = 'drafts'\npatterns = ['drafts/x.tev']\n")
    registry = NamespaceRegistry.from_file(str(tmp_path / ".tev-registry.toml"))
    root = os.path.realpath(tmp_path)
    # The other entry keeps drafts/x.tev whatever this one excludes (its specificity is higher).
    expected = sorted({**{f: "n" for f in listed}, "drafts/x.tev": "drafts"}.items(),
                      key=lambda item: item[0].split("/"))
    assert [(os.path.relpath(b.path, root), b.namespace) for b in registry.resolve_files(True)] == expected


def test_namespace_for_reads_an_exclusion_as_literal_text(tmp_path):
    make_tree(tmp_path, ["src/draft.tev", "src/b.tev"],
              "version = 1\n[[namespaces]]\nnamespace = 'n'\npatterns = ['src/*.tev', '!draft.tev']\n")
    registry = NamespaceRegistry.from_file(str(tmp_path / ".tev-registry.toml"))
    assert [b.path for b in registry.resolve_files(True)] == [os.path.realpath(tmp_path / "src/b.tev")]
    assert registry.namespace_for("src/draft.tev", True) == "n"
    assert registry.namespace_for("!draft.tev", True) == "n"
    assert registry.namespace_for("draft.tev", True) == "default"


def test_binding_is_read_only_with_default_object_behaviour(tree):
    registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
    binding = registry.resolve_files(True)[0]
    assert {n for n in dir(binding) if not n.startswith("_")} == {"path", "namespace"}
    assert {n for n in dir(registry) if not n.startswith("_")} == {
        "discover", "from_file", "namespace_for", "resolve_files", "root", "default_namespace"}
    assert repr(binding).startswith("<builtins.NamespaceBinding object at ")
    assert hash(binding) == hash(binding)
    for obj, attr in ((binding, "path"), (binding, "namespace"), (registry, "root"), (registry, "default_namespace")):
        with pytest.raises(AttributeError):
            setattr(obj, attr, "x")
    with pytest.raises(AttributeError):
        binding.extra = 1


def test_non_utf8_names_are_shown_as_display_text(tmp_path, monkeypatch):
    base = os.fsencode(str(tmp_path)) + b"/r\xfe"
    os.makedirs(base + b"/src")
    with open(base + b"/.tev-registry.toml", "w", encoding="utf-8") as f:
        f.write(BASIC)
    with open(base + b"/src/\xff.tev", "wb"):
        pass
    monkeypatch.chdir(base)
    registry = NamespaceRegistry.from_file(".tev-registry.toml")
    root = os.path.realpath(str(tmp_path)) + "/r\ufffd"
    assert registry.root == root
    [binding] = registry.resolve_files(True)
    assert binding.namespace == "app"
    assert binding.path == root + "/src/\ufffd.tev"
    binding.path.encode("utf-8")  # printable text, no lone surrogates


def test_unreadable_directory_is_a_walk_error(tree):
    locked = tree / "src/locked"
    locked.mkdir()
    locked.chmod(0)
    try:
        if os.access(locked, os.R_OK):
            pytest.skip("permissions are not enforced for this user")
        registry = NamespaceRegistry.from_file(str(tree / ".tev-registry.toml"))
        with pytest.raises(RuntimeError) as e:
            registry.resolve_files(False)
        assert str(e.value).startswith("Failed to walk globbed files: ")
    finally:
        locked.chmod(0o700)


# Patterns whose meaning is the same in both operations: "{dir}/**" and "**/{name}".
DIRS = ["a", "a/b", "c"]
NAMES = ["x.tev", "y.tev"]
PATTERNS = [d + "/**" for d in DIRS] + ["**/" + n for n in NAMES]
FILES = [d + "/" + n for d in DIRS + ["a/b/c"] for n in NAMES] + NAMES


ENTRIES = st.lists(st.tuples(st.sampled_from(["p", "q", "r"]),
                             st.lists(st.sampled_from(PATTERNS), min_size=1, max_size=3)), min_size=1, max_size=4)


@settings(max_examples=40, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(entries=ENTRIES)
def test_both_operations_agree_where_their_glob_semantics_do(tmp_path_factory, entries):
    root = tmp_path_factory.mktemp("agree")
    text = "version = 1\n" + "".join(
        f"[[namespaces]]\nnamespace = '{name}'\npatterns = {patterns!r}\n" for name, patterns in entries)
    make_tree(root, FILES, text)
    registry = NamespaceRegistry.from_file(str(root / ".tev-registry.toml"))
    real_root = os.path.realpath(root)
    for fail in (False, True):
        try:
            listed = {os.path.relpath(b.path, real_root): b.namespace for b in registry.resolve_files(fail)}
        except RuntimeError as e:
            assert fail and "matched multiple namespaces" in str(e)
            assert any(_ambiguous(registry, f) for f in FILES)
            continue
        for f in FILES:
            if f in listed:
                assert registry.namespace_for(f, fail) == listed[f]
            else:
                assert registry.namespace_for(f, False) == "default"


def _ambiguous(registry, path):
    try:
        registry.namespace_for(path, True)
        return False
    except RuntimeError:
        return True
