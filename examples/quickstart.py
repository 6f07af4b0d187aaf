"""A first look at tev_dsl: build a small supply model from Python and query it."""
import json
import uuid

import tev_dsl as tev

print(f"tev_dsl {tev.__version__}")

graph = tev.Graph()
factory, shop = tev.Entity("Factory", "supply"), tev.Entity("Shop", "retail")
steel = tev.Resource("Steel", "kg", "supply")
for entity in (factory, shop):
    graph.add_entity(entity)
graph.add_resource(steel)

# Elements are values: the graph keeps a copy of each one as it was when added.
delivery = tev.Flow(steel.id, factory.id, shop.id, 12.5)
delivery.set_attribute("carrier", {"name": "RailCo", "days": 2})
graph.add_flow(delivery)
graph.add_instance(tev.ResourceInstance(steel.id, factory.id, "supply"))
graph.add_association(factory.id, shop.id, "supplies")
print(graph)

# Lookups answer None for what is not there, and attributes read back as JSON values
# (dict, list, str, int, float, bool or None): narrow them before use.
shop_id = graph.find_entity_by_name("Shop")
assert shop_id is not None
for flow in graph.flows_to(shop_id):
    carrier = flow.get_attribute("carrier")
    assert isinstance(carrier, dict)
    sender = graph.get_entity(flow.from_id)
    print(f"  {flow.quantity} {steel.unit} of {steel.name} from {sender} by {carrier['name']}")
stored = graph.get_entity(factory.id)
assert stored is not None
print("  associations of Factory:", stored.get_attribute("associations"))

# Failures are built-in exceptions with fixed texts; the graph is left as it was.
try:
    graph.add_flow(tev.Flow(steel.id, factory.id, tev.Entity("Nowhere").id, 1))
except ValueError as error:
    print("  refused:", error)
print(graph)

# The same kind of model written in TEV DSL: parse it, check a policy, tidy the source.
source = '''@namespace "supply"
entity "Factory"
entity   "Shop"
resource "Steel" kg
flow "Steel" from "Factory" to "Shop" quantity 12.5
'''
parsed = tev.Graph.parse(source)
print(parsed)
policy = tev.Expression.quantifier(
    tev.Quantifier.ForAll, "f", tev.Expression.variable("flows"),
    tev.Expression.binary(tev.BinaryOp.GreaterThan,
                          tev.Expression.member_access("f", "quantity"),
                          tev.Expression.literal(10)))
print("  policy:", policy)

# Policies travel as JSON; this one says every flow moves more than 10 units.
policy_json = json.dumps({
    "id": str(uuid.uuid5(uuid.NAMESPACE_DNS, "supply::big_flows")), "name": "big_flows",
    "namespace": "supply", "version": {"major": 1, "minor": 0, "patch": 0},
    "modality": "Obligation", "kind": "Constraint", "priority": 0, "tags": [],
    "expression": {"Quantifier": {
        "quantifier": "ForAll", "variable": "f", "collection": {"Variable": "flows"},
        "condition": {"Binary": {"op": "GreaterThan",
                                 "left": {"Variable": "f.quantity"},
                                 "right": {"Literal": 10}}}}}})
print("  evaluation:", parsed.evaluate_policy(policy_json))
print("  formatted source:")
print("    " + tev.format_source(source).rstrip().replace("\n", "\n    "))
print("  already formatted?", tev.check_format(source))
