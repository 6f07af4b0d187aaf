"""The authority engine from Python: AuthorityEnvironment, evaluate_authority, the enum classes."""
import copy
import json

import pytest

import tev_dsl
from tev_dsl import AuthorityEnvironment, evaluate_authority

CONFIG = {
    "resolver_semantics_version": "1.0.0",
    "specificity_profile": {"id": "default", "dimensions": ["actor", "resource", "condition"],
                            "scoring_rules": None, "hash": "profile-hash"},
    "unknown_handling": {"permission": {"default": "deny"}, "prohibition": {"default": "deny"},
                         "obligation": {"default": "deny"}, "override_": {"default": "deny"}},
    "fact_sources": [{"id": "crm", "source_class": "system_of_record", "allowed_paths": ["customer"],
                      "evidence_required": False, "signature_required": False,
                      "max_response_latency_ms": 100}],
    "fact_transforms": [],
    "authority_packs": [{
        "id": "pack-a", "version": "1", "semantics_version": "1.0.0",
        "required_specificity_profile": "default", "hash": "pack-a-hash",
        "policies": [
            {"policy_id": "allow-read", "modality": "Permission", "priority": 0,
             "applies_to": {"action": "read"}, "semantics_version": "1.0.0"},
            {"policy_id": "deny-gold-delete", "modality": "Prohibition", "priority": 0,
             "applies_to": {"action": "delete"}, "semantics_version": "1.0.0",
             "requires_fact": [{"fact_path": "customer.tier", "allowed_source_classes": ["system_of_record"]}],
             "when": {"customer.tier": "gold"}},
        ],
    }],
    "strict_mode": False,
    "compatibility_lowering_version": "1.0",
    "resolver_version": "0.1.0",
}

REQUEST = {"request_id": "r1", "actor": {"id": "alice"}, "operation": "read",
           "resource": {"id": "doc-1"}, "requested_at": "2025-06-01T12:00:00Z"}

GOLD = [{"path": "customer.tier", "value": "gold", "source_class": "system_of_record",
         "source_id": "crm", "observed_at": "2025-06-01T12:00:00Z"}]


def config(edit=None):
    c = copy.deepcopy(CONFIG)
    if edit:
        edit(c)
    return json.dumps(c)


def request(**changes):
    return json.dumps({**REQUEST, **changes})


def validated(cfg=None):
    env = AuthorityEnvironment(cfg or config())
    assert env.validate() is None
    return env


TRACE_KEYS = [
    "decision_id", "request_id", "ir_hash", "pack_hashes", "resolver_version", "resolver_semantics_version",
    "resolver_semantics_hash", "specificity_profile_id", "specificity_profile_hash",
    "specificity_profile_source", "specificity_profile_conflicts", "unknown_handling_config_hash",
    "compatibility_lowering_version", "action_request_hash", "fact_envelopes", "fact_trust_decisions",
    "derived_fact_lineage", "candidate_policies", "applicable_policies", "incomparable_policies",
    "unknown_decisions", "compatibility_lowering_decisions", "conflict_resolution_steps", "final_decision",
    "claim_level", "validation_suite_ref", "created_at",
]


@pytest.mark.parametrize("route", ["class", "function"])
def test_both_routes_decide_with_trace_first(route):
    if route == "class":
        trace_json, decision_json = validated().evaluate(request(operation="delete"), json.dumps(GOLD))
    else:
        trace_json, decision_json = evaluate_authority(config(), request(operation="delete"), json.dumps(GOLD))
    assert " " not in decision_json
    trace, decision = json.loads(trace_json), json.loads(decision_json)
    assert list(trace) == TRACE_KEYS
    assert list(decision) == ["decision_id", "request_id", "final_decision", "reason_code", "trace_ref"]
    assert decision["decision_id"] == decision["trace_ref"] == trace["decision_id"]
    assert decision["final_decision"] == trace["final_decision"] == "deny"
    assert decision["reason_code"] == "denied_by_deny-gold-delete"
    assert trace["conflict_resolution_steps"] == [
        {"step": "single_applicable", "policy_id": "deny-gold-delete", "result": "Deny"}]
    assert trace["claim_level"] == "AuditBacked" and trace["validation_suite_ref"] is None
    assert trace["created_at"].endswith("+00:00")
    assert trace["fact_trust_decisions"][0]["reason"] == "trusted"


def test_facts_default_to_an_empty_list():
    env = validated()
    outcomes = [json.loads(env.evaluate(request(operation="delete"))[1]),
                json.loads(env.evaluate(request(operation="delete"), "[]")[1]),
                json.loads(env.evaluate(request_json=request(operation="delete"), facts_json="[]")[1]),
                json.loads(evaluate_authority(config(), request(operation="delete"))[1])]
    # Without the tier fact the prohibition falls to its unknown default, deny.
    assert {(d["final_decision"], d["reason_code"]) for d in outcomes} == {("deny", "denied_by_deny-gold-delete")}
    assert len({d["decision_id"] for d in outcomes}) == 4


def test_outcomes():
    env = validated()
    cases = [
        (request(), "[]", "allow", "allowed_by_allow-read"),
        (request(operation="write"), "[]", "not_applicable", "no_applicable_policy"),
        (request(operation="delete"), json.dumps([{**GOLD[0], "value": "silver"}]), "not_applicable",
         "no_applicable_policy_after_evaluation"),
    ]
    for req, facts, final, reason in cases:
        decision = json.loads(env.evaluate(req, facts)[1])
        assert (decision["final_decision"], decision["reason_code"]) == (final, reason)


def test_class_route_lifecycle():
    env = AuthorityEnvironment(config())
    assert repr(env) == "<Py AuthorityEnvironment>"
    with pytest.raises(ValueError) as info:
        env.evaluate(request())
    assert str(info.value) == ("Evaluation error: [InvalidAuthorityEnvironment] "
                               "Environment not validated. Call validate() first.")
    assert env.validate() is None and env.validate() is None
    result = env.evaluate(request())
    assert type(result) is tuple and len(result) == 2 and all(type(s) is str for s in result)
    assert repr(env) == "<Py AuthorityEnvironment>"

    # A failed evaluation leaves the object usable.
    with pytest.raises(ValueError, match=r"^Evaluation error: \[InvalidRequest\] request_id is required$"):
        env.evaluate(request(request_id=""))
    assert json.loads(env.evaluate(request())[1])["final_decision"] == "allow"


def test_failed_validation_keeps_the_environment_unvalidated():
    env = AuthorityEnvironment(config(lambda c: c["unknown_handling"]["permission"].update(default="allow")))
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            env.validate()
        assert str(info.value) == ("Validation error: [InvalidAuthorityEnvironment] "
                                   "Unknown permission must not default to Allow")
    with pytest.raises(ValueError, match=r"^Evaluation error: \[InvalidAuthorityEnvironment\]"):
        env.evaluate(request())


def bad_pack(c):
    c["authority_packs"][0]["id"] = ""


def no_paths(c):
    c["fact_sources"][0]["allowed_paths"] = []


# (config, request, facts) -> class route message, function route message (prefix of each).
FAILURES = [
    (("{", request(), "[]"), "Invalid config JSON: EOF while parsing an object at line 1 column 1",
     "Invalid config: EOF while parsing an object at line 1 column 1"),
    ((config(bad_pack), request(), "[]"), "Authority error: [InvalidPolicyPack] Pack id is required",
     "Environment error: [InvalidPolicyPack] Pack id is required"),
    ((config(), "{}", "[]"), "Invalid request JSON: missing field `request_id`",
     "Invalid request: missing field `request_id`"),
    ((config(), request(), "{}"), "Invalid facts JSON: invalid type: map, expected a sequence",
     "Invalid facts: invalid type: map, expected a sequence"),
    ((config(), request(), json.dumps([{**GOLD[0], "source_class": 5}])),
     "Invalid facts JSON: invalid type: integer `5`, expected string or map",
     "Invalid facts: invalid type: integer `5`, expected string or map"),
    ((config(lambda c: c["unknown_handling"].update(obligation={"default": {}})), request(), "[]"),
     "Invalid config JSON: invalid value: map, expected map with a single key",
     "Invalid config: invalid value: map, expected map with a single key"),
    ((config(), request(resource={}), "[]"),
     "Evaluation error: [InvalidRequest] resource must include at least id or type",
     "Evaluation error: [InvalidRequest] resource must include at least id or type"),
    ((config(lambda c: c["fact_transforms"].append({
        "id": "a@b", "version": "1", "hash": "h", "inputs": [], "output": {"fact_path": "x"},
        "purity": {k: False for k in ["network_access", "filesystem_access", "clock_access", "random_access",
                                       "side_effects", "global_state_access"]},
        "determinism_tests": []})), request(), "[]"),
     "Evaluation error: [InvalidTransform] Transform 'a@b@1' invalid: Transform key must be in format id@version",
     "Evaluation error: [InvalidTransform] Transform 'a@b@1' invalid: Transform key must be in format id@version"),
]


@pytest.mark.parametrize("args,class_message,function_message", FAILURES)
def test_failure_prefixes(args, class_message, function_message):
    cfg, req, facts = args
    with pytest.raises(ValueError) as info:
        validated(cfg).evaluate(req, facts)
    assert str(info.value).startswith(class_message)
    assert info.value.args == (str(info.value),)
    with pytest.raises(ValueError) as info:
        evaluate_authority(cfg, req, facts)
    assert str(info.value).startswith(function_message)


def test_function_route_validates_before_reading_the_request():
    with pytest.raises(ValueError) as info:
        evaluate_authority(config(no_paths), "not json", "neither")
    assert str(info.value) == "Validation error: [InvalidFactSourceError] Source 'crm' must declare allowed_paths"


def test_argument_errors():
    env = validated()
    with pytest.raises(TypeError, match=r"^argument 'facts_json': 'NoneType' object cannot be converted to 'PyString'$"):
        env.evaluate(request(), None)
    with pytest.raises(TypeError, match=r"^argument 'facts_json': "):
        evaluate_authority(config(), request(), None)
    with pytest.raises(TypeError, match=r"^argument 'config_json': 'bytes' object cannot be converted to 'PyString'$"):
        AuthorityEnvironment(b"{}")
    with pytest.raises(TypeError, match=r"^evaluate_authority\(\) missing 1 required positional argument: 'request_json'$"):
        evaluate_authority(config())
    with pytest.raises(TypeError, match=r"takes from 1 to 2 positional arguments but 3 were given$"):
        env.evaluate(request(), "[]", "[]")
    assert json.loads(evaluate_authority(request_json=request(), config_json=config())[1])["final_decision"] == "allow"


def test_signatures_and_docs():
    assert AuthorityEnvironment.__text_signature__ == "(config_json)"
    assert AuthorityEnvironment.__module__ == "builtins" and AuthorityEnvironment.__doc__ == ""
    assert evaluate_authority.__module__ == "tev_dsl"
    assert evaluate_authority.__text_signature__ == '(config_json, request_json, facts_json="[]")'
    assert evaluate_authority.__doc__ == (
        "Evaluate an authority request against a policy environment configuration.\n\nArgs:\n"
        "    config_json: JSON string of AuthorityEnvironmentConfig\n"
        "    request_json: JSON string of AuthorityRequest\n"
        "    facts_json: JSON array of FactEnvelope objects (optional)\n\nReturns:\n"
        "    Tuple of (trace_json, decision_json)")
    names = tev_dsl.__all__
    start = names.index("FinalDecision")
    assert names[start:start + 6] == ["FinalDecision", "PolicyModality", "SourceClass", "ClaimLevel",
                                      "AuthorityEnvironment", "evaluate_authority"]


ENUMS = {
    "ClaimLevel": ["AuditBacked", "Validated", "FormallyProven"],
    "SourceClass": ["CallerSupplied", "RuntimeObserved", "SystemOfRecord", "Attested", "ManualApproval",
                    "Derived", "UnknownSource"],
    "FinalDecision": ["Allow", "Deny", "Escalate", "NotApplicable", "Reject"],
    "PolicyModality": ["Permission", "Prohibition", "Obligation", "Override"],
}


@pytest.mark.parametrize("name", ENUMS)
def test_enum_classes(name):
    cls = getattr(tev_dsl, name)
    assert cls.__module__ == "builtins" and cls.__doc__ == ""
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
    for number, member in enumerate(ENUMS[name]):
        value = getattr(cls, member)
        assert value is getattr(cls, member)
        assert repr(value) == str(value) == f"{name}.{member}"
        assert int(value) == number and value == number and value != number + 1
        with pytest.raises(TypeError):
            hash(value)
    assert not hasattr(cls, "Missing")


def test_enum_members_across_classes():
    assert tev_dsl.FinalDecision.Deny == 1 and 1 == tev_dsl.FinalDecision.Deny
    assert int(tev_dsl.PolicyModality.Override) == 3
    assert tev_dsl.FinalDecision.Deny != tev_dsl.PolicyModality.Prohibition  # both 1
    assert tev_dsl.SourceClass.RuntimeObserved == True
    with pytest.raises(TypeError):
        tev_dsl.ClaimLevel.AuditBacked < tev_dsl.ClaimLevel.Validated
    with pytest.raises(TypeError):
        {tev_dsl.SourceClass.Derived}
