"""A first look at tev_dsl."""
import tev_dsl

print(f"tev_dsl {tev_dsl.__version__}")
print("exports:", ", ".join(tev_dsl.__all__[1:]) or "(none yet)")

# Build a small model from Python: elements are values, and the graph keeps copies.
graph = tev_dsl.Graph()
factory, shop = tev_dsl.Entity("Factory", "supply"), tev_dsl.Entity("Shop", "retail")
steel = tev_dsl.Resource("Steel", "kg", "supply")
for entity in (factory, shop):
    graph.add_entity(entity)
graph.add_resource(steel)
graph.add_flow(tev_dsl.Flow(steel.id, factory.id, shop.id, 12.5))
print(graph)
for flow in graph.flows_from(factory.id):
    print(f"  {flow.quantity} {steel.unit} of {steel.name} to {graph.get_entity(flow.to_id).name}")
