"""The authority engine from Python: AuthorityEnvironment, evaluate_authority, the enum classes."""
import copy
import json
import pathlib
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings, strategies as st

import tev_dsl
from tev_dsl import AuthorityEnvironment, evaluate_authority
from layouts import laid_out, replace_last
from raising import raises_exactly
import authority_corpus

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


@pytest.mark.parametrize("route", ["class", "function"])
@pytest.mark.parametrize("where", ["request_id", "evidence_ref"])
def test_text_outside_ascii_reaches_the_trace_decoded(route, where):
    # An all-ASCII trace is copied into its str as it is; one letter beyond ASCII, near the
    # start of the text or deep inside it, must make the str decode the text instead.
    facts = [{**GOLD[0], "evidence_ref": f"ev-{i}"} for i in range(8)]
    req = request(request_id="r-\u00e9") if where == "request_id" else request()
    if where == "evidence_ref":
        facts[-1]["evidence_ref"] = "ev-\u00e9"
    if route == "class":
        trace_json, _ = validated().evaluate(req, json.dumps(facts))
    else:
        trace_json, _ = evaluate_authority(config(), req, json.dumps(facts))
    trace = json.loads(trace_json)
    assert trace["request_id"] == ("r-\u00e9" if where == "request_id" else "r1")
    assert trace["fact_trust_decisions"][-1]["evidence_ref"] == ("ev-\u00e9" if where == "evidence_ref" else "ev-7")
    assert trace_json.encode("utf-8").decode("utf-8") == trace_json


def test_class_route_lifecycle():
    env = AuthorityEnvironment(config())
    assert repr(env) == "<Py AuthorityEnvironment>"
    with raises_exactly(ValueError, "Evaluation error: [InvalidAuthorityEnvironment] "
                                    "Environment not validated. Call validate() first."):
        env.evaluate(request())
    assert env.validate() is None and env.validate() is None
    result = env.evaluate(request())
    assert type(result) is tuple and len(result) == 2 and all(type(s) is str for s in result)
    assert repr(env) == "<Py AuthorityEnvironment>"

    # A failed evaluation leaves the object usable.
    with raises_exactly(ValueError, "Evaluation error: [InvalidRequest] request_id is required"):
        env.evaluate(request(request_id=""))
    assert json.loads(env.evaluate(request())[1])["final_decision"] == "allow"


def test_the_corpus_decides_as_recorded():
    recorded = json.loads((pathlib.Path(__file__).parent / "fixtures" / "authority_outcomes.json").read_text())
    assert [authority_corpus.outcome(tev_dsl, case) for case in authority_corpus.cases()] == recorded


def leaf_path_bytes(context, prefix_bytes=None):
    """(leaves, bytes of their paths) of a context, counted without building a path."""
    leaves = total = 0
    for key, value in context.items():
        length = len(key.encode()) + (0 if prefix_bytes is None else prefix_bytes + 1)
        if isinstance(value, dict):
            n, b = leaf_path_bytes(value, length)
            leaves, total = leaves + n, total + b
        else:
            leaves, total = leaves + 1, total + length
    return leaves, total


def deep_context(key, levels):
    context = 1
    for i in range(levels):
        context = {f"{key}{i}": context, "v": i}
    return context


@pytest.mark.parametrize("shape", ["a long key over many leaves", "long keys at every level"])
def test_a_context_past_the_limit_is_refused_before_it_is_flattened(shape):
    key = "k" * 65536
    # 114 KB of request whose paths would take 268 MB; 3 MB whose paths would take 77 MB.
    context = {key: {str(i): i for i in range(4096)}} if shape.startswith("a long") else deep_context(key, 48)
    leaves, path_bytes = leaf_path_bytes(context)
    env = validated()
    with raises_exactly(ValueError, "Evaluation error: [InvalidRequest] context too large: its leaf paths take "
                        f"{path_bytes} bytes over {leaves} leaves, {path_bytes + 256 * leaves} bytes counting "
                        "256 a leaf, above the limit of 67108864 bytes"):
        env.evaluate(request(context=context))
    trace_json, _ = env.evaluate(request(context={"a": {"b": 1}}))
    assert [f["path"] for f in json.loads(trace_json)["fact_envelopes"]] == ["a.b"]


def test_failed_validation_keeps_the_environment_unvalidated():
    env = AuthorityEnvironment(config(lambda c: c["unknown_handling"]["permission"].update(default="allow")))
    for _ in range(2):
        with raises_exactly(ValueError, "Validation error: [InvalidAuthorityEnvironment] "
                                        "Unknown permission must not default to Allow"):
            env.validate()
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


# Packs with an undeclared key are read twice, as a pack and then as a value; the tries that
# fail leave the messages and the positions of later faults as they were, in every layout. The
# fault is made in the last pack, after forty such packs.
NOTED_PACKS = [dict(CONFIG["authority_packs"][0], id=f"pack-{i}", **{"x-note": i}) for i in range(40)]
NOTED = config(lambda c: c.update(authority_packs=NOTED_PACKS + [dict(CONFIG["authority_packs"][0], id="last")]))


@pytest.mark.parametrize("edit, compact, spaced, indented", [
    (lambda t: t, *["Authority error: [InvalidPolicyPack] Failed to parse pack: unknown field `x-note`, expected one "
                    "of `id`, `version`, `semantics_version`, `required_specificity_profile`, `policies`, `hash`, "
                    "`signature`, `owner`, `created_at`, `approved_by`, `evidence_ref`"] * 3),
    (lambda t: t + " x", "Invalid config JSON: trailing characters at line 1 column 22192",
     "Invalid config JSON: trailing characters at line 1 column 24000",
     "Invalid config JSON: trailing characters at line 1643 column 3"),
    (lambda t: replace_last(t, '"last"', '"last", "id": "again"'),
     "Invalid config JSON: duplicate field `id` at line 1 column 21609",
     "Invalid config JSON: duplicate field `id` at line 1 column 23372",
     "Invalid config JSON: duplicate field `id` at line 1602 column 24"),
    (lambda t: replace_last(t, '"last"', '"la\\st"'), "Invalid config JSON: invalid escape at line 1 column 21602",
     "Invalid config JSON: invalid escape at line 1 column 23365",
     "Invalid config JSON: invalid escape at line 1602 column 17"),
    (lambda t: replace_last(t, '"last"', "last"), "Invalid config JSON: expected value at line 1 column 21598",
     "Invalid config JSON: expected value at line 1 column 23361",
     "Invalid config JSON: expected value at line 1602 column 13"),
])
def test_config_faults_after_packs_read_twice(edit, compact, spaced, indented):
    for layout, message in (("compact", compact), ("spaced", spaced), ("indented", indented)):
        with raises_exactly(ValueError, message):
            AuthorityEnvironment(edit(laid_out(NOTED, layout)))


def test_function_route_validates_before_reading_the_request():
    with raises_exactly(ValueError, "Validation error: [InvalidFactSourceError] Source 'crm' must declare allowed_paths"):
        evaluate_authority(config(no_paths), "not json", "neither")


def test_argument_errors():
    env = validated()
    with raises_exactly(TypeError, "argument 'facts_json': 'NoneType' object cannot be converted to 'PyString'"):
        env.evaluate(request(), None)
    with pytest.raises(TypeError, match=r"^argument 'facts_json': "):
        evaluate_authority(config(), request(), None)
    with raises_exactly(TypeError, "argument 'config_json': 'bytes' object cannot be converted to 'PyString'"):
        AuthorityEnvironment(b"{}")
    with raises_exactly(TypeError, "evaluate_authority() missing 1 required positional argument: 'request_json'"):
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
    with raises_exactly(TypeError, f"No constructor defined for {name}"):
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


# ---- Trust that facts cannot claim for themselves ------------------------------------------

PURE = {k: False for k in ["network_access", "filesystem_access", "clock_access", "random_access",
                           "side_effects", "global_state_access"]}


def source(id_, cls, paths):
    return {"id": id_, "source_class": cls, "allowed_paths": paths, "evidence_required": False,
            "signature_required": False, "max_response_latency_ms": 10}


def transform(id_, inputs, output):
    return {"id": id_, "version": "1", "hash": id_ + "-hash",
            "inputs": [{"fact_path": p, "source_classes": []} for p in inputs],
            "output": {"fact_path": output}, "purity": PURE, "determinism_tests": []}


def guarded(requires, when=None, sources=None, transforms=()):
    """One Permission on action "act" with the given requirements; unknown defaults deny."""
    policy = {"policy_id": "p", "modality": "Permission", "priority": 0, "applies_to": {"action": "act"},
              "semantics_version": "1.0.0", "requires_fact": requires}
    if when is not None:
        policy["when"] = when

    def edit(c):
        c["fact_sources"] = sources or [source("crm", "system_of_record", ["customer"]),
                                        source("sensor", "runtime_observed", ["customer"]),
                                        source("calc", "derived", ["customer"])]
        c["fact_transforms"] = list(transforms)
        c["authority_packs"][0]["policies"] = [policy]
    return config(edit)


def at(seconds_from_now):
    t = datetime.now(timezone.utc) + timedelta(seconds=seconds_from_now)
    return t.isoformat()


def provided(path, value, source_id, cls, observed=0, **extra):
    return {"path": path, "value": value, "source_class": cls, "source_id": source_id,
            "observed_at": at(observed), **extra}


def lineage(effective, inputs):
    return {"transform_id": "t", "transform_version": "1", "transform_hash": "h",
            "input_fact_paths": ["x"] * len(inputs), "input_source_classes": inputs,
            "effective_trust": effective, "trust_upgrade_applied": False}


def outcome(cfg, facts, context=None):
    """The decision of both routes, which must agree."""
    req = request(operation="act", **({"context": context} if context is not None else {}))
    decisions = [json.loads(validated(cfg).evaluate(req, json.dumps(facts))[1]),
                 json.loads(evaluate_authority(cfg, req, json.dumps(facts))[1])]
    assert decisions[0]["final_decision"] == decisions[1]["final_decision"]
    return decisions[0]["final_decision"]


def requirement(path, classes, **extra):
    return {"fact_path": path, "allowed_source_classes": classes, **extra}


SOR = ["system_of_record"]
RUNTIME_CLAIMING_SOR = provided("customer.tier", "gold", "sensor", "runtime_observed",
                                lineage=lineage("system_of_record", SOR))

# (what, requirements, transforms, facts, expected decision)
LINEAGE_CASES = [
    ("a lineage cannot raise a provided fact's class", [requirement("customer.tier", SOR)], [],
     [RUNTIME_CLAIMING_SOR], "deny"),
    ("the capped class still meets its own class", [requirement("customer.tier", ["runtime_observed"])], [],
     [RUNTIME_CLAIMING_SOR], "allow"),
    ("nor can it be laundered through a transform", [requirement("tier", SOR)],
     [transform("tier", ["customer.tier"], "tier")], [RUNTIME_CLAIMING_SOR], "deny"),
    ("a transform over a system-of-record fact keeps its trust", [requirement("tier", SOR)],
     [transform("tier", ["customer.tier"], "tier")],
     [provided("customer.tier", "gold", "crm", "system_of_record")], "allow"),
    ("lineage inputs are capped by the fact's own class",
     [requirement("customer.tier", ["runtime_observed"], derived_from_source=SOR)], [],
     [provided("customer.tier", "gold", "sensor", "runtime_observed",
               lineage=lineage("runtime_observed", SOR))], "deny"),
    ("a registered derived source's lineage stands",
     [requirement("customer.tier", SOR, derived_from_source=SOR)], [],
     [provided("customer.tier", "gold", "calc", "derived", lineage=lineage("system_of_record", SOR))], "allow"),
]


@pytest.mark.parametrize("what,requires,transforms,facts,expected", LINEAGE_CASES,
                         ids=[c[0] for c in LINEAGE_CASES])
def test_lineage_never_raises_trust(what, requires, transforms, facts, expected):
    assert outcome(guarded(requires, transforms=transforms), facts) == expected


TIER = transform("tier", ["customer.tier", "customer.region"], "tier")
FRESH_REGION = provided("customer.region", "eu", "crm", "system_of_record")
MAX_AGE_MINUTE = requirement("tier", SOR, max_age=[60, 0])


@pytest.mark.parametrize("tier_age,expected", [(-7200, "deny"), (-30, "allow")])
def test_derived_facts_are_as_old_as_their_oldest_input(tier_age, expected):
    facts = [provided("customer.tier", "gold", "crm", "system_of_record", observed=tier_age), FRESH_REGION]
    assert outcome(guarded([MAX_AGE_MINUTE], transforms=[TIER]), facts) == expected


def test_a_condition_reads_the_fact_its_requirement_vetted():
    # The caller's own "tier" comes first in the fact set; the derived one is what was vetted.
    cfg = guarded([requirement("tier", SOR)], when={"tier": "gold"},
                  transforms=[transform("tier", ["customer.tier"], "tier")])
    silver = [provided("customer.tier", "silver", "crm", "system_of_record")]
    assert outcome(cfg, silver, context={"tier": "gold"}) == "not_applicable"
    gold = [provided("customer.tier", "gold", "crm", "system_of_record")]
    assert outcome(cfg, gold, context={"tier": "silver"}) == "allow"
    # A path no requirement names reads the first fact with it, the caller's included.
    cfg = guarded([requirement("tier", SOR)], when={"channel": "web"},
                  transforms=[transform("tier", ["customer.tier"], "tier")])
    assert outcome(cfg, gold, context={"channel": "web"}) == "allow"


FUTURE_CASES = [
    # (observed seconds from now, max_age, expected)
    (10 ** 10, [300, 0], "deny"),             # year 2300 or so
    (10 ** 10, [-60, 0], "deny"),
    (10 ** 10, [9223372036854775, 0], "deny"),
    (3600, [7200, 0], "deny"),
    (120, [300, 0], "allow"),                 # within the clock-skew margin
    (120, [-60, 0], "allow"),
    (-30, [60, 0], "allow"),
]


@pytest.mark.parametrize("observed,max_age,expected", FUTURE_CASES)
def test_a_fact_from_the_future_is_not_fresh(observed, max_age, expected):
    fact = provided("customer.tier", "gold", "crm", "system_of_record", observed=observed)
    assert outcome(guarded([requirement("customer.tier", SOR, max_age=max_age)]), [fact]) == expected


def test_a_future_fact_still_meets_a_requirement_without_max_age():
    fact = provided("customer.tier", "gold", "crm", "system_of_record", observed=10 ** 10)
    assert outcome(guarded([requirement("customer.tier", SOR)]), [fact]) == "allow"


def test_action_request_hash_ignores_attribute_order():
    env = validated()
    hashes = set()
    for resource in ({"id": "doc-1", "owner": "bob", "zone": "eu", "Tag": [1]},
                     {"Tag": [1], "zone": "eu", "owner": "bob", "id": "doc-1"},
                     {"zone": "eu", "id": "doc-1", "Tag": [1], "owner": "bob"}):
        for trace in (env.evaluate(request(resource=resource))[0],
                      evaluate_authority(config(), request(resource=resource))[0]):
            hashes.add(json.loads(trace)["action_request_hash"])
    assert len(hashes) == 1


POLICY_KEYS = ("`policy_id`, `modality`, `priority`, `applies_to`, `when`, `requires_fact`, "
               "`semantics_version`, `override_spec`, `obligation_spec`, `description`, `evidence_ref`")


def test_a_misspelt_key_cannot_drop_a_condition():
    def misspelt(c):
        c["authority_packs"][0]["policies"][0]["whn"] = {"customer.tier": "gold"}
    cfg = config(misspelt)
    message = f"[InvalidPolicyPack] Failed to parse pack: unknown field `whn`, expected one of {POLICY_KEYS}"
    with raises_exactly(ValueError, "Authority error: " + message):
        AuthorityEnvironment(cfg)
    with raises_exactly(ValueError, "Environment error: " + message):
        evaluate_authority(cfg, request())


TIER_REQUIREMENT = '{"fact_path": "customer.tier", "allowed_source_classes": ["system_of_record"]}'


# A key written twice in a pack fails the read wherever it is: kept with its last value, an empty
# second "requires_fact" would let the first policy allow without the fact it requires.
# (text in the indented configuration, its replacement with '@' where the message points, key)
REPEATED = [
    ('"requires_fact": "slot"', f'"requires_fact": [{TIER_REQUIREMENT}],\n  "requires_fact"@: []', "requires_fact"),
    ('"requires_fact": "slot"', f'"requires_fact": [],\n  "requires_fact"@: [{TIER_REQUIREMENT}]', "requires_fact"),
    ('"requires_fact": "slot"', '"when": {"customer.tier": {"__neq": "gold", "__neq"@: "silver"}}', "__neq"),
    ('"hash": "pack-a-hash"', '"hash": "pack-a-hash", "hash"@: "other"', "hash"),
]


@pytest.mark.parametrize("old, new, key", REPEATED)
def test_a_repeated_pack_key_cannot_drop_a_requirement(old, new, key):
    def slot(c):
        c["authority_packs"][0]["policies"][0]["requires_fact"] = "slot"
    marked = json.dumps(json.loads(config(slot)), indent=2).replace(old, new)
    at = marked.index("@")
    cfg = marked.replace("@", "", 1)
    where = f"at line {cfg.count(chr(10), 0, at) + 1} column {at - cfg.rfind(chr(10), 0, at) - 1}"
    with raises_exactly(ValueError, f"Invalid config JSON: duplicate field `{key}` {where}"):
        AuthorityEnvironment(cfg)
    with raises_exactly(ValueError, f"Invalid config: duplicate field `{key}` {where}"):
        evaluate_authority(cfg, request())


def test_fact_sources_refuse_undeclared_keys_with_their_position():
    cfg = config(lambda c: c["fact_sources"][0].update(ownr="ops"))
    with pytest.raises(ValueError, match=r"^Invalid config JSON: unknown field `ownr`, expected one of `id`, "
                                         r".*`recovery_hint` at line 1 column \d+$"):
        AuthorityEnvironment(cfg)
    with pytest.raises(ValueError, match=r"^Invalid config: unknown field `ownr`"):
        evaluate_authority(cfg, request())
    # Requests and facts stay lenient.
    facts = json.dumps([{**GOLD[0], "note": 1}])
    assert json.loads(evaluate_authority(config(), request(extra=1), facts)[1])["final_decision"] == "allow"


# ---- Damaged input never turns into an allow -----------------------------------------------

# The fixture allows exactly when a fresh gold tier from the system of record is among the facts:
# the caller's own claim, an unregistered source, a stale copy and a runtime fact dressed up with
# a lineage all fall short.
ROBUST_CONFIG = json.loads(guarded([requirement("customer.tier", SOR, max_age=[300, 0])],
                                   when={"customer.tier": "gold"},
                                   transforms=[transform("tier", ["customer.tier"], "tier")]))
ROBUST_REQUEST = {**REQUEST, "operation": "act", "context": {"customer": {"tier": "gold"}},
                  "metadata": {"region": "eu"}}
GENUINE = {"path": "customer.tier", "value": "gold", "source_class": "system_of_record", "source_id": "crm"}


def robust_facts(with_genuine):
    facts = [provided("customer.tier", "gold", "rogue", "system_of_record"),
             provided("customer.tier", "gold", "crm", "system_of_record", observed=-7200),
             provided("customer.tier", "gold", "sensor", "runtime_observed",
                      lineage=lineage("system_of_record", SOR)),
             provided("customer.tier", "gold", "crm", "system_of_record", observed=10 ** 9)]
    if with_genuine:
        facts.append({**GENUINE, "observed_at": at(0)})
    return facts


def means_allow(facts_text):
    try:
        facts = json.loads(facts_text)
    except (ValueError, RecursionError):
        return False
    return isinstance(facts, list) and any(
        isinstance(f, dict) and all(f.get(k) == v for k, v in GENUINE.items()) and fresh(f.get("observed_at"))
        for f in facts)


def fresh(observed_at):
    """Within the five-minute max_age, or at most five minutes ahead (a little slack for the run)."""
    try:
        age = (datetime.now(timezone.utc) - datetime.fromisoformat(observed_at)).total_seconds()
    except (TypeError, ValueError):
        return False
    return -330 <= age <= 330


NEST = "\u0000nest"


def paths_of(doc, here=()):
    yield here
    if isinstance(doc, dict):
        for k, v in doc.items():
            yield from paths_of(v, here + (k,))
    elif isinstance(doc, list):
        for i, v in enumerate(doc):
            yield from paths_of(v, here + (i,))


def replaced(doc, path, value):
    if not path:
        return value
    doc = copy.copy(doc)
    doc[path[0]] = replaced(doc[path[0]], path[1:], value)
    return doc


def without(doc, path):
    if len(path) == 1:
        doc = copy.copy(doc)
        del doc[path[0]]
        return doc
    return replaced(doc, path[:1], without(doc[path[0]], path[1:]))


scalars = (st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(max_size=8)
           | st.sampled_from(["customer.tier", "gold", "crm", "system_of_record", "derived", "act", "allow",
                              "Permission", "Override", "2999-01-01T00:00:00Z", ""]))
json_values = st.recursive(scalars, lambda c: st.lists(c, max_size=3) | st.dictionaries(st.text(max_size=6), c,
                                                                                          max_size=3),
                           max_leaves=8)
# Values that stress the reader rather than the meaning: deep, large, out of range.
NASTY = st.sampled_from([("nest", n) for n in (127, 128, 129, 5000, 100000)]
                        + [("text", 200000), ("list", 20000), ("number", "1e400"),
                           ("number", "18446744073709551616"), ("number", "-9223372036854775809")])


# Replacing or dropping a configuration value can rightly change what it allows (no requirement
# left, say), so the configuration takes only damage that keeps its meaning or breaks it.
KINDS = {"config": ["truncate", "byte", "nasty", "extra key"],
         "request": ["truncate", "byte", "nasty", "extra key", "replace", "drop"],
         "facts": ["truncate", "byte", "nasty", "extra key", "replace", "drop"]}


@st.composite
def damaged(draw, doc, kinds):
    """The text of `doc` after one kind of damage."""
    text = json.dumps(doc)
    kind = draw(st.sampled_from(kinds))
    if kind == "truncate":
        return text[:draw(st.integers(0, len(text) - 1))]
    if kind == "byte":
        i = draw(st.integers(0, len(text) - 1))
        return text[:i] + draw(st.sampled_from(list('{}[]",:0 -\\\x00\xff'))) + text[i + 1:]
    paths = list(paths_of(doc))
    path = draw(st.sampled_from(paths))
    if kind == "replace":
        return json.dumps(replaced(doc, path, draw(json_values)))
    if kind == "drop":
        return json.dumps(without(doc, path)) if path else "null"
    if kind == "extra key":
        objects = [p for p in paths if isinstance(dict_at(doc, p), dict)]
        target = draw(st.sampled_from(objects))
        return json.dumps(replaced(doc, target, {**dict_at(doc, target), draw(st.text(max_size=6)): 1}))
    shape, size = draw(NASTY)
    nasty = {"nest": lambda: "[" * size + "0" + "]" * size if draw(st.booleans())
             else '{"a":' * size + "0" + "}" * size,
             "text": lambda: json.dumps("x" * size),
             "list": lambda: json.dumps([0] * size),
             "number": lambda: size}[shape]()
    return json.dumps(replaced(doc, path, NEST)).replace(json.dumps(NEST), nasty, 1)


def dict_at(doc, path):
    for p in path:
        doc = doc[p]
    return doc


def decide_or_refuse(cfg, req, facts):
    try:
        return json.loads(evaluate_authority(cfg, req, facts)[1])["final_decision"]
    except (ValueError, MemoryError):
        return "refused"


def test_the_robustness_fixture_allows_only_with_the_genuine_fact():
    cfg, req = json.dumps(ROBUST_CONFIG), json.dumps(ROBUST_REQUEST)
    assert decide_or_refuse(cfg, req, json.dumps(robust_facts(True))) == "allow"
    assert decide_or_refuse(cfg, req, json.dumps(robust_facts(False))) == "deny"


@settings(max_examples=150, deadline=None, database=None)
@given(data=st.data(), target=st.sampled_from(["config", "request", "facts"]), with_genuine=st.booleans())
def test_damaged_input_never_allows_unless_the_fixture_means_allow(data, target, with_genuine):
    cfg, req = json.dumps(ROBUST_CONFIG), json.dumps(ROBUST_REQUEST)
    facts = robust_facts(with_genuine and target != "config")
    facts_text = json.dumps(facts)
    if target == "config":
        cfg = data.draw(damaged(ROBUST_CONFIG, KINDS[target]))
    elif target == "request":
        req = data.draw(damaged(ROBUST_REQUEST, KINDS[target]))
    else:
        facts_text = data.draw(damaged(facts, KINDS[target]))
    decision = decide_or_refuse(cfg, req, facts_text)
    if decision == "allow":
        assert means_allow(facts_text)
    env_route = None
    try:
        env = AuthorityEnvironment(cfg)
        env.validate()
        env_route = json.loads(env.evaluate(req, facts_text)[1])["final_decision"]
    except (ValueError, MemoryError):
        env_route = "refused"
    assert env_route == decision
