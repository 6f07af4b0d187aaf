#pragma once
// A pack touching every record, optional and list of the pack JSON, with its content hash and
// Ed25519 signature as computed independently (Python's json with sorted keys, and the
// `cryptography` package) so the tests compare against a peer, not against themselves.

#include <string_view>

namespace tev::semantic_pack::testing {

inline constexpr std::string_view kFixturePack = R"JSON(
{
  "schema_version": "0.3",
  "pack_id": "acme/sales/1.0.0",
  "org_id": "acme",
  "domain_id": "sales",
  "pack_version": "1.0.0",
  "meaning_version": "1.2.0",
  "meaning_fingerprint": "sha256:1111111111111111111111111111111111111111111111111111111111111111",
  "source_graph_hash": "sha256:2222222222222222222222222222222222222222222222222222222222222222",
  "build_config_hash": "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a",
  "review_manifest_hash": "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945",
  "created_at": "2026-01-02T03:04:05+00:00",
  "generator": {"name": "tev-core", "version": "0.3"},
  "trust": {"approval_state": "approved", "signature_state": "unsigned"},
  "concepts": [
    {"id": "order", "canonical_name": "Purchase Order", "kind": "entity", "status": "active",
     "definition": {"text": "A request to buy \"goods\"\tfrom a supplier.\n", "definition_hash": "sha256:aa", "decision_ref": "D-2"},
     "owner": "sales-team",
     "source_refs": [
       {"uri": "file:///b.tev", "start_byte": 10, "end_byte": 20, "start_line": 2, "start_col": 1, "end_line": 2, "end_col": 11},
       {"uri": "file:///a.tev", "start_byte": 5, "end_byte": 9, "start_line": 1, "start_col": 5, "end_line": 1, "end_col": 9}
     ],
     "examples": ["PO-2", "PO-1", "Éclair/ü", "PO-1"],
     "counterexamples": ["quote"],
     "allowed_predicates": ["places", "contains"],
     "valid_contexts": []},
    {"id": "customer", "canonical_name": "Customer", "kind": "role", "status": "deprecated",
     "definition": {"text": "Buyer\u0001", "definition_hash": "", "decision_ref": "D-1"},
     "owner": ""}
  ],
  "relations": [
    {"id": "r2", "predicate": "places", "subject_id": "customer", "object_id": "order", "cardinality": "1..*"},
    {"id": "r1", "predicate": "owns", "subject_id": "customer", "object_id": "order", "cardinality": null}
  ],
  "metrics": [
    {"id": "m1", "name": "Order value", "dimension_id": "currency", "unit_id": null}
  ],
  "dimensions": [{"id": "currency", "name": "Currency"}],
  "units": [{"id": "eur", "symbol": "€", "dimension_id": "currency"}, {"id": "usd", "symbol": "$", "dimension_id": "currency"}],
  "aliases": [
    {"alias": "PO", "normalized_alias": "po", "target_concept_id": "order", "status": "deprecated", "decision_ref": "D-3",
     "source_ref": {"uri": "file:///a.tev", "start_byte": 0, "end_byte": 2, "start_line": 1, "start_col": 1, "end_line": 1, "end_col": 3}},
    {"alias": "P.O.", "normalized_alias": "po", "target_concept_id": "order", "status": "approved", "confidence": "0.9", "decision_ref": "D-4",
     "source_ref": {"uri": "", "start_byte": 0, "end_byte": 0, "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0}}
  ],
  "mapping_rules": [{"id": "mr1", "source_term": "SalesOrder", "target_concept_id": "order", "decision_ref": "D-5"}],
  "compatibility": {"tessalvorne_min_version": "0.3", "replaces_pack_ids": ["acme/sales/0.9.0"]}
}
)JSON";

// The fixture as the pack writer puts it (computed with Python's json in declaration order).
inline constexpr std::string_view kFixtureWritten = R"JSON({"schema_version":"0.3","pack_id":"acme/sales/1.0.0","org_id":"acme","domain_id":"sales","pack_version":"1.0.0","meaning_version":"1.2.0","meaning_fingerprint":"sha256:1111111111111111111111111111111111111111111111111111111111111111","source_graph_hash":"sha256:2222222222222222222222222222222222222222222222222222222222222222","build_config_hash":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","review_manifest_hash":"sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945","created_at":"2026-01-02T03:04:05+00:00","generator":{"name":"tev-core","version":"0.3"},"trust":{"approval_state":"approved","signature_state":"unsigned"},"concepts":[{"id":"order","canonical_name":"Purchase Order","kind":"entity","status":"active","definition":{"text":"A request to buy \"goods\"\tfrom a supplier.\n","definition_hash":"sha256:aa","decision_ref":"D-2"},"owner":"sales-team","source_refs":[{"uri":"file:///b.tev","start_byte":10,"end_byte":20,"start_line":2,"start_col":1,"end_line":2,"end_col":11},{"uri":"file:///a.tev","start_byte":5,"end_byte":9,"start_line":1,"start_col":5,"end_line":1,"end_col":9}],"examples":["PO-2","PO-1","Éclair/ü","PO-1"],"counterexamples":["quote"],"allowed_predicates":["places","contains"],"valid_contexts":[]},{"id":"customer","canonical_name":"Customer","kind":"role","status":"deprecated","definition":{"text":"Buyer\u0001","definition_hash":"","decision_ref":"D-1"},"owner":"","source_refs":[],"examples":[],"counterexamples":[],"allowed_predicates":[],"valid_contexts":[]}],"relations":[{"id":"r2","predicate":"places","subject_id":"customer","object_id":"order","cardinality":"1..*","source_refs":[]},{"id":"r1","predicate":"owns","subject_id":"customer","object_id":"order","source_refs":[]}],"metrics":[{"id":"m1","name":"Order value","dimension_id":"currency","source_refs":[]}],"dimensions":[{"id":"currency","name":"Currency","source_refs":[]}],"units":[{"id":"eur","symbol":"€","dimension_id":"currency","source_refs":[]},{"id":"usd","symbol":"$","dimension_id":"currency","source_refs":[]}],"aliases":[{"alias":"PO","normalized_alias":"po","target_concept_id":"order","status":"deprecated","decision_ref":"D-3","source_ref":{"uri":"file:///a.tev","start_byte":0,"end_byte":2,"start_line":1,"start_col":1,"end_line":1,"end_col":3}},{"alias":"P.O.","normalized_alias":"po","target_concept_id":"order","status":"approved","confidence":"0.9","decision_ref":"D-4","source_ref":{"uri":"","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0}}],"mapping_rules":[{"id":"mr1","source_term":"SalesOrder","target_concept_id":"order","decision_ref":"D-5"}],"compatibility":{"tessalvorne_min_version":"0.3","replaces_pack_ids":["acme/sales/0.9.0"]}})JSON";

inline constexpr std::string_view kFixtureContentHash =
    "sha256:2ef262250ba031bb588ff8449de20e96e42b788c6b155af731f69746ad8a8e30";

// RFC 8032 test key 1.
inline constexpr std::string_view kPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr std::string_view kPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
    "-----END PUBLIC KEY-----\n";
// The fixture's signature under that key.
inline constexpr std::string_view kFixtureSignature =
    "rfoHKamPJ+QBfNnODJj1R/ol5v9lqx2Hj4Lqs6g272pGlhuyqZQWfBz/C9pkiNY50Ll9dA65egSe8Mr3SD2HAw==";

// Another Ed25519 public key (seed 01 02 ... 20).
inline constexpr std::string_view kOtherPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=\n"
    "-----END PUBLIC KEY-----\n";
// Keys of other algorithms and malformed Ed25519 keys.
inline constexpr std::string_view kX25519PrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VuBCIEIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr std::string_view kX25519PublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VuAyEAB6N8vBQgk8i3VdwbEOhstCY3StFqqFPtC9/AsrhtHHw=\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view kP256PublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEJu/OvQ7p40pmkYfhizqRIrL3M5Rb\n"
    "ZJzJ+fkh6fna2BKQI4venMe7Mw0VDGdwTdJa5wVSBXRLbzG/QHB0WHLQ5g==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view kEncryptedPrivateKeyPem =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIGjMF8GCSqGSIb3DQEFDTBSMDEGCSqGSIb3DQEFDDAkBBCUw6qMHVu3XTR29HDH\n"
    "9wf4AgIIADAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQBKgQQ3fWIfctQHG7Pkbz3\n"
    "CN2VDwRAo5DTLMnkzIE6Q6mxSceQcJx1yZ3n1VTkkHz0/q1JdiyT2f9iQggPqDZX\n"
    "yYAUIO3vmansjgzuy+Wt1mCnepcIBw==\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// The algorithm identifier carries NULL parameters.
inline constexpr std::string_view kEd25519WithParamsPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MDACAQAwBwYDK2VwBQAEIgQgnWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyu\n"
    "f2A=\n"
    "-----END PRIVATE KEY-----\n";
// The seed stands directly in the privateKey OCTET STRING, not wrapped in a second one.
inline constexpr std::string_view kEd25519BareSeedPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MCwCAQAwBQYDK2VwBCCdYbGd7/1aYLqESvSS7CzEREnFaXsyaRlwO6wDHK5/YA==\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace tev::semantic_pack::testing
