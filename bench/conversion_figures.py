"""Python values turned into JSON: ordinary values through each road, and the refusal of values
that share their parts (a list doubled in a loop, one long string listed many times), which are
counted while they are converted and refused once the count passes the bound; and of values a
literal cannot take whose repr() would be enormous, named by the first characters of it."""
import collections
import json

from measure import best_of


def record(i):
    """An ordinary attribute value: a few fields of each kind, a short list and a nested record."""
    return {"id": i, "name": f"entity {i}", "tier": i % 5, "weight": i * 0.25, "active": i % 2 == 0,
            "tags": ["alpha", "beta", f"t{i % 7}"], "limits": [10, 20.5, None],
            "owner": {"team": "ops", "since": "2024-01-01", "level": 3}}


def ordinary_values():
    return [("a record of 8 fields", record(7)),
            ("1,000 records (shared tag lists)", [record(i) for i in range(1000)]),
            ("10,000 floats", [i * 0.5 for i in range(10000)])]


def doubled(times, pair=lambda v: [v, v]):
    v = [1]
    for _ in range(times):
        v = pair(v)
    return v


class Records(list):
    pass


def refused(call):
    try:
        call()
    except (MemoryError, ValueError):
        return
    raise AssertionError("accepted")


def figures(tev_dsl):
    E, Entity, Instance = tev_dsl.Expression, tev_dsl.Entity, tev_dsl.Instance
    entity, instance = Entity("e"), Instance("i", "T")
    roads = [("Expression.literal", E.literal), ("set_attribute", lambda v: entity.set_attribute("k", v)),
             ("set_field", lambda v: instance.set_field("k", v))]
    print("\nPython values into JSON, ordinary values (peer: json.dumps of the same value):")
    ordinary = {}
    for label, value in ordinary_values():
        number = 2000 if label.startswith("a record") else 5
        peer = best_of(lambda: json.dumps(value), number=number)
        for road, call in roads:
            seconds = best_of(lambda: call(value), number=number)
            ordinary[road] = seconds  # the last (largest) value: the refusals' peer
            print(f"  {road + ', ' + label:58s} {seconds * 1e6:10.1f} us  x{seconds / peer:5.2f} of the peer")
    print("Refused as the count passes the bound (peer: the same road on 10,000 floats):")
    shapes = [("[v, v] doubled 24 times", doubled(24)), ('["x" * 10**6] * 2000', ["x" * 10**6] * 2000)]
    for label, value in shapes:
        for road, call in roads[:2]:
            seconds = best_of(lambda: refused(lambda: call(value)), repeat=3)
            print(f"  {road + ', ' + label:58s} {seconds * 1e3:10.1f} ms  x{seconds / ordinary[road]:7.1f} of the peer")
    # A list subclass is converted as a list; its number protocols are asked only where its type
    # has them. The repr() of the last two would take over 100 MB.
    road, call = roads[0]
    shapes = [("list subclass doubled 40 times", doubled(40, lambda v: Records([v, v]))),
              ("UserList doubled 24 times (no JSON)", doubled(24, lambda v: collections.UserList([v, v]))),
              ("deque doubled 24 times (no JSON)", doubled(24, lambda v: collections.deque([v, v])))]
    for label, value in shapes:
        seconds = best_of(lambda: refused(lambda: call(value)), repeat=3)
        print(f"  {road + ', ' + label:58s} {seconds * 1e3:10.1f} ms  x{seconds / ordinary[road]:7.1f} of the peer")
