"""An ASE calculator of the so2w surfaces.

The networks fix their own units of length, energy and dipole; ASE works in
Å, eV and e·Å (forces in eV/Å). The calculator converts only with the
factors it is given, so they are required arguments:

    calc = SO2WaterCalculator(length_unit=1.0, energy_unit=units.kcal / units.mol,
                              dipole_unit=units.Debye)

means that the networks take Å and give kcal/mol and Debye.
"""

import math
import os

from ase.calculators.calculator import Calculator, all_changes

from . import _so2w
from .atom_order import cluster_order, to_structure_order


def _positive(name, value):
    value = float(value)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{name} must be a positive finite number, not {value!r}")
    return value


class SO2WaterCalculator(Calculator):
    """Energy, forces and dipole of SO2.(H2O)2 for an Atoms object of its nine
    atoms in the cluster order S, O1, O2, O3, O4, H1, H2, H3, H4 (water A is
    O3, H1, H2; water B is O4, H3, H4) or in the molecule order S O O | O H H |
    O H H (SO2, then each water, oxygen first); the symbols decide which.
    Forces come in the order of the Atoms object.

    length_unit: the networks' unit of length, in Å; positions are divided by it.
    energy_unit: the networks' unit of energy, in eV; energies are multiplied by it.
    dipole_unit: the networks' unit of dipole moment, in e·Å; dipoles are multiplied by it.
    parameter_root: the directory of the network parameter files, if the
        process has not chosen it yet (see so2w.set_parameter_root).

    "energy" (and "free_energy", the same) is the sum of the one-, two- and
    three-body energies and "dipole" the sum of the three dipoles, as the
    program writes them; results also holds each term as "one_body_energy",
    ..., "three_body_dipole". "forces" are -dE/dx from the terms' exact
    gradients, converted to eV/Å by the factor energy_unit / length_unit;
    they are computed only when asked for.
    """

    implemented_properties = ["energy", "free_energy", "forces", "dipole"]
    name = "so2w"

    def __init__(self, *, length_unit, energy_unit, dipole_unit, parameter_root=None, **kwargs):
        super().__init__(**kwargs)
        self.length_unit = _positive("length_unit", length_unit)
        self.energy_unit = _positive("energy_unit", energy_unit)
        self.dipole_unit = _positive("dipole_unit", dipole_unit)
        if parameter_root is not None:
            _use_parameter_root(os.fspath(parameter_root))

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        order = cluster_order(self.atoms.get_chemical_symbols())
        positions = self.atoms.get_positions()[list(order)] / self.length_unit
        energies, dipoles = _so2w.evaluate_configuration(positions)
        energy = float((energies[0] + energies[1] + energies[2]) * self.energy_unit)
        self.results = {
            "energy": energy,
            "free_energy": energy,
            "dipole": (dipoles[0] + dipoles[1] + dipoles[2]) * self.dipole_unit,
            "one_body_energy": float(energies[0] * self.energy_unit),
            "two_body_energy": float(energies[1] * self.energy_unit),
            "three_body_energy": float(energies[2] * self.energy_unit),
            "one_body_dipole": dipoles[0] * self.dipole_unit,
            "two_body_dipole": dipoles[1] * self.dipole_unit,
            "three_body_dipole": dipoles[2] * self.dipole_unit,
        }
        if "forces" in properties:
            _, forces = _so2w.cluster_energy_forces(positions)
            self.results["forces"] = to_structure_order(order, forces) * (self.energy_unit / self.length_unit)


def _use_parameter_root(root):
    """Sets the root, or accepts that the process already uses this one."""
    try:
        _so2w.set_parameter_root(root)
    except _so2w.Error:
        wanted = root if root.endswith("/") else (root or ".") + "/"
        if _so2w.parameter_root() != wanted:
            raise
