"""A pack's content hash and signature computed by plain Python (json, hashlib, cryptography).

The tests hold the module's hashes and signatures to these; bench/run.py times them as the peer.
"""
import base64
import hashlib
import json

ALIAS_STATUS_ORDER = {"approved": 0, "deprecated": 1, "ambiguous": 2, "blocked": 3}
CONCEPT_TEXT_LISTS = ("examples", "counterexamples", "allowed_predicates", "valid_contexts")
DOMAIN_TAG = "TESSALVORNE_SEMANTIC_PACK_V0_3"


def _ref_key(r):
    return (r["uri"], r["start_byte"], r["end_byte"])


def canonical_bytes(pack):
    """The canonical text of a pack dict as read from the module's own JSON (every key present)."""
    p = dict(pack)
    p["created_at"] = ""
    p["review_manifest_hash"] = ""
    p["trust"] = {"approval_state": pack["trust"]["approval_state"], "signature_state": "unsigned"}
    concepts = []
    for c in sorted(pack["concepts"], key=lambda c: c["id"]):
        c = dict(c)
        for name in CONCEPT_TEXT_LISTS:
            c[name] = sorted(c[name])
        c["source_refs"] = sorted(c["source_refs"], key=_ref_key)
        concepts.append(c)
    p["concepts"] = concepts
    for name, key in (("relations", lambda r: (r["id"], r["predicate"])), ("metrics", lambda m: m["id"]),
                      ("dimensions", lambda d: d["id"]), ("units", lambda u: (u["id"], u["symbol"]))):
        p[name] = [dict(x, source_refs=sorted(x["source_refs"], key=_ref_key))
                   for x in sorted(pack[name], key=key)]
    p["aliases"] = sorted(pack["aliases"], key=lambda a: (a["normalized_alias"], a["target_concept_id"],
                                                          ALIAS_STATUS_ORDER[a["status"]]))
    p["mapping_rules"] = sorted(pack["mapping_rules"], key=lambda m: m["id"])
    # Python's str order is code point order, which is UTF-8 byte order.
    return json.dumps(p, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def content_hash(pack):
    return "sha256:" + hashlib.sha256(canonical_bytes(pack)).hexdigest()


def signing_message(pack, content_hash_text):
    return f"{DOMAIN_TAG}\n{content_hash_text}\n{pack['pack_id']}\n{pack['schema_version']}\n".encode()


def sign_pack(pack_json, private_key):
    """The signed pack's compact JSON, from a cryptography Ed25519PrivateKey."""
    pack = json.loads(pack_json)
    signature = private_key.sign(signing_message(pack, content_hash(pack)))
    trust = pack["trust"]
    # Rebuilt in the module's key order, so the two signed texts can be compared whole.
    pack["trust"] = {"approval_state": trust["approval_state"], "signature_state": "signed",
                     **({"signed_by": trust["signed_by"]} if "signed_by" in trust else {}),
                     "signature_alg": "ed25519", "signature": base64.b64encode(signature).decode()}
    return json.dumps(pack, separators=(",", ":"), ensure_ascii=False)


def verify_pack_signature(pack_json, public_key):
    from cryptography.exceptions import InvalidSignature
    pack = json.loads(pack_json)
    try:
        public_key.verify(base64.b64decode(pack["trust"]["signature"], validate=True),
                          signing_message(pack, content_hash(pack)))
        return True
    except (InvalidSignature, KeyError, ValueError):
        return False


def pem_texts(private_key):
    """An Ed25519 key's private (PKCS#8) and public (SubjectPublicKeyInfo) PEM texts."""
    from cryptography.hazmat.primitives import serialization
    private_pem = private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()).decode()
    public_pem = private_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                       serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private_pem, public_pem
