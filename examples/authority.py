"""Decide authority requests for a document store: configuration, facts, policies, decisions, traces.

Run from anywhere: python3 examples/authority.py
"""
import json
from collections.abc import Iterable
from datetime import datetime, timedelta, timezone
from typing import Any

from tev_dsl import AuthorityEnvironment, evaluate_authority

NOW = datetime.now(timezone.utc)


def stamp(minutes_ago: int) -> str:
    return (NOW - timedelta(minutes=minutes_ago)).isoformat().replace("+00:00", "Z")


PURE = {"network_access": False, "filesystem_access": False, "clock_access": False,
        "random_access": False, "side_effects": False, "global_state_access": False}

CONFIG = {
    "resolver_semantics_version": "1.0.0",
    # Conflicting policies of equal modality and priority are ranked by how many of these
    # dimensions their applies_to keys (and, for "condition", their when entries) name.
    "specificity_profile": {"id": "docs-profile", "dimensions": ["actor", "resource", "condition"],
                            "scoring_rules": None, "hash": "docs-profile-v1"},
    # What a policy decides when the facts it needs are missing or unknown.
    "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "escalate"},
                         "obligation": {"default": "deny"}, "override_": {"default": "not_applicable"}},
    "fact_sources": [
        {"id": "hr", "source_class": "system_of_record", "allowed_paths": ["employee"],
         "evidence_required": False, "signature_required": False, "max_response_latency_ms": 200},
        {"id": "scanner", "source_class": "runtime_observed", "allowed_paths": ["document.classification"],
         "evidence_required": True, "signature_required": False, "max_response_latency_ms": 50},
    ],
    # A transform derives a fact from other facts; its trust is the weakest of its inputs.
    "fact_transforms": [
        {"id": "clearance", "version": "1", "hash": "clearance-v1",
         "inputs": [{"fact_path": "employee.clearance", "source_classes": ["system_of_record"]}],
         "output": {"fact_path": "actor.clearance"}, "purity": PURE, "determinism_tests": []},
    ],
    "authority_packs": [{
        "id": "documents", "version": "2026.1", "semantics_version": "1.0.0",
        "required_specificity_profile": "docs-profile", "hash": "documents-2026.1",
        "policies": [
            {"policy_id": "staff-read", "modality": "Permission", "priority": 0,
             "applies_to": {"action": "read", "resource.type": "document"}, "semantics_version": "1.0.0"},
            {"policy_id": "secret-read", "modality": "Prohibition", "priority": 0,
             "applies_to": {"action": "read", "resource.type": "document"}, "semantics_version": "1.0.0",
             "requires_fact": [{"fact_path": "document.classification",
                                "allowed_source_classes": ["runtime_observed"],
                                "evidence_ref_required": True, "max_age": [3600, 0]}],
             "when": {"document.classification": "secret"}},
            {"policy_id": "auditor-override", "modality": "Override", "priority": 0,
             "applies_to": {"action": "read", "actor.role": "auditor"}, "semantics_version": "1.0.0",
             # A derived fact counts with the trust of its inputs, here system_of_record.
             "requires_fact": [{"fact_path": "actor.clearance", "allowed_source_classes": ["system_of_record"],
                                "derived_from_source": ["system_of_record"]}],
             "when": {"actor.clearance": "top"},
             "override_spec": {"permits": "auditors with top clearance read secret documents"}},
            {"policy_id": "delete-needs-ticket", "modality": "Prohibition", "priority": 0,
             "applies_to": {"action": "delete"}, "semantics_version": "1.0.0",
             "when": {"ticket.approved": {"__neq": True}}},
            {"policy_id": "archive-duty", "modality": "Obligation", "priority": 0,
             "applies_to": {"action": "archive"}, "semantics_version": "1.0.0",
             "obligation_spec": {"action": "notify records office", "deadline": "P1D"}},
        ],
    }],
    "strict_mode": False,
    "compatibility_lowering_version": "1.0",
    "resolver_version": "docs-example",
}


def request(operation: str, role: str | None = None, context: object = None,
            request_id: str = "req-1") -> str:
    return json.dumps({"request_id": request_id, "actor": {"id": "alice", "role": role},
                       "operation": operation, "resource": {"id": "doc-7", "type": "document"},
                       "context": context, "requested_at": stamp(0)})


SECRET = {"path": "document.classification", "value": "secret", "source_class": "runtime_observed",
          "source_id": "scanner", "observed_at": stamp(5), "evidence_ref": "scan-991"}
PUBLIC = dict(SECRET, value="public")
TOP_CLEARANCE = {"path": "employee.clearance", "value": "top", "source_class": "system_of_record",
                 "source_id": "hr", "observed_at": stamp(60)}

# Build once, validate once, then decide many requests.
env = AuthorityEnvironment(json.dumps(CONFIG))
env.validate()


def decide(req: str, facts: Iterable[dict[str, str]] = ()) -> tuple[Any, Any]:
    trace_json, decision_json = env.evaluate(req, json.dumps(list(facts)))
    return json.loads(decision_json), json.loads(trace_json)


cases: list[tuple[str, str, list[dict[str, str]], str, str]] = [
    ("a public document", request("read"), [PUBLIC], "allow", "allowed_by_staff-read"),
    ("a secret document", request("read"), [SECRET], "deny", "denied_by_secret-read"),
    ("no classification yet", request("read"), [], "escalate", "escalated_by_secret-read"),
    ("an auditor with top clearance", request("read", role="auditor"), [SECRET, TOP_CLEARANCE],
     "allow", "allowed_by_auditor-override"),
    ("delete with an approved ticket", request("delete", context={"ticket": {"approved": True}}), [],
     "not_applicable", "no_applicable_policy_after_evaluation"),
    ("delete without a ticket", request("delete"), [], "escalate", "escalated_by_delete-needs-ticket"),
    ("archive", request("archive"), [], "allow", "allowed_by_archive-duty"),
    ("publish", request("publish"), [], "not_applicable", "no_applicable_policy"),
]
for title, req, facts, final, reason in cases:
    decision, trace = decide(req, facts)
    assert (decision["final_decision"], decision["reason_code"]) == (final, reason), (title, decision)
    print(f"{title:32} -> {final:15} {reason}")

# The trace tells why: trust verdicts, candidates, unknown handling and conflict resolution.
decision, trace = decide(request("read"), [SECRET, dict(SECRET, source_id="intruder")])
assert [t["reason"] for t in trace["fact_trust_decisions"]] == ["trusted", "unregistered_source"]
assert trace["candidate_policies"] == ["staff-read", "secret-read"]
assert trace["conflict_resolution_steps"] == [
    {"step": "modality_precedence", "policy_id": "secret-read", "result": "modality_rank=4"},
    {"step": "modality_resolved", "policy_id": "secret-read", "result": "Deny"}]
assert decision["trace_ref"] == trace["decision_id"]

# One call does all: build, validate and decide (a fresh environment each time).
_, decision_json = evaluate_authority(json.dumps(CONFIG), request("read"), json.dumps([PUBLIC]))
assert json.loads(decision_json)["final_decision"] == "allow"
