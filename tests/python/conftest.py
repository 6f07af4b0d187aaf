import os
import sys

# Let `pytest tests/python` work from a bare checkout after `make build`.
_build = os.environ.get("TEV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "python"))
if os.path.isdir(_build) and _build not in sys.path:
    sys.path.insert(0, _build)
