"""Normalising chains whose operands are clauses of the other operator (conjunctive normal form and
its mirror), joined in every way: each shape at two sizes 4x apart, where 4x the operands should
cost about 4x the time, and then at the size bound of Expression.

Run from bench/run.py, or alone against one build's module:
    python3 bench/normalize_figures.py build/python
"""
import os
import sys

from measure import interleaved_best


def shapes(tev_dsl):
    E, B = tev_dsl.Expression, tev_dsl.BinaryOp
    v = E.variable

    def left(op, items):
        e = items[0]
        for x in items[1:]:
            e = E.binary(op, e, x)
        return e

    def right(op, items):
        e = items[-1]
        for x in reversed(items[:-1]):
            e = E.binary(op, x, e)
        return e

    def balanced(op, items):
        while len(items) > 1:
            items = [E.binary(op, items[i], items[i + 1]) if i + 1 < len(items) else items[i]
                     for i in range(0, len(items), 2)]
        return items[0]

    def clause(i):
        return E.binary(B.Or, v(f"a{i}"), v(f"b{i}"))

    def sum20(i):
        return E.binary(B.Plus, left(B.Plus, [v(f"c{k}") for k in range(20)]), v(f"x{i}"))

    def every(k):
        return lambda n: left(B.And, [clause(i) if i % k == 0 else v(f"x{i}") for i in range(n)])

    return [
        ("every operand or(a_i, b_i)", lambda n: left(B.And, [clause(i) for i in range(n)])),
        ("an or clause every 3 operands", every(3)),
        ("an or clause every 10 operands", every(10)),
        ("an or clause every 50 operands", every(50)),
        ("every operand an or of 8 names (n / 4 clauses)",
         lambda n: left(B.And, [left(B.Or, [v(f"n{i}_{k}") for k in range(8)]) for i in range(n // 4)])),
        ("every operand a_i or (b_i and c_i)",
         lambda n: left(B.And, [E.binary(B.Or, v(f"a{i}"), E.binary(B.And, v(f"b{i}"), v(f"c{i}")))
                                for i in range(n)])),
        ("a name, then a clause that it absorbs",
         lambda n: left(B.And, [x for i in range(n // 2)
                                for x in (v(f"x{i}"), E.binary(B.Or, v(f"x{i}"), v(f"y{i}")))])),
        ("clauses of 64 repeated pairs between names",
         lambda n: left(B.And, [v(f"x{i}") if i % 2 else E.binary(B.Or, v(f"p{i % 64}"), v(f"q{i % 64}"))
                                for i in range(n)])),
        ("one name shared by every clause",
         lambda n: left(B.And, [E.binary(B.Or, v("x"), v(f"y{i}")) for i in range(n)])),
        ("sums alike in their first 16 nodes, each beside a clause holding it (n / 4)",
         lambda n: left(B.And, [x for i in range(n // 8) for x in (sum20(i), E.binary(B.Or, sum20(i), v(f"y{i}")))])),
        ("the first row built from the right", lambda n: right(B.And, [clause(i) for i in range(n)])),
        ("the first row as a balanced tree", lambda n: balanced(B.And, [clause(i) for i in range(n)])),
        ("the first row as a forall body",
         lambda n: E.quantifier(tev_dsl.Quantifier.ForAll, "f", v("flows"),
                                left(B.And, [clause(i) for i in range(n)]))),
        ("the mirror: an or chain of and(a_i, b_i)",
         lambda n: left(B.Or, [E.binary(B.And, v(f"a{i}"), v(f"b{i}")) for i in range(n)])),
        ("a plain and chain built from the right", lambda n: right(B.And, [v(f"x{i}") for i in range(n)])),
        ("a plain and chain built from the left (peer)",
         lambda n: left(B.And, [v(f"x{i}") for i in range(n)])),
    ]


LIMIT = 1 << 26  # Expression's size bound


def at_the_bound(make, low=16000, high=1 << 20):
    """The shape with the most operands that the size bound admits, to within 1%: a refused
    build names only the size where it stopped, not the size it asked for, so the number of
    operands is found by halving the interval between one that builds and one that does not."""
    best = make(low)
    while high - low > low // 100:
        mid = (low + high) // 2
        try:
            best, low = make(mid), mid
        except MemoryError:
            high = mid
    return low, best


def figures(tev_dsl, small=16000, large=64000):
    rows = shapes(tev_dsl)
    print(f"\nNormalising chains with clauses of the other operator, {large:,} / {small:,} operands "
          "(4x the operands should cost about 4x the time):")
    for label, make in rows:
        a, b = make(small), make(large)
        t_small, t_large = interleaved_best([a.normalize, b.normalize], rounds=3)
        print(f"  {label:50s} x{t_large / t_small:5.2f} of the time"
              f"  ({t_small * 1e3:7.1f} ms, {t_large * 1e3:7.1f} ms)")
    print("The same shapes at the size bound (normalize, then is_equivalent with a twin):")
    for label, make in rows:
        n, e = at_the_bound(make)
        twin = make(n)
        t_norm, t_equiv = interleaved_best([e.normalize, lambda: e.is_equivalent(twin)], rounds=2)
        print(f"  {label:50s} {n:8,} operands  {t_norm:6.2f} s  {t_equiv:6.2f} s")


if __name__ == "__main__":
    sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "python"))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import tev_dsl
    figures(tev_dsl)
