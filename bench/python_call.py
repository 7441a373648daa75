#!/usr/bin/env python3
"""The cost of one call of the Python module's cluster_energy_forces against
the C++ call, with the benchmark networks, printed in microseconds per call.

Run by hand on a build tree (default build/release), with the interpreter
the build's module was made for:

    python3 bench/python_call.py build/release

The inputs are those of the C++ benchmarks: make_geometries -n 100000 -s 2026
and make_networks -s 7 scaled on them, written into a temporary directory.
Python calls go round the first 256 geometries; the figure is the median of
the repetitions' µs per call. The C++ figure is the median us_per_call of
so2w_bench's single_configuration_energy_forces.
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

GEOMETRY_SEED = 2026
NETWORK_SEED = 7
GEOMETRIES = 100000
PER_PASS = 256


def python_us_per_call(build, repetitions, passes):
    sys.path.insert(0, str(build / "python"))
    import so2w  # noqa: E402  (from the build tree)

    with tempfile.TemporaryDirectory(prefix="so2w-python-call-") as directory:
        geometries, weights = Path(directory) / "min-02.xyz", Path(directory) / "weights"
        subprocess.run([build / "tools" / "make_geometries", "-n", str(GEOMETRIES), "-s", str(GEOMETRY_SEED),
                        "-o", geometries], check=True)
        subprocess.run([build / "tools" / "make_networks", "-s", str(NETWORK_SEED), "-g", geometries, weights],
                       check=True, stdout=subprocess.DEVNULL)
        so2w.set_parameter_root(weights)
        clusters = so2w.read_configurations(geometries)[:PER_PASS]
        so2w.cluster_energy_forces(clusters[0])  # loads the sets

    def one_pass():
        for cluster in clusters:
            so2w.cluster_energy_forces(cluster)

    times = timeit.repeat(one_pass, repeat=repetitions, number=passes)
    return statistics.median(t * 1e6 / (passes * PER_PASS) for t in times)


def cpp_us_per_call(build, repetitions):
    result = subprocess.run([build / "bench" / "so2w_bench", "--benchmark_filter=^single_configuration_energy_forces$",
                             f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True)
    runs = [run["us_per_call"] for run in json.loads(result.stdout)["benchmarks"]
            if run.get("run_type") == "iteration"]
    return statistics.median(runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release", type=Path, help="the build tree")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--passes", type=int, default=20, help="passes over the geometries per repetition")
    arguments = parser.parse_args()
    build = arguments.build.resolve()
    python = python_us_per_call(build, arguments.repetitions, arguments.passes)
    cpp = cpp_us_per_call(build, arguments.repetitions)
    print(f"Python cluster_energy_forces: {python:.2f} µs per call")
    print(f"C++ cluster_energy_forces:    {cpp:.2f} µs per call")
    print(f"ratio:                        {python / cpp:.2f}")


if __name__ == "__main__":
    main()
