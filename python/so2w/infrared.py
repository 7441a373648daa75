"""python3 -m so2w.infrared: the vibrational spectrum of the SO2 monomer or
the cluster SO2.(H2O)2 at a minimum of the surface.

Optimises the geometry (an XYZ file read with ASE, in Å, or the built-in
monomer start) with SciPy's BFGS on the analytic gradient, runs the harmonic
analysis and, with --steps, constant-energy dynamics for the infrared line
shape, and writes STEM.csv and STEM.json (modes, wavenumbers, intensities,
reduced masses) and STEM.png and STEM.svg (the harmonic sticks and the
dynamics spectrum over wavenumber). The networks' units are stated on the
command line; nothing is assumed. Each output file is written whole or left
as it was. A failure is one line on standard error and exit status 1.

The cluster surface has no water monomer and no water-water terms; this
command adds no term to it, so a cluster's waters fall apart when optimised.
"""

import argparse
import csv
import io
import json
import math
import os
import sys
import tempfile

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


def _positive(text):
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (math.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number")
    return value


def _parser():
    parser = _Parser(prog=PROGRAM, description="Harmonic frequencies, infrared intensities and the dynamics "
                     "spectrum of SO2 or SO2.(H2O)2 at a minimum of the surface.")
    parser.add_argument("--geometry", metavar="FILE",
                        help="XYZ file (Å) read with ASE: 3 atoms S O O or the 9 of the cluster in the cluster "
                             "or molecule order (default: the built-in monomer start)")
    parser.add_argument("--parameter-root", metavar="DIR",
                        help="directory of the network parameter files (default: ../weights/)")
    parser.add_argument("--length-unit", type=_positive, required=True, metavar="Å",
                        help="the networks' length unit in Å (1 for Å)")
    parser.add_argument("--energy-unit", type=_positive, required=True, metavar="eV",
                        help="the networks' energy unit in eV (0.0433641 for kcal/mol)")
    parser.add_argument("--dipole-unit", type=_positive, required=True, metavar="eÅ",
                        help="the networks' dipole unit in e·Å (0.2081943 for Debye)")
    parser.add_argument("--temperature", type=_positive, default=50.0, metavar="K",
                        help="temperature of the dynamics' initial velocities (default: 50 K)")
    parser.add_argument("--trajectories", type=_whole_number, default=8, help="trajectories (default: 8)")
    parser.add_argument("--steps", type=_whole_number, default=0,
                        help="velocity Verlet steps per trajectory; 0 (the default) runs no dynamics")
    parser.add_argument("--time-step", type=_positive, default=0.25, metavar="FS",
                        help="time step in fs (default: 0.25)")
    parser.add_argument("--record-every", type=_whole_number, default=2, metavar="K",
                        help="record the dipole every K steps (default: 2)")
    parser.add_argument("--seed", type=_whole_number, default=1, help="seed of the initial velocities (default: 1)")
    parser.add_argument("--no-optimise", action="store_true", help="analyse the geometry as given")
    parser.add_argument("--output", metavar="STEM", default="infrared",
                        help="output stem: STEM.csv, STEM.json, STEM.png, STEM.svg (default: infrared)")
    parser.add_argument("--format", choices=("csv", "json", "both"), default="both", help="table format")
    parser.add_argument("--random-networks-warning", action="store_true",
                        help="mark the plot and the table as made with random networks (the demo's)")
    return parser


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


def energy_gradient(positions, symbols):
    """The surface's energy and gradient in the networks' units, for the
    monomer or the cluster in the given order."""
    if len(positions) == 3:
        return so2w.f_grad(positions)
    order = list(so2w.cluster_order(symbols))
    energy, forces = so2w.cluster_energy_forces(positions[order])
    gradient = np.empty_like(forces)
    gradient[order] = -forces
    return energy, gradient


def optimise(positions, symbols):
    """A minimum from the positions (networks' units) by BFGS; returns the
    positions, the energy and whether it converged."""
    import scipy.optimize

    shape = positions.shape

    def objective(x):
        energy, gradient = energy_gradient(x.reshape(shape), symbols)
        return energy, gradient.ravel()

    result = scipy.optimize.minimize(objective, positions.ravel(), jac=True, method="BFGS",
                                     options={"gtol": 1e-8, "maxiter": 2000})
    return result.x.reshape(shape), float(result.fun), bool(result.success)


def table_rows(harmonic):
    return [{"mode": k + 1, "wavenumber_cm-1": float(w), "intensity_km/mol": float(i), "reduced_mass_u": float(m)}
            for k, (w, i, m) in enumerate(zip(harmonic.wavenumbers, harmonic.intensities, harmonic.reduced_masses))]


def csv_text(rows):
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=list(rows[0]), lineterminator="\n")
    writer.writeheader()
    for row in rows:
        writer.writerow({key: (f"{value:.10g}" if isinstance(value, float) else value) for key, value in row.items()})
    return text.getvalue()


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


def plot(path_stem, harmonic, spectrum, warning, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, sticks = plt.subplots(figsize=(8, 4.5))
    real = harmonic.wavenumbers > 0
    top = max(float(harmonic.wavenumbers.max()) * 1.15, 100.0)
    sticks.vlines(harmonic.wavenumbers[real], 0, harmonic.intensities[real], colors="tab:blue", linewidth=2,
                  label="harmonic")
    sticks.set_xlim(0, top)
    sticks.set_ylim(0, max(float(harmonic.intensities.max()), 1e-12) * 1.15)
    sticks.set_xlabel("wavenumber / cm$^{-1}$")
    sticks.set_ylabel("harmonic intensity / km mol$^{-1}$", color="tab:blue")
    handles = sticks.get_legend_handles_labels()
    if spectrum is not None:
        line = sticks.twinx()
        shown = spectrum.wavenumbers <= top
        line.plot(spectrum.wavenumbers[shown], spectrum.intensities[shown], color="tab:red", linewidth=1,
                  label="dynamics")
        line.set_ylim(bottom=0)
        line.set_ylabel("dynamics line shape / arbitrary units", color="tab:red")
        more = line.get_legend_handles_labels()
        handles = (handles[0] + more[0], handles[1] + more[1])
    sticks.legend(*handles, loc="upper left")
    sticks.set_title(title)
    if warning:
        figure.text(0.5, 0.5, RANDOM_NETWORKS_WARNING, ha="center", va="center", fontsize=12, color="darkred",
                    alpha=0.8, wrap=True, bbox=dict(facecolor="lightyellow", edgecolor="darkred"))
    figure.tight_layout()
    for extension in ("png", "svg"):
        write_whole(f"{path_stem}.{extension}", lambda file: figure.savefig(file, format=extension, dpi=120))
    plt.close(figure)


def run(arguments):
    if arguments.parameter_root is not None:
        so2w.set_parameter_root(arguments.parameter_root)
    if arguments.record_every == 0:
        raise UsageError("--record-every must be at least 1")
    units = dict(length_unit=arguments.length_unit, energy_unit=arguments.energy_unit,
                 dipole_unit=arguments.dipole_unit)
    if arguments.geometry is not None:
        positions_angstrom, symbols = read_geometry(arguments.geometry)
    else:
        positions_angstrom, symbols = MONOMER_START, vibrations.MONOMER_SYMBOLS
    positions = positions_angstrom / arguments.length_unit
    check_symbols(arguments.geometry, symbols)
    if arguments.no_optimise:
        energy, converged = float(energy_gradient(positions, symbols)[0]), None
    else:
        positions, energy, converged = optimise(positions, symbols)
    harmonic = vibrations.harmonic(positions, symbols=symbols, **units)
    spectrum = None
    if arguments.steps > 0:
        run_ = vibrations.dynamics(positions, symbols=symbols, temperature_k=arguments.temperature,
                                   steps=arguments.steps, time_step_fs=arguments.time_step,
                                   record_every=arguments.record_every, trajectories=arguments.trajectories,
                                   seed=arguments.seed, **units)
        spectrum = vibrations.ir_spectrum(run_)

    rows = table_rows(harmonic)
    stem = arguments.output
    if arguments.format in ("csv", "both"):
        write_whole(f"{stem}.csv", lambda file: file.write(csv_text(rows).encode()))
    if arguments.format in ("json", "both"):
        document = {
            "random_networks": arguments.random_networks_warning,
            "units": {"length_angstrom": arguments.length_unit, "energy_ev": arguments.energy_unit,
                      "dipole_e_angstrom": arguments.dipole_unit},
            "symbols": list(symbols),
            "positions_angstrom": (positions * arguments.length_unit).tolist(),
            "energy": energy,
            "optimisation_converged": converged,
            "modes": rows,
            "dynamics": None if spectrum is None else {
                "temperature_k": arguments.temperature, "trajectories": arguments.trajectories,
                "steps": arguments.steps, "time_step_fs": arguments.time_step,
                "resolution_cm-1": spectrum.resolution},
        }
        write_whole(f"{stem}.json", lambda file: file.write((json.dumps(document, indent=2) + "\n").encode()))
    name = "SO2" if len(positions) == 3 else "SO2·(H2O)2"
    plot(stem, harmonic, spectrum, arguments.random_networks_warning, f"{name}: harmonic sticks and dynamics")
    if converged is False:
        print(f"{PROGRAM}: warning: the optimisation did not converge; the analysis is at its last geometry",
              file=sys.stderr)


def main(argv=None):
    try:
        run(_parser().parse_args(argv))
    except (UsageError, so2w.Error, OSError, ValueError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
