"""Normalising chains whose operands are clauses of the other operator (conjunctive normal form and
its mirror), joined in every way: each shape at two sizes 4x apart, where 4x the operands should
cost about 4x the time, and then at the size bound of Expression. Then the chains a program
joins from parts (groups and-ed together, a group among single steps), deep alternations crowded
with operands alike in their first nodes, and clauses alike in their first nodes, again at two
sizes 4x apart. Last, shapes built a step at a time, where a step could read what the steps
before it left, and pairs of a name and the level below, each at two sizes 4x apart.

Run from bench/run.py, or alone against one build's module (--joined: the joined rows only;
--steps: the step and pair rows only, --scale=F multiplying their sizes):
    python3 bench/normalize_figures.py build/python [--joined | --steps [--scale=F]]
"""
import os
import random
import sys

from measure import interleaved_best


def joins(E):
    """Chains of `items` under `op`, nested to the left, to the right, or as a balanced tree."""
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

    return left, right, balanced


def shapes(tev_dsl):
    E, B = tev_dsl.Expression, tev_dsl.BinaryOp
    v = E.variable
    left, right, balanced = joins(E)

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
    joined_figures(tev_dsl)
    step_figures(tev_dsl)


def joined_shapes(tev_dsl):
    """(label, sizes, make(n), the smaller n): the larger n is 4x the smaller, and `sizes` formats
    the two."""
    E, B = tev_dsl.Expression, tev_dsl.BinaryOp
    v = E.variable
    left, right, _ = joins(E)

    def dual(op):
        return B.Or if op == B.And else B.And

    def groups(op, k, join, clauses):
        """n operands (names, or clauses of the other operator) in parenthesised groups of k,
        the groups joined into one chain from the left or the right."""
        def make(n):
            items = ([E.binary(dual(op), v(f"a{i}"), v(f"b{i}")) for i in range(n)] if clauses
                     else [v(f"x{i}") for i in range(n)])
            return join(op, [left(op, items[j:j + k]) for j in range(0, n, k)])
        return make

    def group_every_1024_steps(n):
        """Names joined one at a time, and at every 1,024th step a group of 9 instead."""
        e = v("x0")
        for i in range(1, n):
            step = left(B.And, [v(f"g{i}_{j}") for j in range(9)]) if i % 1024 == 0 else v(f"x{i}")
            e = E.binary(B.And, e, step)
        return e

    def crowded_alternation(levels):
        """Each level a chain, and and or by turns, of 4 clauses of the other operator each of
        17 names, then 27 names, then the level below."""
        below = None
        for d in reversed(range(levels)):
            op = B.And if d % 2 == 0 else B.Or
            items = [left(dual(op), [v(f"c{d}_{c}_{j}") for j in range(17)]) for c in range(4)]
            items += [v(f"n{d}_{j}") for j in range(27)]
            below = left(op, items + ([below] if below is not None else []))
        return below

    def look_alikes(n):
        """n clauses (N or a or y_i), then n pairs b_j and (N or b_j), N an and of 8 names."""
        common = left(B.And, [v(f"m{j}") for j in range(8)])
        items = [E.binary(B.Or, E.binary(B.Or, common, v("a")), v(f"y{i}")) for i in range(n)]
        items += [x for j in range(n) for x in (v(f"b{j}"), E.binary(B.Or, common, v(f"b{j}")))]
        return left(B.And, items)

    rows = []
    for k in (9, 16, 64):
        for side, join in (("left", left), ("right", right)):
            rows.append((f"and of groups of {k} names, joined from the {side}", "{:,} / {:,} names",
                         groups(B.And, k, join, False), 30000))
            rows.append((f"and of groups of {k} or clauses, joined from the {side}", "{:,} / {:,} clauses",
                         groups(B.And, k, join, True), 30000))
    for side, join in (("left", left), ("right", right)):
        rows.append((f"the mirror: or of groups of 9 and clauses, from the {side}", "{:,} / {:,} clauses",
                     groups(B.Or, 9, join, True), 30000))
    def shuffled(n):
        """Names joined one at a time in an order the keys do not follow."""
        names = [v(f"x{i}") for i in range(n)]
        random.Random(1).shuffle(names)
        return left(B.And, names)

    def through(level):
        """A chain that each level hands up to the chain of its operator above it."""
        def make(levels):
            e = v("x0")
            for k in range(1, levels):
                e = level(e, k)
            return e
        return make

    def not_not(e, k):
        return E.binary(B.And, v(f"y{k}"), E.unary(tev_dsl.UnaryOp.Not, E.unary(tev_dsl.UnaryOp.Not, e)))

    def beside_true(e, k):
        return E.binary(B.Or, v(f"y{k}"), E.binary(B.And, E.binary(B.Or, v(f"w{k}"), e), E.literal(True)))

    rows += [
        ("names one at a time, a group of 9 every 1,024 steps", "{:,} / {:,} steps", group_every_1024_steps, 120000),
        ("names one at a time in shuffled order", "{:,} / {:,} names", shuffled, 120000),
        ("crowded and/or levels: 4 clauses of 17, 27 names", "{:,} / {:,} levels", crowded_alternation, 322),
        ("look-alikes: n (N or a or y_i), n pairs b_j, (N or b_j)", "n = {:,} / {:,}", look_alikes, 1000),
        ("a chain under NOT NOT, joined at every level", "{:,} / {:,} levels", through(not_not), 16000),
        ("a chain beside true, joined at every level", "{:,} / {:,} levels", through(beside_true), 16000),
    ]
    return rows


def normalize_and_equivalent_rows(rows, scale=1.0):
    """Each row's shape at two sizes 4x apart: normalize, then is_equivalent with a twin."""
    for label, sizes, make, small in rows:
        small = max(1, int(small * scale))
        large = 4 * small
        a, b, a_twin, b_twin = make(small), make(large), make(small), make(large)
        n_small, n_large, e_small, e_large = interleaved_best(
            [a.normalize, b.normalize, lambda: a.is_equivalent(a_twin), lambda: b.is_equivalent(b_twin)],
            rounds=3)
        print(f"  {label:58s} {sizes.format(large, small):24s} x{n_large / n_small:6.2f} of the time"
              f"  ({n_small * 1e3:8.2f} ms, {n_large * 1e3:8.2f} ms)  is_equivalent x{e_large / e_small:6.2f}"
              f"  ({e_small * 1e3:8.2f} ms, {e_large * 1e3:8.2f} ms)")


def joined_figures(tev_dsl):
    print("\nNormalising chains joined from groups, crowded alternations and look-alikes at two sizes 4x"
          " apart (normalize, then is_equivalent with a twin; 4x the size should cost about 4x the time):")
    normalize_and_equivalent_rows(joined_shapes(tev_dsl))


def step_shapes(tev_dsl, text_chars=2_000_000):
    """(label, sizes, make(n), the smaller n): shapes whose operands arrive one step at a time, as
    a program or a parser joins them, where each step could read what earlier steps left (every
    clause, a whole level below, a long text): absorbers appended after their clauses, groups
    that look every clause up, identities and double negations at every level, clauses of long
    names, quantity comparisons alike but for their number, and long texts under nesting. The
    larger n is 4x the smaller; the long texts have `text_chars` characters."""
    E, B, U, Q = tev_dsl.Expression, tev_dsl.BinaryOp, tev_dsl.UnaryOp, tev_dsl.Quantifier
    v, lit = E.variable, E.literal
    left, right, _ = joins(E)

    def dual(op):
        return B.Or if op == B.And else B.And

    def arriving(op, join, items):
        """The items joined in the order given: from the left, or from the right with the last
        item innermost, so that there too the first item is normalised first."""
        return left(op, items) if join is left else join(op, items[::-1])

    # Numbers in names are written with 6 digits, so that operands arrive in the order of their
    # keys, as the names of a generated policy often do: each one then lands at the end of the
    # chain, where a step that reads the whole chain costs the most.
    def absorbed_at_the_end(op=B.And, join=left, absorber=None, wrap=lambda e: e):
        """m clauses (y_i dual w_i), then y_0 ... y_m-1, each absorbing one clause."""
        absorber = absorber or (lambda i: v(f"y{i:06d}"))

        def make(m):
            clauses = [E.binary(dual(op), absorber(i), v(f"w{i:06d}")) for i in range(m)]
            return wrap(arriving(op, join, clauses + [absorber(i) for i in range(m)]))
        return make

    def every_clause_looked_up(op=B.And, join=left, k=9, wrap=lambda e: e):
        """x = (e AFTER f), n clauses ((x dual q) dual z_i), then n / k groups of k that each bring
        (x dual q), which x absorbs but which could itself absorb every clause, and k - 1 names."""
        x = E.binary(B.After, v("e"), v("f"))
        xq = E.binary(dual(op), x, v("q"))

        def make(n):
            clauses = [E.binary(dual(op), xq, v(f"z{i:06d}")) for i in range(n)]
            groups = [left(op, [xq] + [v(f"g{j:06d}_{i}") for i in range(k - 1)]) for j in range(n // k)]
            return wrap(arriving(op, join, [x] + clauses + groups))
        return make

    def through(level, wrap=lambda e: e):
        def make(levels):
            e = v("x0")
            for k in range(1, levels):
                e = level(e, k)
            return wrap(e)
        return make

    def not_(e):
        return E.unary(U.Not, e)

    def and_(a, b):
        return E.binary(B.And, a, b)

    def or_(a, b):
        return E.binary(B.Or, a, b)

    true, false = lit(True), lit(False)

    def weight(i):
        return E.binary(B.LessThan, v("weight"), E.quantity(str(i), "kg"))

    def weights(order, op=B.And):
        """n comparisons weight < i kg and n clauses (weight < j kg dual express), j not an i, in
        a chain of `op` as a policy reads: clauses first, comparisons first, by turns, or by
        turns in groups of 9."""
        def make(n):
            cs = [weight(i) for i in range(n)]
            ds = [E.binary(dual(op), weight(n + i), v("express")) for i in range(n)]
            if order == "clauses first":
                items = ds + cs
            elif order == "comparisons first":
                items = cs + ds
            else:
                items = [x for pair in zip(cs, ds) for x in pair]
            if order == "groups of 9":
                items = [left(op, items[j:j + 9]) for j in range(0, len(items), 9)]
            return left(op, items)
        return make

    def control_text(n):
        return "".join(chr(1 + i % 31) for i in range(n))

    def text_under(ops, n_chars):
        """A text of control characters under `levels` nested nodes, the op of level k ops(k)."""
        text = lit(control_text(n_chars))

        def make(levels):
            e = text
            for k in range(levels):
                e = E.binary(ops(k), e, v(f"y{k}"))
            return e
        return make

    def doubled_text(n_chars):
        text = lit(control_text(n_chars))

        def make(copies):
            e = text
            while copies > 1:
                e, copies = E.binary(B.Equal, e, e), copies // 2
            return e
        return make

    def exists(e):
        return E.quantifier(Q.Exists, "f", v("flows"), e)

    def forall(e):
        return E.quantifier(Q.ForAll, "f", v("flows"), e)

    def counted(e):
        return E.aggregation(tev_dsl.AggregateFunction.Count, v("flows"), None, e)

    def long_names(n):
        return left(B.And, [E.binary(B.Or, v(f"a{i:015d}"), v(f"b{i:015d}")) for i in range(n)])

    return [
        ("(y_i or w_i) clauses, then each y_i joined at the end", "{:,} / {:,} clauses",
         absorbed_at_the_end(), 4000),
        ("  the mirror: (y_i and w_i) in an or chain", "{:,} / {:,} clauses",
         absorbed_at_the_end(B.Or), 4000),
        ("  built from the right", "{:,} / {:,} clauses", absorbed_at_the_end(join=right), 4000),
        # In an and chain a comparison's key comes before every or clause's, so the or chain
        # is the one where comparisons arrive at the end.
        ("  comparisons (n_i < 1) absorbing in an or chain", "{:,} / {:,} clauses",
         absorbed_at_the_end(B.Or, absorber=lambda i: E.binary(B.LessThan, v(f"n{i:06d}"), lit(1))), 4000),
        ("  under NOT", "{:,} / {:,} clauses", absorbed_at_the_end(wrap=not_), 4000),
        ("  as a forall body", "{:,} / {:,} clauses", absorbed_at_the_end(wrap=forall), 4000),
        ("((x or q) or z_i), groups of 9 bringing (x or q)", "{:,} / {:,} clauses",
         every_clause_looked_up(), 500),
        ("  groups of 8 (peer)", "{:,} / {:,} clauses", every_clause_looked_up(k=8), 500),
        ("  the mirror: an or chain", "{:,} / {:,} clauses", every_clause_looked_up(B.Or), 500),
        ("  built from the right", "{:,} / {:,} clauses", every_clause_looked_up(join=right), 500),
        ("  as an aggregation's filter", "{:,} / {:,} clauses",
         every_clause_looked_up(wrap=counted), 500),
        ("e_k = NOT (NOT e_k-1 AND true) AND a_k", "{:,} / {:,} levels",
         through(lambda e, k: and_(not_(and_(not_(e), true)), v(f"a{k}"))), 500),
        ("  NOT (NOT e_k-1 OR false) AND a_k", "{:,} / {:,} levels",
         through(lambda e, k: and_(not_(or_(not_(e), false)), v(f"a{k}"))), 500),
        ("  NOT (true AND NOT e_k-1) AND a_k", "{:,} / {:,} levels",
         through(lambda e, k: and_(not_(and_(true, not_(e))), v(f"a{k}"))), 500),
        ("  NOT NOT e_k-1 AND a_k, written (peer)", "{:,} / {:,} levels",
         through(lambda e, k: and_(not_(not_(e)), v(f"a{k}"))), 500),
        ("e_k = ((e_k-1 OR false) AND a_k) AND b_k", "{:,} / {:,} levels",
         through(lambda e, k: and_(and_(or_(e, false), v(f"a{k}")), v(f"b{k}"))), 500),
        ("  ((false OR e_k-1) AND a_k) AND b_k", "{:,} / {:,} levels",
         through(lambda e, k: and_(and_(or_(false, e), v(f"a{k}")), v(f"b{k}"))), 500),
        ("  as an exists body", "{:,} / {:,} levels",
         through(lambda e, k: and_(and_(or_(e, false), v(f"a{k}")), v(f"b{k}")), exists), 500),
        ("(a_i or b_i) clauses of 16-byte names", "{:,} / {:,} clauses", long_names, 4000),
        ("weight < i kg, (weight < j kg or express): clauses first", "{:,} / {:,} clauses",
         weights("clauses first"), 500),
        ("  comparisons first", "{:,} / {:,} clauses", weights("comparisons first"), 500),
        ("  by turns", "{:,} / {:,} clauses", weights("by turns"), 500),
        ("  by turns in groups of 9", "{:,} / {:,} clauses", weights("groups of 9"), 500),
        ("  the mirror: an or chain by turns", "{:,} / {:,} clauses", weights("by turns", B.Or), 500),
        (f"{text_chars:,} control characters under nested ==", "{:,} / {:,} levels",
         text_under(lambda k: B.Equal, text_chars), 4),
        ("  under nested and/or by turns", "{:,} / {:,} levels",
         text_under(lambda k: B.And if k % 2 else B.Or, text_chars), 4),
        ("t = (t == t) over 2,000 control characters", "{:,} / {:,} copies", doubled_text(2000), 256),
    ]


def pair_shapes(tev_dsl):
    """(label, sizes, make(n), the smaller n): the shapes whose every node is a pair of a name and
    the level below, read once each, and the doubled sum: the cost of a normaliser's bookkeeping
    where there is nothing to merge."""
    E, B = tev_dsl.Expression, tev_dsl.BinaryOp
    v = E.variable
    _, right, _ = joins(E)

    def alternation(levels):
        """Level k is a_k and/or (by turns) the level below."""
        below = v("z")
        for k in reversed(range(levels)):
            below = E.binary(B.And if k % 2 == 0 else B.Or, v(f"a{k}"), below)
        return below

    def alternating_chain(terms):
        e = v("v0")
        for i in range(1, terms):
            e = E.binary(B.And if i % 2 else B.Or, e, v(f"v{i}"))
        return e

    def doubled_sum(copies):
        e = E.member_access("user", "name")
        while copies > 1:
            e, copies = E.binary(B.Plus, e, e), copies // 2
        return e

    return [
        ("pairs a_k and/or (by turns) the level below", "{:,} / {:,} levels", alternation, 16000),
        ("a left-nested alternating and/or chain", "{:,} / {:,} terms", alternating_chain, 16000),
        ("a plain and chain built from the right", "{:,} / {:,} names",
         lambda n: right(B.And, [v(f"x{i}") for i in range(n)]), 64000),
        ("a sum of user.name doubled", "{:,} / {:,} copies", doubled_sum, 1 << 16),
    ]


def step_figures(tev_dsl, scale=1.0):
    """The step and pair shapes at two sizes 4x apart; `scale` multiplies both sizes."""
    print("\nNormalising shapes built a step at a time (normalize, then is_equivalent with a twin; 4x"
          " the size should cost about 4x the time, and 4x the levels over a long text about the same):")
    normalize_and_equivalent_rows(step_shapes(tev_dsl), scale)
    print("Normalising pairs of a name and the level below, and the doubled sum (normalize):")
    for label, sizes, make, small in pair_shapes(tev_dsl):
        small = max(1, int(small * scale))
        large = 4 * small
        a, b = make(small), make(large)
        t_small, t_large = interleaved_best([a.normalize, b.normalize], rounds=5)
        print(f"  {label:58s} {sizes.format(large, small):24s} x{t_large / t_small:6.2f} of the time"
              f"  ({t_small * 1e3:8.2f} ms, {t_large * 1e3:8.2f} ms)")

if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    sys.path.insert(0, args[0] if args else os.path.join("build", "python"))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import tev_dsl
    if "--joined" in sys.argv:
        joined_figures(tev_dsl)
    elif "--steps" in sys.argv:
        scale = [float(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--scale=")]
        step_figures(tev_dsl, *scale)
    else:
        figures(tev_dsl)
