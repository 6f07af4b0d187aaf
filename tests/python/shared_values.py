"""Python values that share their parts, converted into JSON in a child process.

Run as a script with a road and a shape, it builds the shape (a small object standing for an
enormous value), passes it to the road, and prints what the road raised (or "accepted") and how
far the peak resident set rose during the call, in MiB. Were the value built after all, only this
child would run out of memory or time.
"""
import array
import collections
import os
import resource
import subprocess
import sys
import types
import uuid

import tev_dsl as t

LIMIT = 2**26


def doubled(times, pair=lambda v: [v, v]):
    value = [1]
    for _ in range(times):
        value = pair(value)
    return value


# Each shape is a few objects, or a flat list of small ones; its JSON value would be gigabytes or
# far more.
SHAPES = {
    "doubled list": lambda: doubled(40),
    "doubled tuple": lambda: doubled(40, lambda v: (v, v)),
    "long string repeated": lambda: ["x" * 10**6] * 2000,
    "dict of one shared value": lambda: {f"k{i}": ["y" * 10**5] * 10 for i in range(1000)},
    "list of one shared list of zeros": lambda: [[0] * 10**4] * 10**4,
    "flat list of 2 * 10^6 zeros": lambda: [0] * 2 * 10**6,
    "mapping proxy of doubled lists": lambda: types.MappingProxyType({"a": doubled(40), "b": 1}),
    # a few kilobytes of JSON, but gigabytes of indentation in an export
    "list nested 20,000 deep": lambda: doubled(20_000, lambda v: [v]),
    # no JSON value to a literal, and a repr() of hundreds of megabytes
    "UserList doubled 24 times": lambda: doubled(24, lambda v: collections.UserList([v, v])),
    "deque doubled 24 times": lambda: doubled(24, lambda v: collections.deque([v, v])),
}
# The shapes a literal refuses as no JSON value, naming it by a bounded repr.
NOT_JSON = ("mapping proxy of doubled lists", "UserList doubled 24 times", "deque doubled 24 times")
# More of them, for the literal alone: a few kilobytes of objects or one buffer, whose repr() would
# be gigabytes or four times the buffer.
NAMED = {
    "mapping proxy of a list doubled 26 times": lambda: types.MappingProxyType({"a": doubled(26)}),
    "dict values of a list doubled 26 times": lambda: {0: doubled(26)}.values(),
    "dict items of a list doubled 26 times": lambda: {0: doubled(26)}.items(),
    "mapping proxies doubled 24 times": lambda: doubled(24, lambda v: types.MappingProxyType({"a": v, "b": v})),
    "64 MB bytearray": lambda: bytearray(64 * 2**20),
    "array of 2^24 numbers": lambda: array.array("i", [0]) * 2**24,
}

_ID = str(uuid.uuid4())

# Each road takes a value; the refusal it gives names its noun.
ROADS = {
    "Expression.literal": (t.Expression.literal, "Expression too large"),
    "Entity.set_attribute": (lambda v: t.Entity("x").set_attribute("k", v), "Attribute value too large"),
    "Role.set_attribute": (lambda v: t.Role("x").set_attribute("k", v), "Attribute value too large"),
    "Resource.set_attribute": (lambda v: t.Resource("x", "kg").set_attribute("k", v), "Attribute value too large"),
    "Flow.set_attribute": (lambda v: t.Flow(_ID, _ID, _ID, 1.0).set_attribute("k", v), "Attribute value too large"),
    "ResourceInstance.set_attribute": (lambda v: t.ResourceInstance(_ID, _ID).set_attribute("k", v),
                                       "Attribute value too large"),
    "Instance.set_field": (lambda v: t.Instance("x", "T").set_field("k", v), "Field value too large"),
}


def run(road, shape):
    """What the road raised for the shape, run in a child, and the rise of the child's peak
    resident set in MiB."""
    done = subprocess.run([sys.executable, __file__, road, shape], capture_output=True, text=True, timeout=600,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-3000:]
    raised, rise = done.stdout.splitlines()
    return raised, int(rise)


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main(road, shape):
    sys.setrecursionlimit(30_000)
    value = {**SHAPES, **NAMED}[shape]()
    call, _ = ROADS[road]
    before = peak_kib()
    try:
        call(value)
        print("accepted")
    except (MemoryError, ValueError) as e:
        print(f"{type(e).__name__}: {e}")
    print((peak_kib() - before) // 1024)


if __name__ == "__main__":
    main(*sys.argv[1:])
