"""The ASE calculator: the sums of the program's terms, the conversion by the
given unit factors only, and clear refusals of atoms it cannot evaluate."""

import numpy as np
import pytest
from ase import Atoms
from ase.calculators.calculator import PropertyNotImplementedError

import so2w
from so2w.calculator import SO2WaterCalculator

SYMBOLS = "SOOOOHHHH"


def calculator(length_unit=1.0, energy_unit=1.0, dipole_unit=1.0, **kwargs):
    return SO2WaterCalculator(length_unit=length_unit, energy_unit=energy_unit, dipole_unit=dipole_unit, **kwargs)


def test_energy_and_dipole_are_the_sums_of_the_programs_terms(program_run):
    clusters, energies, dipoles = program_run
    for k, cluster in enumerate(clusters):
        atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator())
        assert atoms.get_potential_energy() == energies[k, 0] + energies[k, 1] + energies[k, 2]
        np.testing.assert_array_equal(atoms.get_dipole_moment(), dipoles[k, 0] + dipoles[k, 1] + dipoles[k, 2])
        results = atoms.calc.results
        assert [results[f"{n}_body_energy"] for n in ("one", "two", "three")] == list(energies[k])
        for t, n in enumerate(("one", "two", "three")):
            np.testing.assert_array_equal(results[f"{n}_body_dipole"], dipoles[k, t])


def test_units_are_converted_by_the_given_factors_only(weights, cluster):
    reference = Atoms(SYMBOLS, positions=cluster, calculator=calculator())
    energy, dipole = reference.get_potential_energy(), reference.get_dipole_moment()
    one_body = reference.calc.results["one_body_energy"]

    # Networks in units of half an angstrom, 4 eV and 0.25 e*angstrom: the
    # same geometry in angstrom is half as large, and powers of two convert
    # exactly.
    atoms = Atoms(SYMBOLS, positions=cluster * 0.5,
                  calculator=calculator(length_unit=0.5, energy_unit=4.0, dipole_unit=0.25))
    assert atoms.get_potential_energy() == energy * 4.0
    np.testing.assert_array_equal(atoms.get_dipole_moment(), dipole * 0.25)
    assert atoms.calc.results["one_body_energy"] == one_body * 4.0

    kcal_per_mol = 0.04336410390059322
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator(energy_unit=kcal_per_mol))
    assert atoms.get_potential_energy() == pytest.approx(energy * kcal_per_mol, rel=1e-15)


def test_moving_the_atoms_gives_the_new_geometrys_energy(weights, cluster):
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator())
    first = atoms.get_potential_energy()
    atoms.positions[3] += [0.0, 0.3, 0.0]
    moved = cluster.copy()
    moved[3] += [0.0, 0.3, 0.0]
    second = atoms.get_potential_energy()
    assert second != first
    assert second == sum(so2w.evaluate_configuration(moved)[0])


@pytest.mark.parametrize("symbols, positions", [
    ("SOOOHH", slice(0, 6)),            # SO2 and one water
    ("SOOHHOHHO", slice(0, 9)),          # nine atoms, waters written atom by atom
    ("OSOOOHHHH", slice(0, 9)),          # S not first
    ("SOOOOHHHHH", None),                # ten atoms
])
def test_atoms_of_another_count_or_order_are_refused(weights, cluster, symbols, positions):
    coordinates = cluster[positions] if positions is not None else np.vstack([cluster, [[9.0, 9.0, 9.0]]])
    atoms = Atoms(symbols, positions=coordinates, calculator=calculator())
    with pytest.raises(ValueError) as error:
        atoms.get_potential_energy()
    assert "S, O1, O2, O3, O4, H1, H2, H3, H4" in str(error.value)
    assert f"got {len(symbols)} atoms: {' '.join(symbols)}" in str(error.value)


def test_units_must_be_given_and_positive():
    with pytest.raises(TypeError):
        SO2WaterCalculator(length_unit=1.0, energy_unit=1.0)
    for bad in (0.0, -1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="energy_unit must be a positive finite number"):
            calculator(energy_unit=bad)


def test_forces_are_not_offered(weights, cluster):
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator())
    with pytest.raises(PropertyNotImplementedError):
        atoms.get_forces()


def test_the_parameter_root_in_use_may_be_named_again(weights):
    calculator(parameter_root=weights)
    calculator(parameter_root=str(weights) + "/")
    with pytest.raises(so2w.Error, match="parameter root"):
        calculator(parameter_root=weights.parent)
