"""Literals of about a million values, made in a child process.

Run as a script with a shape, it makes the largest value of that shape that the expression size
bound admits as a literal, walks the literal (text, comparison, normal form, inner expression),
then offers the value one item larger; it prints "accepted {items}" and what the second call
raised. A literal counts 64 for each value it holds, plus two for each level the value is
nested, plus the bytes of its strings and keys, so these values hold a few hundred megabytes at
most, which only this child holds.
"""
import json
import os
import subprocess
import sys

import tev_dsl as t

LIMIT = 2**26
ROOT = 64  # the literal's node, which stands for the value's root

# Each shape: how to make a value of n items, and the size each item adds, one level down.
SHAPES = {
    "[0] * n": (lambda n: [0] * n, 64 + 2),
    "[{}] * n": (lambda n: [{}] * n, 64 + 2),
    '[""] * n': (lambda n: [""] * n, 64 + 2),
    "[1.5, true, null]": (lambda n: [1.5, True, None] * (n // 3) + [1.5] * (n % 3), 64 + 2),
    "[[[0]]] * n": (lambda n: [[[0]]] * n, (64 + 2) + (64 + 4) + (64 + 6)),
    '[{"key": "v"}] * n': (lambda n: [{"key": "v"}] * n, (64 + 2) + 3 + (64 + 4) + 1),
    "n members of 7-byte keys": (lambda n: {f"{i:07d}": i for i in range(n)}, 7 + 64 + 2),
    "[100 bytes of text] * n": (lambda n: ["x" * 100] * n, 64 + 2 + 100),
}


def largest(shape):
    """How many items the largest value of `shape` within the limit holds."""
    return (LIMIT - ROOT) // SHAPES[shape][1]


def run(shape):
    """The child's two lines for `shape`."""
    done = subprocess.run([sys.executable, __file__, shape], capture_output=True, text=True, timeout=600,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()


def main(shape):
    make, _ = SHAPES[shape]
    n = largest(shape)
    value = make(n)
    e = t.Expression.literal(value)
    assert str(e) == json.dumps(value, separators=(",", ":"), sort_keys=True)
    assert e == t.Expression.literal(value) and e.is_equivalent(e)
    assert e.normalize().inner_expression() == e
    print(f"accepted {n}")
    del value, e
    try:
        t.Expression.literal(make(n + 1))
        print("accepted")
    except MemoryError as error:
        print(error)


if __name__ == "__main__":
    main(sys.argv[1])
