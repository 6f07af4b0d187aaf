"""Runs the benchmark binary and prints its figures."""
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
binary = os.path.join(build, "tev_bench")
sys.exit(subprocess.call([binary, "--benchmark_counters_tabular=true"]))
