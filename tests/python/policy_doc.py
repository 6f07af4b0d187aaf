"""What the tests share: policy documents as Graph.add_policy and Graph.evaluate_policy read them,
the builders of their expression nodes, the shop model the evaluation tests run over, and a
graph's element counts."""

import json
import uuid

# Three entities (one named like an Sku), one resource, flows of 100 and 5 kg between the first
# two, and the pattern "Sku", all in the namespace "shop".
SHOP = """
@namespace "shop"
entity "Warehouse"
entity "Store"
entity "ABC-1234"
resource "Steel" kg
flow "Steel" from "Warehouse" to "Store" quantity 100
flow "Steel" from "Store" to "Warehouse" quantity 5
pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"
"""


def counts(g):
    """Every element count of the graph, in a fixed order: entities, resources, flows, resource
    instances, patterns, roles, relations."""
    return [g.entity_count(), g.resource_count(), g.flow_count(), g.instance_count(), g.pattern_count(),
            g.role_count(), g.relation_count()]


def concept_id(namespace, name):
    """The name-based id every named element gets."""
    return str(uuid.uuid5(uuid.NAMESPACE_DNS, f"{namespace}::{name}"))


def policy_json(expression, name="p", namespace="default", **fields):
    """A policy document; `fields` add to or replace the defaults (modality, kind, priority, ...)."""
    doc = {"id": concept_id(namespace, name), "name": name, "namespace": namespace,
           "version": {"major": 1, "minor": 0, "patch": 0}, "expression": expression,
           "modality": "Obligation", "kind": "Constraint", "priority": 0, "tags": []}
    doc.update(fields)
    return json.dumps(doc)


def lit(value):
    return {"Literal": value}


def var(name):
    return {"Variable": name}


def qty(value, unit):
    return {"QuantityLiteral": {"value": value, "unit": unit}}


def binary(op, left, right):
    return {"Binary": {"op": op, "left": left, "right": right}}


def unary(op, operand):
    return {"Unary": {"op": op, "operand": operand}}


def member(obj, name):
    return {"MemberAccess": {"object": obj, "member": name}}


def cast(operand, target):
    return {"Cast": {"operand": operand, "target_type": target}}


def quantifier(kind, variable, collection, condition):
    return {"Quantifier": {"quantifier": kind, "variable": variable, "collection": collection,
                           "condition": condition}}


def aggregation(function, collection, **fields):
    """`fields` are the optional `field` and `filter`: a key left out is absent from the node."""
    return {"Aggregation": {"function": function, "collection": collection, **fields}}


def comprehension(function, variable, collection, predicate, projection, target_unit=None, **fields):
    """`fields` are the optional ones (`window`): a key left out is absent from the node."""
    return {"AggregationComprehension": {"function": function, "variable": variable, "collection": collection,
                                         "predicate": predicate, "projection": projection,
                                         "target_unit": target_unit, **fields}}


def group_by(variable, collection, key, condition, filter=None):
    return {"GroupBy": {"variable": variable, "collection": collection, "filter": filter, "key": key,
                        "condition": condition}}


def dsl(text):
    """The policy-JSON expression the DSL builds for `text`, read back from the parser's AST JSON."""
    from tev_dsl import Graph

    [declaration] = json.loads(Graph.parse_to_ast_json(f"policy p as: {text}"))["declarations"]
    return _policy_node(declaration["node"]["expression"])


def _policy_node(node):
    kind = node["type"]
    if kind == "Literal":
        return lit(node["value"])
    if kind == "Variable":
        return var(node["name"])
    return {kind: {key: _policy_node(value) if isinstance(value, dict) and "type" in value else value
                   for key, value in node.items() if key != "type"}}
