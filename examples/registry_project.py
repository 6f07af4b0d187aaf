"""Load a project of several .tev files whose namespaces come from a registry file.

Run from anywhere: python3 examples/registry_project.py
"""
import pathlib

from tev_dsl import Graph, NamespaceRegistry

PROJECT = pathlib.Path(__file__).resolve().parent / "registry"


def parse_in_namespace(path: str, namespace: str) -> Graph:
    """Parse one file, giving it the registry's namespace unless the file names its own."""
    source = pathlib.Path(path).read_text(encoding="utf-8")
    # Header annotations may repeat and the last one wins, so a file's own @namespace stays in force.
    return Graph.parse(f'@namespace "{namespace}"\n{source}')


def load_project(start: pathlib.Path) -> tuple[NamespaceRegistry, dict[str, Graph], Graph]:
    """One Graph per file, then one Graph of the whole project."""
    registry = NamespaceRegistry.discover(str(start))
    if registry is None:
        raise SystemExit(f"no .tev-registry.toml at or above {start}")
    graphs = {b.path: parse_in_namespace(b.path, b.namespace) for b in registry.resolve_files(True)}

    # Entities, resources and roles with the same namespace and name have the same id in every
    # file, so they join up; flows and relations are copied as they are.
    project = Graph()
    for graph in graphs.values():
        for entity in graph.all_entities():
            if not project.has_entity(entity.id):
                project.add_entity(entity)
        for resource in graph.all_resources():
            if not project.has_resource(resource.id):
                project.add_resource(resource)
        for role in graph.all_roles():
            if project.find_role_by_name(role.name) is None:
                project.add_role(role)
        for flow in graph.all_flows():
            project.add_flow(flow)
    return registry, graphs, project


registry, graphs, project = load_project(PROJECT)
for path, graph in graphs.items():
    print(f"{pathlib.Path(path).relative_to(registry.root)}: {registry.namespace_for(path, True)}: {graph!r}")
print("project:", repr(project))

assert [pathlib.Path(p).relative_to(registry.root).as_posix() for p in graphs] == [
    "core/goods.tev", "core/parties.tev", "logistics/eu/customs.tev", "logistics/routes.tev"]
assert repr(project) == "Graph(entities=4, resources=2, flows=2, instances=0)"
mill = project.find_entity_by_name("Mill")
assert mill is not None
destinations = [project.get_entity(f.to_id) for f in project.flows_from(mill)]
assert {d.name for d in destinations if d is not None} == {"Customs Office"}
assert registry.namespace_for("scratch.tev", True) == "sandbox"   # no pattern: the default
