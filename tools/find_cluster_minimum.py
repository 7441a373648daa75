"""Minima of the cluster surface plus the SPC/Fw waters of
examples/flexible_water.py, from random starts: the SO2 at its monomer
minimum and two waters at r0, theta0 in random orientations, their oxygens
2.8 to 3.4 Å from the SO2's centre.

    /usr/bin/python3 tools/find_cluster_minimum.py PARAMETER_ROOT [--starts N] [--seed S] [--output FILE.xyz]

For each start: BFGS on the energy and analytic gradient in the networks'
units (the term's eV divided by the energy unit, so that BFGS's first step is
that of the surface alone), then the harmonic analysis with the term. Prints
per start the energy, the S-O(water) and O-O distances, the closest atoms of
different molecules and the lowest and highest wavenumbers; writes to
FILE.xyz (molecule order S O O O H H O H H, Å) the lowest minimum with all
modes real, both water oxygens within 4 Å of S and every atom of a molecule
at least 1.6 Å from those of the others. The units are the demo's unless
given: --length-unit 1 (Å), --energy-unit 100 (eV), --dipole-unit 1 (e·Å).

so2w is imported from PYTHONPATH, else from build/release/python of this
tree.
"""

import argparse
import math
import sys
from pathlib import Path

import numpy as np
import scipy.optimize
from scipy.spatial.transform import Rotation

ROOT = Path(__file__).resolve().parents[1]
try:
    import so2w
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "release" / "python"))
    import so2w
from ase import Atoms

from so2w import vibrations
from so2w.atom_order import CLUSTER_SYMBOLS, MOLECULE_SYMBOLS, MOLECULE_TO_CLUSTER

MONOMER_START = np.array([[0.0, 0.0, 0.0], [1.43, 0.0, 0.0],
                          [1.43 * math.cos(math.radians(119.5)), 1.43 * math.sin(math.radians(119.5)), 0.0]])


def flexible_water():
    sys.path.insert(0, str(ROOT / "examples"))
    import flexible_water as module
    return module


def minimise(energy_gradient, start, gtol):
    result = scipy.optimize.minimize(lambda x: energy_gradient(x.reshape(start.shape)), start.ravel(), jac=True,
                                     method="BFGS", options={"gtol": gtol, "maxiter": 10000})
    return result.x.reshape(start.shape), float(result.fun), float(np.abs(result.jac).max())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("parameter_root")
    parser.add_argument("--starts", type=int, default=16)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--output")
    parser.add_argument("--length-unit", type=float, default=1.0)
    parser.add_argument("--energy-unit", type=float, default=100.0)
    parser.add_argument("--dipole-unit", type=float, default=1.0)
    arguments = parser.parse_args()
    units = dict(length_unit=arguments.length_unit, energy_unit=arguments.energy_unit,
                 dipole_unit=arguments.dipole_unit)
    water_model = flexible_water()
    so2w.set_parameter_root(arguments.parameter_root)
    term = water_model.FlexibleWater()
    length, energy_unit = arguments.length_unit, arguments.energy_unit

    def energy_gradient(positions):
        energy, forces = so2w.cluster_energy_forces(positions)
        atoms = Atoms(CLUSTER_SYMBOLS, positions=positions * length)
        atoms.calc = term
        return (energy + atoms.get_potential_energy() / energy_unit,
                (-forces - atoms.get_forces() * (length / energy_unit)).ravel())

    so2, _, residual = minimise(lambda x: (lambda e, g: (e, np.ravel(g)))(*so2w.f_grad(x)), MONOMER_START / length,
                                1e-10)
    if residual > 1e-8:
        sys.exit(f"no monomer minimum from the built-in start (largest gradient {residual:.1e})")
    half = water_model.ANGLE_THETA0 / 2
    water = water_model.BOND_R0 * np.array([[0.0, 0.0, 0.0], [math.sin(half), 0.0, math.cos(half)],
                                            [-math.sin(half), 0.0, math.cos(half)]])
    rng = np.random.default_rng(arguments.seed)
    centre = so2.mean(axis=0) * length
    best = None
    for k in range(arguments.starts):
        while True:
            oxygens = [centre + rng.uniform(2.8, 3.4) * v / np.linalg.norm(v) for v in rng.normal(size=(2, 3))]
            if np.linalg.norm(oxygens[0] - oxygens[1]) > 2.6:
                break
        a, b = (o + Rotation.random(random_state=rng.integers(1 << 30)).apply(water) for o in oxygens)
        start = np.vstack([so2 * length, a[:1], b[:1], a[1:], b[1:]]) / length
        positions, energy, residual = minimise(energy_gradient, start, 1e-12)
        x = positions * length
        apart = min(np.linalg.norm(x[i] - x[j]) for i in (0, 1, 2) for j in range(3, 9))
        oxygen_oxygen = np.linalg.norm(x[3] - x[4])
        wavenumbers = vibrations.harmonic(positions, extra=term, step=1e-4 / length, **units).wavenumbers
        print(f"start {k:3d}: E {energy:.8f}, largest gradient {residual:.1e}, S-O(water) "
              f"{np.linalg.norm(x[3] - x[0]):.3f} {np.linalg.norm(x[4] - x[0]):.3f} Å, O-O {oxygen_oxygen:.3f} Å, "
              f"molecules {apart:.2f} Å apart, wavenumbers {wavenumbers[0]:.1f} to {wavenumbers[-1]:.1f} cm^-1")
        bound = 1.6 < apart and max(np.linalg.norm(x[3:5] - x[0], axis=1)) < 4.0
        if bound and wavenumbers[0] > 0.0 and residual < 1e-8 and (best is None or energy < best[0]):
            best = (energy, x - x[0])
    if best is None:
        sys.exit("no start ended in a minimum with real modes and both waters at the SO2")
    print(f"lowest minimum with both waters at the SO2: E {best[0]:.8f}")
    if arguments.output:
        lines = ["9", "SO2.(H2O)2, a minimum of the surface plus examples/flexible_water.py; molecule order, Å"]
        lines += [f"{symbol:<2} {x:12.8f} {y:12.8f} {z:12.8f}"
                  for symbol, (x, y, z) in zip(MOLECULE_SYMBOLS, best[1][np.argsort(MOLECULE_TO_CLUSTER)])]
        Path(arguments.output).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
