"""FlexibleWater: an ASE calculator of the two waters of SO2.(H2O)2 in a
published flexible three-site water model, SPC/Fw (J. Chem. Phys. 124,
024503 (2006)).

This is NOT part of the so2w surface. The cluster surface holds the SO2
monomer term, the SO2-water pairs and the three-body term but no water
monomer energy and no water-water terms, so on it alone a water has no
bonds. This file is an example of the terms it lacks, to be added as the
extra term of the vibrations API,

    so2w.vibrations.harmonic(atoms, ..., extra=FlexibleWater())

or of the spectrum command,

    so2w-infrared ... --extra-term examples/flexible_water.py:FlexibleWater

Each water has harmonic O-H bonds and a harmonic H-O-H angle,

    E_intra = sum over bonds (k_b / 2) (r - r0)^2 + (k_theta / 2) (theta - theta0)^2,

with the factor 1/2 as the model is published (codes that write k (r - r0)^2
take half these constants: 529.581 and 37.95):

    k_b     = 1059.162 kcal/mol/Å^2    r0     = 1.012 Å
    k_theta = 75.90 kcal/mol/rad^2     theta0 = 113.24 degrees

Between the two waters: Lennard-Jones between the oxygens,
4 eps ((sigma/r)^12 - (sigma/r)^6) with sigma = 3.165492 Å and
eps = 0.1554253 kcal/mol, and the Coulomb energy of the point charges
qO = -0.82 e, qH = +0.41 e of one water with those of the other, without a
cutoff (the cluster is not periodic). The dipole is the waters' point-charge
dipole sum q r; each water is neutral, so it does not depend on the origin.
The SO2 atoms carry no charge and feel no force.

Units are ASE's: positions in Å, energy in eV, forces in eV/Å (analytic),
dipole in e·Å. The atoms are 9, in the cluster order S O1 O2 O3 O4 H1 H2 H3
H4 or the molecule order S O O | O H H | O H H (so2w.cluster_order on the
symbols decides which, so the waters are always the same atoms, never
guessed from distances, and the energy is smooth along any trajectory), or
the 3 atoms O H H of one water, which has the intramolecular terms only.
Needs NumPy and ASE only, and so2w for the atom orders of the cluster.
"""

import numpy as np
from ase import units
from ase.calculators.calculator import Calculator, all_changes

KCAL_PER_MOL = units.kcal / units.mol  # eV
#: Bond force constant (eV/Å^2) and equilibrium length (Å).
BOND_K = 1059.162 * KCAL_PER_MOL
BOND_R0 = 1.012
#: Angle force constant (eV/rad^2) and equilibrium angle (rad).
ANGLE_K = 75.90 * KCAL_PER_MOL
ANGLE_THETA0 = np.radians(113.24)
#: Charges (e) of O, H, H.
CHARGES = np.array([-0.82, 0.41, 0.41])
#: Oxygen-oxygen Lennard-Jones sigma (Å) and epsilon (eV).
LJ_SIGMA = 3.165492
LJ_EPSILON = 0.1554253 * KCAL_PER_MOL
#: 1 / (4 pi eps0) in eV Å / e^2.
COULOMB = units.Hartree * units.Bohr


def _water_indices(symbols):
    """The atoms O H H of each water."""
    symbols = tuple(symbols)
    if symbols == ("O", "H", "H"):
        return [(0, 1, 2)]
    from so2w.atom_order import cluster_order

    order = cluster_order(symbols)  # raises naming the symbols for any other atoms
    # Water A is cluster atoms O3 H1 H2, water B O4 H3 H4.
    return [(order[3], order[5], order[6]), (order[4], order[7], order[8])]


def intramolecular(oxygen, hydrogen1, hydrogen2):
    """Energy (eV) and gradients (eV/Å) of one water's bonds and angle."""
    energy = 0.0
    gradient = np.zeros((3, 3))
    bonds = []
    for index, hydrogen in ((1, hydrogen1), (2, hydrogen2)):
        d = hydrogen - oxygen
        r = np.linalg.norm(d)
        energy += 0.5 * BOND_K * (r - BOND_R0) ** 2
        g = BOND_K * (r - BOND_R0) * d / r
        gradient[index] += g
        gradient[0] -= g
        bonds.append((d, r))
    (u, ru), (v, rv) = bonds
    cosine = np.dot(u, v) / (ru * rv)
    theta = np.arccos(np.clip(cosine, -1.0, 1.0))
    energy += 0.5 * ANGLE_K * (theta - ANGLE_THETA0) ** 2
    # d theta / d u = -(v / (ru rv) - cos u / ru^2) / sin theta, and the same with u, v swapped.
    factor = -ANGLE_K * (theta - ANGLE_THETA0) / np.sin(theta)
    gu = factor * (v / (ru * rv) - cosine * u / ru**2)
    gv = factor * (u / (ru * rv) - cosine * v / rv**2)
    gradient[1] += gu
    gradient[2] += gv
    gradient[0] -= gu + gv
    return energy, gradient


def intermolecular(water_a, water_b):
    """Energy (eV) and gradients (eV/Å) of the Coulomb and oxygen Lennard-Jones
    terms between two waters, each (3, 3) O H H."""
    energy = 0.0
    gradient_a = np.zeros((3, 3))
    gradient_b = np.zeros((3, 3))
    for i in range(3):
        for j in range(3):
            d = water_a[i] - water_b[j]
            r = np.linalg.norm(d)
            e = COULOMB * CHARGES[i] * CHARGES[j] / r
            energy += e
            g = -e / r**2 * d
            gradient_a[i] += g
            gradient_b[j] -= g
    d = water_a[0] - water_b[0]
    r = np.linalg.norm(d)
    s6 = (LJ_SIGMA / r) ** 6
    energy += 4.0 * LJ_EPSILON * (s6 * s6 - s6)
    g = -24.0 * LJ_EPSILON * (2.0 * s6 * s6 - s6) / r**2 * d
    gradient_a[0] += g
    gradient_b[0] -= g
    return energy, gradient_a, gradient_b


class FlexibleWater(Calculator):
    """SPC/Fw waters of the cluster (or one water O H H): energy (eV),
    forces (eV/Å), dipole (e·Å); the SO2 atoms get zero force."""

    implemented_properties = ["energy", "free_energy", "forces", "dipole"]
    name = "flexible_water"

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        positions = self.atoms.get_positions()
        waters = _water_indices(self.atoms.get_chemical_symbols())
        energy = 0.0
        gradient = np.zeros_like(positions)
        dipole = np.zeros(3)
        for water in waters:
            e, g = intramolecular(*positions[list(water)])
            energy += e
            gradient[list(water)] += g
            dipole += CHARGES @ positions[list(water)]
        if len(waters) == 2:
            a, b = (list(water) for water in waters)
            e, ga, gb = intermolecular(positions[a], positions[b])
            energy += e
            gradient[a] += ga
            gradient[b] += gb
        self.results = {"energy": energy, "free_energy": energy, "forces": -gradient, "dipole": dipole}
