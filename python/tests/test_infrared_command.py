"""so2w-infrared (python3 -m so2w.infrared) on small random networks: what it
refuses and how, the extra term it adds to the surface, the masses it takes,
and that each file it writes holds the analysis it reports (the JSON against
the library and the CSV, the Molden file read back, the spectra integrated).

The networks are those of test_vibrations.py (seed 3 of make_networks), whose
SO2 monomer has a minimum near 1.43 Å and 120 degrees; with the energy unit
stated as 100 eV its wavenumbers are 150 to 4400 cm^-1. The cluster's extra
term is a few springs: O-H bonds, H-H distances and tethers of the water
oxygens to S, with point charges for a dipole.
"""

import argparse
import csv
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import so2w
from so2w import infrared, vibrations

from conftest import SMALL_NETWORKS, make_networks, tool

UNITS = dict(length_unit=1.0, energy_unit=100.0, dipole_unit=1.0)  # Å, 100 eV, e·Å
UNIT_ARGUMENTS = ("--length-unit", 1, "--energy-unit", 100, "--dipole-unit", 1)
CLUSTER_XYZ = """9

S 0.00 0.10 0.05
O 1.24 0.02 0.75
O -1.22 -0.05 0.78
O 0.30 2.90 0.40
O -0.40 -2.80 -0.90
H 1.10 3.30 0.10
H -0.35 3.55 0.20
H -1.20 -3.30 -0.50
H 0.30 -3.40 -1.05
"""
# The term in the networks' units for atoms in the cluster order, once as a
# function and once as an ASE calculator (eV, Å: 100 eV per energy unit).
SPRINGS_PY = """
import numpy as np
from ase.calculators.calculator import Calculator, all_changes

SPRINGS = ((3, 5, 0.96, 0.26), (3, 6, 0.96, 0.26), (5, 6, 1.52, 0.05),
           (4, 7, 0.96, 0.26), (4, 8, 0.96, 0.26), (7, 8, 1.52, 0.05),
           (0, 3, 3.0, 0.005), (0, 4, 3.0, 0.005))
CHARGES = np.array([0.0, 0.0, 0.0, -0.8, -0.8, 0.4, 0.4, 0.4, 0.4])
NOT_A_TERM = 3


def springs(x):
    energy, gradient = 0.0, np.zeros_like(x)
    for i, j, r0, k in SPRINGS:
        d = x[i] - x[j]
        r = np.linalg.norm(d)
        energy += k * (r - r0) ** 2
        gradient[i] += 2 * k * (r - r0) * d / r
        gradient[j] -= 2 * k * (r - r0) * d / r
    return energy, gradient, CHARGES @ x


def broken(x):
    raise RuntimeError("no term here")


class Springs(Calculator):
    implemented_properties = ["energy", "forces", "dipole"]

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        energy, gradient, dipole = springs(self.atoms.get_positions())
        self.results = {"energy": 100.0 * energy, "forces": -100.0 * gradient, "dipole": dipole}


class NotACalculator:
    pass
"""


@pytest.fixture(scope="module")
def networks(tmp_path_factory):
    tree = tmp_path_factory.mktemp("infrared")
    ranges = tree / "ranges.xyz"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "200", "-s", "11", "-o", str(ranges)], check=True)
    make_networks(tree / "weights", ("-s", "3", "-g", str(ranges), *SMALL_NETWORKS))
    so2w.set_parameter_root(tree / "weights")
    return tree / "weights"


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """The cluster start and the terms' module, beside each other."""
    directory = tmp_path_factory.mktemp("inputs")
    (directory / "cluster.xyz").write_text(CLUSTER_XYZ)
    (directory / "springs.py").write_text(SPRINGS_PY)
    (directory / "fails_on_import.py").write_text("raise ImportError('wanted module gone')\n")
    (directory / "water.xyz").write_text("3\n\nO 0 0 0\nH 0.96 0 0\nH 0 0.96 0\n")
    (directory / "stretched.xyz").write_text("3\n\nS 0 0 0\nO 1.60 0 0\nO -0.8 1.39 0\n")
    (directory / "linear.xyz").write_text("3\n\nS 0 0 0\nO 1.44 0 0\nO -1.44 0.0005 0\n")
    return directory


def command(networks, *arguments, path=None):
    """Runs the command; `path` is put in front of PYTHONPATH."""
    environment = dict(os.environ)
    if path is not None:
        environment["PYTHONPATH"] = os.pathsep.join([str(path), environment.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-m", "so2w.infrared", "--parameter-root", str(networks),
                           *map(str, UNIT_ARGUMENTS), *map(str, arguments)], capture_output=True, text=True,
                          env=environment)


def warnings_of(result):
    return [line for line in result.stderr.splitlines() if ": warning: " in line]


def read_csv(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def read_molden(path):
    """The sections of a Molden file: atoms (symbol, Å), frequencies,
    coordinates (bohr), the modes' displacements and the intensities."""
    sections, name = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            name = line.split("]")[0] + "]"
            sections[name] = [line[len(name):].strip()]
        else:
            sections[name].append(line)
    atoms = [line.split() for line in sections["[Atoms]"][1:]]
    modes, mode = [], None
    for line in sections["[FR-NORM-COORD]"][1:]:
        if line.startswith("vibration"):
            mode = []
            modes.append(mode)
        else:
            mode.append([float(x) for x in line.split()])
    return {"title": sections["[Title]"][1], "atoms_unit": sections["[Atoms]"][0],
            "symbols": [atom[0] for atom in atoms], "angstrom": np.array([atom[3:] for atom in atoms], dtype=float),
            "frequencies": np.array(sections["[FREQ]"][1:], dtype=float),
            "bohr": np.array([line.split()[1:] for line in sections["[FR-COORD]"][1:]], dtype=float),
            "modes": np.array(modes), "intensities": np.array(sections["[INT]"][1:], dtype=float)
            if "[INT]" in sections else None}


def band_areas(wavenumbers, intensities, low, high, shape, fwhm):
    """The exact integral over [low, high] of the area-normalised bands."""
    if shape == "lorentzian":
        half = fwhm / 2
        parts = (np.arctan((high - wavenumbers) / half) - np.arctan((low - wavenumbers) / half)) / math.pi
    else:
        sigma = fwhm / (2 * math.sqrt(2 * math.log(2)))
        erf = np.vectorize(math.erf)
        parts = (erf((high - wavenumbers) / (sigma * math.sqrt(2)))
                 - erf((low - wavenumbers) / (sigma * math.sqrt(2)))) / 2
    return float(parts @ intensities)


@pytest.mark.parametrize("arguments, message", [
    (("--geometry", "{inputs}/cluster.xyz"),
     "its waters have no bonds: add them with --extra-term MODULE:NAME (e.g. "
     "examples/flexible_water.py:FlexibleWater), or analyse the bare surface anyway with --bare-surface"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/absent.py:springs"), "no such file"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/fails_on_import.py:springs"),
     "cannot import {inputs}/fails_on_import.py: ImportError: wanted module gone"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "no_such_module_here:springs"),
     "cannot import no_such_module_here"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py:absent"), "springs.py has no absent"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py:NOT_A_TERM"),
     "NOT_A_TERM is neither a function of the positions nor an ASE calculator"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py:NotACalculator"),
     "NotACalculator is a class but not an ASE calculator"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py"), "give MODULE:NAME"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py:broken"),
     "the extra term {inputs}/springs.py:broken failed: RuntimeError: no term here"),
    (("--geometry", "{inputs}/cluster.xyz", "--extra-term", "{inputs}/springs.py:springs", "--bare-surface"),
     "exclude each other"),
    (("--masses", "34S,Xx"), "'Xx' is neither element=mass"),
    (("--masses", "S=-1"), "'S=-1' is not element=mass"),
    (("--masses", "D"), "this structure has no H"),
    (("--stencil", "3"), "invalid choice: 3"),
    (("--steps", "10", "--trajectories", "0"), "--trajectories must be at least 1"),
    (("--steps", "10", "--record-every", "20"), "--steps must be at least --record-every"),
    (("--geometry", "{inputs}/absent.xyz"), "absent.xyz: no such file"),
    (("--geometry", "{inputs}/water.xyz"), "water.xyz: so2w needs"),
    (("--anharmonic", "--no-optimise", "--geometry", "{inputs}/stretched.xyz"),
     "--anharmonic needs a minimum: the largest force"),
    (("--anharmonic", "--no-optimise", "--geometry", "{inputs}/linear.xyz", "--stationary-force", "1e9"),
     "--anharmonic needs a bent SO2: the SO2 is linear to within 0.1 degrees"),
])
def test_failures_are_one_line_and_write_nothing(networks, inputs, tmp_path, arguments, message):
    (tmp_path / "out.csv").write_text("an earlier table\n")
    result = command(networks, *(a.format(inputs=inputs) for a in arguments), "--output", tmp_path / "out")
    assert result.returncode == 1
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert message.format(inputs=inputs) in result.stderr
    assert [path.name for path in tmp_path.iterdir()] == ["out.csv"]
    assert (tmp_path / "out.csv").read_text() == "an earlier table\n"


@pytest.mark.parametrize("text, expected", [
    ("34S", {"S": 33.967867004}),
    ("32S, 18O", {"S": 31.9720711744, "O": 17.9991596128}),
    ("D", {"H": 2.01410177812}),
    ("2H,T", {"H": 3.01604928132}),  # the later entry of an element wins
    ("S=33.96787,17O", {"S": 33.96787, "O": 16.9991317566}),
])
def test_masses_take_isotopes_and_pairs(text, expected):
    assert infrared.parse_masses(text) == expected


@pytest.mark.parametrize("text", ["35S", "s=32", "S=", "S=0", "O=nan", "H=2,,D", "C=12"])
def test_bad_masses_name_the_entry(text):
    with pytest.raises(argparse.ArgumentTypeError, match="is n"):
        infrared.parse_masses(text)


def test_the_monomer_outputs_hold_the_analysis_they_report(networks, tmp_path):
    stem = tmp_path / "monomer"
    result = command(networks, "--masses", "34S", "--masses", "O=17.9991596128", "--stencil", 4, "--step", 2e-4,
                     "--steps", 400, "--trajectories", 3, "--sampling", "classical", "--quantum-correction",
                     "standard", "--output", stem, "--random-networks-warning")
    assert result.returncode == 0, result.stderr
    assert warnings_of(result) == []
    document = json.loads((tmp_path / "monomer.json").read_text())
    masses = [33.967867004, 17.9991596128, 17.9991596128]
    assert document["masses_u"] == masses
    assert "S 33.967867, O 17.99916 u" in result.stderr
    # The analysis the JSON reports is the library's at its geometry.
    positions = np.array(document["positions_angstrom"])
    expected = vibrations.harmonic(positions, masses=masses, step=2e-4, stencil=4, **UNITS)
    assert document["stationary"] and document["rotations_projected"] and document["optimisation_converged"]
    assert document["largest_force_ev_per_angstrom"] < document["stationary_force_ev_per_angstrom"] == 1e-3
    assert document["step_angstrom"] == 2e-4 and document["stencil"] == 4
    assert document["energy_ev"] == pytest.approx(100.0 * document["energy_network_units"], rel=1e-12)
    assert document["energy_network_units"] == pytest.approx(so2w.f_grad(positions)[0], rel=1e-12)
    assert document["extra_term"] is None and document["intensities_omitted"] is None
    modes = document["modes"]
    assert [m["wavenumber_cm-1"] for m in modes] == expected.wavenumbers.tolist()
    assert [m["intensity_km/mol"] for m in modes] == expected.intensities.tolist()
    assert [m["reduced_mass_u"] for m in modes] == expected.reduced_masses.tolist()
    assert not any(m["imaginary"] for m in modes)
    displacements = np.array([m["displacement_unit_vector"] for m in modes])
    assert np.array_equal(displacements, expected.displacements)
    # The CSV is the JSON's table of modes.
    rows = read_csv(tmp_path / "monomer.csv")
    assert list(rows[0]) == ["mode", "wavenumber_cm-1", "imaginary", "intensity_km/mol", "reduced_mass_u"]
    for row, mode in zip(rows, modes, strict=True):
        assert int(row["imaginary"]) == mode["imaginary"]
        for key in ("wavenumber_cm-1", "intensity_km/mol", "reduced_mass_u"):
            assert float(row[key]) == pytest.approx(mode[key], rel=1e-9)
    # The Molden file read back.
    molden = read_molden(tmp_path / "monomer.molden")
    assert molden["atoms_unit"] == "Angs" and molden["symbols"] == ["S", "O", "O"]
    assert "S 33.967867 O 17.99916 O 17.99916" in molden["title"]
    assert np.allclose(molden["angstrom"], positions, atol=1e-9)
    assert np.allclose(molden["bohr"] * 0.529177210903, positions, atol=1e-9)
    assert np.allclose(molden["frequencies"], expected.wavenumbers, atol=1e-6)
    assert np.allclose(molden["modes"], expected.displacements, atol=1e-9)
    assert np.allclose(molden["intensities"], expected.intensities, atol=1e-6)
    # The dynamics as stated.
    dynamics = document["dynamics"]
    assert (dynamics["sampling"], dynamics["trajectories"], dynamics["steps"], dynamics["quantum_correction"]) == \
        ("classical", 3, 400, "standard")
    assert dynamics["length_fs"] == 100.0 and dynamics["record_interval_fs"] == 0.5
    assert dynamics["resolution_cm-1"] == pytest.approx(1 / (2.99792458e10 * 201 * 0.5e-15), rel=1e-9)
    assert dynamics["kinetic_temperature_k"] == pytest.approx(np.mean(dynamics["kinetic_temperatures_k"]))
    assert dynamics["kinetic_temperature_error_k"] == pytest.approx(
        np.std(dynamics["kinetic_temperatures_k"], ddof=1) / math.sqrt(3))
    assert np.allclose(dynamics["energy_drift_ev"], 100.0 * np.array(dynamics["energy_drift_network_units"]))
    assert max(dynamics["line_shape_peak_1"]) == 1.0
    # The spectrum table: the broadened sticks integrate to the intensities,
    # the dynamics line shape peaks at 1 and names its correction.
    table = read_csv(tmp_path / "monomer.spectrum.csv")
    assert list(table[0]) == ["wavenumber_cm-1", "dynamics_standard_correction_peak_1",
                              "harmonic_lorentzian_fwhm_10_km/mol/cm-1"]
    grid = np.array([float(row["wavenumber_cm-1"]) for row in table])
    line = np.array([float(row["dynamics_standard_correction_peak_1"]) for row in table])
    sticks = np.array([float(row["harmonic_lorentzian_fwhm_10_km/mol/cm-1"]) for row in table])
    assert np.allclose(grid, document["spectrum"]["wavenumber_cm-1"]) and grid[-1] > expected.wavenumbers.max()
    assert line.max() == pytest.approx(1.0) and line.min() >= 0.0
    assert np.trapz(sticks, grid) == pytest.approx(
        band_areas(expected.wavenumbers, expected.intensities, grid[0], grid[-1], "lorentzian", 10.0), rel=2e-3)
    svg = (tmp_path / "monomer.svg").read_text()
    for text in ("RANDOM NETWORKS", "S 33.967867", "classical sampling at 50 K", "quantum correction: standard",
                 "3 trajectories", "100 fs each"):
        assert text in svg, text


def test_the_resolution_warning_says_how_many_steps_would_do(networks, tmp_path):
    # The monomer's bands are over 1000 cm^-1 apart: 400 steps of 0.25 fs
    # resolve them at 333 cm^-1 but not to a tenth of their spacing.
    coarse = command(networks, "--steps", 400, "--trajectories", 1, "--resolution-fraction", 0.1,
                     "--output", tmp_path / "coarse")
    assert coarse.returncode == 0, coarse.stderr
    (warning,) = warnings_of(coarse)
    assert "coarser than 0.1 of the smallest spacing of adjacent harmonic bands" in warning
    steps = int(warning.split("about ")[1].split()[0])
    enough = command(networks, "--steps", steps, "--trajectories", 1, "--resolution-fraction", 0.1,
                     "--output", tmp_path / "enough")
    assert enough.returncode == 0 and warnings_of(enough) == [], enough.stderr
    document = json.loads((tmp_path / "enough.json").read_text())
    spacing = np.diff([m["wavenumber_cm-1"] for m in document["modes"]]).min()
    assert 0.09 * spacing < document["dynamics"]["resolution_cm-1"] <= 0.1 * spacing


def test_the_cluster_is_optimised_on_the_surface_plus_the_extra_term(networks, inputs, tmp_path):
    # The term as a function and as a calculator class in a file, and as a
    # function of an importable module.
    results = {}
    for name, term in (("springs", f"{inputs}/springs.py:springs"), ("Springs", f"{inputs}/springs.py:Springs"),
                       ("module", "springs:springs")):
        result = command(networks, "--geometry", inputs / "cluster.xyz", "--extra-term", term,
                         "--broadening", "gaussian", "--fwhm", 20, "--output", tmp_path / name, path=inputs)
        assert result.returncode == 0, result.stderr
        assert warnings_of(result) == []
        results[name] = json.loads((tmp_path / f"{name}.json").read_text())
        assert results[name]["extra_term"] == term and not results[name]["bare_surface"]
    document = results["springs"]
    assert document["stationary"] and document["rotations_projected"] and len(document["modes"]) == 21
    # The same minimum and modes whichever way the term is given; at it the
    # surface plus the term has no force.
    wavenumbers = {name: np.array([m["wavenumber_cm-1"] for m in d["modes"]]) for name, d in results.items()}
    assert np.array_equal(wavenumbers["springs"], wavenumbers["module"])
    assert np.allclose(wavenumbers["springs"], wavenumbers["Springs"], rtol=1e-6, atol=0.01)
    positions = np.array(document["positions_angstrom"])
    _, forces = so2w.cluster_energy_forces(positions)
    sys.path.insert(0, str(inputs))
    try:
        import springs as module
    finally:
        sys.path.pop(0)
    extra_energy, extra_gradient, _ = module.springs(positions)
    residual = np.abs(extra_gradient - forces).max()
    assert residual < 1e-6
    assert np.abs(forces).max() > 100 * residual  # the surface alone is not at rest there
    assert document["energy_network_units"] == pytest.approx(so2w.cluster_energy(positions) + extra_energy)
    # The Gaussian bands integrate to the intensities.
    grid = np.array(document["spectrum"]["wavenumber_cm-1"])
    sticks = np.array(document["spectrum"]["harmonic_broadened_km/mol/cm-1"])
    intensities = np.array([m["intensity_km/mol"] for m in document["modes"]])
    assert list(read_csv(tmp_path / "springs.spectrum.csv")[0]) == ["wavenumber_cm-1",
                                                                    "harmonic_gaussian_fwhm_20_km/mol/cm-1"]
    assert np.trapz(sticks, grid) == pytest.approx(
        band_areas(wavenumbers["springs"], intensities, grid[0], grid[-1], "gaussian", 20.0), rel=1e-3)
    molden = read_molden(tmp_path / "springs.molden")
    assert len(molden["frequencies"]) == 21 and molden["modes"].shape == (21, 9, 3)
    assert "springs.py:springs" in molden["title"] and "H 1.00783" in molden["title"]


@pytest.mark.parametrize("structure, threshold, stationary, modes", [
    ("monomer", None, False, 6),
    ("monomer", 1e6, True, 3),
    ("cluster", None, False, 24),
])
def test_a_point_that_is_not_stationary_is_warned_and_flagged(networks, inputs, tmp_path, structure, threshold,
                                                              stationary, modes):
    arguments = ["--no-optimise", "--output", tmp_path / "out"]
    if structure == "cluster":
        arguments += ["--geometry", inputs / "cluster.xyz", "--bare-surface"]
    if threshold is not None:
        arguments += ["--stationary-force", threshold]
    result = command(networks, *arguments)
    assert result.returncode == 0, result.stderr
    document = json.loads((tmp_path / "out.json").read_text())
    assert document["stationary"] is stationary and document["rotations_projected"] is stationary
    assert document["optimised"] is False and document["optimisation_converged"] is None
    assert len(document["modes"]) == modes
    warnings = warnings_of(result)
    stationarity = [line for line in warnings if "not a stationary point" in line]
    assert len(stationarity) == (0 if stationary else 1)
    if not stationary:
        force = document["largest_force_ev_per_angstrom"]
        assert f"the largest force, {force:.3g} eV/Å, exceeds 0.001 eV/Å" in stationarity[0]
        assert "rotations were not projected out" in stationarity[0]
    # Imaginary modes: listed in one warning, flagged in both tables.
    wavenumbers = np.array([m["wavenumber_cm-1"] for m in document["modes"]])
    imaginary = [m["imaginary"] for m in document["modes"]]
    assert imaginary == (wavenumbers < 0).tolist()
    assert [row["imaginary"] for row in read_csv(tmp_path / "out.csv")] == [str(int(i)) for i in imaginary]
    listed = [line for line in warnings if "imaginary mode" in line]
    assert len(listed) == (1 if any(imaginary) else 0)
    # Viewers take an imaginary frequency as a negative one.
    assert np.allclose(read_molden(tmp_path / "out.molden")["frequencies"], wavenumbers, atol=1e-6)
    if any(imaginary):
        assert all(f"{-w:.1f}i" in listed[0] for w in wavenumbers[wavenumbers < 0])
        assert "imaginary, drawn at |ν|" in (tmp_path / "out.svg").read_text()
    if structure == "cluster":
        assert document["bare_surface"] and document["extra_term"] is None
        assert "bare surface" in (tmp_path / "out.svg").read_text()
        assert any(imaginary)  # the start's waters are far from rest on the bare surface


def test_a_linear_so2_has_its_intensities_left_out_with_the_reason(networks, tmp_path):
    # 0.02 degrees from linear: the frequencies stand, the intensities are
    # in no output, and one warning says why.
    geometry = tmp_path / "linear.xyz"
    geometry.write_text("3\n\nS 0 0 0\nO 1.44 0 0\nO -1.44 0.0005 0\n")
    result = command(networks, "--geometry", geometry, "--no-optimise", "--steps", 8, "--trajectories", 1,
                     "--record-every", 1, "--output", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    document = json.loads((tmp_path / "out.json").read_text())
    reason = document["intensities_omitted"]
    assert reason.startswith("the SO2 is linear to within 0.1 degrees")
    assert [line for line in warnings_of(result) if reason in line]
    assert all(m["intensity_km/mol"] is None for m in document["modes"]) and len(document["modes"]) == 6
    assert {row["intensity_km/mol"] for row in read_csv(tmp_path / "out.csv")} == {""}
    assert document["spectrum"]["harmonic_broadened_km/mol/cm-1"] is None
    assert list(read_csv(tmp_path / "out.spectrum.csv")[0]) == ["wavenumber_cm-1",
                                                                "dynamics_harmonic_correction_peak_1"]
    molden = read_molden(tmp_path / "out.molden")
    assert molden["intensities"] is None and len(molden["frequencies"]) == 6
    assert "intensities omitted" in (tmp_path / "out.svg").read_text()


def test_the_anharmonic_columns_are_the_libraries_levels(networks, tmp_path):
    result = command(networks, "--anharmonic", "--output", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    document = json.loads((tmp_path / "out.json").read_text())
    expected = vibrations.anharmonic(np.array(document["positions_angstrom"]), **UNITS)
    levels = document["anharmonic"]
    # The core polishes its own harmonic analysis: the same modes to 1e-6.
    assert levels["harmonic_cm-1"] == pytest.approx([m["wavenumber_cm-1"] for m in document["modes"]], rel=1e-6)
    for key, values in (("fundamentals_cm-1", expected.fundamentals), ("overtones_cm-1", expected.overtones),
                        ("combinations_cm-1", expected.combinations), ("x_cm-1", expected.x)):
        assert np.array(levels[key]) == pytest.approx(values, rel=1e-9, abs=1e-9), key
    assert levels["zero_point_cm-1"] == pytest.approx(expected.zero_point, rel=1e-9)
    assert levels["unreliable"] == expected.unreliable.tolist() and levels["gradient_evaluations"] > 0
    assert [m["anharmonic_fundamental_cm-1"] for m in document["modes"]] == levels["fundamentals_cm-1"]
    rows = read_csv(tmp_path / "out.csv")
    assert list(rows[0])[:5] == ["mode", "wavenumber_cm-1", "anharmonic_fundamental_cm-1", "resonant", "unreliable"]
    # The table's figures are to 10 significant digits.
    assert np.array([float(row["anharmonic_fundamental_cm-1"]) for row in rows]) == pytest.approx(
        expected.fundamentals, rel=1e-9)
    assert [int(row["unreliable"]) for row in rows] == expected.unreliable.astype(int).tolist()
    assert "double-harmonic intensities" in (tmp_path / "out.svg").read_text()
