"""Authority decisions whose cost is what the request and the configuration bring: each shape at
two sizes 4x apart, where 4x the size should cost about 4x the time (or, for a bounded store,
no more at all).

Run from bench/run.py, or alone against one build's module:
    python3 bench/authority_cost_figures.py build/python [--scale 4]
(--scale divides every size, to time an older module in reasonable time).
"""
import json
import os
import subprocess
import sys
import time

PURE = dict.fromkeys(["network_access", "filesystem_access", "clock_access", "random_access", "side_effects",
                      "global_state_access"], False)
KEY = "k" * 65536


def config(policies=(), sources=(), transforms=(), dimensions=("actor", "resource", "condition")):
    return json.dumps({
        "resolver_semantics_version": "1.0.0",
        "specificity_profile": {"id": "default", "dimensions": list(dimensions), "scoring_rules": None,
                                "hash": "profile-hash"},
        "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "deny"},
                             "obligation": {"default": "deny"}, "override_": {"default": "deny"}},
        "fact_sources": list(sources) or [source(["customer"])], "fact_transforms": list(transforms),
        "authority_packs": [{"id": "pack", "version": "1", "semantics_version": "1.0.0",
                             "required_specificity_profile": "default", "hash": "pack-hash",
                             "policies": list(policies)}],
        "strict_mode": False, "compatibility_lowering_version": "1.0", "resolver_version": "0.1.0"})


def source(paths):
    return {"id": "crm", "source_class": "system_of_record", "allowed_paths": paths, "evidence_required": False,
            "signature_required": False, "max_response_latency_ms": 10}


def permission(id_, applies_to=None, **extra):
    return {"policy_id": id_, "modality": "Permission", "priority": 0, "applies_to": applies_to or {},
            "semantics_version": "1.0.0", **extra}


def fact(path, value=1):
    return {"path": path, "value": value, "source_class": "system_of_record", "source_id": "crm",
            "observed_at": "2025-01-01T00:00:00Z"}


def request(context=None):
    r = {"request_id": "r1", "actor": {"id": "alice"}, "operation": "read", "resource": {"id": "doc-1"},
         "requested_at": "2025-06-01T12:00:00Z"}
    if context is not None:
        r["context"] = context
    return json.dumps(r)


def chain(levels):
    """A context of one chain of 64 KiB keys with one leaf at the bottom."""
    context = 1
    for i in range(levels):
        context = {f"{KEY}{i}": context}
    return context


# Each shape: (label, size -> (config, request, facts)), at sizes n/4 and n.
def tied_under_dimensions(n):
    dims = [f"dimension.{i:05d}" for i in range(n)]
    return config([permission("a"), permission("b")], dimensions=dims), request(), "[]"


def tied_each_on_its_own_dimension(n):
    return (config([permission(f"p{i}", {f"k{i}": None}) for i in range(n)], dimensions=[f"k{i}" for i in range(n)]),
            request(), "[]")


def transforms_over_facts(n):
    transforms = [{"id": f"t{i}", "version": "1", "hash": "h", "inputs": [{"fact_path": f"in.{i}", "source_classes": []}],
                   "output": {"fact_path": f"out.{i}"}, "purity": PURE, "determinism_tests": []} for i in range(n)]
    return (config([permission("p")], [source(["in"])], transforms), request(),
            json.dumps([fact(f"in.{i}") for i in range(n)]))


def facts_against_allowed_paths(n):
    return (config([permission("p")], [source([f"p{i}" for i in range(n)])]), request(),
            json.dumps([fact(f"p{i}.x") for i in range(n)]))


def conditions_against_requirements(n):
    requires = [{"fact_path": f"r{i}", "allowed_source_classes": ["system_of_record"]} for i in range(n)]
    policy = permission("p", requires_fact=requires, when={f"r{i}": 1 for i in range(n)})
    return (config([policy], [source([f"r{i}" for i in range(n)])]), request(),
            json.dumps([fact(f"r{i}") for i in range(n)]))


def chain_of_long_keys(n):
    return config([permission("p")]), request(chain(n)), "[]"


SHAPES = [
    ("two tied permissions under n dimensions", tied_under_dimensions, 65536),
    ("n tied policies, each keyed under its own dimension", tied_each_on_its_own_dimension, 4096),
    ("n transforms over n facts", transforms_over_facts, 16384),
    ("n facts against n allowed paths", facts_against_allowed_paths, 16384),
    ("n conditions over n requirements", conditions_against_requirements, 65536),
    ("a context of one chain of n 64 KiB keys", chain_of_long_keys, 120),
]


def best_evaluate(tev_dsl, case, rounds):
    cfg, req, facts = case
    env = tev_dsl.AuthorityEnvironment(cfg)
    env.validate()
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        env.evaluate(req, facts)
        best = min(best, time.perf_counter() - start)
    return best


def held_by_the_sink(module_dir, decisions):
    """The resident memory a kept environment adds over `decisions` decisions of a 68 KB request
    (256 leaves under one 64 KiB key) whose trace is 16.8 MB, measured in a child process."""
    code = f"""
import json, sys
sys.path.insert(0, {module_dir!r}); sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import tev_dsl, authority_cost_figures as f
def rss():
    return int(open("/proc/self/status").read().split("VmRSS:")[1].split()[0]) * 1024
env = tev_dsl.AuthorityEnvironment(f.config([f.permission("p")])); env.validate()
req = f.request({{f.KEY: {{str(i): i for i in range(256)}}}})
before = rss()
for _ in range({decisions}):
    env.evaluate(req)
print(rss() - before)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return int(out.stdout)


def figures(tev_dsl, scale=1, module_dir=None):
    print("\nAuthority decisions at two sizes 4x apart (4x the size should cost about 4x the time):")
    for label, make, n in SHAPES:
        large = max(4, n // scale)
        small = large // 4
        rounds = 3 if large > 1000 else 5
        t_small = best_evaluate(tev_dsl, make(small), rounds)
        t_large = best_evaluate(tev_dsl, make(large), rounds)
        print(f"  {label + f', {large:,} / {small:,}':66s} x{t_large / t_small:6.2f}"
              f"  ({t_small * 1e3:.2f} ms, {t_large * 1e3:.2f} ms)")
    # The peer: Python's own reading and writing of the larger facts document, which grows with
    # the memory it touches as these do.
    large = max(4, 16384 // scale)
    docs = [facts_against_allowed_paths(large // 4)[2], facts_against_allowed_paths(large)[2]]
    peer = []
    for doc in docs:
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            json.dumps(json.loads(doc))
            best = min(best, time.perf_counter() - start)
        peer.append(best)
    print(f"  {f'peer: json.loads and dumps of n facts, {large:,} / {large // 4:,}':66s} x{peer[1] / peer[0]:6.2f}"
          f"  ({peer[0] * 1e3:.2f} ms, {peer[1] * 1e3:.2f} ms)")
    req = request({KEY: {str(i): i for i in range(4096)}})
    env = tev_dsl.AuthorityEnvironment(config([permission("p")]))
    env.validate()
    start = time.perf_counter()
    try:
        env.evaluate(req)
        outcome = "decided"
    except ValueError:
        outcome = "refused"
    print(f"  {'a 121 KB request whose context paths would take 268 MB':66s} {outcome} in "
          f"{(time.perf_counter() - start) * 1e3:.2f} ms")
    if module_dir:
        few, many = held_by_the_sink(module_dir, 16), held_by_the_sink(module_dir, 64)
        print(f"  {'memory kept after 64 / 16 decisions with 16.8 MB traces':66s} x{many / few:6.2f}"
              f"  ({few / 2**20:.0f} MiB, {many / 2**20:.0f} MiB)")


if __name__ == "__main__":
    module_dir = os.path.abspath(sys.argv[1])
    sys.path.insert(0, module_dir)
    import tev_dsl
    figures(tev_dsl, int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--scale" else 1, module_dir)
