"""Reading values whose form is found by trying one and then another: CALM relationships whose
type is a text or whose parties are owner/owned, and authority packs read as a pack and then as
a value. Each shape at two sizes 4x apart, beside a peer of the same size read in one try; a
cost that grows with the square of the size shows as x16 per 4x."""
import copy
import json

from documents import authority_config
from measure import interleaved_best

ROUNDS = 5


def calm_document(relationships, form, indent):
    """One entity per relationship, a resource, and relationship i from entity i to i + 1."""
    nodes = [{"unique-id": f"e{i}", "node-type": "actor", "name": f"E{i}", "metadata": {}}
             for i in range(relationships)]
    nodes.append({"unique-id": "r", "node-type": "resource", "name": "R", "metadata": {}})
    rels = []
    for i in range(relationships):
        source, destination = f"e{i}", f"e{(i + 1) % relationships}"
        parties = {"source": source, "destination": destination}
        if form == "flow":
            rel_type = {"flow": {"quantity": "1", "resource": "r"}}
        elif form == "association":
            rel_type = "association"
        else:  # a text type that import skips, with the second form of parties
            rel_type, parties = "uses", {"owner": source, "owned": destination}
        rels.append({"unique-id": f"x{i}", "relationship-type": rel_type, "parties": parties})
    return json.dumps({"metadata": {"tev:exported": True, "tev:version": "0.11.0"}, "nodes": nodes,
                       "relationships": rels}, indent=indent)


def noted_config(packs, note):
    """`packs` copies of a small pack; with `note`, each carries an undeclared key, so it reads
    as a value only after its read as a pack failed (the environment build then refuses it)."""
    config = authority_config(2, 2)
    pack = config["authority_packs"][0]
    config["authority_packs"] = [dict(copy.deepcopy(pack), id=f"pack-{i}", **({"x-note": i} if note else {}))
                                 for i in range(packs)]
    return json.dumps(config, indent=2)


def build_environment(tev_dsl, text):
    try:
        tev_dsl.AuthorityEnvironment(text)
    except ValueError:
        pass


def rows(label, sizes, shapes, run):
    """`shapes`: (name, make(size)); the first is the peer. Prints each shape's time at both
    sizes, its growth per 4x and its time beside the peer's at the larger size."""
    small, large = sizes
    texts = [(name, make(small), make(large)) for name, make in shapes]
    calls = [lambda t=t: run(t) for _, a, b in texts for t in (a, b)]
    best = interleaved_best(calls, ROUNDS)
    print(f"\n{label} (best of {ROUNDS} interleaved rounds):")
    peer_large = best[1]
    for k, (name, a, b) in enumerate(texts):
        t_small, t_large = best[2 * k], best[2 * k + 1]
        print(f"  {name:44s} {small:6,d} {t_small * 1e3:8.1f} ms  {large:6,d} {t_large * 1e3:8.1f} ms"
              f"  x{t_large / t_small:5.2f} per 4x  x{t_large / peer_large:5.2f} of the peer at {large:,d}")


def figures(tev_dsl):
    importer = tev_dsl.Graph.import_calm
    rows("CALM import by relationship form, one relationship per entity", (4_000, 16_000), [
        ("flows, indented (peer)", lambda n: calm_document(n, "flow", 2)),
        ("associations, indented", lambda n: calm_document(n, "association", 2)),
        ("associations, one line", lambda n: calm_document(n, "association", None)),
        ("text type, owner/owned parties, indented", lambda n: calm_document(n, "uses", 2)),
        ("text type, owner/owned parties, one line", lambda n: calm_document(n, "uses", None)),
    ], importer)
    rows("Authority environment from a configuration of packs", (1_000, 4_000), [
        ("packs (peer)", lambda n: noted_config(n, False)),
        ("packs with an undeclared key", lambda n: noted_config(n, True)),
    ], lambda text: build_environment(tev_dsl, text))
