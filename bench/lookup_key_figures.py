"""Lookup keys of texts holding long runs of combining marks, whose cost should grow as the text
does (4x the text, about 4x the time), beside keys of ordinary text of the same size; and the
calls that make keys by the thousand (a pack build with many aliases, resolve_concept of an
ordinary query), which the long runs must not slow down."""
import json

from measure import interleaved_best

# Words of several scripts, with precomposed and decomposed accents, final sigmas, Hangul and
# full-width letters: what ordinary keys are made of.
ORDINARY = "Crème Brûlée ΟΔΟΣ Straße 가나다 ｆｕｌｌ Cafe\u0301 Ǖber Ελλάδα "

# An acute accent and a cedilla below, alternating: each cedilla sorts before every acute
# accent of its run.
MARKS = "\u0301\u0316"


def text_of(piece, size):
    """`piece` repeated to about `size` bytes of UTF-8."""
    return piece * max(1, size // len(piece.encode()))


def mark_run(size):
    return "a" + text_of(MARKS, size)


def pack_of(tev_dsl, concepts, aliases_per_concept):
    """A candidate pack built from `concepts` concepts, each with accented aliases."""
    def concept(i):
        return {"id": f"concept-{i}", "canonical_name": f"Überschrift Nummer {i}", "kind": "entity",
                "status": "active", "owner": "team",
                "definition": {"text": "A definition", "definition_hash": "", "decision_ref": ""}}

    def alias(i, k):
        return {"alias": f"  Crème Brûlée  ΟΔΟΣ {i} var\u0301iante {k} ", "normalized_alias": "",
                "target_concept_id": f"concept-{i}", "status": "approved", "decision_ref": "",
                "source_ref": {"uri": "", "start_byte": 0, "end_byte": 0, "start_line": 0,
                               "start_col": 0, "end_line": 0, "end_col": 0}}

    build_input = {
        "org_id": "acme", "domain_id": "sales", "pack_version": "1.0.0", "meaning_version": "1.0.0",
        "approval": "candidate", "concepts": [concept(i) for i in range(concepts)], "relations": [],
        "metrics": [], "dimensions": [], "units": [],
        "aliases": [alias(i, k) for i in range(concepts) for k in range(aliases_per_concept)],
        "mapping_rules": [], "review_records": [], "previous_pack": None,
        "allow_first_approved_version": True, "source_graph_hash": ""}
    text = json.dumps(build_input)
    return text, tev_dsl.build_semantic_pack(text)[0]


def figures(tev_dsl):
    key, resolve = tev_dsl.normalize_lookup_key, tev_dsl.resolve_concept
    small, large = 131072, 524288
    runs = [mark_run(small), mark_run(large)]
    plain = [text_of(ORDINARY, small), text_of(ORDINARY, large)]
    build_text, pack_json = pack_of(tev_dsl, 100, 4)
    calls = [lambda: key(runs[0]), lambda: key(runs[1]), lambda: key(plain[0]), lambda: key(plain[1]),
             lambda: resolve(runs[0], pack_json, "{}"), lambda: resolve(runs[1], pack_json, "{}"),
             lambda: resolve(plain[0], pack_json, "{}"), lambda: resolve(plain[1], pack_json, "{}")]
    t = interleaved_best(calls, rounds=5)
    print("\nLookup keys of a run of combining marks out of order (4x the text should cost about "
          "4x the time), beside ordinary text of the same size:")
    for label, (a, b, pa, pb) in (("normalize_lookup_key", t[0:4]), ("resolve_concept (100 concepts)", t[4:8])):
        print(f"  {label}:")
        print(f"    {'run of marks, 524 KB / 131 KB':44s} x{b / a:5.2f} of the time"
              f"  ({a * 1e3:.2f} ms, {b * 1e3:.2f} ms)")
        print(f"    {'ordinary text, 524 KB / 131 KB':44s} x{pb / pa:5.2f} of the time"
              f"  ({pa * 1e3:.2f} ms, {pb * 1e3:.2f} ms)")
        print(f"    {'run of marks / ordinary text, 524 KB':44s} x{b / pb:5.2f}")

    big_text, big_pack = pack_of(tev_dsl, 2000, 8)
    ordinary_query = "  überschrift   NUMMER 1999 "
    t = interleaved_best([lambda: json.loads(big_text),
                          lambda: tev_dsl.build_semantic_pack(big_text),
                          lambda: json.loads(big_pack),
                          lambda: resolve(ordinary_query, big_pack, "{}")], rounds=5)
    print("Calls that make many ordinary keys (2,000 concepts, 16,000 accented aliases):")
    print(f"  {'build_semantic_pack':46s} {t[1] * 1e3:9.2f} ms  x{t[1] / t[0]:5.2f} of json.loads of its input")
    print(f"  {'resolve_concept of an ordinary query':46s} {t[3] * 1e3:9.2f} ms  x{t[3] / t[2]:5.2f} "
          "of json.loads of the pack")
