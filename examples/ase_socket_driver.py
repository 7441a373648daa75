#!/usr/bin/env python3
"""Molecular dynamics in ASE with so2w-driver as the force client over the
i-PI socket protocol: ASE's SocketIOCalculator is the server, and it starts
the driver itself (its launch_client hook) once it listens on a UNIX socket.

    /usr/bin/python3 examples/ase_socket_driver.py --driver build/release/so2w-driver \\
        --weights WEIGHTS --geometry demo/cluster_start.xyz \\
        --length-unit 1 --energy-unit 1 --dipole-unit 1 [--steps 100] [--time-step 0.1]

The geometry is any file ase.io.read takes, nine atoms in the cluster order
S O O O O H H H H or the molecule order S O O | O H H | O H H (its symbols
decide which). The units are the networks', as so2w takes them: Å per length
unit, eV per energy unit, e·Å per dipole unit. The cluster surface alone holds
no water bonds, so this runs short steps from rest; a full model adds the
water terms as another force (see docs/driver.md).

Every tenth step prints the potential, kinetic and total energy (eV). At the
end the server sends EXIT, the driver ends, and its exit status is printed
and returned.
"""

import argparse
import os
import subprocess
import sys

import ase.io
from ase import units
from ase.calculators.socketio import SocketIOCalculator
from ase.md.verlet import VelocityVerlet

CLUSTER_SYMBOLS = ["S", "O", "O", "O", "O", "H", "H", "H", "H"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="the so2w-driver program")
    parser.add_argument("--weights", required=True, help="the networks' directory (so2w -w)")
    parser.add_argument("--geometry", required=True, help="the starting cluster, in Å")
    for unit in ("length", "energy", "dipole"):
        parser.add_argument(f"--{unit}-unit", required=True, help=f"the networks' {unit} unit")
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--time-step", type=float, default=0.1, help="fs")
    arguments = parser.parse_args()

    atoms = ase.io.read(arguments.geometry)
    order = "cluster" if atoms.get_chemical_symbols() == CLUSTER_SYMBOLS else "molecule"
    name = f"so2w-example-{os.getpid()}"  # the socket /tmp/ipi_NAME

    def launch_client(atoms, properties=None, port=None, unixsocket=None):
        return subprocess.Popen([arguments.driver, "--unix", unixsocket, "-w", arguments.weights, "-j", "1",
                                 "--length-unit", arguments.length_unit, "--energy-unit", arguments.energy_unit,
                                 "--dipole-unit", arguments.dipole_unit, "--order", order])

    with SocketIOCalculator(unixsocket=name, timeout=60, launch_client=launch_client) as calculator:
        atoms.calc = calculator
        dynamics = VelocityVerlet(atoms, timestep=arguments.time_step * units.fs)

        def report():
            potential, kinetic = atoms.get_potential_energy(), atoms.get_kinetic_energy()
            print(f"step {dynamics.nsteps:6d}  potential {potential:.10f}  kinetic {kinetic:.10f}  "
                  f"total {potential + kinetic:.10f}", flush=True)

        dynamics.attach(report, interval=10)
        dynamics.run(arguments.steps)
        # ASE's server does not say EXIT when it closes: sent here, it ends the driver.
        calculator.server.protocol.end()
        driver = calculator.server.proc
    status = driver.wait()
    print(f"so2w-driver ended with status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
