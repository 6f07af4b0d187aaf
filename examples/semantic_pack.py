"""Build, review, sign, verify, validate, query and diff a semantic pack.

Run from anywhere: python3 examples/semantic_pack.py
The Ed25519 key comes from the `cryptography` package (Debian: python3-cryptography).
"""
import json
from collections.abc import Iterable
from typing import Any

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

import tev_dsl
from tev_dsl import ApprovalState, SemanticPack, SignatureState

NO_POSITION = {"uri": "", "start_byte": 0, "end_byte": 0, "start_line": 0, "start_col": 0,
               "end_line": 0, "end_col": 0}


def concept(concept_id: str, name: str, text: str, owner: str = "supply-team",
            kind: str = "entity") -> dict[str, Any]:
    # An empty definition_hash is filled in by the build.
    return {"id": concept_id, "canonical_name": name, "kind": kind, "status": "active", "owner": owner,
            "definition": {"text": text, "definition_hash": "", "decision_ref": ""}}


def alias(text: str, target: str) -> dict[str, object]:
    # normalized_alias is recomputed by the build; give "" or the key.
    return {"alias": text, "normalized_alias": "", "target_concept_id": target, "status": "approved",
            "decision_ref": "", "source_ref": NO_POSITION}


def approval(decision_id: str, concept_id: str, definition_hash: str) -> dict[str, str]:
    return {"decision_id": decision_id, "subject_type": "concept", "subject_id": concept_id,
            "decision": "approve", "rationale": "Matches how the mill works", "reviewer": "ann",
            "reviewed_at": "2026-01-15", "definition_hash": definition_hash}


def build_input(concepts: Iterable[dict[str, Any]], aliases: Iterable[dict[str, object]] = (),
                approval_state: str = "candidate", records: Iterable[dict[str, str]] = (),
                previous: dict[str, Any] | None = None, meaning_version: str = "1.0.0",
                pack_version: str = "1.0.0") -> str:
    return json.dumps({
        "org_id": "acme", "domain_id": "supply", "pack_version": pack_version,
        "meaning_version": meaning_version, "approval": approval_state,
        "concepts": list(concepts), "relations": [], "metrics": [], "dimensions": [], "units": [],
        "aliases": list(aliases), "mapping_rules": [], "review_records": list(records),
        "previous_pack": previous, "allow_first_approved_version": True, "source_graph_hash": "",
    })


concepts = [concept("mill", "Mill", "A site that grinds grain into flour"),
            concept("grain", "Grain", "Cereal seed delivered by farms", kind="resource")]
aliases = [alias("Grinder", "mill")]

# 1. A candidate build: no review needed. The result is (pack JSON, [diagnostic JSON, ...]).
candidate_json, diagnostics = tev_dsl.build_semantic_pack(build_input(concepts, aliases))
assert diagnostics == []
candidate = json.loads(candidate_json)
hashes = {c["id"]: c["definition"]["definition_hash"] for c in candidate["concepts"]}

# 2. An approved build passes the review gate only when every active concept has an approving
#    review of its current definition hash. Without reviews it is refused: pack text "".
refused_json, diagnostics = tev_dsl.build_semantic_pack(
    build_input(concepts, aliases, approval_state="approved"))
assert refused_json == ""
assert [json.loads(d)["message"] for d in diagnostics] == [
    "Concept 'mill' lacks review approval", "Concept 'grain' lacks review approval"]

records = [approval("r1", "mill", hashes["mill"]), approval("r2", "grain", hashes["grain"])]
pack_json, diagnostics = tev_dsl.build_semantic_pack(
    build_input(concepts, aliases, approval_state="approved", records=records))
assert diagnostics == []
pack = SemanticPack.from_json(pack_json)
assert pack.pack_id() == "acme/supply/1.0.0" and pack.approval_state() == ApprovalState.Approved
print("built", repr(pack), "concepts:", pack.concept_count(), "aliases:", pack.alias_count())

# 3. Sign with an Ed25519 private key in PKCS#8 PEM; verify with the public key (SPKI PEM).
key = ed25519.Ed25519PrivateKey.generate()
private_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
signed_json = tev_dsl.sign_pack(pack_json, private_pem)
signed = SemanticPack.from_json(signed_json)
assert signed.signature_state() == SignatureState.Signed
assert tev_dsl.verify_pack_signature(signed_json, public_pem) is True
# The signature covers the content hash, which leaves out created_at, review_manifest_hash and
# the signature fields of the trust block (approval_state is covered).
assert signed.pack_content_hash() == tev_dsl.compute_pack_hash(pack_json)
tampered = json.loads(signed_json)
tampered["concepts"][0]["owner"] = "mallory"
assert tev_dsl.verify_pack_signature(json.dumps(tampered), public_pem) is False
print("signed and verified:", signed.pack_content_hash())

# 4. Validate the pack alone, and a source against it under options.
assert tev_dsl.validate_semantic_pack(signed_json) == []
result = json.loads(tev_dsl.validate_graph_with_pack(
    signed_json, 'Entity "Mill"\n', json.dumps({"mode": "strict", "require_signed_pack": True})))
assert result["status"] == "passed"
blocked = json.loads(tev_dsl.validate_graph_with_pack(pack_json, "", '{"require_signed_pack": true}'))
assert blocked["status"] == "blocked" and blocked["diagnostics"][0]["code"] == "pack_unsigned"

# 5. Resolve text to a concept: by id, canonical name or alias, ignoring case and spacing.
for text in ("mill", "  MILL ", "grinder"):
    answer = json.loads(tev_dsl.resolve_concept(text, signed_json, "{}"))
    assert answer["resolved_concept_id"] == "mill" and answer["semantic_truth"] == "Valid", answer
unknown = json.loads(tev_dsl.resolve_concept("bakery", signed_json, "{}"))
assert (unknown["diagnostic_code"], unknown["resolved_concept_id"]) == ("unknown_concept", None)

# 6. The next version: a changed definition changes the meaning fingerprint, so the meaning
#    version must rise; diff classifies each change.
concepts[0]["definition"]["text"] = "A site that grinds grain and packs flour"
_, diagnostics = tev_dsl.build_semantic_pack(build_input(concepts, aliases, previous=json.loads(pack_json),
                                                         pack_version="1.1.0"))
assert [json.loads(d)["code"] for d in diagnostics] == ["meaning_version_not_bumped"]
next_json, diagnostics = tev_dsl.build_semantic_pack(build_input(
    concepts, aliases, previous=json.loads(pack_json), pack_version="1.1.0", meaning_version="1.1.0"))
assert diagnostics == []
diff = json.loads(tev_dsl.diff_packs(pack_json, next_json))
assert [(e["classification"], e["subject_id"]) for e in diff["entries"]] == [("definitional_change", "mill")]
print("diff:", diff["summary"])
