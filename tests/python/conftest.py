import os
import sys

import pytest

# Let `pytest tests/python` work from a bare checkout after `make build`. Appended, so a
# PYTHONPATH naming another build (the sanitizer build) takes precedence.
_build = os.environ.get("TEV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "python"))
if os.path.isdir(_build) and _build not in sys.path:
    sys.path.append(_build)


@pytest.fixture
def epoch0(monkeypatch):
    """Exports stamp the time from SOURCE_DATE_EPOCH: at 0 their documents are fixed texts."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "0")
