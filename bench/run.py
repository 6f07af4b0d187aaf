"""Runs the benchmarks and prints each figure beside a peer measured in the same run.

Absolute numbers move with the machine's load; the ratios against a peer measured moments
apart move much less, so they are what to compare between runs.

Usage: python3 bench/run.py [BUILD_DIR] [--filter REGEX]
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

# C++ figures and the C++ peer each is read against (same binary, same run).
CPP_PEERS = [
    ("BM_DecimalDiv", "BM_PeerDoubleDiv", "decimal / double division"),
    ("BM_DecimalParse", "BM_PeerStrtod", "decimal parse / strtod"),
    ("BM_DecimalDisplay", "BM_PeerDoubleToString", "decimal text / shortest double text"),
    ("BM_ImportCalm", "BM_PeerParseCalmJson", "CALM import / JSON reading of the same document"),
    ("BM_PackContentHash", "BM_PeerSha256CanonicalText", "pack content hash / SHA-256 of its text"),
]


def run_cpp(build, pattern):
    binary = os.path.join(build, "tev_bench")
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        cmd = [binary, f"--benchmark_filter={pattern}", f"--benchmark_out={path}",
               "--benchmark_out_format=json", "--benchmark_counters_tabular=true"]
        subprocess.run(cmd, check=True)
        with open(path) as f:
            return {b["name"]: b for b in json.load(f)["benchmarks"]}
    finally:
        os.unlink(path)


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["real_time"] * scale


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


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


def best_interleaved(fns, rounds=7, inner=1):
    """Best time of each function over rounds in which every function runs once in turn."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            for _ in range(inner):
                fn()
            best[i] = min(best[i], (time.perf_counter() - start) / inner)
    return best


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
    private_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()).decode()
    public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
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
        t = best_interleaved([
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


def authority_config(policies, facts):
    """Two packs sharing `policies` policies that a read of a document meets, each needing one
    of `facts` provided facts, most with a condition on it; one registered source."""
    def policy(i):
        p = {"policy_id": f"p{i:03d}", "modality": ("Permission", "Obligation", "Prohibition")[i % 3 and 1 + (i % 7 == 0)],
             "priority": i % 4, "applies_to": {"action": "read"}, "semantics_version": "1.0.0"}
        if i % 2:
            p["applies_to"]["resource.type"] = "document"
        p["requires_fact"] = [{"fact_path": f"customer.f{i % facts:03d}",
                               "allowed_source_classes": ["system_of_record", "attested"],
                               "max_age": [4000000000, 0]}]
        if i % 5:
            p["when"] = {f"customer.f{i % facts:03d}": f"v{i % facts}" if i % 3 else {"__neq": "x"}}
        return p
    half = policies // 2
    packs = [{"id": name, "version": "1", "semantics_version": "1.0.0", "required_specificity_profile": "default",
              "hash": f"{name}-hash", "policies": [policy(i) for i in ids]}
             for name, ids in (("base", range(half)), ("ops", range(half, policies)))]
    return {
        "resolver_semantics_version": "1.0.0",
        "specificity_profile": {"id": "default", "dimensions": ["actor", "resource", "condition"],
                                "scoring_rules": None, "hash": "profile-hash"},
        "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "escalate"},
                             "obligation": {"default": "deny"}, "override_": {"default": "not_applicable"}},
        "fact_sources": [{"id": "crm", "source_class": "system_of_record", "allowed_paths": ["customer"],
                          "evidence_required": True, "signature_required": False, "max_response_latency_ms": 50}],
        "fact_transforms": [], "authority_packs": packs, "strict_mode": False,
        "compatibility_lowering_version": "1.0", "resolver_version": "0.1.0"}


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
    trace_json, _ = env.evaluate(request, facts)
    trace = json.loads(trace_json)
    t = best_interleaved([
        lambda: (json.loads(request), json.loads(facts), json.dumps(trace)),
        lambda: env.evaluate(request, facts),
        lambda: (json.loads(config), json.loads(request), json.loads(facts), json.dumps(trace)),
        lambda: tev_dsl.evaluate_authority(config, request, facts),
    ], rounds=15, inner=20)
    print(f"\nAuthority decision over 100 policies and 100 facts (configuration {len(config) / 1e3:.1f} KB, "
          f"trace {len(trace_json) / 1e3:.1f} KB):")
    for name, seconds, peer in (
            ("json.loads request+facts, dumps trace (peer)", t[0], t[0]),
            ("AuthorityEnvironment.evaluate", t[1], t[0]),
            ("the same plus json.loads config (peer)", t[2], t[2]),
            ("evaluate_authority", t[3], t[2])):
        print(f"  {name:46s} {seconds * 1e6:10.1f} us  x{seconds / peer:5.2f} of the peer")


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
    pack_figures()
    authority_figures()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    results = run_cpp(args.build, args.filter)
    print("\nRatios against peers measured in the same run:")
    for figure, peer, label in CPP_PEERS:
        if figure in results and peer in results:
            print(f"  {label:40s} x{ns(results[figure]) / ns(results[peer]):6.2f}")
    run_python(args.build)


if __name__ == "__main__":
    main()
