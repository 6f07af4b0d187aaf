"""Work done in a child process that runs out of memory.

Run as a script, it prints what the work ended with: "result" or "MemoryError". Were the process
to end instead (exit status 127, a signal), only this child would.

    memory_limits.py sweep WORKLOAD THREAD MIB
        Sets an address-space limit MIB MiB above what the interpreter holds once the module is
        imported, then runs WORKLOAD on THREAD: "main", or "fresh", a thread whose first call
        into the module comes under the limit (it is started, its stack mapped, before the limit
        is set, and waits until it is).
    memory_limits.py exhausted
        Builds deep trees, then takes every byte the limit leaves, and under it makes a fresh
        thread's first call into the module and frees the trees.

Run it with MALLOC_ARENA_MAX=1: a thread's own arena is reserved whole when the thread first
allocates, so its blocks would come from space the limit has already counted.
"""
import ctypes
import json
import resource
import sys
import threading

import tev_dsl as t


def literal():
    t.Expression.literal([""] * 100_000).normalize()


def names():
    chain = t.Expression.variable("x0")
    for i in range(1, 10_000):
        chain = t.Expression.binary(t.BinaryOp.And, chain, t.Expression.variable(f"x{i}"))
    str(chain.normalize())


def model():
    source = "".join(f'Entity "e{i}" in shop\n' for i in range(10_000))
    t.Graph.parse(source).export_calm()


def pack_input(concepts=4000):
    """A build input whose pack's canonical text passes 32 KB, so that hashing it runs SHA-256 on a
    second thread."""
    return json.dumps({
        "org_id": "acme", "domain_id": "supply", "pack_version": "1.0.0", "meaning_version": "1.0.0",
        "approval": "candidate", "relations": [], "metrics": [], "dimensions": [], "units": [], "aliases": [],
        "mapping_rules": [], "review_records": [], "previous_pack": None, "allow_first_approved_version": True,
        "source_graph_hash": "",
        "concepts": [{"id": f"c{i}", "canonical_name": f"Concept {i}", "kind": "entity", "status": "active",
                      "owner": "team", "definition": {"text": f"The concept numbered {i}, described at some length",
                                                      "definition_hash": "", "decision_ref": ""}}
                     for i in range(concepts)],
    })


def pack_build():
    document = pack_input()
    return lambda: t.build_semantic_pack(document)


def pack_hash():
    pack_json, _ = t.build_semantic_pack(pack_input())
    return lambda: t.compute_pack_hash(pack_json)


def authority_config(policies=4000):
    undecided = {"default": "deny"}
    return json.dumps({
        "resolver_semantics_version": "1.0.0",
        "specificity_profile": {"id": "p", "dimensions": ["actor", "resource"], "scoring_rules": None, "hash": "p1"},
        "unknown_handling": {"permission": undecided, "prohibition": undecided, "obligation": undecided,
                             "override_": {"default": "not_applicable"}},
        "fact_sources": [{"id": "hr", "source_class": "system_of_record", "allowed_paths": ["employee"],
                          "evidence_required": False, "signature_required": False, "max_response_latency_ms": 200}],
        "fact_transforms": [],
        "authority_packs": [{
            "id": "documents", "version": "1", "semantics_version": "1.0.0", "required_specificity_profile": "p",
            "hash": "documents-1",
            "policies": [{"policy_id": f"read-{i}", "modality": "Permission", "priority": i % 7,
                          "applies_to": {"action": "read", "resource.type": "document"}, "semantics_version": "1.0.0",
                          "when": {"employee.grade": {"__neq": i}}} for i in range(policies)],
        }],
        "strict_mode": False, "compatibility_lowering_version": "1.0", "resolver_version": "memory-test",
    })


def authority():
    """The authority roads: an environment built, validated and asked, and the one call that does all."""
    config = authority_config()
    request = json.dumps({"request_id": "r", "actor": {"id": "a"}, "operation": "read",
                          "resource": {"id": "d", "type": "document"}, "context": {"employee": {"grade": 3}},
                          "requested_at": "2026-01-01T00:00:00Z"})

    def work():
        environment = t.AuthorityEnvironment(config)
        environment.validate()
        environment.evaluate(request, "[]")
        t.evaluate_authority(config, request, "[]")
    return work


# Each makes its input (before any limit is set) and returns the work.
WORKLOADS = {"literal": lambda: literal, "names": lambda: names, "model": lambda: model,
             "pack build": pack_build, "pack hash": pack_hash, "authority": authority}


def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def limit_address_space(above):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + above, resource.RLIM_INFINITY))


def outcome(work):
    try:
        work()
        return "result"
    except MemoryError:
        return "MemoryError"


def on_fresh_thread(work, before=lambda: None):
    """What `work` ended with on a new thread, `before` run once the thread is started."""
    go, found = threading.Event(), []
    fresh = threading.Thread(target=lambda: go.wait() and found.append(outcome(work)))
    fresh.start()
    before()
    go.set()
    fresh.join()
    return found[0]


def sweep(workload, thread, mib):
    work = WORKLOADS[workload]()
    above = int(mib) * 2**20
    if thread == "main":
        limit_address_space(above)
        print(outcome(work))
    else:
        print(on_fresh_thread(work, lambda: limit_address_space(above)))


def deep_trees():
    chain = t.Expression.variable("x")
    for _ in range(20_000):
        chain = t.Expression.unary(t.UnaryOp.Not, chain)
    # More waiting to be freed at once than a few places hold: a subtree on the left of each level.
    bushy = t.Expression.variable("x")
    for _ in range(20_000):
        left = t.Expression.unary(t.UnaryOp.Not, t.Expression.variable("a"))
        bushy = t.Expression.binary(t.BinaryOp.And, left, bushy)
    nested = []
    for _ in range(2_000):
        nested = [{"k": nested}, 1]
    sys.setrecursionlimit(10_000)
    return [chain, bushy, t.Expression.literal(nested)]


libc = ctypes.CDLL(None)
libc.malloc.argtypes, libc.malloc.restype = [ctypes.c_size_t], ctypes.c_void_p
libc.free.argtypes = [ctypes.c_void_p]


def fill():
    """Takes every block the allocator can still hand out, the small ones last, chained through
    their first bytes (a Python list of them would need memory of its own); returns the chain."""
    chain, size = None, 2**24
    while size >= 16:
        block = libc.malloc(size)
        if block is None:
            size //= 2
            continue
        ctypes.c_void_p.from_address(block).value = chain
        chain = block
    return chain


def release(chain):
    while chain:
        block, chain = chain, ctypes.c_void_p.from_address(chain).value
        libc.free(block)


def exhausted():
    """With no memory left, a fresh thread's first call into the module and the freeing of deep
    trees; then, with the memory back, a first call on another fresh thread."""
    trees = deep_trees()
    found = [None, None]

    def first_call(slot, go):
        go.acquire()  # a bare lock: waking the thread must not allocate
        found[slot] = outcome(lambda: t.Expression.variable("y").normalize())

    threads = []
    for slot in range(2):
        go = threading.Lock()
        go.acquire()
        threads.append((threading.Thread(target=first_call, args=(slot, go)), go))
        threads[-1][0].start()
    limit_address_space(0)
    ballast = fill()
    threads[0][1].release()
    threads[0][0].join()
    more = fill()  # what the thread's end gave back
    trees.clear()
    release(more)
    release(ballast)
    threads[1][1].release()
    threads[1][0].join()
    print(*found)


if __name__ == "__main__":
    {"sweep": sweep, "exhausted": exhausted}[sys.argv[1]](*sys.argv[2:])
