"""Text and pattern tests of policy evaluation over long and repetitive texts: CONTAINS compares
bytes whatever the shape of its two texts, and MATCHES finds its pattern by name among many,
per item, with the same choice and the same errors as for one."""
import json

import pytest

from tev_dsl import Entity, Graph
from policy_doc import binary, concept_id, lit, policy_json, quantifier, var
from raising import raises_exactly


def fibonacci_word(n):
    a, b = "b", "a"
    for _ in range(n):
        a, b = b, b + a
    return b


# (text, needle): shapes where a search that restarts at each position compares the needle
# again and again, then the ordinary ones, whose answers are bytes compared exactly.
CONTAINS = [
    ("a" * 65536, "a" * 32767 + "b"),
    ("a" * 65536 + "b", "a" * 32767 + "b"),
    ("b" + "a" * 65536, "b" + "a" * 32767),
    ("ab" * 32768, "ab" * 16000 + "b"),
    ("ab" * 32768 + "b", "ab" * 16000 + "b"),
    ("aab" * 20000, "aab" * 9000 + "aaa"),
    (fibonacci_word(20), fibonacci_word(17)),
    (fibonacci_word(20), fibonacci_word(17) + "a"),
    ("Warehouse", "house"),
    ("Warehouse", "House"),
    ("Ωmega Ω", "mega Ω"),
    ("caf\u00e9", "cafe\u0301"),
    ("a\u0000b", "\u0000"),
    ("abc", ""),
    ("", ""),
    ("", "a"),
    ("short", "longer than the text"),
]


def satisfied(g, expression, three_valued):
    g.set_evaluation_mode(three_valued)
    return g.evaluate_policy(policy_json(expression, namespace="shop")).is_satisfied


@pytest.mark.parametrize("three_valued", [True, False])
@pytest.mark.parametrize("text, needle", CONTAINS, ids=range(len(CONTAINS)))
def test_contains_is_a_byte_substring_test_on_every_road(text, needle, three_valued):
    g = Graph()
    holder = Entity("Holder", "shop")
    holder.set_attribute("text", text)
    g.add_entity(holder)
    found = needle in text
    # Folded over two literals, judged per item of a list, and read from an entity's attribute.
    assert satisfied(g, binary("Contains", lit(text), lit(needle)), three_valued) is found
    over_items = quantifier("Exists", "x", lit(["", text]), binary("Contains", var("x"), lit(needle)))
    assert satisfied(g, over_items, three_valued) is (found or needle == "")
    over_entities = quantifier("ForAll", "e", var("entities"), binary("Contains", var("e.text"), lit(needle)))
    assert satisfied(g, over_entities, three_valued) is found


# (namespace, name, regex) in the order added: "Code" in three namespaces, the shop's last;
# "Digits" in two others.
PATTERNS = [("other", "Code", "^O"), ("third", "Code", "^T"), ("shop", "Code", "^S"),
            ("shop", "Upper", "^[A-Z]+$"), ("other", "Digits", "^[0-9]+$"), ("third", "Digits", "^9")]


def pattern_model(filler):
    """The patterns above after `filler` more of other names, and one entity per (text, pattern
    name) to test."""
    patterns = [("shop", f"F{i}", "x") for i in range(filler)] + PATTERNS
    nodes = [{"metadata": {"tev:primitive": "Pattern", "tev:regex": regex}, "name": name, "namespace": ns,
              "node-type": "constraint", "unique-id": concept_id(ns, name)} for ns, name, regex in patterns]
    g = Graph.import_calm(json.dumps({"metadata": {"tev:exported": True, "tev:timestamp": "2026-01-01T00:00:00Z", "tev:version": "0.11.0"}, "nodes": nodes, "relationships": [], "version": "2.0"}))
    assert g.pattern_count() == len(patterns)
    for i, (text, name) in enumerate([("S1", "Code"), ("ABC", "Upper"), ("123", "Digits"), ("9x", "Digits")]):
        e = Entity(f"E{i}", "shop")
        e.set_attribute("text", text)
        e.set_attribute("pattern", name)
        g.add_entity(e)
    return g


# The pattern name comes from each item: the policy's namespace first ("Code" is the shop's,
# not the first added), else the first added of that name ("Digits" is the other's).
@pytest.mark.parametrize("filler", [0, 300])
@pytest.mark.parametrize("three_valued", [True, False])
def test_each_item_finds_its_pattern_by_the_same_rule(filler, three_valued):
    g = pattern_model(filler)
    test = binary("Matches", var("e.text"), var("e.pattern"))
    g.set_evaluation_mode(three_valued)
    [v] = g.evaluate_policy(policy_json(quantifier("ForAll", "e", var("entities"), test), namespace="shop")).violations
    # Only "9x" fails: "Digits" resolves to the other namespace's, not the third's "^9".
    assert v.message == "Policy 'p' was violated"
    counted = quantifier("Exists", "e", var("entities"), binary("And", binary("Matches", var("e.text"), var("e.pattern")),
                                                                 binary("Equal", var("e.text"), lit("9x"))))
    assert satisfied(g, counted, three_valued) is False
    assert satisfied(g, binary("Matches", lit("9"), lit("Digits")), three_valued) is True


@pytest.mark.parametrize("filler", [0, 300])
@pytest.mark.parametrize("three_valued", [True, False])
def test_a_missing_pattern_fails_with_the_policys_namespace(filler, three_valued):
    g = pattern_model(filler)
    g.set_evaluation_mode(three_valued)
    missing = quantifier("ForAll", "e", var("entities"), binary("Matches", var("e.text"), lit("code")))
    with raises_exactly(ValueError, "Policy evaluation error: Pattern 'code' not found in namespace 'shop'"):
        g.evaluate_policy(policy_json(missing, namespace="shop"))
