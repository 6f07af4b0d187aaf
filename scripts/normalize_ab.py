#!/usr/bin/env python3
"""Normalising time of one build against another, shape by shape.

Each shape is timed in a fresh process per build and per round, the two builds by turns (A then B,
then B then A, ...), so that a drift in the machine's load falls on both; the best time of each
build is kept and B/A printed. The shapes are every normalize row of bench/ (the chains of
clauses, the joined chains, the pairs and the doubled sum, the left-nested chains of run.py) at
their larger size, and with --steps the rows of shapes built a step at a time.

    python3 scripts/normalize_ab.py A/python B/python [--rounds 5] [--repeat 3] [--only REGEX]
                                    [--skip REGEX] [--slow 2] [--cap 60]
                                    [--steps] [--list]
    python3 scripts/normalize_ab.py --cpp A/tev_bench B/tev_bench [--rounds 5]

--cpp compares BM_NormalizeLargeExpression between two tev_bench binaries the same way. A shape
that a side takes over --slow seconds a call on, and twice the other side's time (a row that
build was slow on), gets no more rounds; --skip leaves shapes out.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.path.dirname(HERE), "bench")


def catalogue(tev_dsl, steps=False):
    """(name, make, n) for every shape, n its size."""
    sys.path.insert(0, BENCH)
    import normalize_figures as nf

    E, B = tev_dsl.Expression, tev_dsl.BinaryOp
    v = E.variable
    left, _, _ = nf.joins(E)
    rows = [(f"pairs: {label}", make, 4 * small) for label, _, make, small in nf.pair_shapes(tev_dsl)]

    def chain(alternating):
        def make(terms):
            e = v("v0")
            for i in range(1, terms):
                op = (B.And if i % 2 else B.Or) if alternating else B.And
                e = E.binary(op, e, v(f"v{i}"))
            return e
        return make

    # The left-nested chains that run.py times.
    rows += [("chain: alternating and/or, 8,000 terms", chain(True), 8000),
             ("chain: plain and from the left, 256,000 terms", chain(False), 256000)]
    rows += [(f"clauses: {label}", make, 64000) for label, make in nf.shapes(tev_dsl)]
    rows += [(f"joined: {label}", make, 4 * small) for label, _, make, small in nf.joined_shapes(tev_dsl)]
    if steps:
        rows += [(f"steps: {label.strip()}", make, 4 * small)
                 for label, _, make, small in nf.step_shapes(tev_dsl)]
    return rows


def child(module_dir, name, repeat, steps, slow):
    """Prints the best of `repeat` or more normalize() calls of the named shape after a first one,
    whose time is printed alone when it passes `slow` seconds."""
    sys.path.insert(0, module_dir)
    import tev_dsl
    for label, make, n in catalogue(tev_dsl, steps):
        if label == name:
            e = make(n)
            start = time.perf_counter()
            e.normalize()
            best = time.perf_counter() - start
            if best > slow:
                print(best)
                return
            # Quick shapes get more calls, up to half a second of them, to find their best.
            calls = max(repeat, min(50, int(0.5 / max(best, 1e-6))))
            best = float("inf")
            for _ in range(calls):
                start = time.perf_counter()
                e.normalize()
                best = min(best, time.perf_counter() - start)
            print(best)
            return
    sys.exit(f"no shape named {name!r}")


def run_child(module_dir, name, repeat, steps, slow, cap):
    """The child's time, or infinity when it ran past `cap` seconds."""
    cmd = [sys.executable, os.path.abspath(__file__), "--child", module_dir, name, str(repeat), str(slow)]
    if steps:
        cmd.append("--steps")
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, env={**os.environ, "PYTHONPATH": ""},
                             timeout=cap)
    except subprocess.TimeoutExpired:
        return float("inf")
    if out.returncode != 0:
        raise RuntimeError(f"{name} under {module_dir}: {out.stderr.strip()[-300:]}")
    return float(out.stdout.split()[-1])


def by_turns(rounds, run_a, run_b, slow=float("inf")):
    """Best of each over `rounds` rounds, A first in even rounds and B first in odd ones, and the
    rounds taken: fewer when a side took longer than `slow` seconds and over twice the other's
    time (a shape one build is far off on needs no more to show it)."""
    best_a = best_b = float("inf")
    for r in range(rounds):
        if r % 2 == 0:
            a, b = run_a(), run_b()
        else:
            b, a = run_b(), run_a()
        best_a, best_b = min(best_a, a), min(best_b, b)
        if max(a, b) > slow and max(a, b) > 2 * min(a, b):
            return best_a, best_b, r + 1
    return best_a, best_b, rounds


def ms(seconds, cap):
    return f"{seconds * 1e3:9.2f} ms" if seconds != float("inf") else f"past {cap:4g} s"


def python_ab(args):
    sys.path.insert(0, args.a)
    import tev_dsl  # only to list the shapes; the timing runs in fresh processes
    names = [name for name, _, _ in catalogue(tev_dsl, args.steps)
             if re.search(args.only, name) and not (args.skip and re.search(args.skip, name))]
    if args.list:
        print("\n".join(names))
        return
    print(f"normalize(), best of {args.rounds} rounds x at least {args.repeat} calls, A = {args.a}, B = {args.b}")
    worst = 0.0
    for name in names:
        a, b, taken = by_turns(
            args.rounds, lambda: run_child(args.a, name, args.repeat, args.steps, args.slow, args.cap),
            lambda: run_child(args.b, name, args.repeat, args.steps, args.slow, args.cap), args.slow)
        if a == b == float("inf"):
            print(f"  {name:78s} both sides past {args.cap:g} s", flush=True)
            continue
        worst = max(worst, b / a)
        flag = "  <-- over 5%" if b / a > 1.05 else ""
        if taken < args.rounds:
            flag += f"  ({taken} round{'s' if taken > 1 else ''}: a side took over {args.slow:g} s, twice the other)"
        print(f"  {name:78s} A {ms(a, args.cap)}  B {ms(b, args.cap)}  B/A {b / a:5.3f}{flag}", flush=True)
    print(f"largest B/A: {worst:.3f}")


def cpp_times(binary, pattern):
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True)
    return {b["name"]: (b["real_time"], b["time_unit"]) for b in json.loads(out.stdout)["benchmarks"]}


def cpp_ab(args):
    pattern = "^BM_NormalizeLargeExpression/"
    best = [{}, {}]
    for r in range(args.rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for side in order:
            for name, t in cpp_times(args.cpp[side], pattern).items():
                best[side][name] = min(best[side].get(name, (float("inf"), "")), t)
    print(f"BM_NormalizeLargeExpression, best of {args.rounds} rounds, A = {args.cpp[0]}, B = {args.cpp[1]}")
    for name in best[0]:
        (a, unit), b = best[0][name], best[1].get(name)
        if b is not None:
            print(f"  {name:40s} A {a:9.3f} {unit}  B {b[0]:9.3f} {b[1]}  B/A {b[0] / a:5.3f}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), "--steps" in sys.argv[6:], float(sys.argv[5]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("a", nargs="?", help="build/python directory of build A (the reference)")
    parser.add_argument("b", nargs="?", help="build/python directory of build B (the candidate)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=3, help="timed calls in each process")
    parser.add_argument("--only", default=".", help="regex over shape names")
    parser.add_argument("--skip", default=None, help="regex over shape names to leave out")
    parser.add_argument("--steps", action="store_true", help="add the rows built a step at a time")
    parser.add_argument("--slow", type=float, default=2.0,
                        help="seconds a call past which a shape twice as slow on one side gets no more rounds")
    parser.add_argument("--cap", type=float, default=60.0,
                        help="seconds a process may take; a side past it counts as infinitely slow")
    parser.add_argument("--list", action="store_true", help="print the shape names and stop")
    parser.add_argument("--cpp", nargs=2, metavar=("A_BENCH", "B_BENCH"))
    args = parser.parse_args()
    if args.cpp:
        cpp_ab(args)
    elif args.a and (args.b or args.list):
        python_ab(args)
    else:
        parser.error("give two build/python directories, or --cpp with two tev_bench binaries")


if __name__ == "__main__":
    main()
