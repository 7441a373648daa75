"""so2w-driver, the i-PI socket client, against ASE's socket server (dynamics
over a UNIX socket and over TCP, the server killed mid-run) and against a
server written here that sends what ASE never does: faults, a geometry in
one-byte writes, the extras.

Units: the test networks take Å and give eV and e·Å (--length-unit 1
--energy-unit 1 --dipole-unit 1). The driver converts with CODATA 2018, ASE
3.22 with CODATA 2014, so the reference (so2w's ASE calculator in-process) is
taken at the positions the driver sees, x / ase.units.Bohr * BOHR, and its
energies and forces are converted the way the two programs convert them.
What is left is rounding of the conversions and of positions one ulp apart
through the networks, 2e-15 relative at most as measured; the bound, 1e-12
relative, is far above that and far below the 8e-9 by which the two constant
sets differ, so a driver converting with other constants fails.
"""

import itertools
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

import ase.io
import numpy as np
import pytest
from ase import Atoms, units
from ase.calculators.socketio import SocketIOCalculator
from ase.md.verlet import VelocityVerlet

from so2w.atom_order import CLUSTER_SYMBOLS, MOLECULE_SYMBOLS, MOLECULE_TO_CLUSTER
from so2w.calculator import SO2WaterCalculator

from conftest import tool

BOHR = 0.529177210903  # Å, CODATA 2018, the driver's
HARTREE = 27.211386245988  # eV, CODATA 2018
NETWORK_UNITS = ("--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1")
#: Relative bound of the driver's results against the reference (see above).
BOUND = 1e-12
#: Seconds to wait for a process or a message before calling it a hang.
TIMEOUT = 10.0
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "ase_socket_driver.py"


def driver_path():
    path = tool("SO2W_DRIVER")
    if not os.access(path, os.X_OK):
        pytest.fail(f"so2w-driver is not built: no program {path}; build the target before the tests")
    return path


def start_driver(weights, connection, *options, order="cluster", threads=1):
    return subprocess.Popen([driver_path(), *connection, "-w", str(weights), "-j", str(threads), *NETWORK_UNITS,
                             "--order", order, *options],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process):
    """The driver's exit status and standard error, once it has ended."""
    try:
        _, stderr = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail(f"so2w-driver was still running {TIMEOUT} s after it should have ended")
    return process.returncode, stderr


_SOCKETS = itertools.count()


@pytest.fixture
def socket_name():
    """Unique UNIX socket names (/tmp/ipi_NAME), removed afterwards."""
    names = []

    def make(label):
        names.append(f"so2w-test-{os.getpid()}-{next(_SOCKETS)}-{label}")
        return names[-1]

    yield make
    for name in names:
        Path(f"/tmp/ipi_{name}").unlink(missing_ok=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def reference(positions_angstrom, order="cluster"):
    """so2w's ASE calculator at these positions (Å, in the given order)."""
    symbols = CLUSTER_SYMBOLS if order == "cluster" else MOLECULE_SYMBOLS
    atoms = Atoms(symbols, positions=positions_angstrom)
    atoms.calc = SO2WaterCalculator(length_unit=1.0, energy_unit=1.0, dipole_unit=1.0)
    return atoms.get_potential_energy(), atoms.get_forces(), atoms.calc.results


def relative_error(value, expected, scale=None):
    """The largest difference over the largest expected magnitude (or scale)."""
    value, expected = np.asarray(value), np.asarray(expected)
    return float(np.max(np.abs(value - expected)) / (scale or np.max(np.abs(expected))))


def energy_error(energy, expected, forces):
    """Relative to the energy or, if larger, to the largest force times one
    length unit, so that an energy passing near zero keeps a fair scale."""
    return relative_error(energy, expected, max(abs(expected), np.max(np.abs(forces))))


# --- ASE's server ------------------------------------------------------------


@pytest.mark.parametrize("transport, order", [("unix", "cluster"), ("tcp", "molecule")])
def test_dynamics_against_ase_server(weights, cluster, socket_name, transport, order):
    """200 steps of velocity Verlet with the driver's forces: every step's
    energy and forces are the reference's, and EXIT ends the driver with 0.
    TCP runs the molecule order, so the driver's reordering is checked too."""
    if transport == "unix":
        name = socket_name("md")
        server, connection = {"unixsocket": name}, ["--unix", name]
    else:
        port = free_port()
        server, connection = {"port": port}, ["--host", "127.0.0.1", "--port", str(port)]
    if order == "cluster":
        atoms = Atoms(CLUSTER_SYMBOLS, positions=cluster)
    else:
        atoms = Atoms(MOLECULE_SYMBOLS, positions=cluster[np.argsort(MOLECULE_TO_CLUSTER)])
    start, errors = atoms.positions.copy(), []

    def compare():
        energy, forces = atoms.get_potential_energy(), atoms.get_forces()
        seen = atoms.positions / units.Bohr * BOHR
        energy_ref, forces_ref, _ = reference(seen, order)
        forces_ref = forces_ref * (BOHR / HARTREE) * (units.Hartree / units.Bohr)
        errors.append((energy_error(energy, energy_ref / HARTREE * units.Hartree, forces_ref),
                       relative_error(forces, forces_ref)))

    with SocketIOCalculator(timeout=TIMEOUT, **server) as calculator:
        process = start_driver(weights, connection, order=order)
        calculator.server.proc = process  # the server stops waiting for a client that has died
        try:
            atoms.calc = calculator
            atoms.get_forces()  # connects
            if transport == "tcp":
                # ASE writes each message in pieces; without this its small
                # writes wait for the driver's delayed acknowledgements.
                calculator.server.clientsocket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            dynamics = VelocityVerlet(atoms, timestep=0.1 * units.fs)
            dynamics.attach(compare, interval=1)
            dynamics.run(200)
            calculator.server.protocol.end()
            status, stderr = finish(process)  # before the server waits for it
        except BaseException:
            process.kill()
            process.communicate()
            raise
    assert status == 0, stderr
    assert len(errors) == 201
    worst_energy, worst_forces = np.max(errors, axis=0)
    assert worst_energy <= BOUND and worst_forces <= BOUND, (worst_energy, worst_forces)
    # The run moved the atoms, so the steps compared different geometries.
    assert np.max(np.abs(atoms.positions - start)) > 1e-3


KILLED_SERVER = """
import json, os, signal, sys
from ase import Atoms, units
from ase.calculators.socketio import SocketIOCalculator
from ase.md.verlet import VelocityVerlet

def die():
    if dynamics.nsteps == 5:
        os.kill(os.getpid(), signal.SIGKILL)

atoms = Atoms("SOOOOHHHH", positions=json.loads(sys.argv[2]))
with SocketIOCalculator(unixsocket=sys.argv[1], timeout=10) as calculator:
    print("listening", flush=True)
    atoms.calc = calculator
    dynamics = VelocityVerlet(atoms, timestep=0.1 * units.fs)
    dynamics.attach(die, interval=1)
    dynamics.run(1000)
"""


def test_server_killed_mid_run(weights, cluster, socket_name):
    """The ASE server dies by SIGKILL after five steps: the driver ends by itself
    with status 1 and one line on standard error."""
    name = socket_name("killed")
    server = subprocess.Popen([sys.executable, "-c", textwrap.dedent(KILLED_SERVER), name,
                               json.dumps(cluster.tolist())], stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().strip() == "listening"
        process = start_driver(weights, ["--unix", name])
        server.wait(timeout=TIMEOUT)
        assert server.returncode == -signal.SIGKILL
        status, stderr = finish(process)
    finally:
        if server.poll() is None:
            server.kill()
        server.communicate()
    assert status == 1
    assert len(stderr.splitlines()) == 1 and stderr.strip(), stderr


# --- a server written here ---------------------------------------------------


def header(message):
    return message.encode("ascii").ljust(12)


def position_message(positions_bohr, count=None):
    """POSDATA with a zero cell (ASE's for a cluster) and `count` (default the
    number of positions) as the atom count."""
    count = len(positions_bohr) if count is None else count
    return (header("POSDATA") + np.zeros(18).tobytes() + struct.pack("<i", count)
            + np.asarray(positions_bohr, dtype="<f8").tobytes())


class Peer:
    """The server's end of one connection to the driver."""

    def __init__(self, connection):
        self.connection = connection
        connection.settimeout(TIMEOUT)

    def send(self, data, one_byte_writes=False):
        if one_byte_writes:
            for i in range(len(data)):
                self.connection.sendall(data[i:i + 1])
        else:
            self.connection.sendall(data)

    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.connection.recv(count - len(data))
            assert chunk, f"the driver closed the connection after {len(data)} of {count} bytes"
            data += chunk
        return data

    def status(self, **write):
        self.send(header("STATUS"), **write)
        return self.receive(12).rstrip().decode("ascii")

    def ready(self, **write):
        """STATUS, and INIT if the driver needs it, until it is READY."""
        status = self.status(**write)
        if status == "NEEDINIT":
            self.send(header("INIT") + struct.pack("<ii", 0, 1) + b"\0", **write)
            status = self.status(**write)
        assert status == "READY"

    def evaluate(self, positions_bohr, **write):
        """One geometry's exchange: energy, forces, virial and extra bytes."""
        self.ready(**write)
        self.send(position_message(positions_bohr), **write)
        assert self.status(**write) == "HAVEDATA"
        self.send(header("GETFORCE"), **write)
        assert self.receive(12).rstrip() == b"FORCEREADY"
        energy, count = struct.unpack("<di", self.receive(12))
        assert count == 9
        forces = np.frombuffer(self.receive(27 * 8), dtype="<f8").reshape(9, 3)
        virial = np.frombuffer(self.receive(72), dtype="<f8").reshape(3, 3)
        (length,) = struct.unpack("<i", self.receive(4))
        return energy, forces, virial, self.receive(length)

    def wait_for_close(self):
        """Holds the connection open until the driver closes its end."""
        try:
            while self.connection.recv(4096):
                pass
        except ConnectionResetError:
            pass

    def close(self, reset=False):
        if reset:  # an RST instead of an orderly end
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()


def listen(socket_name, transport):
    """A listening socket, and the driver's options that name it."""
    if transport == "unix":
        name = socket_name("server")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(f"/tmp/ipi_{name}")
        connection = ["--unix", name]
    else:
        listener = socket.socket(socket.AF_INET)
        listener.bind(("127.0.0.1", 0))
        connection = ["--host", "127.0.0.1", "--port", str(listener.getsockname()[1])]
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    return listener, connection


def serve(weights, socket_name, talk, *options, transport="unix"):
    """Starts the driver against a listening socket of the test, runs
    talk(peer) on the connection, and returns the driver's exit status and
    standard error with talk's result. The connection stays open until the
    driver has ended, unless talk closes it."""
    listener, connection = listen(socket_name, transport)
    with listener:
        process = start_driver(weights, connection, *options)
        try:
            peer = Peer(listener.accept()[0])
            try:
                result = talk(peer)
                status, stderr = finish(process)
            finally:
                peer.connection.close()
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    return status, stderr, result


def bohr_positions(cluster, shift=0.0):
    return (cluster + shift) / BOHR


@pytest.mark.parametrize("one_byte_writes, extras", [(False, False), (True, False), (False, True)],
                         ids=["whole messages", "one-byte writes", "extras"])
def test_exchanges(weights, cluster, socket_name, one_byte_writes, extras):
    """Two geometries in a row on one connection, then EXIT: energies (hartree),
    forces (hartree/bohr) and virial sum r (x) F (hartree) of the reference,
    whether each message comes whole or one byte per write; the extra string is
    one blank byte, or with --extras the JSON of the dipole and the terms."""
    geometries = [bohr_positions(cluster), bohr_positions(cluster, np.linspace(-0.05, 0.05, 27).reshape(9, 3))]

    def talk(peer):
        results = [peer.evaluate(geometry, one_byte_writes=one_byte_writes) for geometry in geometries]
        peer.send(header("EXIT"), one_byte_writes=one_byte_writes)
        return results

    status, stderr, results = serve(weights, socket_name, talk, *(["--extras"] if extras else []))
    assert status == 0, stderr
    for geometry, (energy, forces, virial, extra) in zip(geometries, results):
        energy_ref, forces_ref, terms = reference(geometry * BOHR)
        forces_ref = forces_ref * (BOHR / HARTREE)
        assert energy_error(energy, energy_ref / HARTREE, forces_ref) <= BOUND
        assert relative_error(forces, forces_ref) <= BOUND
        # Sum r (x) F is symmetric for a rotation-invariant energy, so the
        # order of its nine numbers on the wire cannot be told apart here.
        assert relative_error(virial, np.einsum("ai,aj->ij", geometry, forces_ref)) <= BOUND
        if not extras:
            assert extra == b" "
            continue
        text = extra.decode("utf-8")
        assert "\n" not in text.rstrip("\n")
        document = json.loads(text)
        terms_names = {"one_body", "two_body", "three_body"}
        assert set(document) == {"dipole", "energies", "dipoles"}
        assert set(document["energies"]) == terms_names and set(document["dipoles"]) == terms_names
        assert relative_error(document["dipole"], terms["dipole"] / BOHR) <= BOUND
        for term in terms_names:
            assert energy_error(document["energies"][term], terms[f"{term}_energy"] / HARTREE, forces_ref) <= BOUND
            assert relative_error(document["dipoles"][term], terms[f"{term}_dipole"] / BOHR) <= BOUND
        assert energy_error(sum(document["energies"].values()), energy, forces_ref) <= BOUND


def test_reconnect(weights, cluster, socket_name):
    """With --reconnect the driver connects again when the server closes, starts
    the new connection afresh (NEEDINIT) and answers it; EXIT ends it with 0."""
    listener, connection = listen(socket_name, "unix")
    geometry = bohr_positions(cluster)
    energy_ref, forces_ref, _ = reference(geometry * BOHR)
    with listener:
        process = start_driver(weights, connection, "--reconnect", "10")
        try:
            energies = []
            for last in (False, True):
                peer = Peer(listener.accept()[0])
                with peer.connection:
                    assert peer.status() == "NEEDINIT"
                    energies.append(peer.evaluate(geometry)[0])
                    if last:
                        peer.send(header("EXIT"))
                        status, stderr = finish(process)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert status == 0, stderr
    for energy in energies:
        assert energy_error(energy, energy_ref / HARTREE, forces_ref * (BOHR / HARTREE)) <= BOUND


def test_several_drivers_serve_one_server_bead_by_bead(weights, cluster, socket_name):
    """One server, three drivers (one per bead, each with its own -j, which
    the extras use): every
    driver takes its bead's positions before any is asked for forces, as an
    engine spreads the beads of a ring polymer, and each answers for its own
    bead; EXIT ends them all with 0."""
    listener, connection = listen(socket_name, "unix")
    listener.listen(3)
    beads = [bohr_positions(cluster, shift) for shift in (0.0, 0.02, -0.03)]
    with listener:
        processes = [start_driver(weights, connection, "--extras", threads=threads) for threads in (1, 2, 1)]
        try:
            peers = [Peer(listener.accept()[0]) for _ in processes]
            for index, peer in enumerate(peers):
                assert peer.status() == "NEEDINIT"
                peer.send(header("INIT") + struct.pack("<ii", index, 1) + b"\0")
                assert peer.status() == "READY"
            # The drivers accepted in any order: each is given one bead.
            for peer, bead in zip(peers, beads):
                peer.send(position_message(bead))
            for peer, bead in zip(peers, beads):
                assert peer.status() == "HAVEDATA"
                peer.send(header("GETFORCE"))
                assert peer.receive(12).rstrip() == b"FORCEREADY"
                energy, count = struct.unpack("<di", peer.receive(12))
                forces = np.frombuffer(peer.receive(27 * 8), dtype="<f8").reshape(9, 3)
                peer.receive(72)
                (length,) = struct.unpack("<i", peer.receive(4))
                peer.receive(length)
                energy_ref, forces_ref, _ = reference(bead * BOHR)
                forces_ref = forces_ref * (BOHR / HARTREE)
                assert count == 9 and energy_error(energy, energy_ref / HARTREE, forces_ref) <= BOUND
                assert relative_error(forces, forces_ref) <= BOUND
            for peer in peers:
                peer.send(header("EXIT"))
            results = [finish(process) for process in processes]
            for peer in peers:
                peer.connection.close()
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
    assert all(status == 0 for status, _ in results), results


def _after_ready(message):
    def talk(peer):
        peer.ready()
        peer.send(message)
    return talk


def _closed(reset=False):
    """Closes once the driver, having answered, waits for the next header."""
    def talk(peer):
        peer.ready()
        peer.close(reset=reset)
    return talk


def _fault_cases():
    positions = np.zeros((9, 3))
    message = position_message(positions)
    not_finite = positions.copy()
    not_finite[4, 1] = np.nan
    unix, tcp = "unix", "tcp"
    return {  # talk, transport, options of the driver
        "unknown header": (lambda peer: peer.send(header("HELLO")), unix, ()),
        "header of zero bytes": (lambda peer: peer.send(b"\0" * 12), unix, ()),
        "header cut short, then closed": (lambda peer: (peer.send(b"STAT"), peer.close()), unix, ()),
        "GETFORCE before positions": (_after_ready(header("GETFORCE")), unix, ()),
        "10 atoms": (_after_ready(position_message(np.zeros((10, 3)))), unix, ()),
        # The positions are never sent: the count alone must be refused.
        "2^31-1 atoms": (_after_ready(message[:12 + 144] + struct.pack("<i", 2**31 - 1)), unix, ()),
        "-1 atoms": (_after_ready(message[:12 + 144] + struct.pack("<i", -1)), unix, ()),
        "a coordinate not finite": (_after_ready(position_message(not_finite)), unix, ()),
        "closed within the positions": (lambda peer: (peer.ready(), peer.send(message[:-100]), peer.close()),
                                        unix, ()),
        "closed between messages": (_closed(), unix, ()),
        "reset between messages": (_closed(reset=True), tcp, ()),
        "silent longer than --idle-timeout": (lambda peer: peer.ready(), unix, ("--idle-timeout", "0.2")),
    }


FAULTS = _fault_cases()


@pytest.mark.parametrize("case", FAULTS)
def test_faults(weights, socket_name, case):
    """Each fault ends the driver with status 1 and one line on standard error,
    the connection held open by the server unless the case closes it."""
    talk, transport, options = FAULTS[case]

    def held(peer):
        talk(peer)
        if peer.connection.fileno() != -1:
            peer.wait_for_close()

    status, stderr, _ = serve(weights, socket_name, held, *options, transport=transport)
    assert status == 1, stderr
    assert len(stderr.splitlines()) == 1 and stderr.strip(), stderr


# --- the example -------------------------------------------------------------


def test_example(weights, cluster, tmp_path):
    """examples/ase_socket_driver.py runs its dynamics with the driver and ends well."""
    geometry = tmp_path / "cluster.xyz"
    ase.io.write(geometry, Atoms(CLUSTER_SYMBOLS, positions=cluster))
    result = subprocess.run([sys.executable, str(EXAMPLE), "--driver", driver_path(), "--weights", str(weights),
                             "--geometry", str(geometry), "--steps", "20", *NETWORK_UNITS],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[-1] == "so2w-driver ended with status 0"
    energies = [float(line.split()[-1]) for line in lines if line.startswith("step")]
    assert len(energies) == 3 and np.all(np.isfinite(energies))  # steps 0, 10, 20
