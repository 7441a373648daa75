"""Harmonic frequencies with infrared intensities, constant-energy dynamics
and infrared spectra of the SO2 monomer (3 atoms S O O) or the cluster
SO2.(H2O)2 (9 atoms, in the cluster order or the molecule order, see
so2w.atom_order).

The networks fix their own units, so the caller states them as the ASE
calculator takes them: length_unit in Å, energy_unit in eV and dipole_unit
in e·Å per unit of the networks. Positions given as an array are in the
networks' length unit; an ASE Atoms object is in Å and is converted. Masses
are in u, one per atom in the order given (the most-abundant isotopes when
None, or the Atoms' own masses when they were set); times in femtoseconds.

The cluster surface holds the SO2 monomer energy, the SO2-water pairs and the
three-body term, but no water monomer and no water-water terms: a water on
its own has no bonds, and in dynamics the waters fall apart. The optional
extra term completes the model. It is either a Python function of the
positions (atoms, 3) in the networks' length unit and the order given,
returning (energy, gradient (atoms, 3), dipole (3,)) in the networks' units,
or an ASE calculator with energy, forces and dipole, which is converted with
the stated units. It is called from the library with the interpreter lock
taken.
"""

import math
import warnings
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _so2w
from .atom_order import CLUSTER_SYMBOLS, cluster_order, to_structure_order

#: The monomer's element symbols, in order.
MONOMER_SYMBOLS = ("S", "O", "O")

_ANGSTROM_M = 1e-10
_BOLTZMANN_J_PER_K = 1.380649e-23
_SAMPLINGS = {"classical": 0, "wigner": 1}
_CORRECTIONS = {"none": 0, "harmonic": 1, "standard": 2}
_ELECTRONVOLT_J = 1.602176634e-19
_ELECTRON_ANGSTROM_CM = 1.602176634e-19 * 1e-10
# The library's step of the Hessian's differences when none is given.
_DEFAULT_STEP_ANGSTROM = 1e-4


class NonStationaryWarning(UserWarning):
    """harmonic() at a geometry whose largest force exceeds the threshold:
    the rotations were not projected out, so 3 atoms - 3 modes are reported."""


@dataclass(frozen=True)
class Harmonic:
    """A harmonic analysis; per-atom arrays are in the order given.

    wavenumbers: (V,) cm^-1 in ascending order, negative for an imaginary frequency
    intensities: (V,) km/mol, or None when left out (intensities_omitted says why)
    reduced_masses: (V,) u
    modes: (V, atoms, 3) the orthonormal mass-weighted normal modes
    displacements: (V, atoms, 3) the Cartesian displacements of the modes, each of length 1
    projected_eigenvalues: (3 atoms,) the mass-weighted Hessian's eigenvalues with
        the external modes projected out, energy / (length^2 u) in the networks' units
    masses: (atoms,) u, the masses used
    energy: the model's energy at the geometry, in the networks' unit
    gradient: (atoms, 3) the model's gradient, networks' energy / length
    largest_force: eV/Å, the largest atom force norm
    stationary: whether largest_force is at most stationary_force
    stationary_force: eV/Å, the threshold used
    rotations_projected: False where the geometry is not stationary: the
        rotations are not zero modes there, so only translations are
        projected out and V is 3 atoms - 3
    linear: the geometry is linear (5 external modes with the rotations)
    step: the displacement of the differences used, networks' length unit
    stencil: 2 or 4 points per coordinate
    intensities_omitted: None, or the one-line reason the intensities are
        left out (the SO2 within 0.1 degrees of linear)
    """

    wavenumbers: np.ndarray
    intensities: Optional[np.ndarray]
    reduced_masses: np.ndarray
    modes: np.ndarray
    displacements: np.ndarray
    projected_eigenvalues: np.ndarray
    masses: np.ndarray
    energy: float
    gradient: np.ndarray
    largest_force: float
    stationary: bool
    stationary_force: float
    rotations_projected: bool
    linear: bool
    step: float
    stencil: int
    intensities_omitted: Optional[str]


@dataclass(frozen=True)
class Dynamics:
    """Constant-energy trajectories, recorded every record_interval_fs.

    time_fs: (R,); potential, kinetic, total: (T, R) in the networks' energy
    unit; dipoles: (T, R, 3) in the networks' dipole unit.
    temperature_k, sampling ("classical" or "wigner"): how the initial points
    were drawn; masses: (atoms,) u in the order given; time_step_fs, steps.
    degrees_of_freedom: f = 3 atoms - 6 (3 atoms - 5 for a linear geometry).
    kinetic_temperatures: (T,) K, 2 <K> / (f k) over each trajectory's records;
    kinetic_temperature: their mean, kinetic_temperature_error the standard
    error of that mean (0 for one trajectory), kinetic_temperature_spread
    their standard deviation (0 for one trajectory).
    energy_drift: (T,) the last record's total energy less the first's, in
    the networks' energy unit.
    """

    time_fs: np.ndarray
    potential: np.ndarray
    kinetic: np.ndarray
    total: np.ndarray
    dipoles: np.ndarray
    record_interval_fs: float
    temperature_k: float
    sampling: str
    masses: np.ndarray
    degrees_of_freedom: int
    kinetic_temperatures: np.ndarray
    kinetic_temperature: float
    kinetic_temperature_error: float
    kinetic_temperature_spread: float
    energy_drift: np.ndarray
    time_step_fs: float
    steps: int


@dataclass(frozen=True)
class Spectrum:
    """An infrared line shape: wavenumbers (cm^-1), intensities on no
    absolute scale, the resolution (cm^-1) of the series, the quantum
    correction applied ("none", "harmonic" or "standard") and the
    temperature (K) it was taken at (for "none", the one known, or 0)."""

    wavenumbers: np.ndarray
    intensities: np.ndarray
    resolution: float
    correction: str
    temperature_k: float


class _Structure:
    """A geometry as the library takes it: positions in the networks' length
    unit and library atom order, the map from the given order, the masses and
    the extra term in library order."""

    def __init__(self, atoms_or_positions, symbols, masses, units, extra):
        self.units = units
        length_unit = units[0] / _ANGSTROM_M
        if hasattr(atoms_or_positions, "get_positions"):
            atoms = atoms_or_positions
            positions = np.asarray(atoms.get_positions(), dtype=float) / length_unit
            symbols = atoms.get_chemical_symbols() if symbols is None else symbols
            if masses is None and atoms.has("masses"):
                masses = atoms.get_masses()
        else:
            positions = np.array(atoms_or_positions, dtype=float)
        if positions.ndim != 2 or positions.shape[1] != 3 or positions.shape[0] not in (3, 9):
            raise ValueError("so2w.vibrations needs the 3 atoms of SO2 (S O O) or the 9 atoms of SO2.(H2O)2, "
                             f"positions of shape (3, 3) or (9, 3); got shape {positions.shape}")
        count = positions.shape[0]
        if symbols is None:
            symbols = MONOMER_SYMBOLS if count == 3 else CLUSTER_SYMBOLS
        self.symbols = tuple(symbols)
        if count == 3:
            if self.symbols != MONOMER_SYMBOLS:
                raise ValueError(f"the monomer's atoms must be S O O, not {' '.join(self.symbols)}")
            self.order = (0, 1, 2)
        else:
            self.order = cluster_order(self.symbols)
        self.positions = positions[list(self.order)]
        self.masses = None if masses is None else np.asarray(masses, dtype=float)[list(self.order)]
        self.extra = None if extra is None else self._library_term(_as_term(extra, self.symbols, units))

    def given_order(self, values):
        """Per-atom values (..., atoms, 3) of library order in the order given."""
        return np.moveaxis(to_structure_order(self.order, np.moveaxis(values, -2, 0)), 0, -2)

    def _library_term(self, term):
        order = list(self.order)

        def library_term(positions):
            energy, gradient, dipole = term(self.given_order(positions))
            return float(energy), np.asarray(gradient, dtype=float)[order], np.asarray(dipole, dtype=float)

        return library_term


def _as_term(extra, symbols, units):
    """The extra term as a function of positions in the networks' units."""
    if not hasattr(extra, "get_property"):
        return extra
    from ase import Atoms

    length_unit = units[0] / _ANGSTROM_M
    energy_unit = units[1] / _ELECTRONVOLT_J
    dipole_unit = units[2] / _ELECTRON_ANGSTROM_CM

    def calculator_term(positions):
        atoms = Atoms(symbols, positions=positions * length_unit)
        energy = extra.get_property("energy", atoms) / energy_unit
        gradient = -extra.get_property("forces", atoms) * (length_unit / energy_unit)
        dipole = extra.get_property("dipole", atoms) / dipole_unit
        return energy, gradient, dipole

    return calculator_term


def _units(length_unit, energy_unit, dipole_unit):
    """The three unit factors in m, J and C m."""
    factors = []
    for name, value, si in (("length_unit", length_unit, _ANGSTROM_M), ("energy_unit", energy_unit, _ELECTRONVOLT_J),
                            ("dipole_unit", dipole_unit, _ELECTRON_ANGSTROM_CM)):
        value = float(value)
        if not (math.isfinite(value) and value > 0.0):
            raise ValueError(f"{name} must be a positive finite number, not {value!r}")
        factors.append(value * si)
    return np.array(factors)


def _analysis_arguments(length_unit, energy_unit, dipole_unit, stencil, stationary_force):
    """The unit factors, the stationary threshold (eV/Å) and the eV/Å per
    unit of the networks' energy / length, once the stencil and the threshold
    are checked."""
    units = _units(length_unit, energy_unit, dipole_unit)
    if stencil not in (2, 4):
        raise ValueError(f"stencil must be 2 or 4, not {stencil!r}")
    stationary_force = float(stationary_force)
    if not (math.isfinite(stationary_force) and stationary_force > 0.0):
        raise ValueError(f"stationary_force must be a positive finite number, not {stationary_force!r}")
    return units, stationary_force, (units[1] / _ELECTRONVOLT_J) / (units[0] / _ANGSTROM_M)


def harmonic(atoms_or_positions, *, length_unit, energy_unit, dipole_unit, masses=None, symbols=None, extra=None,
             step=0.0, stencil=2, stationary_force=1e-3):
    """The harmonic analysis at one geometry (an ASE Atoms object, or
    positions (3, 3) or (9, 3) in the networks' length unit with `symbols`
    giving their order when they are not S O O or the cluster order).
    `step` is the displacement of the central differences of the gradient
    in the networks' length unit (0: 1e-4 Å), `stencil` their points per
    coordinate (2: error O(step^2), 4: O(step^4)). The geometry is
    stationary when no atom's force exceeds `stationary_force` (eV/Å);
    elsewhere only translations are projected out and a
    NonStationaryWarning is issued. Returns a Harmonic."""
    units, stationary_force, force_unit = _analysis_arguments(length_unit, energy_unit, dipole_unit, stencil,
                                                              stationary_force)
    structure = _Structure(atoms_or_positions, symbols, masses, units, extra)
    result = _so2w.harmonic(structure.positions, units, structure.masses, float(step), int(stencil),
                            stationary_force / force_unit, structure.extra)
    used_masses = structure.masses if structure.masses is not None else _default_masses(structure)
    largest_force = result["largest_gradient"] * force_unit
    if not result["stationary"]:
        warnings.warn(NonStationaryWarning(
            f"the largest force, {largest_force:.3g} eV/Å, exceeds the stationary threshold of "
            f"{stationary_force:.3g} eV/Å: the rotations were not projected out (only the translations)"),
            stacklevel=2)
    return Harmonic(wavenumbers=result["wavenumbers"], intensities=result["intensities"],
                    reduced_masses=result["reduced_masses"], modes=structure.given_order(result["modes"]),
                    displacements=structure.given_order(result["displacements"]),
                    projected_eigenvalues=result["projected_eigenvalues"],
                    masses=to_structure_order(structure.order, used_masses), energy=float(result["energy"]),
                    gradient=to_structure_order(structure.order, result["gradient"]), largest_force=largest_force,
                    stationary=bool(result["stationary"]), stationary_force=stationary_force,
                    rotations_projected=bool(result["rotations_projected"]), linear=bool(result["linear"]),
                    step=float(step) if step > 0.0 else _DEFAULT_STEP_ANGSTROM * (_ANGSTROM_M / units[0]),
                    stencil=int(stencil), intensities_omitted=result["intensities_omitted"])


@dataclass(frozen=True)
class Anharmonic:
    """Anharmonic levels by VPT2 at a minimum, all in cm^-1.

    harmonic: (m,) the harmonic wavenumbers, ascending
    fundamentals, overtones: (m,) the levels of 1 and 2 quanta in each mode
        above the ground state, Fermi resonances diagonalised
    combinations: (m, m) one quantum in each of modes i and j (0 on the diagonal)
    x: (m, m) the anharmonic constants, symmetric (deperturbed where resonant)
    zero_point: the zero-point energy, zero_point_constant included
    zero_point_constant: its constant term G0
    resonances: [(kind, i, j, k, gap, coupling)], kind "fermi_one" (2 w_i ~ w_k),
        "fermi_two" (w_i + w_j ~ w_k) or "darling_dennison"; gap w_i + w_j - w_k
    resonant: (m,) bool, the fundamental came from a resonant block
    unreliable: (m,) bool, the perturbative result is not to be trusted
    evaluations: the gradients evaluated
    """

    harmonic: np.ndarray
    fundamentals: np.ndarray
    overtones: np.ndarray
    combinations: np.ndarray
    x: np.ndarray
    zero_point: float
    zero_point_constant: float
    resonances: list
    resonant: np.ndarray
    unreliable: np.ndarray
    evaluations: int


def anharmonic(atoms_or_positions, *, length_unit, energy_unit, dipole_unit, masses=None, symbols=None, extra=None,
               step=0.0, stencil=2, anharmonic_step=0.0, stationary_force=1e-3):
    """Anharmonic levels by VPT2 at a minimum (arguments as harmonic's;
    `anharmonic_step` the displacement along the dimensionless normal
    coordinates of the differences of the Hessians, 0: the library's 0.01).
    Raises so2w.Error at a geometry that is not a minimum or with a linear
    SO2. Returns an Anharmonic."""
    units, stationary_force, force_unit = _analysis_arguments(length_unit, energy_unit, dipole_unit, stencil,
                                                              stationary_force)
    structure = _Structure(atoms_or_positions, symbols, masses, units, extra)
    result = _so2w.anharmonic(structure.positions, units, structure.masses, float(step), int(stencil),
                              stationary_force / force_unit, float(anharmonic_step), structure.extra)
    return Anharmonic(harmonic=result["harmonic"], fundamentals=result["fundamentals"],
                      overtones=result["overtones"], combinations=result["combinations"], x=result["x"],
                      zero_point=float(result["zero_point"]), zero_point_constant=float(result["zero_point_constant"]),
                      resonances=list(result["resonances"]), resonant=np.array(result["resonant"], dtype=bool),
                      unreliable=np.array(result["unreliable"], dtype=bool), evaluations=int(result["evaluations"]))


def _default_masses(structure):
    """The library's masses of the atoms in library order: the most-abundant isotopes."""
    masses = {"S": 31.97207, "O": 15.99491, "H": 1.00783}
    symbols = MONOMER_SYMBOLS if len(structure.order) == 3 else CLUSTER_SYMBOLS
    return np.array([masses[symbol] for symbol in symbols])


def _degrees_of_freedom(positions, masses):
    """3 N - 6 internal degrees of freedom, 3 N - 5 when the geometry is
    linear (its smallest principal moment of inertia vanishes, as a rotation
    vector of 1e-5 of the largest's length does in the library)."""
    centred = positions - masses @ positions / masses.sum()
    inertia = np.einsum("i,ij,ik->jk", masses, centred, centred)
    inertia = np.trace(inertia) * np.eye(3) - inertia
    moments = np.linalg.eigvalsh(inertia)
    linear = moments[0] <= 1e-10 * moments[-1]
    return 3 * len(positions) - (5 if linear else 6)


def dynamics(atoms_or_positions, *, length_unit, energy_unit, dipole_unit, temperature_k, steps, time_step_fs=0.25,
             record_every=1, trajectories=1, seed=1, threads=None, masses=None, symbols=None, extra=None,
             sampling="classical"):
    """`trajectories` constant-energy velocity Verlet runs of `steps` steps,
    each from its own initial point drawn from the normal modes at the
    geometry at temperature_k (the same for the same seed on any thread
    count), with the energies and the total dipole recorded every
    `record_every` steps. sampling: "classical", the classical canonical
    distribution of the harmonic modes (each gets k T of energy on average),
    or "wigner", their quantum distribution with the zero-point motion. The
    geometry should be a minimum: a mode of negative curvature is not
    displaced, only given a classical momentum. Threads: None for every CPU,
    or one when there is an extra term (it runs under the interpreter lock).
    Returns a Dynamics."""
    if sampling not in _SAMPLINGS:
        raise ValueError(f"sampling must be 'classical' or 'wigner', not {sampling!r}")
    units = _units(length_unit, energy_unit, dipole_unit)
    structure = _Structure(atoms_or_positions, symbols, masses, units, extra)
    if threads is None:
        threads = 0 if extra is None else 1
    energies, dipoles = _so2w.dynamics(structure.positions, units, structure.masses, structure.extra,
                                       float(time_step_fs), int(steps), int(record_every), float(temperature_k),
                                       _SAMPLINGS[sampling], int(seed), int(trajectories), int(threads))
    interval = float(time_step_fs) * int(record_every)
    used_masses = structure.masses if structure.masses is not None else _default_masses(structure)
    degrees = _degrees_of_freedom(structure.positions, used_masses)
    kinetic, total = energies[:, :, 1], energies[:, :, 2]
    temperatures = 2.0 * kinetic.mean(axis=1) * units[1] / (degrees * _BOLTZMANN_J_PER_K)
    count = len(temperatures)
    spread = float(temperatures.std(ddof=1)) if count > 1 else 0.0
    return Dynamics(time_fs=interval * np.arange(energies.shape[1]), potential=energies[:, :, 0],
                    kinetic=kinetic, total=total, dipoles=dipoles,
                    record_interval_fs=interval, temperature_k=float(temperature_k), sampling=sampling,
                    masses=to_structure_order(structure.order, used_masses), degrees_of_freedom=degrees,
                    kinetic_temperatures=temperatures,
                    kinetic_temperature=float(temperatures.mean()) if count else math.nan,
                    kinetic_temperature_error=spread / math.sqrt(count) if count else math.nan,
                    kinetic_temperature_spread=spread, energy_drift=total[:, -1] - total[:, 0],
                    time_step_fs=float(time_step_fs), steps=int(steps))


def ir_spectrum(dynamics_or_dipoles, *, time_step_fs=None, temperature_k=None, quantum_correction=False):
    """The infrared line shape of a Dynamics (its record interval and
    temperature) or of dipole series (series, records, 3) recorded every
    time_step_fs: the windowed dipole autocorrelation's transform times the
    squared wavenumber, times a quantum correction factor of
    x = h c nu / k T: "none" (or False), "harmonic" (or True) x / (1 - exp(-x)),
    which suits classically sampled trajectories, or "standard"
    2 / (1 + exp(-x)), which suits Wigner-sampled ones. A correction needs
    the temperature. Returns a Spectrum."""
    if isinstance(dynamics_or_dipoles, Dynamics):
        dipoles = dynamics_or_dipoles.dipoles
        time_step_fs = dynamics_or_dipoles.record_interval_fs if time_step_fs is None else time_step_fs
        temperature_k = dynamics_or_dipoles.temperature_k if temperature_k is None else temperature_k
    else:
        dipoles = dynamics_or_dipoles
    if time_step_fs is None:
        raise ValueError("ir_spectrum needs time_step_fs for dipole series")
    if isinstance(quantum_correction, (bool, np.bool_)):
        correction = "harmonic" if quantum_correction else "none"
    elif isinstance(quantum_correction, str) and quantum_correction in _CORRECTIONS:
        correction = quantum_correction
    else:
        raise ValueError("quantum_correction must be 'none', 'harmonic', 'standard', False or True, "
                         f"not {quantum_correction!r}")
    temperature = 0.0 if temperature_k is None else float(temperature_k)
    if correction != "none" and not temperature > 0.0:
        raise ValueError(f"the {correction} quantum correction needs a positive temperature_k")
    wavenumbers, intensities, resolution = _so2w.ir_spectrum(
        np.asarray(dipoles, dtype=float), float(time_step_fs), _CORRECTIONS[correction], temperature)
    return Spectrum(wavenumbers=wavenumbers, intensities=intensities, resolution=resolution, correction=correction,
                    temperature_k=temperature)
