#!/usr/bin/env python3
"""The time of one bead's round trip through ASE's socket server (send the
positions, get energy and forces back) with so2w-driver as the client,
beside the evaluation alone in-process, beside a minimal server of a few
socket calls (the driver's cost without ASE's) and beside ASE's own
SocketClient wrapping so2w's ASE calculator, in microseconds per
configuration.

Run by hand on a build tree (default build/release), with the interpreter
the build's module was made for:

    /usr/bin/python3 bench/socket_round_trip.py build/release [--repetitions 5] [--calls 2000]

The networks are the benchmark's (make_networks -s 7 scaled on
make_geometries -n 100000 -s 2026), in a temporary directory; the calls go
round the first 256 geometries, so every call sends new positions. The
clients run on one core (-j 1 and `taskset -c CLIENT_CORE` if taskset is
there), the server (this script) on another (SERVER_CORE). Each figure is
the median over the repetitions of their µs per call.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

GEOMETRY_SEED = 2026
NETWORK_SEED = 7
GEOMETRIES = 100000
PER_PASS = 256
UNITS = ["--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1"]

ASE_CLIENT = """
import sys
sys.path.insert(0, sys.argv[3])
from ase import Atoms
from ase.calculators.socketio import SocketClient
from so2w.calculator import SO2WaterCalculator

atoms = Atoms("SOOOOHHHH", positions=[[0.0, 0.0, float(i)] for i in range(9)])
atoms.calc = SO2WaterCalculator(length_unit=1, energy_unit=1, dipole_unit=1, parameter_root=sys.argv[2])
SocketClient(unixsocket=sys.argv[1]).run(atoms)
"""


def pinned(command, core):
    return (["taskset", "-c", str(core)] if core is not None and shutil.which("taskset") else []) + command


def per_call_us(function, clusters, repetitions, calls):
    """Median over the repetitions of µs per call of function(positions)."""
    function(clusters[0])  # connects, loads the networks
    figures = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for i in range(calls):
            function(clusters[i % len(clusters)])
        figures.append((time.perf_counter() - start) * 1e6 / calls)
    return statistics.median(figures)


def through_server(client, name, clusters, repetitions, calls):
    """Round trips with ASE's SocketIOCalculator serving `client` (a command
    that connects to the UNIX socket `name`)."""
    from ase import Atoms
    from ase.calculators.socketio import SocketIOCalculator

    atoms = Atoms("SOOOOHHHH", positions=clusters[0])
    with SocketIOCalculator(unixsocket=name, timeout=60) as calculator:
        process = subprocess.Popen(client)
        calculator.server.proc = process
        atoms.calc = calculator

        def round_trip(positions):
            atoms.positions[:] = positions
            atoms.get_forces()

        figure = per_call_us(round_trip, clusters, repetitions, calls)
        calculator.server.protocol.end()
        process.wait(timeout=60)
    return figure


def through_bare_server(client, name, clusters, repetitions, calls):
    """Round trips with a minimal server (a few socket calls, whole messages),
    the driver's cost without ASE's."""
    import socket
    import struct

    import numpy as np

    path = f"/tmp/ipi_{name}"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    try:
        listener.listen(1)
        process = subprocess.Popen(client)
        connection, _ = listener.accept()
        head = b"POSDATA".ljust(12) + np.zeros(18).tobytes() + struct.pack("<i", 9)
        reply_size = 12 + 8 + 4 + 27 * 8 + 9 * 8 + 4 + 1

        def receive(count):
            data = b""
            while len(data) < count:
                chunk = connection.recv(count - len(data))
                if not chunk:
                    raise RuntimeError("the driver closed the connection")
                data += chunk
            return data

        def round_trip(positions):
            connection.sendall(b"STATUS".ljust(12))
            if receive(12).rstrip() == b"NEEDINIT":
                connection.sendall(b"INIT".ljust(12) + struct.pack("<ii", 0, 1) + b"\0")
                connection.sendall(b"STATUS".ljust(12))
                receive(12)
            connection.sendall(head + (np.asarray(positions) / 0.529177210903).tobytes())
            connection.sendall(b"STATUS".ljust(12))
            receive(12)
            connection.sendall(b"GETFORCE".ljust(12))
            receive(reply_size)

        figure = per_call_us(round_trip, clusters, repetitions, calls)
        connection.sendall(b"EXIT".ljust(12))
        process.wait(timeout=60)
        connection.close()
    finally:
        listener.close()
        os.unlink(path)
    return figure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release", type=Path, help="the build tree")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000, help="calls per repetition")
    parser.add_argument("--driver", type=Path, help="so2w-driver (default: the one of the build tree)")
    parser.add_argument("--client-core", type=int, default=0)
    parser.add_argument("--server-core", type=int, default=1)
    arguments = parser.parse_args()
    build = arguments.build.resolve()
    sys.path.insert(0, str(build / "python"))
    import so2w  # noqa: E402  (from the build tree)
    from ase import Atoms  # noqa: E402
    from so2w.calculator import SO2WaterCalculator  # noqa: E402

    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {arguments.server_core})
    with tempfile.TemporaryDirectory(prefix="so2w-socket-") as directory:
        geometries, weights = Path(directory) / "min-02.xyz", Path(directory) / "weights"
        subprocess.run([build / "tools" / "make_geometries", "-n", str(GEOMETRIES), "-s", str(GEOMETRY_SEED),
                        "-o", geometries], check=True)
        subprocess.run([build / "tools" / "make_networks", "-s", str(NETWORK_SEED), "-g", geometries, weights],
                       check=True, stdout=subprocess.DEVNULL)
        so2w.set_parameter_root(weights)
        clusters = so2w.read_configurations(geometries)[:PER_PASS]
        repetitions, calls = arguments.repetitions, arguments.calls

        def in_process(positions):
            atoms.positions[:] = positions
            atoms.get_forces()

        atoms = Atoms("SOOOOHHHH", positions=clusters[0])
        atoms.calc = SO2WaterCalculator(length_unit=1, energy_unit=1, dipole_unit=1)
        rows = [
            ("so2w.cluster_energy_forces in-process", per_call_us(so2w.cluster_energy_forces, clusters,
                                                                   repetitions, calls)),
            ("so2w.calculator get_forces in-process", per_call_us(in_process, clusters, repetitions, calls)),
        ]
        name = f"so2w-bench-{os.getpid()}"
        driver = pinned([str(arguments.driver or build / "so2w-driver"), "--unix", name, "-w", str(weights), "-j", "1", *UNITS,
                         "--order", "cluster"], arguments.client_core)
        rows.append(("ASE server + so2w-driver", through_server(driver, name, clusters, repetitions, calls)))
        rows.append(("minimal server (this script) + so2w-driver",
                     through_bare_server(driver, name, clusters, repetitions, calls)))
        client = pinned([sys.executable, "-c", textwrap.dedent(ASE_CLIENT), name, str(weights), str(build / "python")],
                        arguments.client_core)
        rows.append(("ASE server + ASE SocketClient(so2w.calculator)",
                     through_server(client, name, clusters, repetitions, calls)))
    print(f"| µs per configuration (median of {repetitions} × {calls} calls) | |")
    print("|---|---:|")
    for label, figure in rows:
        print(f"| {label} | {figure:.1f} |")


if __name__ == "__main__":
    main()
