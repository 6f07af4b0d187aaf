"""Running out of memory is a MemoryError, never the end of the process.

Each case runs in a child under an address-space limit (memory_limits.py), so only the child
runs out; a child that ends with exit status 127 ("cannot allocate memory for thread-local
data") or a signal fails the test.
"""
import itertools
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import memory_limits

# The sanitizer runtime maps terabytes of shadow memory: no address-space limit leaves it room.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the sanitizer runtime cannot run under an address-space limit")


def child(*args):
    done = subprocess.run([sys.executable, memory_limits.__file__, *args], capture_output=True, text=True,
                          timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path),
                                            "MALLOC_ARENA_MAX": "1"})
    if done.returncode != 0:
        return f"exit {done.returncode}: {done.stderr.strip()[-300:]}"
    return done.stdout.strip()


# Limits 1 MiB apart, from none to past what the work needs, so that the first allocation to fail
# falls at every kind of place: in the interpreter, in the module, at the thread's first call.
LIMITS_MIB = range(0, 41)


@pytest.mark.parametrize("workload, thread", itertools.product(memory_limits.WORKLOADS, ["main", "fresh"]))
def test_every_limit_gives_a_result_or_memory_error(workload, thread):
    with ThreadPoolExecutor(4) as pool:
        ended = dict(zip(LIMITS_MIB, pool.map(lambda mib: child("sweep", workload, thread, f"{mib}"), LIMITS_MIB)))
    assert {mib: e for mib, e in ended.items() if e not in ("result", "MemoryError")} == {}
    # The sweep spans the limit the work needs.
    assert set(ended.values()) == {"result", "MemoryError"}


def test_with_no_memory_left_a_first_call_raises_and_freeing_deep_trees_ends_well():
    assert child("exhausted") == "MemoryError result"
