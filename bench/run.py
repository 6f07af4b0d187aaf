"""Runs the benchmarks and prints each figure beside a peer measured in the same run.

Absolute numbers move with the machine's load; the ratios against a peer measured moments
apart move much less, so they are what to compare between runs.

Usage: python3 bench/run.py [BUILD_DIR] [--filter REGEX] [--rounds N] [--python-only]
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import authority_cost_figures
import calm_import_cost_figures
import conversion_figures
import linear_cost_figures
import lookup_key_figures
import normalize_figures
from documents import authority_config, binary, comprehension, lit, policy_doc, quantifier, var
from measure import best_of, interleaved_best, proc_status

# C++ figures and the C++ peer each is read against (same binary, same run).
CPP_PEERS = [
    ("BM_DecimalDiv", "BM_PeerDoubleDiv", "decimal / double division"),
    ("BM_DecimalParse", "BM_PeerStrtod", "decimal parse / strtod"),
    ("BM_DecimalDisplay", "BM_PeerDoubleToString", "decimal text / shortest double text"),
    ("BM_ImportCalm", "BM_PeerParseCalmJson", "CALM import / JSON reading of the same document"),
    ("BM_PolicyForAllFlows/flows:100000/three_valued:1",
     "BM_PeerLoopOverStoredFlows/flows:100000/three_valued:0",
     "forall over 100,000 flows / compiled loop"),
    ("BM_PolicyForAllFlowsPlain/flows:100000/three_valued:1",
     "BM_PolicyForAllFlows/flows:100000/three_valued:1",
     "plain road / prepared, forall over 100,000"),
    ("BM_PolicyGroupByEntities/entities:100000/three_valued:1",
     "BM_PolicyForAllFlows/flows:100000/three_valued:1",
     "group-by over 100,000 entities / forall over 100,000 flows"),
    ("BM_PolicyGroupByEntities/entities:100000/three_valued:1",
     "BM_PeerLoopOverStoredEntities/entities:100000/three_valued:0",
     "group-by over 100,000 entities / compiled loop"),
    ("BM_PolicyWindowedSumFlows/flows:100000/three_valued:1",
     "BM_PolicyForAllFlows/flows:100000/three_valued:1",
     "windowed sum over 100,000 stamped flows / forall over 100,000 flows"),
    ("BM_PackContentHash/real_time", "BM_PeerSha256CanonicalText",
     "pack content hash / SHA-256 of its text"),
]

# Cost per element at one size against another: (benchmark, larger, smaller, label).
SIZE_PEERS = [
    ("BM_PolicyForAllFlows", "flows:1000000/three_valued:1", "flows:10000/three_valued:1",
     "forall per flow, 1,000,000 / 10,000 flows"),
    ("BM_PeerLoopOverStoredFlows", "flows:1000000/three_valued:0", "flows:10000/three_valued:0",
     "compiled loop per flow, 1,000,000 / 10,000"),
]


# Memory figures (counters of one benchmark) and the counter each is read against.
MEMORY_PEERS = [
    ("BM_AuthorityEnvironmentMemory", "after_100k_bytes", "full_sink_bytes",
     "environment heap after 100,000 decisions / once its sink is full (1,024)"),
]


def run_cpp(build, pattern, rounds):
    """Each benchmark's fastest run over `rounds` runs of the whole benchmark binary (so the
    rounds interleave, as the Python figures' do)."""
    binary = os.path.join(build, "tev_bench")
    best = {}
    for _ in range(rounds):
        with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
            path = out.name
        try:
            cmd = [binary, f"--benchmark_filter={pattern}", f"--benchmark_out={path}",
                   "--benchmark_out_format=json", "--benchmark_counters_tabular=true"]
            subprocess.run(cmd, check=True)
            with open(path) as f:
                for b in json.load(f)["benchmarks"]:
                    if b["name"] not in best or ns(b) < ns(best[b["name"]]):
                        best[b["name"]] = b
        finally:
            os.unlink(path)
    return best


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["real_time"] * scale


def generated_model(entities):
    """Entities with their resources, a flow between each neighbouring pair, a policy each."""
    lines = ['@namespace "bench"', ""]
    for i in range(entities):
        lines.append(f"// entity {i}")
        lines.append(f'entity "E{i}" in ops')
        lines.append(f'resource "R{i}" units in ops')
        if i:
            lines.append(f'flow "R{i}" from "E{i - 1}" to "E{i}" quantity {i}.5')
        lines.append(f'policy p{i} as: forall f in flows: (f.quantity > {i} and not (f.resource = "R{i}"))')
    return "\n".join(lines) + "\n"


def full_model(target_bytes):
    """Every declaration kind, in numbered blocks until the text reaches the size."""
    parts = ['@namespace "bench.model"\n@version "1.0.0"\n@owner "bench"\n'
             'import { Money, Unit as U } from "std/units"\n\n'
             'dimension "Energy"\nunit "kWh" of "Energy" factor 1000 base "Wh"\n'
             'entity "Supplier"\nrole "Seller"\n\n']
    size = len(parts[0])
    i = 0
    while size < target_bytes:
        n = str(i)
        block = [
            f"// Block {n}: a customer, its cash and the rules about it.\n",
            f'entity "Customer{n}" v1.2.{n} @changes ["split address", "rename"]\n',
            f'export entity "Branch{n}" in sales\n',
            f'resource "Cash{n}" USD in finance\n',
            f'flow "Cash{n}" @channel "bank" from "Customer{n}" to "Supplier" quantity 250.50 // monthly\n',
            f'role "Buyer{n}" in commerce\n',
            f'relation "Buys{n}" subject: "Buyer{n}" predicate: "buys" object: "Seller" via: flow "Cash{n}"\n',
            f'instance acme{n} of "Customer{n}" {{\n    name: "Acme Ltd {n}",\n    limit: 5000 "USD",\n}}\n',
            f'policy limit_{n} per Constraint Obligation priority 2\n    @rationale "Flows stay within limits"\n'
            f'    as: forall f in flows: (f.quantity <= {n})\n',
            f'metric "Flow count {n}" as: count(flows) @threshold 1000 @severity "warning"\n',
        ]
        if i % 8 == 0:
            block += [
                f'pattern "Sku{n}" matches "^[A-Z]{{3}}-[0-9]{{4}}$"\n',
                f'ConceptChange "Rename{n}" @from_version v1.0.0 @to_version v2.0.0 '
                f'@migration_policy automatic @breaking_change true\n',
                f'policy totals_{n} as: sum(f in flows over last 7 "days" where f.to = "Supplier": '
                f'f.quantity as "EUR") < 100000 "USD"\n',
                f'Mapping "export{n}" for calm {{\n    Entity "Customer{n}" -> Node {{ node_type: "actor" }}\n}}\n',
                f'Projection "proto{n}" for protobuf {{ Entity "Customer{n}" {{ fields: {{ "name" -> "full_name" }} }} }}\n',
            ]
        block.append("\n")
        text = "".join(block)
        parts.append(text)
        size += len(text)
        i += 1
    return "".join(parts)


def peak_rss_rise(build, source_bytes):
    """Rise of peak RSS over the resident size just before one Graph.parse, in a fresh process.

    The kernel's high-water mark is reset first (clear_refs), so what was touched while the
    source was generated does not hide the parse's own peak.
    """
    code = f"""
import gc, sys
sys.path.insert(0, {os.path.join(build, 'python')!r})
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import tev_dsl
from run import full_model
source = full_model({source_bytes})
gc.collect()
def status(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')
before = status('VmRSS:')
graph = tev_dsl.Graph.parse(source)
print(status('VmHWM:') - before, len(source.encode()))
"""
    try:
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    except (subprocess.CalledProcessError, OSError):
        return None
    rise, size = (int(x) for x in out.stdout.split())
    return rise, size


# Rounds of the whole-model pairs: each call takes a tenth of a second or more, so a stall of
# the machine spoils a round outright, and a few more rounds give the best one more chances.
FULL_MODEL_ROUNDS = 9


def run_full_model(tev_dsl, build):
    """The front end and CALM interchange on a model with every declaration kind."""
    source = full_model(5_000_000)
    large = full_model(20_000_000)
    ast_json = tev_dsl.Graph.parse_to_ast_json(source)
    graph = tev_dsl.Graph.parse(source)
    calm = graph.export_calm()
    mb = len(source.encode()) / 1e6
    print(f"\nEvery declaration kind, {mb:.1f} MB of source (AST JSON {len(ast_json) / 1e6:.1f} MB, "
          f"CALM {len(calm) / 1e6:.1f} MB); time against the peer's, best of interleaved rounds:")
    pairs = [
        ("Graph.parse", lambda: tev_dsl.Graph.parse(source),
         "json.loads of the AST JSON", lambda: json.loads(ast_json)),
        ("Graph.parse_to_ast_json", lambda: tev_dsl.Graph.parse_to_ast_json(source),
         "json.dumps(json.loads(AST JSON), indent=2)",
         lambda: json.dumps(json.loads(ast_json), indent=2)),
        ("Graph.import_calm", lambda: tev_dsl.Graph.import_calm(calm),
         "json.loads of the CALM text", lambda: json.loads(calm)),
        ("Graph.export_calm", lambda: graph.export_calm(),
         "json.dumps of the CALM dict", None),
    ]
    for name, fn, peer_name, peer in pairs:
        if peer is None:
            # The dict is made only for its own pair: held alive through the others, its
            # millions of objects would slow every garbage collection json.loads runs.
            calm_dict = json.loads(calm)
            peer = lambda: json.dumps(calm_dict)  # noqa: E731
        mine, theirs = interleaved_best([fn, peer], FULL_MODEL_ROUNDS)
        print(f"  {name:26s} {mine * 1e3:8.1f} ms  {peer_name:42s} {theirs * 1e3:8.1f} ms"
              f"  x{mine / theirs:5.2f} of the peer's time")
    small, big = interleaved_best([lambda: tev_dsl.Graph.parse(source),
                                   lambda: tev_dsl.Graph.parse(large)], FULL_MODEL_ROUNDS)
    print(f"  {'Graph.parse, 4x the model':26s} {big * 1e3:8.1f} ms  {'Graph.parse of the model':42s}"
          f" {small * 1e3:8.1f} ms  x{big / small:5.2f} of the time")
    rss = peak_rss_rise(build, 5_000_000)
    if rss is None:
        print("  peak RSS rise: not measured (no /proc/self/clear_refs)")
    else:
        rise, size = rss
        print(f"  {'Graph.parse peak RSS rise':26s} {rise / 1e6:8.1f} MB  {'source size':42s}"
              f" {size / 1e6:8.1f} MB  x{rise / size:5.2f} of the source")


def heavy_attribute_graph(tev_dsl, entities=2000):
    """Entities whose attributes outweigh the rest of their elements: a paragraph of notes with
    quotes and tabs to escape, 180 readings and 40 labels each."""
    graph = tev_dsl.Graph()
    for i in range(entities):
        entity = tev_dsl.Entity(f"E{i}", "ops")
        entity.set_attribute("notes", 'Line of notes, with "quotes" and a tab\t. ' * 100)
        entity.set_attribute("readings", [(i * 7919 + j * 104729) % 100000 / 97.0 for j in range(180)])
        entity.set_attribute("labels", {f"k{j}": f"value {j}" for j in range(40)})
        graph.add_entity(entity)
    return graph


def calm_per_byte_figures(tev_dsl):
    """CALM export's cost per byte of text where attribute payloads make most of it, beside a
    model of many light elements; json.dumps of each document's dict is the peer."""
    shapes = [("heavy attributes", heavy_attribute_graph(tev_dsl)),
              ("light elements", tev_dsl.Graph.parse(full_model(5_000_000)))]
    print("\nCALM export per byte, heavy attributes beside light elements (best of interleaved rounds):")
    per_byte = []
    for label, graph in shapes:
        size = len(graph.export_calm().encode())
        document = json.loads(graph.export_calm())
        mine, theirs = interleaved_best([graph.export_calm, lambda: json.dumps(document)],
                                        FULL_MODEL_ROUNDS)
        del document
        per_byte.append((mine / size, theirs / size))
        print(f"  {label:18s} {size / 1e6:6.1f} MB  {mine / size * 1e9:6.2f} ns/byte"
              f"  json.dumps of the dict {theirs / size * 1e9:6.2f} ns/byte  x{mine / theirs:5.2f} of the peer's time")
    (heavy, heavy_peer), (light, light_peer) = per_byte
    print(f"  {'heavy / light':18s} {'':9s} x{heavy / light:5.2f} per byte"
          f"  json.dumps heavy / light x{heavy_peer / light_peer:5.2f}")


def generated_pack(concepts):
    """A pack dict with concepts out of id order, each with a definition, lists, positions and
    an alias, and a handful of the other collections."""
    def ref(i):
        return {"uri": f"file:///models/domain-{i % 7}.tev", "start_byte": i * 10, "end_byte": i * 10 + 9,
                "start_line": i, "start_col": 1, "end_line": i, "end_col": 10}
    pack = {
        "schema_version": "0.3", "pack_id": "acme/sales/1.0.0", "org_id": "acme", "domain_id": "sales",
        "pack_version": "1.0.0", "meaning_version": "1.0.0", "meaning_fingerprint": "sha256:" + "0" * 64,
        "source_graph_hash": "", "build_config_hash": "", "review_manifest_hash": "",
        "created_at": "2026-01-01T00:00:00Z", "generator": {"name": "bench", "version": "1"},
        "trust": {"approval_state": "approved", "signature_state": "unsigned"},
        "concepts": [], "relations": [], "metrics": [], "dimensions": [], "units": [], "aliases": [],
        "mapping_rules": [], "compatibility": {"tessalvorne_min_version": "0.3.0", "replaces_pack_ids": []}}
    for i in reversed(range(concepts)):
        pack["concepts"].append({
            "id": f"concept-{i:05d}", "canonical_name": f"Concept Number {i}", "kind": "entity", "status": "active",
            "definition": {"text": f"The definition of concept {i}: a thing the \"sales\" domain tracks "
                                   f"from order to invoice, with its owner, its lifecycle and its rules.",
                           "definition_hash": "sha256:" + f"{i:064x}", "decision_ref": f"decision-{i}"},
            "owner": "team-sales", "source_refs": [ref(i + 1), ref(i)], "examples": [f"E-{i}-b", f"E-{i}-a"],
            "counterexamples": [f"not {i}"], "allowed_predicates": ["has", "belongs_to"], "valid_contexts": []})
        pack["aliases"].append({
            "alias": f"C{i}", "normalized_alias": f"c{i}", "target_concept_id": f"concept-{i:05d}",
            "status": "approved", "decision_ref": "", "source_ref": ref(i)})
    for i in range(concepts // 10):
        pack["relations"].append({"id": f"rel-{i}", "predicate": "has", "subject_id": f"concept-{i:05d}",
                                  "object_id": f"concept-{i + 1:05d}", "source_refs": [ref(i)]})
    return pack


def pack_figures():
    """Pack hashing, signing and verifying beside plain Python on the same pack."""
    import tev_dsl
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
    import pack_peer
    try:
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import ed25519
    except ImportError as e:
        print(f"pack figures skipped: {e}")
        return
    key = ed25519.Ed25519PrivateKey.generate()
    private_pem, public_pem = pack_peer.pem_texts(key)
    load_private = lambda: serialization.load_pem_private_key(private_pem.encode(), None)
    load_public = lambda: serialization.load_pem_public_key(public_pem.encode())
    for concepts, rounds, inner in ((8, 15, 200), (1640, 11, 1)):
        pack_json = tev_dsl.SemanticPack.from_json(json.dumps(generated_pack(concepts))).to_json()
        pack = tev_dsl.SemanticPack.from_json(pack_json)
        canonical = pack_peer.canonical_bytes(json.loads(pack_json))
        signed = tev_dsl.sign_pack(pack_json, private_pem)
        assert signed == pack_peer.sign_pack(pack_json, key)
        assert pack.pack_content_hash() == pack_peer.content_hash(json.loads(pack_json))
        public = key.public_key()
        # The Python road starts where the module's does, from the pack text and the PEM text;
        # the rows with the key object given show the share of reading the key.
        t = interleaved_best([
            lambda: hashlib.sha256(canonical).hexdigest(),
            pack.pack_content_hash,
            lambda: pack_peer.sign_pack(pack_json, load_private()),
            lambda: pack_peer.sign_pack(pack_json, key),
            lambda: tev_dsl.sign_pack(pack_json, private_pem),
            lambda: pack_peer.verify_pack_signature(signed, load_public()),
            lambda: pack_peer.verify_pack_signature(signed, public),
            lambda: tev_dsl.verify_pack_signature(signed, public_pem),
        ], rounds, inner)
        size = len(pack_json.encode())
        print(f"\nSemantic pack of {size / 1e3:.1f} KB (canonical text {len(canonical) / 1e3:.1f} KB):")
        for name, seconds, peer in (
                ("hashlib.sha256 of the canonical bytes (peer)", t[0], t[0]),
                ("SemanticPack.pack_content_hash", t[1], t[0]),
                ("Python sign from PEM text (peer)", t[2], t[2]),
                ("  the same with the key object given", t[3], t[2]),
                ("sign_pack", t[4], t[2]),
                ("Python verify from PEM text (peer)", t[5], t[5]),
                ("  the same with the key object given", t[6], t[5]),
                ("verify_pack_signature", t[7], t[5])):
            print(f"  {name:46s} {seconds * 1e6:10.1f} us  x{seconds / peer:5.2f} of the peer")


def authority_figures():
    """One decision over 100 policies and 100 facts, both routes, beside Python's own reading
    of the documents and writing of the trace: the text floor of any engine written in Python."""
    import tev_dsl
    config = json.dumps(authority_config(100, 100))
    request = json.dumps({"request_id": "r1", "actor": {"id": "alice", "role": "clerk"}, "operation": "read",
                          "resource": {"id": "doc-1", "type": "document", "owner": "bob", "labels": ["a", "b"]},
                          "context": {"channel": "web", "session": {"ip": "10.0.0.1", "mfa": True}},
                          "requested_at": "2025-06-01T12:00:00Z"})
    facts = json.dumps([{"path": f"customer.f{i:03d}", "value": f"v{i}", "source_class": "system_of_record",
                         "source_id": "crm", "observed_at": "2025-01-01T00:00:00Z", "evidence_ref": f"ev-{i}"}
                        for i in range(100)])
    env = tev_dsl.AuthorityEnvironment(config)
    env.validate()
    # A kept environment is timed as a service meets it: its evidence store already holds the
    # newest 1,024 traces, so a decision replaces one rather than first growing the heap.
    for _ in range(1100):
        trace_json, _ = env.evaluate(request, facts)
    trace = json.loads(trace_json)
    t = interleaved_best([
        lambda: (json.loads(request), json.loads(facts), json.dumps(trace)),
        lambda: env.evaluate(request, facts),
        lambda: (json.loads(config), json.loads(request), json.loads(facts), json.dumps(trace)),
        lambda: tev_dsl.evaluate_authority(config, request, facts),
    ], rounds=15, inner=20)
    print(f"\nAuthority decision over 100 policies and 100 facts (configuration {len(config) / 1e3:.1f} KB, "
          f"trace {len(trace_json) / 1e3:.1f} KB; the kept environment's evidence store full):")
    for name, seconds, peer in (
            ("json.loads request+facts, dumps trace (peer)", t[0], t[0]),
            ("AuthorityEnvironment.evaluate", t[1], t[0]),
            ("the same plus json.loads config (peer)", t[2], t[2]),
            ("evaluate_authority", t[3], t[2])):
        print(f"  {name:46s} {seconds * 1e6:10.1f} us  x{seconds / peer:5.2f} of the peer")


def expression_chain_figures(tev_dsl):
    """A chain built term by term through Expression.binary, each link wrapping the tree built
    so far: a link shares what it wraps, so 4x the terms should cost about 4x the time."""
    E, And = tev_dsl.Expression, tev_dsl.BinaryOp.And

    def chain(terms):
        def run():
            e = E.variable("x0")
            for i in range(1, terms):
                e = E.binary(And, e, E.variable(f"x{i}"))
            return e
        return run

    def tuples(terms):
        def run():
            e = ("Variable", "x0")
            for i in range(1, terms):
                e = ("Binary", "And", e, ("Variable", f"x{i}"))
            return e
        return run

    small, large, peer = interleaved_best([chain(2000), chain(8000), tuples(8000)], rounds=7)
    print("\nA chain built term by term through Expression.binary:")
    print(f"  {'8,000 terms / 2,000 terms':52s} x{large / small:5.2f} of the time")
    print(f"  {'8,000 terms':52s} {large * 1e3:7.2f} ms  x{large / peer:5.2f} of nested Python tuples")


def expression_walk_figures(tev_dsl):
    """Walks that a small object can ask for: a sum doubled in a loop up to the size bound, whose
    every walk goes through 2^19 nodes, beside repr() of the same tree as nested Python tuples; and
    normalising chains, where 4x the terms should cost about 4x the time."""
    E, B = tev_dsl.Expression, tev_dsl.BinaryOp

    def doubled(times, leaf, op):
        for _ in range(times):
            leaf = op(leaf, leaf)
        return leaf

    times = 18  # the largest doubling of a member access the bound admits
    tree = doubled(times, E.member_access("user", "name"), lambda a, b: E.binary(B.Plus, a, b))
    twin = doubled(times, E.member_access("user", "name"), lambda a, b: E.binary(B.Plus, a, b))
    normal = tree.normalize()
    tuples = doubled(times, ("MemberAccess", "user", "name"), lambda a, b: ("Binary", "Plus", a, b))
    walks = [("str()", lambda: str(tree)), ("== of two equal trees", lambda: tree == twin),
             ("normalize()", tree.normalize), ("is_equivalent()", lambda: tree.is_equivalent(twin)),
             ("str() of the normal form", lambda: str(normal)),
             ("inner_expression()", normal.inner_expression)]
    times_taken = interleaved_best([fn for _, fn in walks] + [lambda: repr(tuples)], rounds=3)
    peer = times_taken[-1]
    print(f"\nWalks of a sum doubled {times} times (2^{times + 1} - 1 nodes, at the size bound), "
          "against repr() of the same tree as nested tuples:")
    for (name, _), seconds in zip(walks, times_taken):
        print(f"  {name:46s} {seconds * 1e3:9.1f} ms  x{seconds / peer:6.2f} of the peer")

    def chain(terms, alternating):
        e = E.variable("v0")
        for i in range(1, terms):
            op = (B.And if i % 2 else B.Or) if alternating else B.And
            e = E.binary(op, e, E.variable(f"v{i}"))
        return e

    print("Normalising a left-nested chain (4x the terms should cost about 4x the time):")
    for label, alternating, small, large in [("alternating and/or", True, 2000, 8000),
                                             ("alternating and/or", True, 16000, 64000),
                                             ("plain and", False, 64000, 256000)]:
        a, b = chain(small, alternating), chain(large, alternating)
        t_small, t_large = interleaved_best([a.normalize, b.normalize], rounds=5)
        print(f"  {label + f', {large:,} / {small:,} terms':52s} x{t_large / t_small:5.2f} of the time"
              f"  ({t_small * 1e3:.2f} ms, {t_large * 1e3:.2f} ms)")


def run_python(build):
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import tev_dsl
    except ImportError as e:
        print(f"python figures skipped: {e}")
        return
    source = generated_model(20000)
    try:
        ast_json = tev_dsl.Graph.parse_to_ast_json(source)
    except ValueError as e:
        print(f"python figures skipped: the generated model does not parse: {e}")
        return
    mb = len(source.encode()) / 1e6
    rows = [("json.loads of the AST JSON (peer)", best_of(lambda: json.loads(ast_json)))]
    rows.append(("Graph.parse_to_ast_json", best_of(lambda: tev_dsl.Graph.parse_to_ast_json(source))))
    if hasattr(tev_dsl.Graph, "parse"):
        rows.append(("Graph.parse", best_of(lambda: tev_dsl.Graph.parse(source))))
    peer = rows[0][1]
    print(f"\nPython surface on a generated model of {mb:.1f} MB "
          f"(AST JSON {len(ast_json) / 1e6:.1f} MB):")
    for name, seconds in rows:
        print(f"  {name:40s} {seconds * 1e3:9.1f} ms  {mb / seconds:8.1f} MB/s of source"
              f"  x{seconds / peer:5.2f} of the peer")
    run_policy(tev_dsl, 9, build)
    expression_chain_figures(tev_dsl)
    expression_walk_figures(tev_dsl)
    normalize_figures.figures(tev_dsl)
    conversion_figures.figures(tev_dsl)
    linear_cost_figures.figures(tev_dsl)
    pack_figures()
    authority_figures()
    authority_cost_figures.figures(tev_dsl, module_dir=os.path.join(build, "python"))
    calm_import_cost_figures.figures(tev_dsl)
    lookup_key_figures.figures(tev_dsl)
    if hasattr(tev_dsl.Graph, "import_calm"):
        run_full_model(tev_dsl, build)
        calm_per_byte_figures(tev_dsl)


POSITIVE = binary("GreaterThan", var("f.quantity"), lit(0))
# Each satisfied over flows whose quantities are 1..1000 (and entities whose tiers are 0..4).
POLICY_FIGURES = [
    ("exists f in flows: f.quantity > 999", "flows",
     quantifier("Exists", "f", "flows", binary("GreaterThan", var("f.quantity"), lit(999)))),
    ("count(f in flows where f.quantity > 500: f) > 1", "flows",
     binary("GreaterThan", comprehension("Count", "f", var("flows"),
                                         binary("GreaterThan", var("f.quantity"), lit(500)), var("f")), lit(1))),
    ("Aggregation Count of flows filtered > 1", "flows",
     binary("GreaterThan", {"Aggregation": {"function": "Count", "collection": var("flows"), "field": None,
                                            "filter": binary("GreaterThan", var("flow.quantity"), lit(500))}},
            lit(1))),
    ("sum(f in flows: f.quantity) > 1", "flows",
     binary("GreaterThan", comprehension("Sum", "f", var("flows"), lit(True), var("f.quantity")), lit(1))),
    ("forall e in entities: e.tier >= 0", "entities",
     quantifier("ForAll", "e", "entities", binary("GreaterThanOrEqual", var("e.tier"), lit(0)))),
    ("forall e in entities: e.name != ''", "entities",
     quantifier("ForAll", "e", "entities", binary("NotEqual", var("e.name"), lit("")))),
    ("group_by e in entities by e.tier: count > 0", "entities",
     {"GroupBy": {"variable": "e", "collection": var("entities"), "filter": None, "key": var("e.tier"),
                  "condition": binary("GreaterThan", comprehension("Count", "x", var("e"), lit(True), var("x")),
                                      lit(0))}}),
]


def flow_graph(tev_dsl, flows, entities=2):
    """`flows` flows of quantities 1..1000 between the first two of `entities` entities."""
    g = tev_dsl.Graph()
    ents = []
    for i in range(entities):
        e = tev_dsl.Entity(f"E{i}")
        e.set_attribute("tier", i % 5)
        g.add_entity(e)
        ents.append(e)
    r = tev_dsl.Resource("R", "kg")
    g.add_resource(r)
    add, make = g.add_flow, tev_dsl.Flow
    for i in range(flows):
        add(make(r.id, ents[0].id, ents[1].id, i % 1000 + 1))
    return g


def run_policy(tev_dsl, rounds, build):
    """Policy evaluation per element through Graph.evaluate_policy, against a Python loop."""
    forall = policy_doc("positive", quantifier("ForAll", "f", "flows", POSITIVE))
    n = 100_000
    dicts = [{"id": "0b6f9c3e-6a49-4d52-9c6a-2b7f3e7c1a10", "from_entity": "a", "to_entity": "b",
              "resource": "r", "quantity": float(i % 1000 + 1)} for i in range(n)]

    def python_loop():
        ok = True
        for d in dicts:
            if not d["quantity"] > 0:
                ok = False
        return ok

    g = flow_graph(tev_dsl, n)
    entities = flow_graph(tev_dsl, 0, n)

    def evaluate(graph, doc, three_valued):
        def run():
            graph.set_evaluation_mode(three_valued)
            return graph.evaluate_policy(doc)
        assert run().is_satisfied
        return run

    # Every figure runs in both modes and each timed call follows an untimed one of its own:
    # the graphs differ in size, and a figure that runs after others over another graph would
    # otherwise be timed against a cold cache while the quantifier is timed against a warm one.
    figures = [evaluate(g, forall, False), evaluate(g, forall, True)]
    for label, over, expression in POLICY_FIGURES:
        graph, doc = g if over == "flows" else entities, policy_doc("figure", expression)
        figures += [evaluate(graph, doc, False), evaluate(graph, doc, True)]
    best = interleaved_best([python_loop] + figures, rounds, warm=True)
    per = [seconds / n * 1e9 for seconds in best]
    peer, strict, three = per[0], per[1], per[2]
    print(f"\nPolicy evaluation over {n:,} elements through Graph.evaluate_policy (ns per element):")
    print(f"  {'Python loop over ready dicts (peer)':52s} {peer:7.1f}")
    print(f"  {'forall f in flows: f.quantity > 0, strict':52s} {strict:7.1f}  x{strict / peer:5.2f} of the peer")
    print(f"  {'forall f in flows: f.quantity > 0, three-valued':52s} {three:7.1f}  x{three / peer:5.2f} of the peer")
    print(f"  {'(each below: strict, three-valued; against the quantifier in the same mode)':52s}")
    for i, (label, _, _) in enumerate(POLICY_FIGURES):
        s, t = per[3 + 2 * i], per[4 + 2 * i]
        print(f"  {label:52s} {s:7.1f} {t:7.1f}  x{s / strict:5.2f} x{t / three:5.2f} of the quantifier")
    del g, entities, dicts

    small, large = flow_graph(tev_dsl, 10_000), flow_graph(tev_dsl, 1_000_000)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the high-water mark, so the peak below is the evaluation's
    before = proc_status("VmRSS:")
    best = interleaved_best([evaluate(small, forall, True), evaluate(large, forall, True)], rounds)
    print(f"  {'per-flow cost at 1,000,000 flows / at 10,000 flows':52s} "
          f"x{best[1] / 1_000_000 / (best[0] / 10_000):5.2f}")
    print(f"  peak RSS evaluating over 1,000,000 flows: {proc_status('VmHWM:') / 2**20:.0f} MB, "
          f"{(proc_status('VmHWM:') - before) / 2**20:.1f} MB above the resident size before")
    nested_figure(build)


def nested_forall(levels):
    """`levels` nested FORALL over flows, each body comparing every bound flow's quantity."""
    body = lit(True)
    for i in range(levels, 0, -1):
        body = binary("And", binary("GreaterThan", var(f"f{i}.quantity"), lit(0)), body)
    for i in range(levels, 0, -1):
        body = quantifier("ForAll", f"f{i}", "flows", body)
    return body


def nested_figure(build, levels=7, limit=2 << 30):
    """Nested quantifiers over ten flows (10^levels bodies) in a fresh process whose address space
    is capped: the time, and the peak RSS."""
    code = f"""
import resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
sys.path.insert(0, {os.path.join(build, 'python')!r})
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import tev_dsl
from documents import policy_doc
from measure import proc_status
from run import flow_graph, nested_forall
doc = policy_doc("nested", nested_forall({levels}))
g = flow_graph(tev_dsl, 10)
start = time.perf_counter()
ok = g.evaluate_policy(doc).is_satisfied
print(ok, time.perf_counter() - start, proc_status('VmHWM:'))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    size = len(policy_doc("nested", nested_forall(levels)).encode())
    label = f"{levels} nested forall over 10 flows, {size / 1e3:.1f} KB policy"
    if out.returncode != 0:
        print(f"  {label}: failed within {limit / 2**30:.0f} GiB: {out.stderr.strip()[-200:]}")
        return
    ok, seconds, peak = out.stdout.split()
    print(f"  {label}: {float(seconds):.2f} s (satisfied: {ok}) in a {limit / 2**30:.0f} GiB address "
          f"space, peak RSS {int(peak) / 2**20:.0f} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--python-only", action="store_true")
    parser.add_argument("--rounds", type=int, default=3,
                        help="runs of the C++ benchmarks; each benchmark's fastest counts")
    args = parser.parse_args()
    results = {} if args.python_only else run_cpp(args.build, args.filter, args.rounds)
    print(f"\nRatios against peers measured in the same run (C++, fastest of {args.rounds} rounds):")
    for figure, peer, label in CPP_PEERS:
        if figure in results and peer in results:
            print(f"  {label:40s} x{ns(results[figure]) / ns(results[peer]):6.2f}")
    for bench, large, small, label in SIZE_PEERS:
        a, b = results.get(f"{bench}/{large}"), results.get(f"{bench}/{small}")
        if a and b:
            print(f"  {label:40s} x{b['items_per_second'] / a['items_per_second']:6.2f}")
    for bench, figure, peer, label in MEMORY_PEERS:
        for name, r in results.items():
            if name.split("/")[0] == bench:
                print(f"  {label}: {r[figure] / 1e6:.2f} MB / {r[peer] / 1e6:.2f} MB"
                      f"  x{r[figure] / r[peer]:6.2f}")
    run_python(args.build)


if __name__ == "__main__":
    main()
