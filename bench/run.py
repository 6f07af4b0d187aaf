"""Runs the benchmarks and prints each figure beside a peer measured in the same run.

Absolute numbers move with the machine's load; the ratios against a peer measured moments
apart move much less, so they are what to compare between runs.

Usage: python3 bench/run.py [BUILD_DIR] [--filter REGEX]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

# C++ figures and the C++ peer each is read against (same binary, same run).
CPP_PEERS = [
    ("BM_DecimalDiv", "BM_PeerDoubleDiv", "decimal / double division"),
    ("BM_DecimalParse", "BM_PeerStrtod", "decimal parse / strtod"),
    ("BM_DecimalDisplay", "BM_PeerDoubleToString", "decimal text / shortest double text"),
    ("BM_ImportCalm", "BM_PeerParseCalmJson", "CALM import / JSON reading of the same document"),
]


# Memory figures (counters of one benchmark) and the counter each is read against.
MEMORY_PEERS = [
    ("BM_AuthorityEnvironmentMemory", "after_100k_bytes", "full_sink_bytes",
     "environment heap after 100,000 decisions / once its sink is full (1,024)"),
]


def run_cpp(build, pattern):
    binary = os.path.join(build, "tev_bench")
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        cmd = [binary, f"--benchmark_filter={pattern}", f"--benchmark_out={path}",
               "--benchmark_out_format=json", "--benchmark_counters_tabular=true"]
        subprocess.run(cmd, check=True)
        with open(path) as f:
            return {b["name"]: b for b in json.load(f)["benchmarks"]}
    finally:
        os.unlink(path)


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["real_time"] * scale


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def generated_model(entities):
    """Entities with their resources, a flow between each neighbouring pair, a policy each."""
    lines = ['@namespace "bench"', ""]
    for i in range(entities):
        lines.append(f"// entity {i}")
        lines.append(f'entity "E{i}" in ops')
        lines.append(f'resource "R{i}" units in ops')
        if i:
            lines.append(f'flow "R{i}" from "E{i - 1}" to "E{i}" quantity {i}.5')
        lines.append(f'policy p{i} as: forall f in flows: (f.quantity > {i} and not (f.resource = "R{i}"))')
    return "\n".join(lines) + "\n"


def run_python(build):
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import tev_dsl
    except ImportError as e:
        print(f"python figures skipped: {e}")
        return
    source = generated_model(20000)
    try:
        ast_json = tev_dsl.Graph.parse_to_ast_json(source)
    except ValueError as e:
        print(f"python figures skipped: the generated model does not parse: {e}")
        return
    mb = len(source.encode()) / 1e6
    rows = [("json.loads of the AST JSON (peer)", best_of(lambda: json.loads(ast_json)))]
    rows.append(("Graph.parse_to_ast_json", best_of(lambda: tev_dsl.Graph.parse_to_ast_json(source))))
    if hasattr(tev_dsl.Graph, "parse"):
        rows.append(("Graph.parse", best_of(lambda: tev_dsl.Graph.parse(source))))
    peer = rows[0][1]
    print(f"\nPython surface on a generated model of {mb:.1f} MB "
          f"(AST JSON {len(ast_json) / 1e6:.1f} MB):")
    for name, seconds in rows:
        print(f"  {name:40s} {seconds * 1e3:9.1f} ms  {mb / seconds:8.1f} MB/s of source"
              f"  x{seconds / peer:5.2f} of the peer")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    results = run_cpp(args.build, args.filter)
    print("\nRatios against peers measured in the same run:")
    for figure, peer, label in CPP_PEERS:
        if figure in results and peer in results:
            print(f"  {label:40s} x{ns(results[figure]) / ns(results[peer]):6.2f}")
    for bench, figure, peer, label in MEMORY_PEERS:
        for name, r in results.items():
            if name.split("/")[0] == bench:
                print(f"  {label}: {r[figure] / 1e6:.2f} MB / {r[peer] / 1e6:.2f} MB"
                      f"  x{r[figure] / r[peer]:6.2f}")
    run_python(args.build)


if __name__ == "__main__":
    main()
