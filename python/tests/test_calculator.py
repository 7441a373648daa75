"""The ASE calculator: the sums of the program's terms, forces that are the
gradient of its energy, the conversion by the given unit factors only, clear
refusals of atoms it cannot evaluate, and ASE's dynamics and optimisers run
on it."""

import numpy as np
import pytest
from ase import Atoms, units
from ase.md.velocitydistribution import MaxwellBoltzmannDistribution, Stationary, ZeroRotation
from ase.md.verlet import VelocityVerlet
from ase.optimize import BFGS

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


def test_the_molecule_order_gives_the_same_energy_forces_and_dipoles(weights, cluster):
    # Molecule atoms S O O | O H H | O H H are cluster atoms 1 2 3 4 6 7 5 8 9.
    molecule_order = [0, 1, 2, 3, 5, 6, 4, 7, 8]
    reference = Atoms(SYMBOLS, positions=cluster, calculator=calculator(length_unit=0.5, energy_unit=3.0))
    molecule = Atoms("SOOOHHOHH", positions=cluster[molecule_order],
                     calculator=calculator(length_unit=0.5, energy_unit=3.0))
    assert molecule.get_potential_energy() == reference.get_potential_energy()
    np.testing.assert_array_equal(molecule.get_forces(), reference.get_forces()[molecule_order])
    np.testing.assert_array_equal(molecule.get_dipole_moment(), reference.get_dipole_moment())
    for n in ("one", "two", "three"):
        assert molecule.calc.results[f"{n}_body_energy"] == reference.calc.results[f"{n}_body_energy"]
        np.testing.assert_array_equal(molecule.calc.results[f"{n}_body_dipole"],
                                      reference.calc.results[f"{n}_body_dipole"])


def test_units_must_be_given_and_positive():
    with pytest.raises(TypeError):
        SO2WaterCalculator(length_unit=1.0, energy_unit=1.0)
    for bad in (0.0, -1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="energy_unit must be a positive finite number"):
            calculator(energy_unit=bad)


def test_forces_are_minus_the_gradient_of_the_energy(weights, cluster):
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator(length_unit=0.8, energy_unit=3.0))
    forces = atoms.get_forces()
    assert forces.shape == (9, 3)
    # Central differences of the calculator's own energy, to fourth order in
    # h; their error (about h^4 times the fifth derivative, and 1e-16 |E| / h
    # from rounding) is far below the tolerance.
    h = 1e-4
    numeric = np.empty((9, 3))
    for atom in range(9):
        for axis in range(3):
            def energy(step):
                moved = Atoms(SYMBOLS, positions=cluster, calculator=atoms.calc)
                moved.positions[atom, axis] += step
                return moved.get_potential_energy()
            numeric[atom, axis] = -(8 * (energy(h) - energy(-h)) - (energy(2 * h) - energy(-2 * h))) / (12 * h)
    np.testing.assert_allclose(forces, numeric, rtol=1e-6, atol=1e-9 * np.abs(forces).max())
    np.testing.assert_allclose(forces.sum(axis=0), 0.0, atol=1e-14 * np.abs(forces).max())


def test_forces_are_converted_by_energy_unit_over_length_unit(weights, cluster):
    reference = Atoms(SYMBOLS, positions=cluster, calculator=calculator())
    forces = reference.get_forces()
    np.testing.assert_array_equal(forces, so2w.cluster_energy_forces(cluster)[1])
    # Powers of two convert exactly: 4 / 0.5 = 8.
    atoms = Atoms(SYMBOLS, positions=cluster * 0.5,
                  calculator=calculator(length_unit=0.5, energy_unit=4.0, dipole_unit=0.25))
    np.testing.assert_array_equal(atoms.get_forces(), forces * 8.0)
    assert atoms.get_potential_energy() == reference.get_potential_energy() * 4.0


def nve_energy_error(cluster, timestep, steps):
    """The largest change of the total energy in a velocity Verlet run, and
    the range of the potential energy over it."""
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator(energy_unit=10.0))
    MaxwellBoltzmannDistribution(atoms, temperature_K=300, rng=np.random.default_rng(7))
    Stationary(atoms)
    ZeroRotation(atoms)
    total, potential = [], []

    def record():
        potential.append(atoms.get_potential_energy())
        total.append(potential[-1] + atoms.get_kinetic_energy())

    dynamics = VelocityVerlet(atoms, timestep=timestep)
    dynamics.attach(record, interval=1)
    record()
    dynamics.run(steps)
    assert len(total) == steps + 2
    return np.max(np.abs(np.array(total) - total[0])), np.ptp(potential)


def test_velocity_verlet_conserves_the_energy(weights, cluster):
    # The networks' energy unit taken as 10 eV makes forces of up to about
    # 1 eV/angstrom on the plausible geometry, so that the atoms trade a
    # good part of their 300 K kinetic energy with the potential in 10 fs.
    error, exchanged = nve_energy_error(cluster, 0.1 * units.fs, 100)
    assert exchanged > 1e-2

    # Velocity Verlet does not conserve the energy exactly but keeps it
    # within an O(dt^2) band: for a harmonic motion of angular frequency w,
    # the total energy stays within (w dt)^2 / 4 of the energy exchanged
    # between kinetic and potential. With w for a period of 5 fs, faster
    # than any motion of this cluster, that is 4e-3 of the exchange at
    # dt = 0.1 fs. Forces that are not exactly -dE/dx make the energy drift
    # instead, by an amount that does not shrink with dt.
    w_dt = 2 * np.pi * 0.1 / 5.0
    assert error < w_dt**2 / 4 * exchanged

    # The band is the integrator's: halving the step divides it by 4.
    half_step_error, _ = nve_energy_error(cluster, 0.05 * units.fs, 200)
    assert 3.5 < error / half_step_error < 4.5


def test_an_optimiser_lowers_the_energy_and_the_forces(weights, cluster):
    atoms = Atoms(SYMBOLS, positions=cluster, calculator=calculator(energy_unit=10.0))
    start_energy, start_force = atoms.get_potential_energy(), np.abs(atoms.get_forces()).max()
    BFGS(atoms, logfile=None).run(fmax=0.1 * start_force, steps=50)
    assert atoms.get_potential_energy() < start_energy
    assert np.abs(atoms.get_forces()).max() < 0.1 * start_force


def test_the_parameter_root_in_use_may_be_named_again(weights):
    calculator(parameter_root=weights)
    calculator(parameter_root=str(weights) + "/")
    with pytest.raises(so2w.Error, match="parameter root"):
        calculator(parameter_root=weights.parent)
