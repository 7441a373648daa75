"""python3 -m so2w against the program: the same results file, byte for
byte, from the configuration file or from an XYZ file in either atom order;
one line on standard error and status 1 for every failure."""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import so2w
from conftest import SMALL_NETWORKS, make_networks
from so2w.atom_order import MOLECULE_SYMBOLS, MOLECULE_TO_CLUSTER


def run_module(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "so2w", *map(str, arguments)], cwd=cwd,
                          capture_output=True, text=True)


@pytest.fixture
def run(weights, program_run, tmp_path):
    """A run directory beside the networks, with the program's input and results."""
    directory = weights.parent / "run"
    copy = tmp_path / "run"
    shutil.copytree(directory, copy)
    return copy


def test_without_options_it_writes_the_programs_results_file(weights, run):
    expected = (run / "fort.100").read_bytes()
    (run / "fort.100").unlink()
    result = run_module(cwd=weights.parent / "run")  # ../weights is the program's root there
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert (weights.parent / "run" / "fort.100").read_bytes() == expected


@pytest.mark.parametrize("threads", ["1", "3"])
def test_the_options_name_the_files_the_networks_and_the_threads(weights, run, tmp_path, threads):
    result = run_module("-i", run / "min-02.xyz", "-o", tmp_path / "out.100", "-w", weights, "-j", threads,
                        cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out.100").read_bytes() == (run / "fort.100").read_bytes()


def xyz_text(clusters, order):
    """An XYZ file of the clusters, each frame's atoms in the given order
    (atom i of a frame is cluster atom order[i]), numbers in full."""
    symbols = so2w.CLUSTER_SYMBOLS
    lines = []
    for k, cluster in enumerate(clusters):
        lines += ["9", f"frame {k + 1}"]
        lines += [f"{symbols[a]} {x!r} {y!r} {z!r}" for a, (x, y, z) in ((a, cluster[a]) for a in order)]
    return "".join(line + "\n" for line in lines)


# Frame atom i is cluster atom MOLECULE_ORDER[i] in the molecule order.
MOLECULE_ORDER = tuple(int(a) for a in np.argsort(MOLECULE_TO_CLUSTER))


@pytest.mark.parametrize("order", [tuple(range(9)), MOLECULE_ORDER], ids=["cluster", "molecule"])
def test_an_xyz_file_in_either_atom_order_gives_the_programs_bytes(weights, run, tmp_path, order):
    clusters = so2w.read_configurations(run / "min-02.xyz")
    path = tmp_path / "frames.xyz"
    path.write_text(xyz_text(clusters.tolist(), order))
    result = run_module("--xyz", path, "-o", tmp_path / "out.100", "-w", weights, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out.100").read_bytes() == (run / "fort.100").read_bytes()


def test_the_molecule_order_is_the_one_documented():
    assert tuple(MOLECULE_SYMBOLS[a] for a in MOLECULE_TO_CLUSTER) == so2w.CLUSTER_SYMBOLS
    assert MOLECULE_ORDER == (0, 1, 2, 3, 5, 6, 4, 7, 8)
    # Molecule atoms 1 2 3 4 7 5 6 8 9 are cluster atoms 1 to 9.
    assert [a + 1 for a in MOLECULE_TO_CLUSTER] == [1, 2, 3, 4, 7, 5, 6, 8, 9]


@pytest.mark.parametrize("arguments, message", [
    (["-i", "absent.xyz"], "python3 -m so2w: absent.xyz: file not found (unit 1)"),
    (["--xyz", "absent.xyz"], "python3 -m so2w: absent.xyz: no such file"),
    (["--xyz", "bad_order.xyz"], "python3 -m so2w: bad_order.xyz, frame 1: so2w needs the 9 atoms of SO2.(H2O)2"),
    (["--xyz", "not_xyz.xyz"], "python3 -m so2w: not_xyz.xyz: not an XYZ or extended XYZ file"),
    (["-j", "x"], "python3 -m so2w: argument -j: 'x' is not a thread count"),
    (["-j", "2000"], "python3 -m so2w: 2000 threads asked for, more than the 1024 allowed"),
    (["-i", "min-02.xyz", "--xyz", "frames.xyz"], "python3 -m so2w: argument --xyz: not allowed with argument -i"),
    (["--bad"], "python3 -m so2w: unrecognized arguments: --bad"),
    (["-w", "nowhere"], "python3 -m so2w: nowhere/"),
])
def test_a_failure_is_one_line_and_leaves_the_results_file(weights, run, arguments, message):
    (run / "fort.100").write_text("kept\n")
    (run / "bad_order.xyz").write_text("9\n\n" + "".join(f"{s} 0 0 {i}\n" for i, s in enumerate("SOOHHOOHH")))
    (run / "not_xyz.xyz").write_text("nine\nS 0 0 0\n")
    result = run_module(*arguments, cwd=run)
    assert result.returncode == 1
    assert result.stderr.startswith(message), result.stderr
    assert result.stderr.count("\n") == 1 and result.stderr.endswith("\n")
    assert (run / "fort.100").read_text() == "kept\n"


def test_a_limit_stop_is_its_line_alone_naming_the_file_and_the_network(run, tmp_path):
    # As the program prints it: no "python3 -m so2w: " before the limit's line.
    oversized = tmp_path / "oversized"
    make_networks(oversized, SMALL_NETWORKS[:2] + ("net3=727-150-150-1",) + SMALL_NETWORKS[3:])
    (run / "fort.100").write_text("kept\n")
    result = run_module("-w", oversized, cwd=run)
    assert result.returncode == 1
    assert result.stderr == f"max_nw... ({oversized}/pes3b_SO2_2H2O/SO4H4net.1: network 1 of net3)\n"
    assert (run / "fort.100").read_text() == "kept\n"


def test_help_names_the_options(tmp_path):
    result = run_module("--help", cwd=tmp_path)
    assert result.returncode == 0
    for option in ("-i FILE", "--xyz FILE", "-o FILE", "-w DIR", "-j N"):
        assert option in result.stdout


@pytest.fixture
def path_with_a_broken_python3(tmp_path):
    """PATH with a python3 first that cannot run the package, as a pyenv or
    conda interpreter without NumPy would be."""
    directory = tmp_path / "other_bin"
    directory.mkdir()
    broken = directory / "python3"
    broken.write_text("#!/bin/sh\necho 'not the interpreter so2w was built for' >&2\nexit 3\n")
    broken.chmod(0o755)
    return f"{directory}{os.pathsep}{os.environ.get('PATH', '')}"


@pytest.mark.parametrize("command, module", [("so2w-py", "so2w"), ("so2w-infrared", "so2w.infrared")])
def test_the_commands_run_with_the_interpreter_of_the_build(path_with_a_broken_python3, tmp_path, command, module):
    executable = os.path.join(os.environ["SO2W_PYTHON_COMMANDS_DIR"], command)
    with open(executable) as file:
        assert file.readline() == f"#!{sys.executable}\n"
    environment = dict(os.environ, PATH=path_with_a_broken_python3)
    environment.pop("PYTHONPATH", None)
    result = subprocess.run([executable, "--help"], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"usage: {command} ")
    via_module = subprocess.run([sys.executable, "-m", module, "--help"], cwd=tmp_path, capture_output=True, text=True)
    # The same options (the usage lines wrap at other places for another name).
    def options(text):
        return sorted(set(re.findall(r"--[a-z-]+", text)))
    assert options(result.stdout) == options(via_module.stdout) != []


def test_so2w_py_writes_the_programs_results_file(path_with_a_broken_python3, weights, run, tmp_path):
    executable = os.path.join(os.environ["SO2W_PYTHON_COMMANDS_DIR"], "so2w-py")
    environment = dict(os.environ, PATH=path_with_a_broken_python3)
    environment.pop("PYTHONPATH", None)
    result = subprocess.run([executable, "-i", run / "min-02.xyz", "-o", tmp_path / "out.100", "-w", weights],
                            cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out.100").read_bytes() == (run / "fort.100").read_bytes()
