"""The mean kinetic temperature that so2w.vibrations.dynamics reaches from a
minimum at a stated temperature: per trajectory 2 <K> / (f k) over its
records (f = 3 N - 6), then the mean over the trajectories and its standard
error. Works with any build of the package (the temperature is formed from
the recorded kinetic energies, not from fields a build may lack). The first
record's kinetic temperature is that of the sampled initial points alone.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/kinetic_temperature.py \
        WEIGHTS_DIRECTORY GEOMETRY [--extra-term MODULE:NAME] [--temperatures 5 50] [--trajectories 16] \
        [--steps 2000] [--time-step 0.125] [--energy-unit 100]

GEOMETRY is a so2w-infrared document ("positions_angstrom" is its minimum),
e.g. build/release/demo/infrared/monomer.json, or an XYZ file of a minimum,
e.g. demo/cluster_start.xyz, with --extra-term MODULE:NAME (an ASE
calculator class, e.g. examples/flexible_water.py:FlexibleWater) for the
cluster's water terms; the length unit is 1 angstrom and the dipole unit
1 e angstrom.
"""

import argparse
import json

import numpy as np

import so2w
from so2w import vibrations
from so2w.infrared import load_extra_term  # MODULE:NAME as so2w-infrared takes it

BOLTZMANN_J_PER_K = 1.380649e-23
ELECTRONVOLT_J = 1.602176634e-19


def mean_and_error(values):
    """The mean and its standard error over the trajectories, as text."""
    error = values.std(ddof=1) / np.sqrt(len(values))
    return f"{values.mean():.3g} ± {error:.2g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("weights")
    parser.add_argument("geometry")
    parser.add_argument("--temperatures", type=float, nargs="+", default=[5.0, 50.0])
    parser.add_argument("--trajectories", type=int, default=16)
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--time-step", type=float, default=0.125)
    parser.add_argument("--energy-unit", type=float, default=100.0)
    parser.add_argument("--sampling", default=None, help="classical or wigner (builds that have it)")
    parser.add_argument("--extra-term", default=None, metavar="MODULE:NAME")
    arguments = parser.parse_args()
    so2w.set_parameter_root(arguments.weights)
    geometry = {}
    if arguments.geometry.endswith(".json"):
        with open(arguments.geometry) as file:
            positions = np.array(json.load(file)["positions_angstrom"])
    else:
        import ase.io

        atoms = ase.io.read(arguments.geometry)
        positions = atoms.get_positions()
        geometry["symbols"] = atoms.get_chemical_symbols()
    if arguments.extra_term is not None:
        geometry["extra"] = load_extra_term(arguments.extra_term)
    degrees = 3 * len(positions) - 6
    print("| T (K) | kinetic temperature of the initial points (K) | mean kinetic temperature (K) "
          "| spread of the total energy / k (K) |")
    print("| ---: | ---: | ---: | ---: |")
    for temperature in arguments.temperatures:
        extra = {} if arguments.sampling is None else {"sampling": arguments.sampling}
        run = vibrations.dynamics(positions, length_unit=1.0, energy_unit=arguments.energy_unit, dipole_unit=1.0,
                                  temperature_k=temperature, steps=arguments.steps, time_step_fs=arguments.time_step,
                                  trajectories=arguments.trajectories, seed=1, **extra, **geometry)
        to_kelvin = arguments.energy_unit * ELECTRONVOLT_J / BOLTZMANN_J_PER_K
        per_trajectory = 2.0 * run.kinetic.mean(axis=1) * to_kelvin / degrees
        initial = 2.0 * run.kinetic[:, 0] * to_kelvin / degrees
        spread = run.total[:, 0].std(ddof=1) * to_kelvin
        print(f"| {temperature:g} | {mean_and_error(initial)} | {mean_and_error(per_trajectory)} | {spread:.3g} |")


if __name__ == "__main__":
    main()
