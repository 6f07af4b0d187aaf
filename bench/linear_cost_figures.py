"""Figures at two sizes 4x apart for the tests and queries whose cost once grew with the product
of two sizes: CONTAINS of a long needle, MATCHES among many patterns, and each entity's flows.
Each line gives both times and their ratio, which stays near 4 where the cost is linear."""
from documents import binary, policy_doc, quantifier
from measure import best_of


def timed_policy(g, expression):
    doc = policy_doc("figure", expression)
    assert g.evaluate_policy(doc).is_satisfied
    return best_of(lambda: g.evaluate_policy(doc), repeat=3)


def contains_long_needle(tev_dsl, text_bytes, per_item):
    """NOT (text CONTAINS needle): a text of "a" and a needle half as long ending in "b", folded
    over two literals or read from an entity's attribute."""
    text, needle = "a" * text_bytes, "a" * (text_bytes // 2 - 1) + "b"
    g = tev_dsl.Graph()
    holder = tev_dsl.Entity("Holder", "bench")
    holder.set_attribute("text", text)
    g.add_entity(holder)
    left = {"Variable": "e.text"} if per_item else {"Literal": text}
    test = {"Unary": {"op": "Not", "operand": binary("Contains", left, {"Literal": needle})}}
    return timed_policy(g, quantifier("ForAll", "e", "entities", test) if per_item else test)


def matches_among_patterns(tev_dsl, patterns, items):
    """FORALL e IN entities: e.name MATCHES "Named", the pattern added after all others."""
    lines = ['@namespace "bench"'] + [f'pattern "P{i}" matches "x"' for i in range(1, patterns)]
    lines += ['pattern "Named" matches "^E"'] + [f'entity "E{i}"' for i in range(items)]
    g = tev_dsl.Graph.parse("\n".join(lines))
    test = binary("Matches", {"Variable": "e.name"}, {"Literal": "Named"})
    return timed_policy(g, quantifier("ForAll", "e", "entities", test))


def flows_of_every_entity(tev_dsl, flows):
    """flows_from and flows_to of every entity, flows / 4 entities each with four flows out."""
    g = tev_dsl.Graph()
    steel = tev_dsl.Resource("Steel", "kg")
    g.add_resource(steel)
    n = flows // 4
    ids = []
    for i in range(n):
        e = tev_dsl.Entity(f"E{i}", "bench")
        g.add_entity(e)
        ids.append(e.id)
    for i in range(flows):
        g.add_flow(tev_dsl.Flow(steel.id, ids[i % n], ids[(i % n + 1 + i // n) % n], i + 1))

    def ask():
        for entity_id in ids:
            g.flows_from(entity_id)
            g.flows_to(entity_id)
    return best_of(ask, repeat=3)


FIGURES = [
    ("CONTAINS long needle, folded, text 1 MiB / 256 KiB", contains_long_needle, (1 << 18, False), (1 << 20, False)),
    ("CONTAINS long needle, per item, text 1 MiB / 256 KiB", contains_long_needle, (1 << 18, True), (1 << 20, True)),
    ("MATCHES, 1,000 items, 65,536 / 16,384 patterns", matches_among_patterns, (16_384, 1_000), (65_536, 1_000)),
    ("MATCHES, 1,000 patterns, 262,144 / 65,536 items", matches_among_patterns, (1_000, 65_536), (1_000, 262_144)),
    ("flows_from + flows_to of every entity, 65,536 / 16,384 flows", flows_of_every_entity, (16_384,), (65_536,)),
]


def figures(tev_dsl):
    print("\nText tests, pattern tests and flow queries at two sizes 4x apart (x4 is linear):")
    for label, figure, small, large in FIGURES:
        a, b = figure(tev_dsl, *small), figure(tev_dsl, *large)
        print(f"  {label:62s} {a * 1e3:9.2f} ms {b * 1e3:9.2f} ms  x{b / a:5.2f}")
