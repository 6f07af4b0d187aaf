"""The JSON documents the figures hand to the module: policies and the expressions they hold,
and authority configurations."""
import json


def policy_doc(name, expression):
    return json.dumps({"id": "0b6f9c3e-6a49-4d52-9c6a-2b7f3e7c1a10", "name": name, "namespace": "bench",
                       "version": {"major": 1, "minor": 0, "patch": 0}, "expression": expression,
                       "modality": "Obligation", "kind": "Constraint", "priority": 0, "tags": []})


def var(name):
    return {"Variable": name}


def lit(value):
    return {"Literal": value}


def binary(op, left, right):
    return {"Binary": {"op": op, "left": left, "right": right}}


def quantifier(kind, variable, collection, condition):
    return {"Quantifier": {"quantifier": kind, "variable": variable, "collection": var(collection),
                           "condition": condition}}


def comprehension(function, variable, collection, predicate, projection):
    return {"AggregationComprehension": {"function": function, "variable": variable,
                                         "collection": collection, "window": None,
                                         "predicate": predicate, "projection": projection,
                                         "target_unit": None}}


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
