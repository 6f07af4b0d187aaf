"""Builders of policy-JSON expression nodes shared by the evaluation tests."""

import json


def lit(value):
    return {"Literal": value}


def var(name):
    return {"Variable": name}


def binary(op, left, right):
    return {"Binary": {"op": op, "left": left, "right": right}}


def member(obj, name):
    return {"MemberAccess": {"object": obj, "member": name}}


def unary(op, operand):
    return {"Unary": {"op": op, "operand": operand}}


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
