"""so2w.vibrations against independent computations: ASE's Infrared (finite
differences of forces and dipoles through the project's ASE calculator) for
the harmonic frequencies and intensities, and the spectrum of low-temperature
dynamics at a monomer minimum for the harmonic frequencies and their
relative intensities.

The networks are random (seed 3 of make_networks): their SO2 monomer has a
minimum at r(SO) = 1.43 Å and 120 degrees with three real frequencies. Their
energies are small, so the energy unit is stated as 100 eV, which puts the
wavenumbers at 150 to 4400 cm^-1. The cluster surface has no water monomer
and no water-water terms, so for the cluster an extra term adds bond springs
to each water, a tether of each water oxygen to S, and point charges; the
ASE side adds the same term as a calculator.
"""

import subprocess
import warnings

import numpy as np
import pytest
import scipy.optimize
import scipy.signal
from ase import Atoms, units
from ase.calculators.calculator import Calculator, all_changes
from ase.calculators.mixing import SumCalculator
from ase.vibrations import Infrared

import so2w
from so2w import vibrations
from so2w.atom_order import to_structure_order
from so2w.calculator import SO2WaterCalculator

from conftest import SMALL_NETWORKS, make_networks, tool

UNITS = dict(length_unit=1.0, energy_unit=100.0, dipole_unit=1.0)  # Å, 100 eV, e·Å
MONOMER_START = np.array([[0.0, 0.0, 0.0], [1.45, 0.0, 0.0], [-0.74, 1.28, 0.0]])
CLUSTER_START = np.array([
    [0.00, 0.10, 0.05], [1.24, 0.02, 0.75], [-1.22, -0.05, 0.78],
    [0.30, 2.90, 0.40], [-0.40, -2.80, -0.90],
    [1.10, 3.30, 0.10], [-0.35, 3.55, 0.20], [-1.20, -3.30, -0.50], [0.30, -3.40, -1.05]])

# The extra term of the cluster, in the stated units: springs (i, j, r0, k),
# E = k (r - r0)^2, over cluster atoms; charges for its dipole.
SPRINGS = ((3, 5, 0.96, 0.26), (3, 6, 0.96, 0.26), (5, 6, 1.52, 0.05),
           (4, 7, 0.96, 0.26), (4, 8, 0.96, 0.26), (7, 8, 1.52, 0.05),
           (0, 3, 3.0, 0.005), (0, 4, 3.0, 0.005))
CHARGES = np.array([0.0, 0.0, 0.0, -0.8, -0.8, 0.4, 0.4, 0.4, 0.4])


def water_term(positions):
    """Energy, gradient and dipole of the springs and charges."""
    energy, gradient = 0.0, np.zeros_like(positions)
    for i, j, r0, k in SPRINGS:
        d = positions[i] - positions[j]
        r = np.linalg.norm(d)
        energy += k * (r - r0) ** 2
        gradient[i] += 2 * k * (r - r0) * d / r
        gradient[j] -= 2 * k * (r - r0) * d / r
    return energy, gradient, CHARGES @ positions


class WaterTermCalculator(Calculator):
    """The same term for ASE, in eV, Å and e·Å, for atoms in either order."""

    implemented_properties = ["energy", "free_energy", "forces", "dipole"]

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        order = so2w.cluster_order(self.atoms.get_chemical_symbols())
        energy, gradient, dipole = water_term(self.atoms.get_positions()[list(order)])
        forces = -to_structure_order(order, gradient) * UNITS["energy_unit"]
        self.results = {"energy": energy * UNITS["energy_unit"], "free_energy": energy * UNITS["energy_unit"],
                        "forces": forces, "dipole": dipole}


@pytest.fixture(scope="module")
def networks(tmp_path_factory):
    tree = tmp_path_factory.mktemp("vibrations")
    ranges = tree / "ranges.xyz"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "200", "-s", "11", "-o", str(ranges)], check=True)
    make_networks(tree / "weights", ("-s", "3", "-g", str(ranges), *SMALL_NETWORKS))
    so2w.set_parameter_root(tree / "weights")
    return tree / "weights"


def minimum(energy_gradient, start):
    result = scipy.optimize.minimize(lambda x: tuple(np.ravel(v) if i else v for i, v in
                                                     enumerate(energy_gradient(x.reshape(start.shape)))),
                                     start.ravel(), jac=True, method="BFGS", options={"gtol": 1e-10})
    assert np.abs(result.jac).max() < 1e-8, result.message
    return result.x.reshape(start.shape)


@pytest.fixture(scope="module")
def monomer_minimum(networks):
    return minimum(so2w.f_grad, MONOMER_START)


def cluster_energy_gradient(positions):
    energy, forces = so2w.cluster_energy_forces(positions)
    extra_energy, extra_gradient, _ = water_term(positions)
    return energy + extra_energy, extra_gradient - forces


@pytest.fixture(scope="module")
def cluster_minimum(networks):
    return minimum(cluster_energy_gradient, CLUSTER_START)


def monomer_atoms(positions):
    atoms = Atoms("SO2", positions=positions)
    atoms.calc = MonomerCalculator()
    return atoms


class MonomerCalculator(Calculator):
    """The monomer surface for ASE: the project's calculator takes clusters."""

    implemented_properties = ["energy", "free_energy", "forces", "dipole"]

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        energy, gradient = so2w.f_grad(self.atoms.get_positions())
        self.results = {"energy": energy * UNITS["energy_unit"], "free_energy": energy * UNITS["energy_unit"],
                        "forces": -gradient * UNITS["energy_unit"], "dipole": so2w.dms_so2(self.atoms.get_positions())}


def ase_infrared(atoms, directory, external=6):
    """Frequencies (cm^-1, negative for imaginary ones) and intensities
    (km/mol) of the vibrations: ASE projects nothing out, so the `external`
    modes of smallest |frequency| are the translations and (at a stationary
    point) the rotations."""
    infrared = Infrared(atoms, name=str(directory / "ir"), delta=1e-3, nfree=4)
    infrared.run()
    frequencies = infrared.get_frequencies()
    vibration = np.argsort(np.abs(frequencies))[external:]
    frequencies = np.where(np.abs(frequencies.imag) > 0, -np.abs(frequencies.imag), frequencies.real)[vibration]
    intensities = infrared.intensities[vibration] * infrared.intensity_prefactor("km/mol")[0]
    order = np.argsort(frequencies)
    return frequencies[order], intensities[order]


def test_the_monomer_minimum_has_three_real_frequencies(monomer_minimum):
    result = vibrations.harmonic(monomer_minimum, **UNITS)
    assert result.wavenumbers.shape == (3,) and result.wavenumbers.min() > 100.0
    assert np.abs(result.projected_eigenvalues[:6]).max() < 1e-6 * result.projected_eigenvalues.max()


def test_harmonic_states_the_point_it_analysed(monomer_minimum):
    # At the minimum: stationary, rotations projected out, no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = vibrations.harmonic(monomer_minimum, **UNITS)
    energy, gradient = so2w.f_grad(monomer_minimum)
    assert result.energy == energy and np.array_equal(result.gradient, gradient)
    force = np.linalg.norm(gradient, axis=1).max() * UNITS["energy_unit"] / UNITS["length_unit"]
    assert result.largest_force == pytest.approx(force, rel=1e-12) and result.largest_force < 1e-3
    assert result.stationary and result.rotations_projected and not result.linear
    assert (result.step, result.stencil, result.stationary_force) == (1e-4, 2, 1e-3)
    assert result.intensities_omitted is None and result.intensities.shape == (3,)
    four = vibrations.harmonic(monomer_minimum, stencil=4, step=1e-3, **UNITS)
    assert four.stencil == 4 and four.step == 1e-3
    assert np.abs(four.wavenumbers - result.wavenumbers).max() < 0.01

    # A threshold below the residual force: not stationary, the rotations
    # kept, and a warning of one line with the figures.
    with pytest.warns(vibrations.NonStationaryWarning) as caught:
        strict = vibrations.harmonic(monomer_minimum, stationary_force=force / 2, **UNITS)
    message = str(caught[0].message)
    assert len(message.splitlines()) == 1 and f"{force:.3g} eV/Å" in message and f"{force / 2:.3g}" in message
    assert "rotations were not projected out" in message
    assert not strict.stationary and not strict.rotations_projected and strict.stationary_force == force / 2
    assert strict.wavenumbers.shape == (6,) and strict.modes.shape == (6, 3, 3)

    # A linear SO2: frequencies without intensities, and the reason.
    r = np.linalg.norm(monomer_minimum[1] - monomer_minimum[0])
    linear = np.array([[0.0, 0.0, 0.0], [r, 0.0, 0.0], [-r, 0.0, 0.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vibrations.NonStationaryWarning)
        straight = vibrations.harmonic(linear, **UNITS)
    assert straight.linear and straight.intensities is None and np.all(np.isfinite(straight.wavenumbers))
    assert straight.intensities_omitted.startswith("the SO2 is linear to within 0.1 degrees (O-S-O 180.00 degrees)")
    with pytest.raises(ValueError, match="stencil"):
        vibrations.harmonic(monomer_minimum, stencil=3, **UNITS)


@pytest.mark.parametrize("factor", [1.0, 100.0])
def test_anharmonic_levels_keep_their_meaning_across_units(monomer_minimum, factor):
    # The same networks stated in a unit 100 times larger: the harmonic
    # wavenumbers grow tenfold, the anharmonic constants x (cubic^2 / omega
    # and quartic, in the dimensionless coordinates) stay as they are, up to
    # the differences' error, which falls with the unit (the higher
    # derivatives shrink against the cubic ones) and with a small step.
    units = dict(UNITS, energy_unit=1e4)
    base = vibrations.anharmonic(monomer_minimum, anharmonic_step=0.05, **units)
    units["energy_unit"] *= factor
    result = vibrations.anharmonic(monomer_minimum, anharmonic_step=0.05, **units)
    harmonic = vibrations.harmonic(monomer_minimum, **units)
    assert result.harmonic == pytest.approx(harmonic.wavenumbers, rel=1e-6)
    assert result.harmonic == pytest.approx(base.harmonic * factor ** 0.5, rel=1e-6)
    assert result.x.shape == (3, 3) and np.array_equal(result.x, result.x.T)
    assert result.x == pytest.approx(base.x, rel=2e-3)
    assert result.evaluations > 0 and not any(result.resonant) and result.resonances == []
    # The levels are those of the x's: fundamentals, overtones and combinations.
    w, x = result.harmonic, result.x
    fundamentals = w + 2 * np.diag(x) + 0.5 * (x.sum(axis=1) - np.diag(x))
    assert result.fundamentals == pytest.approx(fundamentals, rel=1e-12)
    assert result.overtones == pytest.approx(2 * result.fundamentals + 2 * np.diag(x), rel=1e-12)
    combinations = result.fundamentals[:, None] + result.fundamentals[None, :] + x
    np.fill_diagonal(combinations, 0.0)
    assert result.combinations == pytest.approx(combinations, rel=1e-12, abs=1e-9)
    assert result.zero_point - result.zero_point_constant == pytest.approx(
        w.sum() / 2 + np.triu(x).sum() / 4, rel=1e-12)


def test_anharmonic_refuses_a_point_that_is_not_a_minimum(monomer_minimum):
    r = np.linalg.norm(monomer_minimum[1] - monomer_minimum[0])
    for positions in (monomer_minimum * 1.03, np.array([[0.0, 0.0, 0.0], [r, 0.0, 0.0], [-r, 0.0, 0.0]])):
        with pytest.raises(so2w.Error, match="VPT2 needs a minimum"):
            vibrations.anharmonic(positions, **UNITS)


def test_harmonic_agrees_with_ase_infrared(monomer_minimum, cluster_minimum, tmp_path):
    cases = []
    atoms = monomer_atoms(monomer_minimum)
    atoms.set_masses([31.97207, 15.99491, 15.99491])
    cases.append(("monomer", atoms, vibrations.harmonic(atoms, **UNITS)))
    # The cluster in the molecule order, the extra term once as a function
    # and once as an ASE calculator.
    order = list(so2w.atom_order.MOLECULE_TO_CLUSTER)
    inverse = np.argsort(order)
    cluster = Atoms("SO2OH2OH2", positions=cluster_minimum[inverse])
    cluster.set_masses(np.array([31.97207, 15.99491, 15.99491, 15.99491, 1.00783, 1.00783, 15.99491, 1.00783,
                                 1.00783]))
    cluster.calc = SumCalculator([SO2WaterCalculator(**UNITS), WaterTermCalculator()])
    molecule_positions = cluster.get_positions()

    def term_in_molecule_order(positions):
        energy, gradient, dipole = water_term(positions[order])
        return energy, gradient[inverse], dipole

    cases.append(("cluster, term as a function", cluster,
                  vibrations.harmonic(molecule_positions, symbols=cluster.get_chemical_symbols(),
                                      masses=cluster.get_masses(), extra=term_in_molecule_order, **UNITS)))
    cases.append(("cluster, term as a calculator", cluster,
                  vibrations.harmonic(cluster, extra=WaterTermCalculator(), **UNITS)))
    # Away from the minimum the rotations are not zero modes: with only the
    # translations projected out, every one of the 3 N - 3 modes is ASE's.
    displaced = cluster.copy()
    displaced.calc = cluster.calc
    displaced.positions += 0.01 * np.random.default_rng(4).standard_normal(displaced.positions.shape)
    with pytest.warns(vibrations.NonStationaryWarning):
        moved = vibrations.harmonic(displaced, extra=WaterTermCalculator(), **UNITS)
    assert not moved.rotations_projected and len(moved.wavenumbers) == 24
    cases.append(("cluster, not stationary", displaced, moved))
    for index, (name, atoms, ours) in enumerate(cases):
        frequencies, intensities = ase_infrared(atoms, tmp_path / str(index),
                                                external=3 * len(atoms) - len(ours.wavenumbers))
        # Below 100 cm^-1 at a stationary point ASE's modes mix with its
        # rotations, which are not quite zero modes of its differences.
        mine = slice(None) if atoms is displaced else np.abs(ours.wavenumbers) > 100.0
        assert np.abs(ours.wavenumbers[mine] - frequencies[mine]).max() < 0.1, name
        assert np.allclose(ours.intensities[mine], intensities[mine], rtol=0.01,
                           atol=1e-3 * intensities.max()), name


def test_low_temperature_dynamics_shows_the_harmonic_peaks(monomer_minimum):
    harmonic = vibrations.harmonic(monomer_minimum, **UNITS)
    # Cold, so that the modes hardly exchange energy and the overtones are
    # weak: the random surface's bend stiffens by 5% at 0.03 Å u^1/2 along
    # its mode, reached at 2 K. Each mode's energy is that of the canonical
    # sampling, exponential with mean kT: averaged over 256 trajectories its
    # band area is off by 6% (one standard deviation). 4 ps, so that the
    # window's leakage from the strong bend band under the weak 1238 cm^-1
    # band (the bend's dipole spectrum is large, times nu^2 there) is small;
    # steps of 0.125 fs, since velocity Verlet raises a frequency by
    # (omega dt)^2 / 24 (8 cm^-1 at 4367 cm^-1 in steps of 0.25 fs).
    run = vibrations.dynamics(monomer_minimum, temperature_k=0.5, steps=32760, time_step_fs=0.125, record_every=8,
                              trajectories=256, seed=7, **UNITS)
    drift = np.abs(run.total - run.total[:, :1]).max()
    assert drift < 0.02 * np.abs(run.kinetic).max()
    spectrum = vibrations.ir_spectrum(run)
    nu, intensity = spectrum.wavenumbers, spectrum.intensities
    peaks, _ = scipy.signal.find_peaks(intensity, prominence=0.01 * intensity.max())
    strongest = np.sort(nu[peaks[np.argsort(intensity[peaks])[-3:]]])
    assert np.abs(strongest - harmonic.wavenumbers).max() < spectrum.resolution
    # Classically each mode's band area is kT |d mu / dQ|^2, whatever its
    # frequency: the areas have the harmonic intensities' ratios.
    areas = np.array([intensity[np.abs(nu - centre) < 10 * spectrum.resolution].sum()
                      for centre in harmonic.wavenumbers])
    ratios = (areas / areas.sum()) / (harmonic.intensities / harmonic.intensities.sum())
    # Found: 0.90, 1.06, 1.15 (bend, symmetric, antisymmetric stretch; over
    # seeds 7 to 10 from 0.90 to 1.20); the bound is about three standard
    # deviations.
    assert np.abs(ratios - 1).max() < 0.25, ratios


def test_dynamics_and_spectrum_keep_their_contract(monomer_minimum):
    run = vibrations.dynamics(monomer_minimum, temperature_k=50.0, steps=40, record_every=4, trajectories=3,
                              seed=2, **UNITS)
    assert run.dipoles.shape == (3, 11, 3) and run.potential.shape == (3, 11)
    assert np.allclose(run.time_fs, np.arange(11) * 1.0)
    one_thread = vibrations.dynamics(monomer_minimum, temperature_k=50.0, steps=40, record_every=4,
                                     trajectories=3, seed=2, threads=1, **UNITS)
    assert np.array_equal(run.dipoles, one_thread.dipoles)
    assert not np.array_equal(run.dipoles[0], run.dipoles[1])
    # The extra term enters the energies: a constant shifts the potential.
    shifted = vibrations.dynamics(monomer_minimum, temperature_k=50.0, steps=40, record_every=4, trajectories=3,
                                  seed=2, extra=lambda x: (2.5, np.zeros((3, 3)), np.zeros(3)), **UNITS)
    assert np.allclose(shifted.potential - run.potential, 2.5)
    spectrum = vibrations.ir_spectrum(run.dipoles, time_step_fs=1.0)
    assert len(spectrum.wavenumbers) == 17 and spectrum.wavenumbers[0] == 0.0
    corrected = vibrations.ir_spectrum(run, quantum_correction=True)
    assert np.all(corrected.intensities[1:] / spectrum.intensities[1:] > 1.0)


HC_OVER_K_CM_K = 6.62607015e-34 * 299792458.0 * 100.0 / 1.380649e-23  # h c / k in cm K


def test_sampling_gives_the_canonical_and_the_wigner_kinetic_energy(monomer_minimum):
    harmonic = vibrations.harmonic(monomer_minimum, **UNITS)
    # The initial points themselves (no steps): each mode starts at the
    # minimum with all its energy kinetic, so their mean kinetic energy is
    # the modes' mean energy, k T each classically and
    # (h c nu / 2) coth(h c nu / 2 k T) from the Wigner distribution,
    # whatever the surface does with them. Within 4 standard errors of the
    # sample.
    temperature = 300.0
    x = HC_OVER_K_CM_K * harmonic.wavenumbers / temperature
    expected = {"classical": 3.0 * temperature, "wigner": np.sum(x / 2 / np.tanh(x / 2)) * temperature}
    for sampling, energy_k in expected.items():
        start = vibrations.dynamics(monomer_minimum, temperature_k=temperature, steps=0, trajectories=400, seed=3,
                                    sampling=sampling, **UNITS)
        assert start.sampling == sampling and start.degrees_of_freedom == 3 and start.steps == 0
        assert np.array_equal(start.masses, [31.97207, 15.99491, 15.99491])
        kinetic_k = start.kinetic[:, 0] * UNITS["energy_unit"] * 1.602176634e-19 / 1.380649e-23
        error = kinetic_k.std(ddof=1) / np.sqrt(len(kinetic_k))
        assert abs(kinetic_k.mean() - energy_k) < 4 * error, sampling
        assert start.kinetic_temperature == pytest.approx(2 * kinetic_k.mean() / 3, rel=1e-12)
    # Over a run, classically, the kinetic temperature is the stated one: the
    # surface at 0.2 K is harmonic to 1% (its bend stiffens by 0.5% at
    # 0.01 Å u^1/2).
    run = vibrations.dynamics(monomer_minimum, temperature_k=0.2, steps=4000, time_step_fs=0.25, record_every=4,
                              trajectories=64, seed=5, **UNITS)
    assert abs(run.kinetic_temperature - 0.2) < 4 * run.kinetic_temperature_error + 0.01 * 0.2
    assert run.kinetic_temperature_error == pytest.approx(run.kinetic_temperature_spread / 8, rel=1e-12)
    assert len(np.unique(run.total[:, 0])) == 64
    # Velocity Verlet's energy error, about (omega dt)^2 / 4 of the energy of
    # the 4367 cm^-1 stretch (1% in steps of 0.25 fs).
    assert np.abs(run.energy_drift).max() < 0.1 * run.kinetic.mean()


def test_spectrum_corrections(monomer_minimum):
    run = vibrations.dynamics(monomer_minimum, temperature_k=300.0, steps=64, record_every=2, trajectories=2,
                              seed=2, **UNITS)
    none = vibrations.ir_spectrum(run)
    assert none.correction == "none" and none.temperature_k == 300.0
    x = HC_OVER_K_CM_K * none.wavenumbers[1:] / 300.0
    for correction, factor in (("harmonic", x / -np.expm1(-x)), ("standard", 2 / (1 + np.exp(-x)))):
        corrected = vibrations.ir_spectrum(run, quantum_correction=correction)
        assert corrected.correction == correction
        assert np.allclose(corrected.intensities[1:], none.intensities[1:] * factor, rtol=1e-12, atol=0)
    assert np.array_equal(vibrations.ir_spectrum(run, quantum_correction=True).intensities,
                          vibrations.ir_spectrum(run, quantum_correction="harmonic").intensities)
    assert vibrations.ir_spectrum(run.dipoles, time_step_fs=0.5, quantum_correction=False).correction == "none"


def test_masses_and_atom_orders(monomer_minimum, cluster_minimum):
    light = vibrations.harmonic(monomer_minimum, **UNITS)
    heavy = vibrations.harmonic(monomer_minimum, masses=[33.96787, 17.99916, 17.99916], **UNITS)
    assert np.all(heavy.wavenumbers < light.wavenumbers)
    order = list(so2w.atom_order.MOLECULE_TO_CLUSTER)
    inverse = np.argsort(order)
    in_cluster_order = vibrations.harmonic(cluster_minimum, extra=water_term, **UNITS)
    in_molecule_order = vibrations.harmonic(
        cluster_minimum[inverse], symbols=so2w.MOLECULE_SYMBOLS,
        extra=lambda x: (lambda e, g, d: (e, g[inverse], d))(*water_term(x[order])), **UNITS)
    assert np.allclose(in_cluster_order.wavenumbers, in_molecule_order.wavenumbers, rtol=1e-9, atol=1e-6)
    assert np.allclose(np.abs(in_molecule_order.modes), np.abs(in_cluster_order.modes[:, inverse]), atol=1e-6)


@pytest.mark.parametrize("call, message", [
    (lambda g: vibrations.harmonic(g[:2], **UNITS), "shape"),
    (lambda g: vibrations.harmonic(g, length_unit=1.0, energy_unit=0.0, dipole_unit=1.0), "energy_unit"),
    (lambda g: vibrations.harmonic(g, masses=[1.0, -1.0, 1.0], **UNITS), "mass"),
    (lambda g: vibrations.harmonic(g, extra=lambda x: 1 / 0, **UNITS), "division by zero"),
    (lambda g: vibrations.dynamics(g, temperature_k=10.0, steps=4, record_every=0, **UNITS), "record_every"),
    (lambda g: vibrations.ir_spectrum(np.zeros((1, 1, 3)), time_step_fs=1.0), "2 records"),
    (lambda g: vibrations.dynamics(g, temperature_k=10.0, steps=4, sampling="quantum", **UNITS), "sampling"),
    (lambda g: vibrations.ir_spectrum(np.zeros((1, 4, 3)), time_step_fs=1.0, quantum_correction="kubo"),
     "quantum_correction"),
    (lambda g: vibrations.ir_spectrum(np.zeros((1, 4, 3)), time_step_fs=1.0, quantum_correction="standard"),
     "standard quantum correction needs"),
])
def test_bad_arguments_raise_with_the_cause(monomer_minimum, call, message):
    with pytest.raises((ValueError, ZeroDivisionError, so2w.Error), match=message):
        call(monomer_minimum)
