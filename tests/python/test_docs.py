"""The guide stays true: every example runs, every example model is formatted, every code block runs."""
import os
import pathlib
import re
import subprocess
import sys
import traceback

import pytest

import tev_dsl
from tev_dsl import Graph, check_format

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DOCS = ROOT / "docs"

SCRIPTS = sorted(EXAMPLES.glob("*.py"))
MODELS = sorted(EXAMPLES.glob("**/*.tev"))
GUIDES = sorted(DOCS.glob("*.md"))
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)


def test_the_guide_is_there():
    names = {p.name for p in GUIDES}
    assert {"dsl.md", "policy-json.md", "semantic-packs.md", "authority.md", "registry.md"} <= names
    assert SCRIPTS and MODELS


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: p.name)
def test_example_script_runs(script, tmp_path):
    # Run as a reader would: a fresh interpreter, somewhere else than the checkout.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tev_dsl.__file__))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("model", MODELS, ids=lambda p: str(p.relative_to(EXAMPLES)))
def test_example_model_parses_and_is_formatted(model):
    source = model.read_text(encoding="utf-8")
    Graph.parse(source)
    assert check_format(source), f"{model} is not in the canonical layout; run format_source over it"


@pytest.mark.parametrize("guide", GUIDES, ids=lambda p: p.name)
def test_guide_code_blocks_run(guide, monkeypatch):
    """The blocks of one guide run in order in one namespace from the checkout, as a reader pastes them."""
    blocks = FENCE.findall(guide.read_text(encoding="utf-8"))
    monkeypatch.chdir(ROOT)
    # A block may set it; setting it here first makes the teardown restore the original state.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "")
    monkeypatch.delenv("SOURCE_DATE_EPOCH")
    namespace = {"__name__": "__guide__"}
    for number, block in enumerate(blocks, 1):
        # A block that shows an error keeps it in `message`; a stale one must not satisfy its assert.
        namespace.pop("message", None)
        try:
            exec(compile(block, f"{guide.name} block {number}", "exec"), namespace)
        except Exception as error:  # name the block and its line, keep the original traceback
            line = next((frame.lineno for frame in reversed(traceback.extract_tb(error.__traceback__))
                         if frame.filename.endswith(f"block {number}")), "?")
            raise AssertionError(f"{guide.name}, python block {number}, line {line}: {error!r}") from error
