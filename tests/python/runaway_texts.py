"""Indented texts that would run away, asked for in a child process.

Run as a script with a road ("ast" or "calm") and a depth, it builds a deep input (a chain of
that many conjunctions; CALM_COPIES entities whose attribute is a list nested that deep), calls
the road, and prints what it raised (or "written") and then how far the peak resident set rose
during the call, in MiB. Were the text made after all, only this child would run out of memory.
"""
import os
import resource
import subprocess
import sys

import tev_dsl as t

LIMIT = 1073741824
# An attribute value counts each level's indentation towards its size bound, so no one value can
# make an export pass the limit by its nesting: these many can.
CALM_COPIES = 16


def chain(n):
    """Policy source of a left-nested chain of n conjunctions."""
    return "policy p as: a" + " and a" * (n - 1)


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


def graph_with_nested_attribute(depth, copies=1):
    graph = t.Graph()
    value = nested(depth)
    for i in range(copies):
        entity = t.Entity(f"Deep{i}")
        entity.set_attribute("nested", value)
        graph.add_entity(entity)
    return graph


def quadratic_at(sizes, n):
    """The value at n of the quadratic through sizes[0], sizes[1], sizes[2] at 1, 2, 3: an
    indented text nested n deep has a size quadratic in n."""
    first, second = sizes[1] - sizes[0], sizes[2] - 2 * sizes[1] + sizes[0]
    return sizes[0] + (n - 1) * first + (n - 1) * (n - 2) // 2 * second


def run(road, depth):
    """What the road raised for the given depth, run in a child, and the rise of the child's
    peak resident set in MiB."""
    done = subprocess.run([sys.executable, __file__, road, str(depth)], capture_output=True, text=True,
                          timeout=600, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-3000:]
    raised, rise = done.stdout.splitlines()
    return raised, int(rise)


def assert_refused_quadratically(road, size, checks, prefix, depth=40_000):
    """That the road's text grows with the square of the depth (the sizes `size` gives at 1, 2
    and 3 fix the quadratic, which must hold at the depths of `checks`), and that the road
    refuses `depth` in a child, naming the size the quadratic gives there, while the child's
    peak memory rises by far less than the text."""
    sizes = [size(n) for n in (1, 2, 3)]
    assert [quadratic_at(sizes, n) for n in checks] == [size(n) for n in checks]
    raised, rise = run(road, depth)
    assert raised == (f"{prefix}: output of {quadratic_at(sizes, depth)} bytes exceeds the limit of "
                      f"{LIMIT} bytes")
    assert rise < 100


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main(road, depth):
    depth = int(depth)
    if road == "ast":
        source = chain(depth)
        call = lambda: t.Graph.parse_to_ast_json(source)  # noqa: E731
    else:
        sys.setrecursionlimit(depth + 1000)
        call = graph_with_nested_attribute(depth, CALM_COPIES).export_calm
    before = peak_kib()
    try:
        call()
        print("written")
    except ValueError as e:
        print(e)
    print((peak_kib() - before) // 1024)


if __name__ == "__main__":
    main(*sys.argv[1:])
