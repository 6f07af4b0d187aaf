"""Builders of policy-JSON expression nodes shared by the evaluation tests."""


def lit(value):
    return {"Literal": value}


def var(name):
    return {"Variable": name}


def binary(op, left, right):
    return {"Binary": {"op": op, "left": left, "right": right}}


def member(obj, name):
    return {"MemberAccess": {"object": obj, "member": name}}
