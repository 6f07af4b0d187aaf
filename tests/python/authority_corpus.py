"""A fixed corpus of varied authority decisions, and their outcomes recorded once so that later
builds can be held to them: context flattening, allowed paths with and without a trailing ".",
transforms over repeated and missing paths, conditions read through requirements, specificity
ties under repeated and nested dimensions, strict mode and unknown handling.

Each outcome is the decision and the trace without what differs on every call (`decision_id`,
`trace_ref`, `created_at`), hashed; or the error text. Every time in the corpus is far from the
present, so the outcomes do not depend on when they are computed.

Run as a program to record the outcomes of the module on PYTHONPATH:
    PYTHONPATH=build/python python3 tests/python/authority_corpus.py > tests/python/fixtures/authority_outcomes.json
"""
import hashlib
import json
import random

SEGMENTS = ["a", "b", "customer", "tier", ""]
CLASSES = ["caller_supplied", "runtime_observed", "system_of_record", "attested", "manual_approval",
           "derived", "unknown_source"]
VALUES = ["gold", "x", 1, 1.0, None, True, [1, "a"], {"k": 2}]


def path(rng):
    return ".".join(rng.choice(SEGMENTS) for _ in range(rng.randint(1, 3)))


def context(rng, depth=0):
    out = {}
    for _ in range(rng.randint(0, 4)):
        key = rng.choice(SEGMENTS + ["a.b", "é", ".x"])
        out[key] = context(rng, depth + 1) if depth < 3 and rng.random() < 0.4 else rng.choice(VALUES)
    return out


def source(rng, id_):
    entries = [path(rng) + rng.choice(["", "", "."]) for _ in range(rng.randint(1, 5))]
    return {"id": id_, "source_class": rng.choice(CLASSES), "allowed_paths": entries,
            "evidence_required": rng.random() < 0.2, "signature_required": rng.random() < 0.2,
            "max_response_latency_ms": 10}


def transform(rng, i):
    return {"id": f"t{i}", "version": "1", "hash": f"h{i}",
            "inputs": [{"fact_path": path(rng), "source_classes": []} for _ in range(rng.randint(0, 3))],
            "output": {"fact_path": path(rng)},
            "purity": dict.fromkeys(["network_access", "filesystem_access", "clock_access", "random_access",
                                     "side_effects", "global_state_access"], False),
            "determinism_tests": []}


PREDICATES = {"action": "read", "actor.id": "alice", "actor.role": "clerk", "resource.type": "document",
              "resource.id": "doc-1", "region": "eu", "a.b": 1, "customer.tier": None}


def policy(rng, i):
    modality = rng.choice(["Permission"] * 4 + ["Prohibition", "Obligation", "Override"])
    keys = rng.sample(sorted(PREDICATES), rng.randint(0, 3))
    p = {"policy_id": f"p{i}", "modality": modality, "priority": rng.choice([0, 0, 0, 1, -1]),
         "applies_to": {k: PREDICATES[k] for k in keys}, "semantics_version": "1.0.0"}
    if modality == "Override":
        p["override_spec"] = {"permits": "all"}
    if rng.random() < 0.5:
        p["when"] = {path(rng): rng.choice(["gold", {"__neq": "x"}, 1, True])
                     for _ in range(rng.randint(0, 3))}
    if rng.random() < 0.5:
        p["requires_fact"] = [
            {"fact_path": path(rng), "allowed_source_classes": rng.sample(CLASSES, rng.randint(1, 4)),
             **({"max_age": rng.choice([[4000000000, 0], [1, 0]])} if rng.random() < 0.3 else {})}
            for _ in range(rng.randint(1, 3))]
    return p


def config(rng):
    transforms = [transform(rng, i) for i in range(rng.randint(0, 3))]
    if transforms and rng.random() < 0.3:
        transforms.append(transforms[0])
    policies = [policy(rng, i) for i in range(rng.randint(1, 7))]
    if rng.random() < 0.35:  # all tied until specificity
        for p in policies:
            p.update(modality="Permission", priority=0)
    split = rng.randint(0, len(policies))
    packs = [{"id": name, "version": "1", "semantics_version": "1.0.0", "required_specificity_profile": "default",
              "hash": f"{name}-hash", "policies": part}
             for name, part in (("one", policies[:split]), ("two", policies[split:]))]
    dimensions = ["actor", "resource", "condition", "actor.id", "", "a", "a.b", "customer", "action", "region"]
    default = ["deny", "escalate", "not_applicable", "reject"]
    return {
        "resolver_semantics_version": "1.0.0",
        "specificity_profile": {"id": "default", "dimensions": [rng.choice(dimensions) for _ in range(rng.randint(0, 5))],
                                "scoring_rules": None, "hash": "profile-hash"},
        "unknown_handling": {"permission": {"default": rng.choice(default)},
                             "prohibition": {"default": rng.choice(default)},
                             "obligation": {"default": rng.choice(default + ["allow"])},
                             "override_": {"default": rng.choice(default + ["allow"])}},
        "fact_sources": [source(rng, id_) for id_ in rng.sample(["crm", "sensor", "hr"], rng.randint(1, 3))],
        "fact_transforms": transforms, "authority_packs": packs, "strict_mode": rng.random() < 0.15,
        "compatibility_lowering_version": "1.0", "resolver_version": "0.1.0"}


def request(rng):
    r = {"request_id": "r1", "actor": {"id": "alice", **({"role": "clerk"} if rng.random() < 0.6 else {})},
         "operation": rng.choice(["read", "read", "delete"]),
         "resource": {"id": "doc-1", "type": "document", "owner": "bob", "tags": ["x"]},
         "requested_at": "2025-06-01T12:00:00Z"}
    if rng.random() < 0.8:
        r["context"] = context(rng)
    if rng.random() < 0.5:
        r["metadata"] = {"region": "eu", "a.b": rng.choice([1, 1.0])}
    return r


def facts(rng, cfg):
    classes = {s["id"]: s["source_class"] for s in cfg["fact_sources"]}
    out = []
    for i in range(rng.randint(0, 7)):
        source_id = rng.choice(["crm", "sensor", "hr", "nope"])
        cls = classes[source_id] if source_id in classes and rng.random() < 0.8 else rng.choice(CLASSES)
        f = {"path": path(rng), "value": rng.choice(VALUES), "source_class": cls,
             "source_id": source_id, "observed_at": "2025-01-01T00:00:00Z"}
        if rng.random() < 0.3:
            f["expires_at"] = rng.choice(["2000-01-01T00:00:00Z", "2999-01-01T00:00:00Z"])
        if rng.random() < 0.5:
            f["evidence_ref"] = f"ev-{i}"
        if rng.random() < 0.5:
            f["signature"] = "sig"
        if rng.random() < 0.3:
            f["confidence"] = rng.choice([0.5, 0.9, 1])
        out.append(f)
    return out


def cases(count=400, seed=38):
    """(config, request, facts) texts, the same on every call."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        cfg = config(rng)
        out.append((json.dumps(cfg), json.dumps(request(rng)), json.dumps(facts(rng, cfg))))
    return out


def outcome(tev_dsl, case):
    """The decision and trace without their per-call members, hashed; or the error text."""
    try:
        env = tev_dsl.AuthorityEnvironment(case[0])
        env.validate()
        trace_json, decision_json = env.evaluate(case[1], case[2])
    except ValueError as e:
        return {"error": str(e)}
    trace, decision = json.loads(trace_json), json.loads(decision_json)
    for key in ("decision_id", "created_at"):
        del trace[key]
    for key in ("decision_id", "trace_ref"):
        del decision[key]
    text = json.dumps([decision, trace], sort_keys=True, ensure_ascii=False)
    return {"final_decision": decision["final_decision"], "reason_code": decision["reason_code"],
            "sha256": hashlib.sha256(text.encode()).hexdigest()}


if __name__ == "__main__":
    import tev_dsl
    print(json.dumps([outcome(tev_dsl, c) for c in cases()], indent=0))
