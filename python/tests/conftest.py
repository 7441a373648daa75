"""Fixtures of the Python tests: small random networks as the parameter root
of the test process, a run of the program on a few geometries, and the
derivatives of the C++ library.

CTest passes the programs the tests need in SO2W_EXECUTABLE, SO2W_DRIVER,
SO2W_MAKE_NETWORKS, SO2W_MAKE_GEOMETRIES and SO2W_DERIVATIVE_REFERENCE.
"""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import so2w

SMALL_NETWORKS = ("net1=3-6-5-1", "net2=58-6-5-1", "net3=727-6-5-1",
                  "net_dms1=4-6-5-1", "net_dms2=19-6-5-1", "net_dms3=43-6-5-1")


def tool(name):
    path = os.environ.get(name)
    if not path:
        pytest.fail(f"{name} is not set; run the Python tests through ctest")
    return path


def make_networks(directory, sizes=SMALL_NETWORKS):
    subprocess.run([tool("SO2W_MAKE_NETWORKS"), *sizes, str(directory)], check=True)


def run_program(run_directory):
    """Runs so2w in a directory; its networks are in ../weights."""
    return subprocess.run([tool("SO2W_EXECUTABLE")], cwd=run_directory, capture_output=True, text=True)


def run_python(code, *arguments):
    """Runs code in a fresh interpreter, for what a process does only once."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, arguments)],
                          capture_output=True, text=True)


@pytest.fixture(scope="session")
def weights(tmp_path_factory):
    """A tree of small random networks, the parameter root of this process.

    Their input scaling pairs are the ranges of the inputs over plausible
    geometries, as a trained network's are, so that the hidden nodes work on
    the sloped part of their activation and the surface has forces worth
    integrating.
    """
    tree = tmp_path_factory.mktemp("tree")
    geometries = tree / "ranges.xyz"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "200", "-s", "11", "-o", str(geometries)], check=True)
    weights = tree / "weights"
    make_networks(weights, ("-s", "5", "-g", str(geometries), *SMALL_NETWORKS))
    so2w.set_parameter_root(weights)
    return weights


@pytest.fixture(scope="session")
def program_run(weights):
    """A few geometries, and the energies and dipoles the program writes for them."""
    run = weights.parent / "run"
    run.mkdir()
    geometries = run / "min-02.xyz"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "6", "-s", "11", "-o", str(geometries)], check=True)
    result = run_program(run)
    assert result.returncode == 0, result.stderr
    energies, dipoles = so2w.read_results(run / "fort.100")
    return so2w.read_configurations(geometries), energies, dipoles


@pytest.fixture
def cluster():
    """A plausible cluster geometry, S, O1, O2, O3, O4, H1, H2, H3, H4."""
    return np.array([
        [0.00, 0.10, 0.05], [1.24, 0.02, 0.75], [-1.22, -0.05, 0.78],
        [0.30, 2.90, 0.40], [-0.40, -2.80, -0.90],
        [1.10, 3.30, 0.10], [-0.35, 3.55, 0.20], [-1.20, -3.30, -0.50], [0.30, -3.40, -1.05],
    ])


def cpp_derivatives(weights, clusters, directory):
    """What the C++ functions give for each cluster: a list, one dictionary
    per cluster from the entry point's name to its outputs (a flat float64
    array in the order and layout of the C++ interface)."""
    geometries = directory / "reference.xyz"
    so2w.write_configurations(geometries, clusters)
    result = subprocess.run([tool("SO2W_DERIVATIVE_REFERENCE"), str(weights), str(geometries)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    per_cluster, current = [], None
    for line in result.stdout.splitlines():
        name, *values = line.split()
        if name == "f_grad":
            current = {}
            per_cluster.append(current)
        current[name] = np.array([float.fromhex(value) for value in values])
    assert len(per_cluster) == len(clusters)
    return per_cluster
