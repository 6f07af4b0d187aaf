"""A first look at tev_dsl: build a small supply model from Python and query it."""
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

shop_id = graph.find_entity_by_name("Shop")
for flow in graph.flows_to(shop_id):
    carrier = flow.get_attribute("carrier")
    source = graph.get_entity(flow.from_id)
    print(f"  {flow.quantity} {steel.unit} of {steel.name} from {source} by {carrier['name']}")
print("  associations of Factory:", graph.get_entity(factory.id).get_attribute("associations"))

# Failures are built-in exceptions with fixed texts; the graph is left as it was.
try:
    graph.add_flow(tev.Flow(steel.id, factory.id, tev.Entity("Nowhere").id, 1))
except ValueError as error:
    print("  refused:", error)
print(graph)
