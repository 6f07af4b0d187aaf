import base64
import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

import tev_dsl
from tev_dsl import (ApprovalState, ConceptKind, SemanticPack, SemanticTruth, SemanticValidationResult,
                     SemanticValidationStatus, SignatureState)
from raising import raises_exactly

ENUMS = {
    "SemanticTruth": ["Valid", "Invalid", "Unknown"],
    "DiagnosticSeverity": ["Error", "Warning", "Info", "Hint"],
    "ValidationMode": ["Off", "Warn", "Strict"],
    "ApprovalState": ["Candidate", "Approved", "Rejected"],
    "SignatureState": ["Unsigned", "Signed", "InvalidSignature"],
    "ConceptStatus": ["Active", "Proposed", "Deprecated", "Rejected", "ExternalOnly"],
    "ConceptKind": ["Entity", "Resource", "Role", "Flow", "Policy", "Metric", "Dimension", "Unit", "External"],
    "AliasStatus": ["Approved", "Deprecated", "Ambiguous", "Blocked"],
    "SemanticValidationStatus": ["Passed", "Failed", "Unknown", "Blocked"],
}

FUNCTIONS = {
    "build_semantic_pack": "(input_json)",
    "validate_semantic_pack": "(pack_json)",
    "validate_graph_with_pack": "(pack_json, source, options_json)",
    "sign_pack": "(pack_json, private_key_pem)",
    "verify_pack_signature": "(pack_json, public_key_pem)",
    "diff_packs": "(old_json, new_json)",
    "compute_pack_hash": "(pack_json)",
    "normalize_lookup_key": "(text)",
    "resolve_concept": "(raw_text, pack_json, options_json)",
}

EMPTY_LIST_HASH = "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945"


def concept(cid, name, status="active", text="A definition", owner="team", definition_hash=""):
    return {"id": cid, "canonical_name": name, "kind": "entity", "status": status,
            "definition": {"text": text, "definition_hash": definition_hash, "decision_ref": ""}, "owner": owner}


def alias(text, key, target, status="approved"):
    return {"alias": text, "normalized_alias": key, "target_concept_id": target, "status": status,
            "decision_ref": "", "source_ref": {"uri": "", "start_byte": 0, "end_byte": 0, "start_line": 0,
                                               "start_col": 0, "end_line": 0, "end_col": 0}}


def approve(decision_id, subject, definition_hash):
    return {"decision_id": decision_id, "subject_type": "concept", "subject_id": subject, "decision": "approve",
            "rationale": "", "reviewer": "ann", "reviewed_at": "2026-01-01", "definition_hash": definition_hash}


def build_input(approval="candidate", concepts=(), aliases=(), records=(), previous=None, allow_first=True,
                meaning_version="1.0.0"):
    return {"org_id": "acme", "domain_id": "sales", "pack_version": "1.0.0", "meaning_version": meaning_version,
            "approval": approval, "concepts": list(concepts), "relations": [], "metrics": [], "dimensions": [],
            "units": [], "aliases": list(aliases), "mapping_rules": [], "review_records": list(records),
            "previous_pack": previous, "allow_first_approved_version": allow_first, "source_graph_hash": ""}


def build(**kwargs):
    return tev_dsl.build_semantic_pack(json.dumps(build_input(**kwargs)))


@pytest.fixture
def pack_json():
    text, diagnostics = build(concepts=[concept("order-1", "Purchase Order"), concept("c2", "Customer")],
                              aliases=[alias("PO", "po", "order-1")])
    assert diagnostics == []
    return text


# ---- module surface ----

@pytest.mark.parametrize("name", ENUMS)
def test_enum_classes(name):
    cls = getattr(tev_dsl, name)
    assert cls.__module__ == "builtins" and cls.__doc__ == "" and cls.__text_signature__ is None
    with raises_exactly(TypeError, f"No constructor defined for {name}"):
        cls()
    for number, member in enumerate(ENUMS[name]):
        value = getattr(cls, member)
        assert value is getattr(cls, member)
        assert int(value) == number and value == number
        assert repr(value) == str(value) == f"{name}.{member}"


def test_enum_protocol_edge_cases():
    assert ApprovalState.Approved == 1 and 1 == ApprovalState.Approved
    assert ApprovalState.Approved == ApprovalState.Approved
    assert not (ApprovalState.Approved == SignatureState.Signed) and ApprovalState.Approved != SignatureState.Signed
    assert SemanticTruth.Invalid == True
    assert not (SemanticTruth.Valid == 0.0) and not (SemanticTruth.Valid == "Valid")
    with pytest.raises(TypeError):
        ApprovalState.Candidate < ApprovalState.Approved
    assert int(ConceptKind.External) == 8
    assert repr(tev_dsl.AliasStatus.Blocked) == "AliasStatus.Blocked"
    with pytest.raises(TypeError):
        {SemanticTruth.Valid}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_signatures(name):
    function = getattr(tev_dsl, name)
    assert function.__module__ == "tev_dsl"
    assert function.__text_signature__ == FUNCTIONS[name]
    assert not function.__doc__  # nothing beyond the signature
    with pytest.raises(TypeError, match=f"^{name}\\(\\) missing"):
        function()
    first = FUNCTIONS[name][1:-1].split(", ")
    with pytest.raises(TypeError, match="cannot be converted to 'PyString'"):
        function(*([None] + ["{}"] * (len(first) - 1)))


@pytest.mark.parametrize("cls", [SemanticPack, SemanticValidationResult])
def test_classes_have_no_constructor(cls):
    assert cls.__module__ == "builtins" and cls.__doc__ == "" and cls.__text_signature__ is None
    with raises_exactly(TypeError, f"No constructor defined for {cls.__name__}"):
        cls()


# ---- build ----

def test_build_empty_candidate_and_approval_gate():
    text, diagnostics = build()
    assert diagnostics == []
    pack = json.loads(text)
    assert list(pack)[0] == "schema_version" and len(pack) == 21
    assert pack["meaning_fingerprint"] == pack["review_manifest_hash"] == EMPTY_LIST_HASH
    assert pack["trust"] == {"approval_state": "candidate", "signature_state": "unsigned"}

    text, diagnostics = build(approval="approved", allow_first=False)
    assert text == ""
    assert [json.loads(d)["code"] for d in diagnostics] == ["meaning_version_baseline_missing"]
    text, diagnostics = build(approval="approved", allow_first=True)
    assert text != "" and diagnostics == []


def test_build_diagnostic_lists():
    kwargs = dict(concepts=[concept("a", "A", text="", definition_hash="H"), concept("b", "B", definition_hash="H")],
                  aliases=[alias("X", "x", "a", "ambiguous"), alias("x", "x", "b", "ambiguous")],
                  records=[approve("1", "a", "H"), approve("2", "b", "H")])
    text, diagnostics = build(**kwargs)
    decoded = [json.loads(d) for d in diagnostics]
    assert [d["code"] for d in decoded] == ["missing_definition", "ambiguous_alias_group"]
    assert decoded[0] == {
        "code": "missing_definition", "severity": "warning", "semantic_truth": "unknown",
        "message": "Active concept 'a' missing definition",
        "source_ref": {"uri": "tessalvorne://semantic-pack/acme/sales/1.0.0", "start_byte": 0, "end_byte": 0,
                       "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0},
        "pack_ref": {"pack_id": "acme/sales/1.0.0", "pack_content_hash": "", "path_or_uri": "", "priority": 0},
        "suggestions": [], "recoverability_hint": "Add definition text"}
    assert list(json.loads(diagnostics[0])) == list(decoded[0])  # key order as declared
    # Warnings do not refuse an approved build.
    text, diagnostics = build(approval="approved", **kwargs)
    assert text != "" and len(diagnostics) == 2
    # An error does, and the alias-group findings go with the pack.
    kwargs["concepts"].append(concept("a", "Again", definition_hash="H"))
    text, diagnostics = build(approval="approved", **kwargs)
    assert text == ""
    assert [json.loads(d)["code"] for d in diagnostics] == ["duplicate_concept_id", "missing_definition"]


def test_build_review_gate_cannot_be_sidestepped():
    def codes(**kwargs):
        text, diagnostics = build(approval="approved", **kwargs)
        return text != "", [json.loads(d)["message"] for d in diagnostics]

    reject = dict(approve("2", "c", "H"), decision="reject")
    # A later rejection overturns an earlier approval.
    assert codes(concepts=[concept("c", "C", definition_hash="H")], records=[approve("1", "c", "H"), reject]) == (
        False, ["Concept 'c' lacks review approval"])
    # A concept handed in without a hash is held to the hash the build computes for it.
    text, _ = build(concepts=[concept("c", "C")])
    computed = json.loads(text)["concepts"][0]["definition"]["definition_hash"]
    assert codes(concepts=[concept("c", "C")], records=[approve("1", "c", computed)]) == (True, [])
    built, messages = codes(concepts=[concept("c", "C", text="Edited")], records=[approve("1", "c", computed)])
    assert not built and messages[0].startswith(f"Definition hash mismatch for 'c': reviewed='{computed}'")
    # Alias groups form on the keys the pack will carry, whatever keys the input claims.
    targets = [concept("a", "A", definition_hash="H"), concept("b", "B", definition_hash="H")]
    records = [approve("1", "a", "H"), approve("2", "b", "H")]
    assert codes(concepts=targets, records=records, aliases=[alias("Foo", "", "a"), alias("Bar", "", "b")]) == (
        True, [])
    assert codes(concepts=targets, records=records, aliases=[alias("Foo", "x", "a"), alias(" foo", "y", "b")]) == (
        False, ["Alias conflict for key 'foo': multiple targets through approved/deprecated entries"])


def test_build_previous_pack_and_meaning_version(pack_json):
    previous = json.loads(pack_json)
    changed = [concept("order-1", "Purchase Order", definition_hash="sha256:new"), concept("c2", "Customer")]
    _, diagnostics = build(previous=previous, concepts=changed, meaning_version="1.0.0")
    assert [json.loads(d)["message"] for d in diagnostics] == [
        "meaning_fingerprint changed but meaning_version '1.0.0' did not increase from '1.0.0'"]
    _, diagnostics = build(previous=previous, concepts=changed, meaning_version="1.0.1")
    assert diagnostics == []


@pytest.mark.parametrize("text, message", [
    ("{}", "Invalid build input JSON: missing field `org_id` at line 1 column 2"),
    ("[", "Invalid build input JSON: EOF while parsing a list at line 1 column 1"),
    (json.dumps(build_input(approval="Approved")), "Invalid build input JSON: unknown variant `Approved`"),
])
def test_build_reading_failures(text, message):
    with pytest.raises(ValueError) as info:
        tev_dsl.build_semantic_pack(text)
    assert str(info.value).startswith(message)
    assert len(info.value.args) == 1


# ---- SemanticPack ----

def test_semantic_pack_view(pack_json):
    pack = SemanticPack.from_json(json=pack_json)
    assert repr(pack) == "<SemanticPack('acme/sales/1.0.0')>"
    assert pack.pack_id() == "acme/sales/1.0.0" and pack.schema_version() == "0.3"
    assert pack.concept_count() == 2 and pack.alias_count() == 1
    assert pack.meaning_version() == "1.0.0"
    assert pack.meaning_fingerprint() == json.loads(pack_json)["meaning_fingerprint"]
    state = pack.approval_state()
    assert state == ApprovalState.Candidate and state is not ApprovalState.Candidate
    assert pack.signature_state() == SignatureState.Unsigned
    assert pack.to_json() == pack_json
    assert pack.pack_content_hash() == tev_dsl.compute_pack_hash(pack_json)

    approved = json.loads(pack_json)
    approved["trust"]["approval_state"] = "approved"
    approved["pack_id"] = "it's/<odd>"
    approved["comment"] = "dropped"
    other = SemanticPack.from_json(json.dumps(approved, indent=2))
    assert other.approval_state() == ApprovalState.Approved
    assert repr(other) == "<SemanticPack('it's/<odd>')>"
    assert "comment" not in other.to_json()


@pytest.mark.parametrize("text, start", [
    ("{}", "Invalid pack JSON: missing field `schema_version`"),
    ("", "Invalid pack JSON: EOF while parsing a value"),
    ("5", "Invalid pack JSON: invalid type: integer `5`, expected struct SemanticPack"),
])
def test_semantic_pack_reading_failures(text, start):
    with pytest.raises(ValueError) as info:
        SemanticPack.from_json(text)
    assert str(info.value).startswith(start)
    with pytest.raises(ValueError, match="^Invalid pack JSON: "):
        tev_dsl.compute_pack_hash(text)
    with pytest.raises(TypeError):
        SemanticPack.from_json(b"{}")


# ---- signing ----

def test_sign_and_verify_with_a_peer_key(pack_json):
    key = ed25519.Ed25519PrivateKey.generate()
    import pack_peer
    private_pem, public_pem = pack_peer.pem_texts(key)

    signed = tev_dsl.sign_pack(pack_json, private_pem)
    pack = SemanticPack.from_json(signed)
    assert pack.signature_state() == SignatureState.Signed
    assert pack.pack_content_hash() == tev_dsl.compute_pack_hash(pack_json)
    assert tev_dsl.verify_pack_signature(signed, public_pem) is True

    # The peer checks the signature over the message that binds hash, id and schema.
    trust = json.loads(signed)["trust"]
    assert trust["signature_alg"] == "ed25519"
    message = f"TESSALVORNE_SEMANTIC_PACK_V0_3\n{pack.pack_content_hash()}\nacme/sales/1.0.0\n0.3\n".encode()
    key.public_key().verify(base64.b64decode(trust["signature"], validate=True), message)

    tampered = json.loads(signed)
    tampered["concepts"][0]["owner"] = "mallory"
    assert tev_dsl.verify_pack_signature(json.dumps(tampered), public_pem) is False
    other_pem = ed25519.Ed25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    assert tev_dsl.verify_pack_signature(signed, other_pem) is False
    assert tev_dsl.verify_pack_signature(signed, "not a key") is False
    with pytest.raises(ValueError, match="^Signing error: "):
        tev_dsl.sign_pack(pack_json, public_pem)
    with pytest.raises(ValueError, match="^Invalid pack JSON: "):
        tev_dsl.verify_pack_signature("{}", public_pem)


def test_sign_with_a_version_2_private_key(pack_json):
    key = ed25519.Ed25519PrivateKey.generate()
    v1_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                               serialization.NoEncryption()).decode()
    seed = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                             serialization.NoEncryption())
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

    def pem(fields):
        der = bytes([0x30, len(fields)]) + fields
        return "-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der).decode() + "\n-----END PRIVATE KEY-----\n"

    # Version 1 with the public key as [1] BIT STRING, with and without attributes before it.
    head = bytes.fromhex("020101300506032b657004220420") + seed
    public_field = bytes([0x81, 0x21, 0x00]) + public
    expected = tev_dsl.sign_pack(pack_json, v1_pem)
    for fields in (head + public_field, head + bytes([0xA0, 0x00]) + public_field, head):
        assert tev_dsl.sign_pack(pack_json, pem(fields)) == expected
    for fields in (head + public_field[:-1], head + public_field + bytes([0xA0, 0x00])):
        with pytest.raises(ValueError, match="^Signing error: KeyParseError"):
            tev_dsl.sign_pack(pack_json, pem(fields))


def messy_pack_json():
    """A pack whose collections, text lists and positions are out of order, with equal sort keys,
    texts to escape, non-ASCII text, optional members present and absent, and signing fields."""
    def ref(uri, start, line=0):
        return {"uri": uri, "start_byte": start, "end_byte": start + 1, "start_line": line, "start_col": 0,
                "end_line": line, "end_col": 0}
    concepts = []
    for i in (3, 1, 2, 1):
        c = concept(f"c{i}", f"Name \"{i}\" \u00e9\u4e2d\U0001F600", text=f"line\nbreak\ttab\\ \x01 \x7f /{i}" * 5)
        c.update(examples=["b", "a", "\u00e9", "B"], counterexamples=["y", "x"], allowed_predicates=["q", "p"],
                 valid_contexts=["z", "a"], source_refs=[ref("u2", 1), ref("u1", 5), ref("u1", 2, 9), ref("u1", 2, 3)])
        concepts.append(c)
    concepts[-1]["owner"] = "second of two with one id"
    aliases = [alias("X", "k", "c1", "blocked"), alias("Y", "k", "c1", "approved"), alias("Z", "a", "c2")]
    aliases[0]["confidence"] = "0.5"
    pack = json.loads(build()[0])
    pack.update(
        concepts=concepts, aliases=aliases, created_at="2026-01-01T00:00:00Z", review_manifest_hash="sha256:x",
        relations=[{"id": "r", "predicate": p, "subject_id": "c1", "object_id": "c2", "source_refs": [ref("v", 2), ref("v", 1)]}
                   for p in ("z", "a")],
        metrics=[{"id": "m2", "name": "M", "unit_id": "u"}, {"id": "m1", "name": "M", "dimension_id": ""}],
        dimensions=[{"id": "d2", "name": "D"}, {"id": "d1", "name": "D"}],
        units=[{"id": "u", "symbol": s, "dimension_id": "d1"} for s in ("\u20ac", "$")],
        mapping_rules=[{"id": m, "source_term": "t", "target_concept_id": "c1", "decision_ref": ""} for m in ("m2", "m1")])
    pack["trust"].update(approval_state="approved", signed_by="ann", signature_alg="ed25519", signature="AAAA",
                         signature_state="invalid_signature")
    return SemanticPack.from_json(json.dumps(pack)).to_json()


def test_hash_and_signature_match_a_plain_python_peer():
    """The hash, the signed text and both verifications, against json + hashlib + cryptography."""
    import pack_peer
    pack_json = messy_pack_json()
    expected = pack_peer.content_hash(json.loads(pack_json))
    assert SemanticPack.from_json(pack_json).pack_content_hash() == expected
    assert tev_dsl.compute_pack_hash(pack_json) == expected

    key = ed25519.Ed25519PrivateKey.generate()
    private_pem, public_pem = pack_peer.pem_texts(key)
    signed = tev_dsl.sign_pack(pack_json, private_pem)
    assert signed == pack_peer.sign_pack(pack_json, key)  # Ed25519 signatures are deterministic
    assert pack_peer.verify_pack_signature(signed, key.public_key())
    assert tev_dsl.verify_pack_signature(pack_peer.sign_pack(pack_json, key), public_pem) is True


# ---- validation ----

def test_validate_semantic_pack(pack_json):
    assert tev_dsl.validate_semantic_pack(pack_json) == []
    broken = json.loads(pack_json)
    broken["schema_version"] = "0.2"
    broken["concepts"].append(concept("p", "Pending", status="proposed", text="", owner=""))
    found = [json.loads(d) for d in tev_dsl.validate_semantic_pack(pack_json=json.dumps(broken))]
    assert [d["message"] for d in found] == ["Expected schema_version '0.3', got '0.2'",
                                             "Active concept 'p' has no definition",
                                             "Active concept 'p' has no owner"]
    assert found[0]["pack_ref"]["pack_content_hash"] == tev_dsl.compute_pack_hash(json.dumps(broken))


@pytest.mark.parametrize("options, status", [
    ("{}", "unknown"), ('{"mode": "strict"}', "failed"), ('{"mode": "off"}', "passed"),
])
def test_validate_graph_with_pack_status(pack_json, options, status):
    warned = json.loads(pack_json)
    warned["concepts"][0]["owner"] = ""
    result_json = tev_dsl.validate_graph_with_pack(json.dumps(warned), "Entity \"A\"", options)
    result = json.loads(result_json)
    assert list(result) == ["status", "diagnostics", "pack_set_ref", "input_hash", "validation_mode",
                            "expected_hashes", "unsigned_fixture_bypass_used",
                            "first_approved_version_bypass_used"]
    assert result["status"] == status
    view = SemanticValidationResult.from_json(result_json)
    assert int(view.status()) == ["passed", "failed", "unknown", "blocked"].index(status)
    assert json.loads(view.diagnostics_json()) == result["diagnostics"]
    assert view.unsigned_fixture_bypass_used() is False
    assert view.first_approved_version_bypass_used() is False


def test_validate_graph_with_pack_signature_policy_and_input_hash(pack_json):
    blocked_json = tev_dsl.validate_graph_with_pack(pack_json, "src", '{"require_signed_pack": true}')
    blocked = json.loads(blocked_json)
    assert blocked["status"] == "blocked" and blocked["input_hash"] == ""
    assert [d["code"] for d in blocked["diagnostics"]] == ["pack_unsigned"]
    view = SemanticValidationResult.from_json(blocked_json)
    assert repr(view) == "<SemanticValidationResult(status=Blocked)>"
    assert view.status() == SemanticValidationStatus.Blocked

    bypass = json.loads(tev_dsl.validate_graph_with_pack(
        pack_json, "src", '{"require_signed_pack": true, "allow_unsigned_test_fixtures": true}'))
    assert bypass["status"] == "passed" and bypass["unsigned_fixture_bypass_used"] is True

    a = json.loads(tev_dsl.validate_graph_with_pack(pack_json, "source A", "{}"))
    b = json.loads(tev_dsl.validate_graph_with_pack(pack_json, "source B", "{}"))
    assert a["input_hash"] != b["input_hash"]
    assert {**a, "input_hash": ""} == {**b, "input_hash": ""}


@pytest.mark.parametrize("pack, options, start", [
    ("{}", "nope", "Invalid pack JSON: "),
    (None, '{"mode": "Strict"}', "Invalid options JSON: unknown variant `Strict`"),
    (None, "5", "Invalid options JSON: invalid type: integer `5`"),
])
def test_validate_graph_with_pack_reading_failures(pack_json, pack, options, start):
    with pytest.raises(ValueError) as info:
        tev_dsl.validate_graph_with_pack(pack or pack_json, "src", options)
    assert str(info.value).startswith(start)


def test_validation_result_reading(pack_json):
    text = tev_dsl.validate_graph_with_pack(pack_json, "src", '{"verbose": 1}')
    result = json.loads(text)
    del result["expected_hashes"]
    with pytest.raises(ValueError, match="^Invalid result JSON: missing field `expected_hashes`"):
        SemanticValidationResult.from_json(json.dumps(result))
    with pytest.raises(ValueError, match="^Invalid result JSON: "):
        SemanticValidationResult.from_json("[]")


# ---- diff and resolution ----

def test_diff_packs(pack_json):
    same = json.loads(tev_dsl.diff_packs(pack_json, pack_json))
    assert same["entries"] == [] and set(same["summary"].values()) == {0}
    assert list(same["summary"]) == ["additive_count", "definitional_change_count", "deprecating_count",
                                     "breaking_count", "governance_critical_count", "signature_only_count"]
    newer = json.loads(pack_json)
    next(c for c in newer["concepts"] if c["id"] == "order-1")["status"] = "deprecated"
    diff = json.loads(tev_dsl.diff_packs(old_json=pack_json, new_json=json.dumps(newer)))
    assert diff["entries"] == [{"classification": "deprecating", "subject_type": "concept",
                                "subject_id": "order-1", "detail": "Status changed: active -> deprecated"}]
    with pytest.raises(ValueError, match="^Invalid old pack JSON: "):
        tev_dsl.diff_packs("{}", "{}")
    with pytest.raises(ValueError, match="^Invalid new pack JSON: "):
        tev_dsl.diff_packs(pack_json, "{}")


@pytest.mark.parametrize("text, code, resolved, truth", [
    ("  PURCHASE   order ", None, "order-1", "Valid"),
    ("ORDER-1", None, "order-1", "Valid"),
    ("PO", None, "order-1", "Valid"),
    ("nothing", "unknown_concept", None, "Unknown"),
])
def test_resolve_concept(pack_json, text, code, resolved, truth):
    answer_json = tev_dsl.resolve_concept(text, pack_json, "{}")
    answer = json.loads(answer_json)
    assert list(answer) == ["diagnostic_code", "message", "resolved_concept_id", "semantic_truth", "suggestions"]
    assert (answer["diagnostic_code"], answer["resolved_concept_id"], answer["semantic_truth"]) == (code, resolved, truth)
    assert answer_json == tev_dsl.resolve_concept(
        raw_text=text, pack_json=pack_json,
        options_json='{"mode": "strict", "unknown_concept_policy": "error", "deprecated_policy": "error_always"}')


def test_resolve_concept_ambiguity_and_failures(pack_json):
    pack = json.loads(pack_json)
    pack["aliases"] = [alias("X", "x", "order-1", "ambiguous"), alias("X", "x", "c2", "ambiguous")]
    answer = json.loads(tev_dsl.resolve_concept("X", json.dumps(pack), "{}"))
    assert answer["diagnostic_code"] == "ambiguous_alias"
    assert sorted(s["label"] for s in answer["suggestions"]) == ["c2", "order-1"]
    assert {s["rank"] for s in answer["suggestions"]} == {5}
    with pytest.raises(ValueError, match="^Invalid options JSON: "):
        tev_dsl.resolve_concept("x", pack_json, "not json")
    with pytest.raises(ValueError, match="^Invalid pack JSON: "):
        tev_dsl.resolve_concept("x", "{", "not json")


def test_normalize_lookup_key():
    assert tev_dsl.normalize_lookup_key("  Customer \t  Account\n") == "customer account"
    assert tev_dsl.normalize_lookup_key(text="e\u0301") == "\u00e9"
    with pytest.raises(TypeError):
        tev_dsl.normalize_lookup_key(5)
