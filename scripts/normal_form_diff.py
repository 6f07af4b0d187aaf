#!/usr/bin/env python3
"""Normal forms of one build against another's, over a large deterministic set of expressions.

Each build runs in a process of its own, generates the same expressions from the same seed (a
random mix of every node kind, nested up to 8 levels, that reuses its own subtrees so duplicates,
absorption and identities come up often; then the bench's normalising shapes at small sizes), and
writes a line per expression: its text, the text of its normal form and the stable hash. Then the
two files are compared line by line and the differences counted, the first few shown.

    python3 scripts/normal_form_diff.py A/python B/python [--count 60000] [--seed 1] [--show 5]
                                        [--keep DIR]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.path.dirname(HERE), "bench")

NAMES = ["a", "b", "c", "d", "e", "x", "flows", "user.name"]
UNITS = ["kg", "g", "USD", "m"]
DECIMALS = ["0", "1", "1.0", "1.00", "2", "-3.5", "10", "0.001"]
TIMES = ["2024-01-01T00:00:00Z", "2024-06-01T12:30:00+02:00"]
TEXTS = ["", "a", "abc", "x\"y", "\x01\x02\n", "é", "\x1f" * 40]


class Generator:
    """Random expressions with a node budget each, so that a depth of 8 stays a few dozen nodes."""

    def __init__(self, tev_dsl, rng):
        self.t, self.rng = tev_dsl, rng
        self.E, self.B, self.U = tev_dsl.Expression, tev_dsl.BinaryOp, tev_dsl.UnaryOp
        B = self.B
        self.comparisons = [B.LessThan, B.GreaterThan, B.LessThanOrEqual, B.GreaterThanOrEqual]
        self.arithmetic = [B.Plus, B.Multiply, B.Minus, B.Divide]
        self.others = [B.Contains, B.StartsWith, B.EndsWith, B.Matches, B.HasRole, B.Before, B.After,
                       B.During]

    def one(self):
        """(expression, whether it holds an == or != directly under another)."""
        self.budget = self.rng.randint(3, 60)
        self.seen = []
        self.nested_eq = False
        self.eqs = {}  # id -> node, the node kept alive so that its id is not reused
        return self.expr(self.rng.randint(1, 8)), self.nested_eq

    def leaf(self):
        E, r = self.E, self.rng
        k = r.random()
        if k < 0.40:
            return E.variable(r.choice(NAMES))
        if k < 0.50:
            return E.member_access(r.choice(["user", "f", "order"]), r.choice(["name", "quantity", "total"]))
        if k < 0.62:
            return E.literal(r.choice([True, False]))
        if k < 0.72:
            return E.literal(r.choice([0, 1, 2, -1, 3, 1.5, 2.0, None]))
        if k < 0.80:
            return E.literal(r.choice(TEXTS))
        if k < 0.83:
            return E.literal(r.choice([[1, 2], {"b": 1, "a": [True, None]}, [], {}]))
        if k < 0.95:
            return E.quantity(r.choice(DECIMALS), r.choice(UNITS))
        if k < 0.98:
            return E.time(r.choice(TIMES))
        return E.interval(TIMES[0], TIMES[1])

    def sub(self, depth):
        """An operand: often one this expression already holds."""
        if self.seen and self.rng.random() < 0.3:
            return self.rng.choice(self.seen)
        e = self.expr(depth)
        self.seen.append(e)
        return e

    def expr(self, depth):
        E, B, U, r = self.E, self.B, self.U, self.rng
        self.budget -= 1
        if depth <= 0 or self.budget <= 0 or r.random() < 0.15:
            return self.leaf()
        k = r.random()
        if k < 0.36:
            return self.chain(r.choice([B.And, B.Or]), depth)
        if k < 0.46:
            return E.unary(U.Not, self.sub(depth - 1))
        if k < 0.58:
            return E.binary(r.choice(self.comparisons), self.sub(depth - 1), self.sub(depth - 1))
        if k < 0.67:
            left, right = self.sub(depth - 1), self.sub(depth - 1)
            self.nested_eq |= self.is_eq(left) or self.is_eq(right)
            e = E.binary(r.choice([B.Equal, B.NotEqual]), left, right)
            self.eqs[id(e)] = e
            return e
        if k < 0.76:
            return self.chain(r.choice(self.arithmetic), depth)
        if k < 0.80:
            return E.binary(r.choice(self.others), self.sub(depth - 1), self.sub(depth - 1))
        if k < 0.82:
            return E.unary(U.Negate, self.sub(depth - 1))
        if k < 0.83:
            return E.cast(self.sub(depth - 1), r.choice(["Money", "Text"]))
        if k < 0.89:
            return E.quantifier(r.choice([self.t.Quantifier.ForAll, self.t.Quantifier.Exists,
                                          self.t.Quantifier.ExistsUnique]),
                                r.choice(["f", "g"]), E.variable("flows"), self.sub(depth - 1))
        A = self.t.AggregateFunction
        functions = [A.Count, A.Sum, A.Min, A.Max, A.Avg]
        if k < 0.95:
            return E.aggregation(r.choice(functions), E.variable("flows"),
                                 r.choice([None, "quantity"]), r.choice([None, self.sub(depth - 1)]))
        if k < 0.98:
            window = r.choice([None, self.t.WindowSpec(7, "days")])
            return E.aggregation_comprehension(r.choice(functions), "f", E.variable("flows"),
                                               self.sub(depth - 1), self.sub(depth - 1), window,
                                               r.choice([None, "kg"]))
        return E.group_by("f", E.variable("flows"), E.variable("f.to"), self.sub(depth - 1),
                          r.choice([None, self.sub(depth - 1)]))

    def is_eq(self, e):
        return id(e) in self.eqs

    def chain(self, op, depth):
        """2-6 operands joined from the left, the right or as a tree; for AND/OR some are
        true/false, and some are clauses of the other operator holding an operand of this one."""
        E, B, r = self.E, self.B, self.rng
        items = [self.sub(depth - 1) for _ in range(r.randint(2, 6))]
        if op in (B.And, B.Or):
            dual = B.Or if op == B.And else B.And
            if r.random() < 0.3:
                items.append(E.literal(r.choice([True, False])))
            if r.random() < 0.4:
                x = r.choice(items)
                y = self.sub(depth - 1)
                items.append(E.binary(dual, x, y) if r.random() < 0.5 else E.binary(dual, y, x))
            r.shuffle(items)
        how = r.random()
        if how < 0.5:
            e = items[0]
            for x in items[1:]:
                e = E.binary(op, e, x)
        elif how < 0.8:
            e = items[-1]
            for x in reversed(items[:-1]):
                e = E.binary(op, x, e)
        else:
            while len(items) > 1:
                items = [E.binary(op, items[i], items[i + 1]) if i + 1 < len(items) else items[i]
                         for i in range(0, len(items), 2)]
            e = items[0]
        return e


def bench_shapes(tev_dsl):
    """(name, make, sizes): the bench's normalising shapes at small sizes."""
    sys.path.insert(0, BENCH)
    import normalize_figures as nf
    sizes = [1, 2, 3, 4, 5, 7, 9, 10, 16, 25, 40, 64]
    rows = [(label, make, sizes) for label, make in nf.shapes(tev_dsl)]
    rows += [(label, make, sizes) for label, _, make, _ in nf.joined_shapes(tev_dsl)]
    # The texts of millions of characters stay out: their small cousins are in the random mix.
    rows += [(label.strip(), make, [2, 4, 8, 16] if "copies" in fmt else sizes)
             for label, fmt, make, _ in nf.step_shapes(tev_dsl, text_chars=64)]
    rows += [(label, make, sizes) for label, _, make, _ in nf.pair_shapes(tev_dsl)]
    return rows


def child(module_dir, out_path, count, seed):
    sys.path.insert(0, module_dir)
    import tev_dsl
    gen = Generator(tev_dsl, random.Random(seed))

    def line(label, make, nested):
        try:
            e = make()
        except Exception as err:  # a refused build is refused alike by both, or it is a difference
            return json.dumps([label, f"build: {type(err).__name__}: {err}", "", 0, nested])
        try:
            n = e.normalize()
            return json.dumps([label, str(e), str(n), n.stable_hash(), nested])
        except Exception as err:
            return json.dumps([label, str(e), f"normalize: {type(err).__name__}: {err}", 0, nested])

    with open(out_path, "w") as out:
        for i in range(count):
            e, nested = gen.one()
            out.write(line(f"random {i}", lambda: e, nested) + "\n")
        for label, make, sizes in bench_shapes(tev_dsl):
            for n in sizes:
                out.write(line(f"{label} at {n}", lambda: make(n), False) + "\n")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("a", help="build/python directory of build A")
    parser.add_argument("b", help="build/python directory of build B")
    parser.add_argument("--count", type=int, default=60000, help="random expressions")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--show", type=int, default=5, help="differences to print")
    parser.add_argument("--keep", help="write the two files of normal forms here")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="normal_forms_")
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "a.jsonl"), os.path.join(folder, "b.jsonl")]
    env = {**os.environ, "PYTHONPATH": ""}
    runs = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", d, p,
                              str(args.count), str(args.seed)], env=env)
            for d, p in zip((args.a, args.b), paths)]
    if any(p.wait() != 0 for p in runs):
        sys.exit("a build's run failed")
    with open(paths[0]) as fa, open(paths[1]) as fb:
        rows = [(json.loads(x), json.loads(y)) for x, y in zip(fa, fb)]
    inputs_apart = sum(1 for x, y in rows if x[1] != y[1])
    differ = [(x, y) for x, y in rows if x[2:4] != y[2:4]]
    text_only = sum(1 for x, y in differ if x[2] == y[2])

    def kind(x):
        if x[4]:
            return "an == or != directly under another"
        if "==" in x[1] or "!=" in x[1]:
            return "another holding == or !="
        return "no == or != in it"
    kinds = {}
    for x, y in differ:
        kinds.setdefault(kind(x), []).append((x, y))
    print(f"{len(rows):,} expressions ({args.count:,} random, seed {args.seed}; "
          f"{len(rows) - args.count:,} bench shapes at small sizes)")
    print(f"  inputs displayed differently: {inputs_apart:,}")
    print(f"  normal forms that differ: {len(differ):,} (the hash alone: {text_only:,}; "
          f"bench shapes: {sum(1 for x, _ in differ if not x[0].startswith('random ')):,})")
    for name, found in kinds.items():
        print(f"    {name}: {len(found):,}")
    for name, found in kinds.items():
        print(f"\n  the first of {name}:")
        for x, y in found[:args.show]:
            print(f"\n  {x[0]}: {x[1][:400]}\n    A {x[2][:400]}  {x[3]:#018x}\n    B {y[2][:400]}  {y[3]:#018x}")
    if args.keep:
        print(f"\nnormal forms kept in {paths[0]} and {paths[1]}")
    else:
        for p in paths:
            os.remove(p)
        os.rmdir(folder)


if __name__ == "__main__":
    main()
