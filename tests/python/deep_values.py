"""Deeply nested values through every road that turns a Python value into JSON.

Run as a script with one road's name, it raises the interpreter's recursion limit, stores a list
and a dict nested ATTRIBUTE_DEPTH levels (DEPTH where no size bound applies), reads each back
and prints what happened; a conversion that used the C stack would take this child down with a
signal, never the test run itself.
"""
import sys
import uuid

import _tev_bindtest as bt
import tev_dsl as t

DEPTH = 19990
# Attribute and field values and literals count each level's indentation towards their size
# bound, which a value nested much deeper than this passes.
ATTRIBUTE_DEPTH = 8000
UNBOUNDED_ROADS = ("literal conversion and back",)
RAISED_LIMIT = 20000
DEFAULT_LIMIT = 1000


def nested(kind, depth):
    value = 1
    for _ in range(depth):
        value = [value] if kind == "list" else {"k": value}
    return value


def spelled(value):
    """The compact JSON text of a value built by `nested`, without recursion."""
    head, tail = [], []
    while isinstance(value, (list, dict)):
        if isinstance(value, list):
            head.append("[")
            tail.append("]")
            (value,) = value
        else:
            head.append('{"k":')
            tail.append("}")
            value = value["k"]
    return "".join(head) + repr(value) + "".join(reversed(tail))


def _holder(make, store="set_attribute", read="get_attribute"):
    def keep(value):
        obj = make()
        getattr(obj, store)("k", value)
        return lambda: spelled(getattr(obj, read)("k"))
    return keep


def _in_graph(value):
    entity = t.Entity("x")
    entity.set_attribute("k", value)
    graph = t.Graph()
    graph.add_entity(entity)
    return lambda: spelled(graph.get_entity(entity.id).get_attribute("k"))


def _literal(value):
    expression = t.Expression.literal(value)
    assert expression == t.Expression.literal(value)
    assert expression.normalize().stable_hash() == t.Expression.literal(value).normalize().stable_hash()
    return lambda: str(expression)


_ID = str(uuid.uuid4())

# Each road stores `value` and returns how to read it back as compact JSON text.
ROADS = {
    "Entity.set_attribute": _holder(lambda: t.Entity("x")),
    "Role.set_attribute": _holder(lambda: t.Role("x")),
    "Resource.set_attribute": _holder(lambda: t.Resource("x", "kg")),
    "Flow.set_attribute": _holder(lambda: t.Flow(_ID, _ID, _ID, 1.0)),
    "ResourceInstance.set_attribute": _holder(lambda: t.ResourceInstance(_ID, _ID)),
    "Instance.set_field": _holder(lambda: t.Instance("x", "T"), "set_field", "get_field"),
    "Graph.add_entity": _in_graph,
    "Expression.literal": _literal,
    "literal conversion and back": lambda value: (lambda back: lambda: spelled(back))(bt.literal_json(value)),
}


def main(road):
    sys.setrecursionlimit(RAISED_LIMIT)
    for kind in ("list", "dict"):
        value = nested(kind, DEPTH if road in UNBOUNDED_ROADS else ATTRIBUTE_DEPTH)
        read = ROADS[road](value)
        print(kind, "same" if read() == spelled(value) else "changed")
        # Read back under the default limit: refused as too deep, or (text forms) unaffected.
        sys.setrecursionlimit(DEFAULT_LIMIT)
        try:
            print(kind, "same" if read() == spelled(value) else "changed")
        except RecursionError as e:
            print(kind, e)
        sys.setrecursionlimit(RAISED_LIMIT)


if __name__ == "__main__":
    main(sys.argv[1])
