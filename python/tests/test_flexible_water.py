"""The example water term examples/flexible_water.py (SPC/Fw waters of the
cluster): its forces against its energy, its dipole and energies against the
model's formulas written out here, its frequencies for one water, and the
demo's cluster minimum with it, compared with ASE by
tools/compare_infrared_with_ase.py."""

import math
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from ase import Atoms
from ase.vibrations import Vibrations
from scipy.spatial.transform import Rotation

import so2w

from conftest import SMALL_NETWORKS, make_networks, tool

_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(_ROOT / "examples"))
import flexible_water  # noqa: E402

# The published constants, converted here from CODATA 2018 values rather
# than taken from the module; the module takes ASE's (CODATA 2014), 1e-8
# apart, so the energies are compared to 1e-7.
KCAL_PER_MOL = 4184.0 / (6.02214076e23 * 1.602176634e-19)  # eV
COULOMB = 8.9875517923e9 * 1.602176634e-19 * 1e10  # eV Å / e^2
R0, THETA0 = 1.012, math.radians(113.24)


def water(oxygen, rotation, r1=R0, r2=R0, theta=THETA0):
    """O, H, H of a water with its oxygen at `oxygen`."""
    local = np.array([[0.0, 0.0, 0.0], [r1 * math.sin(theta / 2), 0.0, r1 * math.cos(theta / 2)],
                      [-r2 * math.sin(theta / 2), 0.0, r2 * math.cos(theta / 2)]])
    return np.asarray(oxygen) + Rotation.from_rotvec(rotation).apply(local)


SO2 = np.array([[0.0, 0.0, 0.0], [1.24, 0.02, 0.75], [-1.22, -0.05, 0.78]])


def cluster(water_a, water_b, so2=SO2):
    """Cluster-order positions S O1 O2 O3 O4 H1 H2 H3 H4."""
    return np.vstack([so2, water_a[:1], water_b[:1], water_a[1:], water_b[1:]])


def random_cluster(seed):
    """Waters with bonds of 0.9 to 1.15 Å and angles of 95 to 130 degrees, their
    oxygens 2.6 to 3.6 Å apart, about 3 Å from the SO2."""
    rng = np.random.default_rng(seed)
    oxygen_a = np.array([0.3, 2.9, 0.4]) + rng.uniform(-0.3, 0.3, 3)
    direction = rng.normal(size=3)
    oxygen_b = oxygen_a + rng.uniform(2.6, 3.6) * direction / np.linalg.norm(direction)
    waters = [water(o, rng.uniform(-math.pi, math.pi, 3), *rng.uniform(0.9, 1.15, 2),
                    math.radians(rng.uniform(95.0, 130.0))) for o in (oxygen_a, oxygen_b)]
    return cluster(*waters, so2=SO2 + rng.uniform(-0.1, 0.1, SO2.shape))


def atoms_in(order, positions):
    """Atoms of cluster-order positions in the cluster or the molecule order."""
    if order == "cluster":
        return Atoms(so2w.atom_order.CLUSTER_SYMBOLS, positions=positions)
    inverse = np.argsort(so2w.atom_order.MOLECULE_TO_CLUSTER)
    return Atoms(so2w.atom_order.MOLECULE_SYMBOLS, positions=positions[inverse])


def results(atoms):
    atoms.calc = flexible_water.FlexibleWater()
    return atoms.get_potential_energy(), atoms.get_forces(), atoms.get_dipole_moment()


CASES = [("cluster", 1), ("cluster", 2), ("molecule", 3), ("molecule", 4), ("water", 5)]


@pytest.mark.parametrize("order, seed", CASES)
def test_forces_dipole_and_the_so2_atoms(order, seed):
    positions = random_cluster(seed)
    atoms = Atoms("OH2", positions=positions[[3, 5, 6]]) if order == "water" else atoms_in(order, positions)
    energy, forces, dipole = results(atoms)
    x = atoms.get_positions()
    h = 1e-5
    gradient = np.zeros_like(x)
    for i in range(len(x)):
        for k in range(3):
            step = np.zeros_like(x)
            step[i, k] = h
            gradient[i, k] = (results(Atoms(atoms.symbols, positions=x + step))[0]
                              - results(Atoms(atoms.symbols, positions=x - step))[0]) / (2 * h)
    # Central differences err by h^2 f''' / 6 (about 1e-8 eV/Å here) plus the
    # rounding of energies of some eV over 2h.
    assert np.abs(forces + gradient).max() < 1e-6 * max(1.0, np.abs(forces).max())
    # Charges by element: every H +0.41, every O beyond the SO2's -0.82.
    symbols = atoms.get_chemical_symbols()
    so2_atoms = [] if order == "water" else [0, 1, 2]
    charges = np.array([0.0 if i in so2_atoms else (0.41 if s == "H" else -0.82) for i, s in enumerate(symbols)])
    assert np.allclose(dipole, charges @ x, rtol=1e-12, atol=1e-12)
    if so2_atoms:
        assert np.all(forces[so2_atoms] == 0.0)
        moved = x.copy()
        moved[so2_atoms] += [5.0, -3.0, 7.0]
        assert results(Atoms(atoms.symbols, positions=moved))[0] == pytest.approx(energy, rel=1e-13, abs=1e-13)


def test_the_energy_is_the_published_formula():
    rotation = np.array([0.3, -1.1, 0.7])
    # Waters at rest: zero alone, and zero to 1e-11 eV (their dipole-dipole
    # energy) 1e4 Å apart.
    assert results(Atoms("OH2", positions=water([0, 0, 0], rotation)))[0] == pytest.approx(0.0, abs=1e-12)
    far = cluster(water([0, 3, 0], rotation), water([1e4, 0, 0], -rotation))
    assert abs(results(atoms_in("molecule", far))[0]) < 1e-9
    # One bond 0.05 Å long and the angle 5 degrees wide: (k / 2) x^2 each.
    bent = water([0, 0, 0], rotation, r1=R0 + 0.05, theta=THETA0 + math.radians(5.0))
    expected = 0.5 * (1059.162 * 0.05**2 + 75.90 * math.radians(5.0) ** 2) * KCAL_PER_MOL
    assert results(Atoms("OH2", positions=bent))[0] == pytest.approx(expected, rel=1e-7)
    # Between waters at rest 2.9 Å apart: Coulomb between the nine pairs of
    # charges and Lennard-Jones between the oxygens.
    water_a, water_b = water([0.3, 2.9, 0.4], rotation), water([0.1, 0.2, -0.6], [2.0, 0.4, -0.5])
    charges = np.array([-0.82, 0.41, 0.41])
    coulomb = sum(COULOMB * charges[i] * charges[j] / np.linalg.norm(water_a[i] - water_b[j])
                  for i in range(3) for j in range(3))
    r = np.linalg.norm(water_a[0] - water_b[0])
    lennard_jones = 4 * 0.1554253 * KCAL_PER_MOL * ((3.165492 / r) ** 12 - (3.165492 / r) ** 6)
    assert results(atoms_in("cluster", cluster(water_a, water_b)))[0] == pytest.approx(coulomb + lennard_jones,
                                                                                      rel=1e-7)


def test_a_lone_water_has_its_bend_and_stretches(tmp_path):
    atoms = Atoms("OH2", positions=water([0, 0, 0], [0.0, 0.0, 0.0]))
    atoms.calc = flexible_water.FlexibleWater()
    vibrations = Vibrations(atoms, name=str(tmp_path / "water"), delta=1e-3, nfree=4)
    vibrations.run()
    bend, symmetric, antisymmetric = np.sort(vibrations.get_frequencies().real)[-3:]
    # Found: 1371.0, 3587.4 and 3671.4 cm^-1.
    assert 1300 < bend < 1450 and 3550 < symmetric < antisymmetric < 3720


def test_the_demo_cluster_start_is_a_minimum_where_ase_agrees(tmp_path):
    # The networks of the demo's spectrum (demo/CMakeLists.txt).
    ranges = tmp_path / "ranges.xyz"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "200", "-s", "11", "-o", str(ranges)], check=True)
    make_networks(tmp_path / "weights", ("-s", "458", "-g", str(ranges), *SMALL_NETWORKS))
    result = subprocess.run([sys.executable, str(_ROOT / "tools" / "compare_infrared_with_ase.py"),
                             str(tmp_path / "weights"), str(_ROOT / "demo" / "cluster_start.xyz")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    force = float(re.search(r"largest force (\S+) eV/Å", lines[0]).group(1))
    table = np.array([[float(value) for value in line.split()] for line in lines[2:-2]])
    frequency = float(re.search(r"wavenumber difference: (\S+) cm\^-1", lines[-2]).group(1))
    intensity = float(re.search(r"intensity difference: (\S+) %", lines[-1]).group(1))
    assert force < 1e-5 and table.shape == (21, 5) and table[:, 1:3].min() > 1.0
    assert frequency < 0.01 and intensity < 0.5
