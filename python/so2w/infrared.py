"""python3 -m so2w.infrared: the vibrational spectrum of the SO2 monomer or
the cluster SO2.(H2O)2 at a minimum of the model.

The model is the surface plus an optional extra term (--extra-term
MODULE:NAME: a function of the positions or an ASE calculator). The cluster
surface has no water monomer and no water-water terms, so its waters have no
bonds: a cluster without an extra term is refused unless --bare-surface says
to analyse the bare surface anyway.

Optimises the geometry (an XYZ file read with ASE, in Å, or the built-in
monomer start) with SciPy's BFGS on the model's analytic gradient, runs the
harmonic analysis and, with --steps, dynamics for the infrared line shape,
with --anharmonic the VPT2 levels (so2w.vibrations.anharmonic; refused at a
point that is not a minimum or with a linear SO2), and writes
  STEM.csv           the modes: wavenumber, imaginary flag, intensity, reduced mass
                     (with --anharmonic the VPT2 fundamental beside the
                     harmonic wavenumber, and its resonant and unreliable flags)
  STEM.json          everything, each field with its unit: geometry, masses,
                     energies, forces, stationarity, the modes with their
                     Cartesian displacements, the spectra and the dynamics
  STEM.spectrum.csv  the broadened harmonic sticks and the dynamics line shape
  STEM.molden        the geometry and the normal modes in the Molden format
  STEM.png, .svg     the sticks, the broadened sticks and the dynamics line shape
The networks' units are stated on the command line; nothing is assumed. A
geometry that is not stationary, imaginary modes, an optimisation that did not
converge and a dynamics resolution too coarse for the bands are each warned
in one line on standard error, and a summary ends the run there. Every file
is written whole or left as it was; a failure is one line on standard error,
exit status 1, and writes nothing.
"""

import argparse
import csv
import importlib
import importlib.util
import inspect
import io
import json
import math
import os
import sys
import tempfile
import time
import warnings

import numpy as np

import so2w
from so2w import vibrations
from so2w.__main__ import UsageError, _Parser, whole_number  # the package command's one-line usage errors

_whole_number = whole_number("a whole number of 0 or more")

PROGRAM = "python3 -m so2w.infrared"

#: The built-in monomer start, Å: S, O1, O2 with r(SO) 1.43 Å and 119.5 degrees.
MONOMER_START = np.array([[0.0, 0.0, 0.0], [1.43, 0.0, 0.0],
                          [1.43 * math.cos(math.radians(119.5)), 1.43 * math.sin(math.radians(119.5)), 0.0]])

RANDOM_NETWORKS_WARNING = "RANDOM NETWORKS: not a trained surface; these numbers mean nothing physically"

#: Atomic masses in u (AME2020), by isotope; D and T are 2H and 3H.
ISOTOPES = {"32S": ("S", 31.9720711744), "33S": ("S", 32.9714589098), "34S": ("S", 33.967867004),
            "36S": ("S", 35.96708071), "16O": ("O", 15.9949146196), "17O": ("O", 16.9991317566),
            "18O": ("O", 17.9991596128), "1H": ("H", 1.00782503224), "2H": ("H", 2.01410177812),
            "D": ("H", 2.01410177812), "3H": ("H", 3.01604928132), "T": ("H", 3.01604928132)}
#: The library's masses when none are given (u): the most-abundant isotopes.
DEFAULT_MASSES = {"S": 31.97207, "O": 15.99491, "H": 1.00783}

BOHR_ANGSTROM = 0.529177210903
ATOMIC_NUMBERS = {"S": 16, "O": 8, "H": 1}
CORRECTIONS = ("none", "harmonic", "standard")
# Points per full width at half maximum of the broadened sticks' grid.
POINTS_PER_WIDTH = 10


def _positive(text):
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (math.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number")
    return value


def _not_negative(text):
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (math.isfinite(value) and value >= 0.0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of 0 or more")
    return value


def parse_masses(text):
    """An argparse type: the comma-separated entries of --masses as a dict
    element -> mass (u). An entry is element=mass (S=33.96787) or an isotope
    (34S, 18O, D ...), which sets every atom of its element."""
    masses = {}
    for entry in text.split(","):
        entry = entry.strip()
        if "=" in entry:
            element, _, value = entry.partition("=")
            element = element.strip()
            try:
                mass = float(value)
            except ValueError:
                mass = float("nan")
            if element not in DEFAULT_MASSES or not (math.isfinite(mass) and mass > 0.0):
                raise argparse.ArgumentTypeError(
                    f"{entry!r} is not element=mass with an element of S, O, H and a positive mass in u")
            masses[element] = mass
        elif entry in ISOTOPES:
            element, mass = ISOTOPES[entry]
            masses[element] = mass
        else:
            raise argparse.ArgumentTypeError(
                f"{entry!r} is neither element=mass (S=33.96787) nor an isotope of {' '.join(ISOTOPES)}")
    return masses


def _parser():
    parser = _Parser(prog=PROGRAM, description="Harmonic frequencies, infrared intensities and the dynamics "
                     "spectrum of SO2 or SO2.(H2O)2 at a minimum of the surface plus an extra term.")
    parser.add_argument("--geometry", metavar="FILE",
                        help="XYZ file (Å) read with ASE: 3 atoms S O O or the 9 of the cluster in the "
                             "cluster or molecule order (default: the built-in monomer start)")
    parser.add_argument("--parameter-root", metavar="DIR",
                        help="directory of the network parameter files (default: ../weights/)")
    parser.add_argument("--length-unit", type=_positive, required=True, metavar="Å",
                        help="the networks' length unit in Å (1 for Å)")
    parser.add_argument("--energy-unit", type=_positive, required=True, metavar="eV",
                        help="the networks' energy unit in eV (0.0433641 for kcal/mol)")
    parser.add_argument("--dipole-unit", type=_positive, required=True, metavar="eÅ",
                        help="the networks' dipole unit in e·Å (0.2081943 for Debye)")
    model = parser.add_argument_group("the model")
    model.add_argument("--extra-term", metavar="MODULE:NAME",
                       help="a term added to the surface: MODULE a .py file or a module name, NAME a "
                            "function (positions -> energy, gradient, dipole in the networks' units) or "
                            "an ASE calculator class or instance (e.g. "
                            "examples/flexible_water.py:FlexibleWater)")
    model.add_argument("--bare-surface", action="store_true",
                       help="analyse a cluster on the surface alone, whose waters have no bonds")
    harmonic = parser.add_argument_group("the harmonic analysis")
    harmonic.add_argument("--no-optimise", action="store_true", help="analyse the geometry as given")
    harmonic.add_argument("--step", type=_not_negative, default=0.0, metavar="Å",
                          help="displacement of the Hessian's differences (0, the default: the "
                               "library's, 1e-4 Å)")
    harmonic.add_argument("--stencil", type=int, choices=(2, 4), default=2,
                          help="points per coordinate of the differences (default: 2)")
    harmonic.add_argument("--stationary-force", type=_positive, default=1e-3, metavar="EV_PER_A",
                          help="largest force (eV/Å) of a stationary point (default: 1e-3)")
    harmonic.add_argument("--anharmonic", action="store_true",
                          help="the anharmonic levels by VPT2 too (at a minimum only)")
    harmonic.add_argument("--anharmonic-step", type=_not_negative, default=0.0, metavar="Q",
                          help="displacement along the dimensionless normal coordinates of the Hessians' "
                               "differences for VPT2 (default: the library's, 0.01)")
    harmonic.add_argument("--masses", type=parse_masses, action="append", metavar="LIST",
                          help="masses for all atoms of an element, comma-separated, may repeat: "
                               "element=mass in u (S=33.96787) or isotopes (32S 33S 34S 36S 16O 17O "
                               "18O 1H 2H D 3H T); default: 32S 16O 1H")
    dynamics = parser.add_argument_group("the dynamics")
    dynamics.add_argument("--steps", type=_whole_number, default=0, metavar="N",
                          help="velocity Verlet steps per trajectory; 0 (the default) runs no dynamics")
    dynamics.add_argument("--temperature", type=_positive, default=50.0, metavar="K",
                          help="temperature of the initial conditions (default: 50 K)")
    dynamics.add_argument("--sampling", choices=("classical", "wigner"), default="classical",
                          help="initial conditions: the classical or the quantum (Wigner) harmonic "
                               "distribution at the temperature (default: classical)")
    dynamics.add_argument("--trajectories", type=_whole_number, default=8, metavar="N",
                          help="trajectories (default: 8)")
    dynamics.add_argument("--time-step", type=_positive, default=0.25, metavar="FS",
                          help="time step in fs (default: 0.25)")
    dynamics.add_argument("--record-every", type=_whole_number, default=2, metavar="K",
                          help="record the dipole every K steps (default: 2)")
    dynamics.add_argument("--seed", type=_whole_number, default=1, help="seed of the initial conditions (default: 1)")
    dynamics.add_argument("--quantum-correction", choices=CORRECTIONS, default="harmonic",
                          help="factor on the classical line shape (default: harmonic)")
    dynamics.add_argument("--resolution-fraction", type=_positive, default=0.5, metavar="F",
                          help="warn when the resolution is coarser than F times the smallest spacing "
                               "of adjacent bands (default: 0.5)")
    output = parser.add_argument_group("the outputs")
    output.add_argument("--broadening", choices=("lorentzian", "gaussian"), default="lorentzian",
                        help="line shape of the broadened sticks, each of area its intensity "
                             "(default: lorentzian)")
    output.add_argument("--fwhm", type=_positive, default=10.0, metavar="CM",
                        help="full width at half maximum of the broadened sticks, cm^-1 (default: 10)")
    output.add_argument("--output", metavar="STEM", default="infrared",
                        help="output stem: STEM.csv, .json, .spectrum.csv, .molden, .png, .svg "
                             "(default: infrared)")
    output.add_argument("--format", choices=("csv", "json", "both"), default="both",
                        help="tables written: the CSV files, the JSON or both (default: both)")
    output.add_argument("--random-networks-warning", action="store_true",
                        help="mark the plot and the table as made with random networks (the demo's)")
    return parser


# --- the model ---------------------------------------------------------------------------------------------


class ExtraTermError(Exception):
    """The extra term failed while it was evaluated."""


def load_extra_term(text):
    """The object MODULE:NAME names: MODULE a Python file (with a "/" or
    ending .py) or an importable module. Raises UsageError in one line."""
    module_name, colon, name = text.rpartition(":")
    if not colon or not module_name or not name:
        raise UsageError(f"--extra-term {text}: give MODULE:NAME, a module or .py file and a name in it")
    where = f"--extra-term {text}"
    try:
        if "/" in module_name or module_name.endswith(".py"):
            if not os.path.isfile(module_name):
                raise UsageError(f"{where}: no such file {module_name}")
            name_in_modules = "so2w_extra_term_" + os.path.splitext(os.path.basename(module_name))[0]
            found = importlib.util.spec_from_file_location(name_in_modules, module_name)
            module = importlib.util.module_from_spec(found)
            # Registered before it runs, as an import would, for code that
            # looks itself up there (dataclasses, pickling).
            sys.modules[name_in_modules] = module
            found.loader.exec_module(module)
        else:
            module = importlib.import_module(module_name)
    except UsageError:
        raise
    except (Exception, SystemExit) as error:  # whatever the module's own code raises on import
        raise UsageError(f"{where}: cannot import {module_name}: {_one_line(error)}") from None
    if not hasattr(module, name):
        raise UsageError(f"{where}: {module_name} has no {name}")
    value = getattr(module, name)
    if inspect.isclass(value):
        if not hasattr(value, "get_property"):
            raise UsageError(f"{where}: {name} is a class but not an ASE calculator")
        try:
            value = value()
        except Exception as error:
            raise UsageError(f"{where}: {name}() failed: {_one_line(error)}") from None
    if not hasattr(value, "get_property") and not callable(value):
        raise UsageError(f"{where}: {name} is neither a function of the positions nor an ASE calculator")
    return value


def _one_line(error):
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0]}" if text else type(error).__name__


def extra_term_function(extra, symbols, units, label):
    """The extra term as a function of positions (atoms, 3) in the networks'
    length unit and the given order, returning (energy, gradient, dipole) in
    the networks' units; a failure becomes an ExtraTermError naming it."""
    if hasattr(extra, "get_property"):
        from ase import Atoms

        length, energy_unit, dipole_unit = units["length_unit"], units["energy_unit"], units["dipole_unit"]

        def term(positions):
            atoms = Atoms(symbols, positions=positions * length)
            return (extra.get_property("energy", atoms) / energy_unit,
                    -extra.get_property("forces", atoms) * (length / energy_unit),
                    extra.get_property("dipole", atoms) / dipole_unit)
    else:
        term = extra

    def checked(positions):
        try:
            energy, gradient, dipole = term(np.array(positions, dtype=float))
            return float(energy), np.asarray(gradient, dtype=float).reshape(positions.shape), \
                np.asarray(dipole, dtype=float).reshape(3)
        except ExtraTermError:
            raise
        except Exception as error:
            raise ExtraTermError(f"the extra term {label} failed: {_one_line(error)}") from None

    return checked


def read_geometry(path):
    """Positions (Å) and symbols of the first frame of an XYZ file."""
    import ase.io

    try:
        atoms = ase.io.read(path, index=0)
    except FileNotFoundError:
        raise UsageError(f"{path}: no such file") from None
    except Exception as error:  # ASE's readers raise many kinds
        raise UsageError(f"{path}: not an XYZ file: {error}") from None
    return atoms.get_positions(), tuple(atoms.get_chemical_symbols())


def check_symbols(path, symbols):
    """Raises UsageError naming the file unless the atoms are S O O or the
    cluster's nine in one of its orders."""
    if symbols == vibrations.MONOMER_SYMBOLS:
        return
    try:
        so2w.cluster_order(symbols)
    except ValueError as error:
        raise UsageError(f"{path}: {error} (or the 3 atoms S O O of the monomer)") from None


def energy_gradient(positions, symbols, term=None):
    """The model's energy and gradient in the networks' units, for the
    monomer or the cluster in the given order: the surface plus the term."""
    if len(positions) == 3:
        energy, gradient = so2w.f_grad(positions)
        gradient = np.asarray(gradient, dtype=float).reshape(3, 3)
    else:
        order = list(so2w.cluster_order(symbols))
        energy, forces = so2w.cluster_energy_forces(positions[order])
        gradient = np.empty_like(forces)
        gradient[order] = -forces
    if term is not None:
        extra_energy, extra_gradient, _ = term(positions)
        energy, gradient = energy + extra_energy, gradient + extra_gradient
    return float(energy), gradient


def optimise(positions, symbols, term=None):
    """A minimum of the model from the positions (networks' units) by BFGS;
    returns the positions, the energy and whether it converged."""
    import scipy.optimize

    shape = positions.shape

    def objective(x):
        energy, gradient = energy_gradient(x.reshape(shape), symbols, term)
        return energy, gradient.ravel()

    result = scipy.optimize.minimize(objective, positions.ravel(), jac=True, method="BFGS",
                                     options={"gtol": 1e-8, "maxiter": 2000})
    return result.x.reshape(shape), float(result.fun), bool(result.success)


def atom_masses(symbols, chosen_lists):
    """Masses (u) per atom: the library's defaults with the --masses entries
    over them. Raises UsageError for an element the structure lacks."""
    chosen = dict(DEFAULT_MASSES)
    for chosen_list in chosen_lists or ():
        for element, mass in chosen_list.items():
            if element not in symbols:
                raise UsageError(f"--masses: this structure has no {element}")
            chosen[element] = mass
    return np.array([chosen[symbol] for symbol in symbols])


# --- the spectra -------------------------------------------------------------------------------------------


def broadened(wavenumbers, intensities, grid, shape, fwhm):
    """The sum of area-normalised line shapes, one of area I_k at each
    wavenumber, on the grid: km/mol per cm^-1."""
    offset = grid[:, None] - wavenumbers[None, :]
    if shape == "lorentzian":
        half = fwhm / 2.0
        profile = half / (math.pi * (offset ** 2 + half ** 2))
    else:
        sigma = fwhm / (2.0 * math.sqrt(2.0 * math.log(2.0)))
        profile = np.exp(-0.5 * (offset / sigma) ** 2) / (sigma * math.sqrt(2.0 * math.pi))
    return profile @ intensities


def run_dynamics(positions, symbols, masses, term, units, arguments):
    """The trajectories and their corrected spectrum."""
    run = vibrations.dynamics(positions, temperature_k=arguments.temperature, steps=arguments.steps,
                              time_step_fs=arguments.time_step, record_every=arguments.record_every,
                              trajectories=arguments.trajectories, seed=arguments.seed, sampling=arguments.sampling,
                              masses=masses, symbols=symbols, extra=term, **units)
    spectrum = vibrations.ir_spectrum(run, quantum_correction=arguments.quantum_correction)
    return {"run": run, "wavenumbers": np.asarray(spectrum.wavenumbers, dtype=float),
            "intensities": np.asarray(spectrum.intensities, dtype=float), "resolution": float(spectrum.resolution),
            "temperatures": np.asarray(run.kinetic_temperatures, dtype=float),
            "temperature": run.kinetic_temperature, "spread": run.kinetic_temperature_spread,
            "error": run.kinetic_temperature_error, "freedom": run.degrees_of_freedom,
            "drift": np.asarray(run.energy_drift, dtype=float), "records": run.dipoles.shape[1]}


def resolution_warning(real_wavenumbers, dynamics, fraction, record_every):
    """A one-line warning when the resolution is coarser than the fraction
    of the smallest spacing of adjacent real bands, else None."""
    if len(real_wavenumbers) < 2:
        return None
    spacing = float(np.diff(np.sort(real_wavenumbers)).min())
    wanted = fraction * spacing
    if dynamics["resolution"] <= wanted or spacing <= 0.0:
        return None
    # The resolution is 1 / (c N dt) for N records dt apart.
    records = math.ceil(dynamics["records"] * dynamics["resolution"] / wanted)
    steps = (records - 1) * record_every
    return (f"the dynamics resolution, {dynamics['resolution']:.3g} cm^-1, is coarser than {fraction:g} of the "
            f"smallest spacing of adjacent harmonic bands, {spacing:.3g} cm^-1: about {steps} steps would "
            f"resolve them")


def spectrum_grid(harmonic_top, fwhm, dynamics):
    """The wavenumbers of the spectrum table: the dynamics axis (when there
    is one) with points added between its own so that a width holds
    POINTS_PER_WIDTH, up to past the highest band."""
    wanted = fwhm / POINTS_PER_WIDTH
    if dynamics is None:
        count = int(math.ceil(harmonic_top / wanted))
        return np.linspace(0.0, count * wanted, count + 1)
    axis = dynamics["wavenumbers"]
    spacing = axis[1] - axis[0]
    split = max(1, int(math.ceil(spacing / wanted)))
    last = min(len(axis) - 1, int(math.ceil(harmonic_top / spacing)))
    return np.linspace(0.0, last * spacing, last * split + 1)


# --- the outputs -------------------------------------------------------------------------------------------


def csv_text(fieldnames, rows):
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(fieldnames)
    for row in rows:
        writer.writerow([f"{value:.10g}" if isinstance(value, float) else ("" if value is None else value)
                         for value in row])
    return text.getvalue()


def molden_text(title, symbols, positions_angstrom, harmonic):
    """The geometry and normal modes in the Molden format: frequencies in
    cm^-1 (an imaginary one negative), the unit Cartesian displacements, and
    the intensities in km/mol unless they were left out."""
    lines = ["[Molden Format]", "[Title]", title, "[Atoms] Angs"]
    for k, (symbol, position) in enumerate(zip(symbols, positions_angstrom)):
        lines.append(f"{symbol:2s} {k + 1:3d} {ATOMIC_NUMBERS[symbol]:3d} "
                     + " ".join(f"{x:16.10f}" for x in position))
    lines.append("[FREQ]")
    lines += [f"{w:16.6f}" for w in harmonic.wavenumbers]
    lines.append("[FR-COORD]")
    for symbol, position in zip(symbols, positions_angstrom / BOHR_ANGSTROM):
        lines.append(f"{symbol:2s} " + " ".join(f"{x:16.10f}" for x in position))
    lines.append("[FR-NORM-COORD]")
    for k, mode in enumerate(harmonic.displacements):
        lines.append(f"vibration {k + 1}")
        lines += [" ".join(f"{x:14.10f}" for x in atom) for atom in mode]
    if harmonic.intensities is not None:
        lines.append("[INT]")
        lines += [f"{i:16.6f}" for i in harmonic.intensities]
    return "\n".join(lines) + "\n"


def masses_text(symbols, masses):
    """The masses by element, e.g. "S 31.97207, O 15.99491 u" (per atom if an
    element's atoms differ)."""
    by_element = {}
    for symbol, mass in zip(symbols, masses):
        by_element.setdefault(symbol, set()).add(float(mass))
    if all(len(values) == 1 for values in by_element.values()):
        return ", ".join(f"{symbol} {next(iter(values)):.8g}" for symbol, values in by_element.items()) + " u"
    return " ".join(f"{symbol}{k + 1} {mass:.8g}" for k, (symbol, mass) in enumerate(zip(symbols, masses))) + " u"


def plot_bytes(harmonic, grid, sticks_broadened, dynamics_shape, texts, warning, anharmonic=None):
    """The PNG and SVG of the plot: harmonic sticks (imaginary ones dashed at
    |nu|) and their broadened sum over wavenumber, the VPT2 fundamentals
    beside them when given (drawn with the harmonic intensities), and under
    them the dynamics line shape when there is one."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = 1 if dynamics_shape is None else 2
    figure, axes = plt.subplots(panels, 1, figsize=(8.5, 4.2 + 2.6 * (panels - 1)), sharex=True, squeeze=False,
                                layout="constrained")
    sticks = axes[0][0]
    wavenumbers = harmonic.wavenumbers
    intensities = harmonic.intensities if harmonic.intensities is not None else np.ones_like(wavenumbers)
    real = wavenumbers > 0
    top = float(grid[-1])
    sticks.vlines(wavenumbers[real], 0, intensities[real], colors="tab:blue", linewidth=2, label="harmonic")
    if (~real).any():
        sticks.vlines(-wavenumbers[~real], 0, intensities[~real], colors="tab:orange", linewidth=2,
                      linestyles="dashed", label="imaginary, drawn at |ν|")
    if anharmonic is not None:
        sticks.vlines(anharmonic.fundamentals, 0, intensities, colors="tab:purple", linewidth=1.5,
                      linestyles="dotted", label="VPT2 fundamentals (double-harmonic intensities)")
    sticks.set_xlim(0, top)
    sticks.set_ylim(0, max(float(intensities.max()), 1e-12) * 1.15)
    sticks.set_ylabel("intensity / km mol$^{-1}$" if harmonic.intensities is not None
                      else "sticks (intensities omitted)", color="tab:blue")
    handles = sticks.get_legend_handles_labels()
    if sticks_broadened is not None:
        line = sticks.twinx()
        line.plot(grid, sticks_broadened, color="tab:green", linewidth=1, label=texts["broadening"])
        line.set_ylim(0, max(float(sticks_broadened.max()), 1e-12) * 1.15)
        line.set_ylabel("broadened / km mol$^{-1}$ (cm$^{-1}$)$^{-1}$", color="tab:green")
        # The sticks over the broadened line: their axes in front, without a background.
        sticks.set_zorder(line.get_zorder() + 1)
        sticks.patch.set_visible(False)
        handles = [a + b for a, b in zip(handles, line.get_legend_handles_labels())]
    sticks.legend(*handles, loc="upper left", fontsize=8)
    sticks.set_title(texts["harmonic"], fontsize=9, loc="left")
    if dynamics_shape is not None:
        lower = axes[1][0]
        if sticks_broadened is not None:
            reference = sticks_broadened / max(float(sticks_broadened.max()), 1e-300)
            lower.plot(grid, reference, color="tab:green", linewidth=0.8, alpha=0.6,
                       label="broadened harmonic, peak 1")
        lower.plot(grid, dynamics_shape, color="tab:red", linewidth=1, label="dynamics, peak 1")
        lower.set_ylim(0, 1.15)
        lower.set_ylabel("line shape, peak 1", color="tab:red")
        lower.legend(loc="upper left", fontsize=8)
        lower.set_title(texts["dynamics"], fontsize=9, loc="left")
    axes[-1][0].set_xlabel("wavenumber / cm$^{-1}$")
    if warning:
        figure.suptitle(RANDOM_NETWORKS_WARNING, fontsize=11, color="darkred",
                        bbox=dict(facecolor="lightyellow", edgecolor="darkred"))
    result = {}
    for extension in ("png", "svg"):
        buffer = io.BytesIO()
        figure.savefig(buffer, format=extension, dpi=120)
        result[extension] = buffer.getvalue()
    plt.close(figure)
    return result


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_whole(path, write):
    """Calls write(file) on a temporary file beside path, then puts it in
    path's place: the file is whole or untouched."""
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".infrared-")
    try:
        os.chmod(temporary, 0o666 & ~_umask())
        with os.fdopen(handle, "wb") as file:
            write(file)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _list(values):
    return None if values is None else np.asarray(values, dtype=float).tolist()


# --- the command -------------------------------------------------------------------------------------------


def anharmonic_levels(positions, symbols, masses, term, units, arguments, harmonic):
    """VPT2 at the analysed point, with its cost in seconds; a UsageError
    where the point is no minimum or the SO2 is linear, which VPT2 cannot
    take."""
    if not harmonic.stationary:
        raise UsageError(f"--anharmonic needs a minimum: the largest force, {harmonic.largest_force:.3g} eV/Å, "
                         f"exceeds {harmonic.stationary_force:.3g} eV/Å (--stationary-force)")
    if harmonic.linear or harmonic.intensities_omitted:
        raise UsageError("--anharmonic needs a bent SO2: " + (harmonic.intensities_omitted or "the geometry is linear"))
    if (harmonic.wavenumbers <= 0).any():
        raise UsageError("--anharmonic needs a minimum: the point has imaginary or zero modes")
    start = time.perf_counter()
    result = vibrations.anharmonic(positions, symbols=symbols, masses=masses, extra=term,
                                   step=arguments.step / arguments.length_unit, stencil=arguments.stencil,
                                   anharmonic_step=arguments.anharmonic_step,
                                   stationary_force=arguments.stationary_force, **units)
    seconds = time.perf_counter() - start
    # The same analysis underneath: the modes in the same order.
    if not np.allclose(result.harmonic, harmonic.wavenumbers, rtol=1e-6, atol=1e-6):
        raise so2w.Error("the VPT2 analysis found other harmonic modes than the harmonic analysis")
    return result, seconds


def run(arguments):
    warn = []  # one-line warnings, printed after the files are written

    if arguments.record_every == 0:
        raise UsageError("--record-every must be at least 1")
    if arguments.steps > 0 and arguments.trajectories == 0:
        raise UsageError("--trajectories must be at least 1 for the dynamics")
    if 0 < arguments.steps < arguments.record_every:
        raise UsageError("--steps must be at least --record-every: the spectrum needs 2 records")
    if arguments.extra_term and arguments.bare_surface:
        raise UsageError("--extra-term and --bare-surface exclude each other")
    units = dict(length_unit=arguments.length_unit, energy_unit=arguments.energy_unit,
                 dipole_unit=arguments.dipole_unit)
    if arguments.geometry is not None:
        positions_angstrom, symbols = read_geometry(arguments.geometry)
    else:
        positions_angstrom, symbols = MONOMER_START, vibrations.MONOMER_SYMBOLS
    check_symbols(arguments.geometry, symbols)
    cluster = len(symbols) == 9
    if cluster and not arguments.extra_term and not arguments.bare_surface:
        raise UsageError("the cluster surface has no water monomer or water-water terms, so its waters have no "
                         "bonds: add them with --extra-term MODULE:NAME (e.g. "
                         "examples/flexible_water.py:FlexibleWater), or analyse the bare surface anyway with "
                         "--bare-surface")
    masses = atom_masses(symbols, arguments.masses)
    term = None
    if arguments.extra_term:
        term = extra_term_function(load_extra_term(arguments.extra_term), symbols, units, arguments.extra_term)
    if arguments.parameter_root is not None:
        so2w.set_parameter_root(arguments.parameter_root)

    positions = positions_angstrom / arguments.length_unit
    converged = None
    if not arguments.no_optimise:
        positions, _, converged = optimise(positions, symbols, term)
        if not converged:
            warn.append("the optimisation did not converge; the analysis is at its last geometry")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vibrations.NonStationaryWarning)
        harmonic = vibrations.harmonic(positions, symbols=symbols, masses=masses, extra=term,
                                       step=arguments.step / arguments.length_unit, stencil=arguments.stencil,
                                       stationary_force=arguments.stationary_force, **units)
    if not harmonic.stationary:
        warn.append(f"not a stationary point: the largest force, {harmonic.largest_force:.3g} eV/Å, exceeds "
                    f"{harmonic.stationary_force:.3g} eV/Å (--stationary-force); the rotations were not "
                    f"projected out, {len(harmonic.wavenumbers)} modes")
    for warning in caught:
        if not issubclass(warning.category, vibrations.NonStationaryWarning):
            warnings.showwarning(warning.message, warning.category, warning.filename, warning.lineno)
    if harmonic.intensities_omitted:
        warn.append(harmonic.intensities_omitted)
    imaginary = harmonic.wavenumbers < 0
    if imaginary.any():
        warn.append(f"{int(imaginary.sum())} imaginary mode(s), drawn at |ν|: "
                    + ", ".join(f"{-w:.1f}i" for w in harmonic.wavenumbers[imaginary]) + " cm^-1")

    anharmonic, anharmonic_seconds = None, None
    if arguments.anharmonic:
        anharmonic, anharmonic_seconds = anharmonic_levels(positions, symbols, masses, term, units, arguments,
                                                           harmonic)
        if anharmonic.unreliable.any():
            warn.append("VPT2 is not to be trusted for mode(s) "
                        + ", ".join(str(k + 1) for k in np.nonzero(anharmonic.unreliable)[0])
                        + " (a correction beyond 10% of the harmonic wavenumber, or a near-free mode)")

    dynamics = None
    if arguments.steps > 0:
        dynamics = run_dynamics(positions, symbols, masses, term, units, arguments)
        message = resolution_warning(harmonic.wavenumbers[~imaginary], dynamics, arguments.resolution_fraction,
                                     arguments.record_every)
        if message:
            warn.append(message)

    # The spectrum table: the broadened real sticks (none where the
    # intensities were left out) and the dynamics line shape, which is
    # interpolated linearly between its own points.
    real = ~imaginary
    top = max(float(np.abs(harmonic.wavenumbers).max()) * 1.15 if len(harmonic.wavenumbers) else 0.0,
              float(np.abs(harmonic.wavenumbers).max()) + 5 * arguments.fwhm, 100.0)
    grid = spectrum_grid(top, arguments.fwhm, dynamics)
    sticks_broadened = None
    if harmonic.intensities is not None:
        sticks_broadened = broadened(harmonic.wavenumbers[real], harmonic.intensities[real], grid,
                                     arguments.broadening, arguments.fwhm)
    shape = None
    if dynamics is not None:
        shape = np.interp(grid, dynamics["wavenumbers"], dynamics["intensities"])
        shape = shape / max(float(shape.max()), 1e-300)
    correction = arguments.quantum_correction
    broadened_column = f"harmonic_{arguments.broadening}_fwhm_{arguments.fwhm:g}_km/mol/cm-1"
    dynamics_column = f"dynamics_{correction}_correction_peak_1"

    name = "SO2" if not cluster else "SO2·(H2O)2"
    # The term's file without its directories, to keep the titles short.
    module_name, _, term_name = (arguments.extra_term or "").rpartition(":")
    model = (f"surface + {os.path.basename(module_name)}:{term_name}" if term is not None
             else "bare surface: the waters have no bonds" if cluster else "surface")
    masses_line = masses_text(symbols, masses)
    texts = {"broadening": f"{arguments.broadening}, FWHM {arguments.fwhm:g} cm$^{{-1}}$",
             "harmonic": f"{name} ({model}): harmonic analysis"
                         + (", VPT2 fundamentals" if anharmonic is not None else "")
                         + ("" if harmonic.stationary else ", NOT STATIONARY") + f"\nmasses: {masses_line}"}
    if dynamics is not None:
        length = arguments.steps * arguments.time_step
        texts["dynamics"] = (f"dynamics: {arguments.trajectories} trajectories, {arguments.sampling} sampling at "
                             f"{arguments.temperature:g} K (kinetic {dynamics['temperature']:.3g} ± "
                             f"{dynamics['error']:.2g} K), time step {arguments.time_step:g} fs, "
                             f"{length:g} fs each\nresolution {dynamics['resolution']:.3g} cm$^{{-1}}$, "
                             f"quantum correction: {correction}")

    rows = [[k + 1, float(w), int(w < 0), None if harmonic.intensities is None else float(harmonic.intensities[k]),
             float(m)] for k, (w, m) in enumerate(zip(harmonic.wavenumbers, harmonic.reduced_masses))]
    mode_columns = ["mode", "wavenumber_cm-1", "imaginary", "intensity_km/mol", "reduced_mass_u"]
    anharmonic_columns = ["anharmonic_fundamental_cm-1", "resonant", "unreliable"]
    if anharmonic is not None:
        # The VPT2 fundamental beside the harmonic wavenumber.
        rows = [row[:2] + [float(anharmonic.fundamentals[k]), int(anharmonic.resonant[k]),
                           int(anharmonic.unreliable[k])] + row[2:] for k, row in enumerate(rows)]
        mode_columns = mode_columns[:2] + anharmonic_columns + mode_columns[2:]
    offset = 3 if anharmonic is not None else 0
    spectrum_columns = (["wavenumber_cm-1"] + ([dynamics_column] if shape is not None else [])
                        + ([broadened_column] if sticks_broadened is not None else []))
    spectrum_rows = zip(*([grid.tolist()] + ([shape.tolist()] if shape is not None else [])
                          + ([sticks_broadened.tolist()] if sticks_broadened is not None else [])))
    energy_ev = harmonic.energy * arguments.energy_unit
    document = {
        "program": PROGRAM,
        "random_networks": arguments.random_networks_warning,
        "network_units": {"length_angstrom": arguments.length_unit, "energy_ev": arguments.energy_unit,
                          "dipole_e_angstrom": arguments.dipole_unit},
        "geometry_file": arguments.geometry,
        "extra_term": arguments.extra_term,
        "bare_surface": term is None,
        "symbols": list(symbols),
        "masses_u": masses.tolist(),
        "positions_angstrom": (positions * arguments.length_unit).tolist(),
        "energy_ev": energy_ev,
        "energy_network_units": harmonic.energy,
        "optimised": not arguments.no_optimise,
        "optimisation_converged": converged,
        "largest_force_ev_per_angstrom": harmonic.largest_force,
        "stationary": harmonic.stationary,
        "stationary_force_ev_per_angstrom": harmonic.stationary_force,
        "rotations_projected": harmonic.rotations_projected,
        "linear": harmonic.linear,
        "step_angstrom": harmonic.step * arguments.length_unit,
        "stencil": harmonic.stencil,
        "imaginary_modes": int(imaginary.sum()),
        "intensities_omitted": harmonic.intensities_omitted,
        "modes": [{"mode": row[0], "wavenumber_cm-1": row[1], "imaginary": bool(row[2 + offset]),
                   "intensity_km/mol": row[3 + offset], "reduced_mass_u": row[4 + offset],
                   "displacement_unit_vector": harmonic.displacements[k].tolist(),
                   **({} if anharmonic is None else {
                       "anharmonic_fundamental_cm-1": row[2], "resonant": bool(row[3]), "unreliable": bool(row[4])})}
                  for k, row in enumerate(rows)],
        "anharmonic": None if anharmonic is None else {
            "method": "VPT2 (Fermi resonances deperturbed and diagonalised), mode numbers as in modes",
            "anharmonic_step": arguments.anharmonic_step or None,
            "harmonic_cm-1": anharmonic.harmonic.tolist(),
            "fundamentals_cm-1": anharmonic.fundamentals.tolist(),
            "overtones_cm-1": anharmonic.overtones.tolist(),
            "combinations_cm-1": anharmonic.combinations.tolist(),
            "x_cm-1": anharmonic.x.tolist(),
            "zero_point_cm-1": anharmonic.zero_point,
            "zero_point_constant_cm-1": anharmonic.zero_point_constant,
            "harmonic_zero_point_cm-1": float(anharmonic.harmonic.sum() / 2),
            "resonances": [{"kind": kind, "modes": [i + 1, j + 1, k + 1], "gap_cm-1": gap, "coupling_cm-1": coupling}
                           for kind, i, j, k, gap, coupling in anharmonic.resonances],
            "resonant": anharmonic.resonant.tolist(),
            "unreliable": anharmonic.unreliable.tolist(),
            "gradient_evaluations": anharmonic.evaluations,
            "seconds": anharmonic_seconds},
        "spectrum": {"wavenumber_cm-1": grid.tolist(), "broadening": arguments.broadening,
                     "fwhm_cm-1": arguments.fwhm, "harmonic_broadened_km/mol/cm-1": _list(sticks_broadened),
                     "dynamics_peak_1": _list(shape), "quantum_correction": None if shape is None else correction},
        "dynamics": None if dynamics is None else {
            "temperature_k": arguments.temperature,
            "kinetic_temperature_k": dynamics["temperature"],
            "kinetic_temperature_error_k": dynamics["error"],
            "kinetic_temperature_spread_k": dynamics["spread"],
            "kinetic_temperatures_k": dynamics["temperatures"].tolist(),
            "degrees_of_freedom": dynamics["freedom"],
            "sampling": arguments.sampling, "trajectories": arguments.trajectories, "seed": arguments.seed,
            "steps": arguments.steps, "time_step_fs": arguments.time_step,
            "record_interval_fs": arguments.time_step * arguments.record_every,
            "length_fs": arguments.steps * arguments.time_step,
            "resolution_cm-1": dynamics["resolution"],
            "quantum_correction": correction,
            "energy_drift_ev": (dynamics["drift"] * arguments.energy_unit).tolist(),
            "energy_drift_network_units": dynamics["drift"].tolist(),
            "wavenumber_cm-1": dynamics["wavenumbers"].tolist(),
            "line_shape_peak_1": (dynamics["intensities"] / max(float(dynamics["intensities"].max()),
                                                                1e-300)).tolist()},
        "warnings": warn,
    }
    title = (f"{name} ({model}) harmonic modes; masses (u): "
             + " ".join(f"{s} {m:.8g}" for s, m in zip(symbols, masses)))
    files = {}
    if arguments.format in ("csv", "both"):
        files["csv"] = csv_text(mode_columns, rows).encode()
        files["spectrum.csv"] = csv_text(spectrum_columns, spectrum_rows).encode()
    if arguments.format in ("json", "both"):
        files["json"] = (json.dumps(document, indent=2, ensure_ascii=False, allow_nan=False) + "\n").encode()
    files["molden"] = molden_text(title, symbols, positions * arguments.length_unit, harmonic).encode()
    files.update(plot_bytes(harmonic, grid, sticks_broadened, shape, texts, arguments.random_networks_warning,
                            anharmonic))

    stem = arguments.output
    for extension, content in files.items():
        write_whole(f"{stem}.{extension}", lambda file: file.write(content))
    for line in warn:
        print(f"{PROGRAM}: warning: {line}", file=sys.stderr)
    real_text = " ".join(f"{w:.1f}" for w in harmonic.wavenumbers)
    if anharmonic is not None:
        real_text += "; VPT2 fundamentals " + " ".join(f"{w:.1f}" for w in anharmonic.fundamentals)
    print(f"{PROGRAM}: {name} ({model}), {len(harmonic.wavenumbers)} modes (cm^-1): {real_text}; masses: "
          f"{masses_line}" + ("" if dynamics is None else
                              f"; dynamics at {arguments.temperature:g} K, correction {correction}"), file=sys.stderr)
    print(f"{PROGRAM}: wrote " + ", ".join(f"{stem}.{extension}" for extension in files), file=sys.stderr)


def main(argv=None):
    try:
        run(_parser().parse_args(argv))
    except (UsageError, ExtraTermError, so2w.Error, OSError, ValueError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
