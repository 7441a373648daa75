"""XYZ and extended XYZ files with ASE: files ASE writes, in the cluster and
the molecule atom order and with any comment line, read as the free-format
file of the same geometries; atomic numbers read as symbols; free-format
files whose first symbol holds '=' read as the free format; the program's
extended XYZ output reads back with its values intact, converted by the
networks' units given, and leaves the results file as it is; the files
make_geometries writes in each of its formats read as its free format, by the
program and by ASE."""

import hashlib
import os
import subprocess

import ase
import ase.data
import ase.io
import numpy as np
import pytest
from ase.calculators.singlepoint import SinglePointCalculator

import so2w

from conftest import tool

CLUSTER_SYMBOLS = ["S", "O", "O", "O", "O", "H", "H", "H", "H"]
# The input position of each cluster atom in the molecule order S O O | O H H | O H H.
MOLECULE_ATOM_OF_CLUSTER_ATOM = [0, 1, 2, 3, 6, 4, 5, 7, 8]
CLUSTER_ATOM_OF_MOLECULE_ATOM = np.argsort(MOLECULE_ATOM_OF_CLUSTER_ATOM)


def extxyz(path, length_unit=1, energy_unit=1, dipole_unit=1):
    """The options of an extended XYZ output at path, the networks' units in Å, eV and e·Å."""
    return ("--extxyz", path, "--length-unit", repr(length_unit), "--energy-unit", repr(energy_unit),
            "--dipole-unit", repr(dipole_unit))


def run_so2w(run, *arguments):
    result = subprocess.run([tool("SO2W_EXECUTABLE"), *map(str, arguments)], cwd=run,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def clusters(cluster):
    rng = np.random.default_rng(3)
    return np.stack([cluster + 0.05 * rng.standard_normal((9, 3)) for _ in range(3)])


def frames(clusters, order, extras):
    images = []
    for k, geometry in enumerate(clusters):
        if order == "molecule":
            atoms = ase.Atoms([CLUSTER_SYMBOLS[i] for i in CLUSTER_ATOM_OF_MOLECULE_ATOM],
                              positions=geometry[CLUSTER_ATOM_OF_MOLECULE_ATOM])
        else:
            atoms = ase.Atoms(CLUSTER_SYMBOLS, positions=geometry)
        if "results" in extras:
            atoms.calc = SinglePointCalculator(atoms, energy=-1.25 * k, forces=np.full((9, 3), 0.5))
        if "pbc" in extras:
            atoms.cell = [20.0, 21.0, 22.0]
            atoms.pbc = True
        images.append(atoms)
    return images


@pytest.mark.parametrize("ase_format", ["xyz", "extxyz"])
@pytest.mark.parametrize("order", ["cluster", "molecule"])
@pytest.mark.parametrize("extras", [(), ("results",), ("results", "pbc")])
def test_files_written_by_ase_read_as_the_free_format(weights, tmp_path, clusters, ase_format, order, extras):
    path = tmp_path / "frames.xyz"
    ase.io.write(path, frames(clusters, order, extras), format=ase_format)
    # The geometries as ASE wrote them (to its precision), in the cluster order.
    written = np.stack([atoms.positions for atoms in ase.io.read(path, ":")])
    if order == "molecule":
        written = written[:, MOLECULE_ATOM_OF_CLUSTER_ATOM]
    so2w.write_configurations(tmp_path / "free.xyz", written)
    run_so2w(tmp_path, "-w", weights, "-i", "free.xyz", "-o", "free.100")
    run_so2w(tmp_path, "-w", weights, "-i", "frames.xyz", "-o", "frames.100")
    assert (tmp_path / "frames.100").read_bytes() == (tmp_path / "free.100").read_bytes()


def results_of(weights, run, *arguments):
    """The results file of a run on the given options."""
    run_so2w(run, "-w", weights, "-o", "out.100", *arguments)
    return (run / "out.100").read_bytes()


def free_format_results(weights, run, path, order):
    """The results of the free-format file of the geometries ASE reads from path."""
    written = np.stack([atoms.positions for atoms in ase.io.read(path, ":", format="xyz")])
    if order == "molecule":
        written = written[:, MOLECULE_ATOM_OF_CLUSTER_ATOM]
    so2w.write_configurations(run / "free.xyz", written)
    return results_of(weights, run, "-i", "free.xyz", "--format", "free")


# Comment lines of plain XYZ files: empty, a number, words, words and
# numbers, key=value pairs, a line that reads as an atom record.
COMMENTS = ["", "-76.4123", "1", "9", "0.5", "frame1", "Step 1", "E -76.41", "cluster 1 2 3",
            'energy=-76.41 pbc="F F F"', "E=-76.41 , +003, -1.05D+00", "S 0.5 0.25 0.125", "16 0.5 0.25 0.125"]


@pytest.mark.parametrize("order", ["cluster", "molecule"])
@pytest.mark.parametrize("comment", COMMENTS)
def test_xyz_reads_as_xyz_whatever_its_comment_line(weights, tmp_path, clusters, order, comment):
    path = tmp_path / "frames.xyz"
    ase.io.write(path, frames(clusters, order, ()), format="xyz", comment=comment)
    expected = free_format_results(weights, tmp_path, path, order)
    assert results_of(weights, tmp_path, "-i", "frames.xyz") == expected
    assert results_of(weights, tmp_path, "-i", "frames.xyz", "--format", "xyz") == expected


@pytest.mark.parametrize("order", ["cluster", "molecule"])
@pytest.mark.parametrize("comment", ["9", "0.5", "frame1"])
def test_atomic_numbers_read_as_symbols(weights, tmp_path, clusters, order, comment):
    path = tmp_path / "frames.xyz"
    ase.io.write(path, frames(clusters, order, ()), format="xyz", comment=comment)
    expected = free_format_results(weights, tmp_path, path, order)
    lines = path.read_text().splitlines()
    for k, line in enumerate(lines):
        if k % 11 >= 2:  # an atom line
            symbol, rest = line.split(None, 1)
            lines[k] = f"{ase.data.atomic_numbers[symbol]} {rest}"
    path.write_text("\n".join(lines) + "\n")
    assert lines[2].startswith("16 ")
    assert results_of(weights, tmp_path, "-i", "frames.xyz") == expected
    assert results_of(weights, tmp_path, "-i", "frames.xyz", "--format", "xyz") == expected


def test_a_first_symbol_holding_an_equals_sign_reads_as_the_free_format(weights, tmp_path, clusters):
    so2w.write_configurations(tmp_path / "free.xyz", clusters)
    expected = results_of(weights, tmp_path, "-i", "free.xyz")
    lines = (tmp_path / "free.xyz").read_text().splitlines()
    x, y, z = clusters[0, 0]
    variants = {
        "one line": f"E=-76.41 , {x!r}, {y!r}, {z!r}",
        "D exponents, over two lines": f"E=-76.41 , {x:.17e}, {y:.17e}".replace("e", "D") + f"\n{z!r}",
    }
    for name, record in variants.items():
        (tmp_path / "equals.xyz").write_text("\n".join([lines[0], record, *lines[2:]]) + "\n")
        assert results_of(weights, tmp_path, "-i", "equals.xyz") == expected, name


# The eleven parameter files below the root, in the order the program loads them.
PARAMETER_FILES = ["pesSO2/SO2net.1", "pes2b_SO2_H2O/SO3H2net.1", "pes3b_SO2_2H2O/SO4H4net.1",
                   "dmsSO2/SO2dms.1", "dmsSO2/SO2dms.2"] + \
                  [f"dms2b_SO2_H2O/dms2bSO3H2.{k}" for k in (1, 2, 3)] + \
                  [f"dms3b_SO2_2H2O/dms3bSO4H4.{k}" for k in (1, 2, 3)]


def networks_digest(root):
    """The SHA-256 of the lines sha256sum prints for the eleven files in the root."""
    lines = "".join(f"{hashlib.sha256((root / name).read_bytes()).hexdigest()}  {name}\n" for name in PARAMETER_FILES)
    return hashlib.sha256(lines.encode()).hexdigest()


# The networks' units in Å, eV and e·Å: all 1, and bohr, kcal/mol and debye.
UNITS = [(1, 1, 1), (0.529177210903, 0.0433641, 0.2081943)]


@pytest.mark.parametrize("order", ["cluster", "molecule"])
@pytest.mark.parametrize("units", UNITS)
def test_extended_xyz_output_reads_back_with_its_values_intact(weights, tmp_path, clusters, order, units):
    length_unit, energy_unit, dipole_unit = units
    ase.io.write(tmp_path / "input.xyz", frames(clusters, order, ()), format="extxyz")
    given = ase.io.read(tmp_path / "input.xyz", ":")
    run_so2w(tmp_path, "-w", weights, "-i", "input.xyz", "-o", "plain.100")
    run_so2w(tmp_path, "-w", weights, "-i", "input.xyz", *extxyz("output.xyz", *units), "--forces")
    # The results file stays in the networks' units.
    assert (tmp_path / "fort.100").read_bytes() == (tmp_path / "plain.100").read_bytes()
    energies, dipoles = so2w.read_results(tmp_path / "fort.100")
    in_cluster_order = np.stack([atoms.positions for atoms in given])
    if order == "molecule":
        in_cluster_order = in_cluster_order[:, MOLECULE_ATOM_OF_CLUSTER_ATOM]
    total_energies, forces = so2w.cluster_energy_forces_batch(in_cluster_order)

    # Each value is the networks' value times its factor, forces times
    # energy_unit / length_unit: one multiplication, so equal to the bit.
    output = ase.io.read(tmp_path / "output.xyz", index=":")
    assert len(output) == len(given)
    for k, (atoms, source) in enumerate(zip(output, given)):
        assert atoms.get_chemical_symbols() == source.get_chemical_symbols()
        np.testing.assert_array_equal(atoms.positions, source.positions * length_unit)
        assert (atoms.info["length_unit"], atoms.info["energy_unit"], atoms.info["dipole_unit"]) == units
        # The networks named: the root as an absolute path, and the files' digest.
        assert atoms.info["parameter_root"] == os.path.abspath(weights) + "/"
        assert atoms.info["networks_sha256"] == networks_digest(weights)
        for i, name in enumerate(["one_body", "two_body", "three_body"]):
            assert atoms.info[f"{name}_energy"] == energies[k, i] * energy_unit
            np.testing.assert_array_equal(atoms.info[f"{name}_dipole"], dipoles[k, i] * dipole_unit)
        assert atoms.get_potential_energy() == ((energies[k, 0] + energies[k, 1]) + energies[k, 2]) * energy_unit
        np.testing.assert_array_equal(atoms.get_dipole_moment(),
                                      ((dipoles[k, 0] + dipoles[k, 1]) + dipoles[k, 2]) * dipole_unit)
        # The energy of the forces' path is the record's.
        assert atoms.get_potential_energy() == total_energies[k] * energy_unit
        expected_forces = forces[k] if order == "cluster" else forces[k][CLUSTER_ATOM_OF_MOLECULE_ATOM]
        np.testing.assert_array_equal(atoms.get_forces(), expected_forces * (energy_unit / length_unit))


# make_geometries' formats, and the ASE format that reads each (none reads the free format).
MAKE_GEOMETRIES_FORMATS = [("free", None), ("xyz", "xyz"), ("extxyz", "extxyz")]


def make_geometries(path, *arguments):
    return subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "7", "-s", "23", "-o", str(path), *arguments],
                          capture_output=True, text=True)


@pytest.mark.parametrize("tool_format, ase_format", MAKE_GEOMETRIES_FORMATS)
def test_make_geometries_formats_read_as_its_default_output(weights, tmp_path, tool_format, ase_format):
    assert make_geometries(tmp_path / "default.xyz").returncode == 0
    result = make_geometries(tmp_path / "frames.xyz", "--format", tool_format)
    assert result.returncode == 0, result.stderr
    default = so2w.read_configurations(tmp_path / "default.xyz")
    assert default.shape == (7, 9, 3)
    # The results and, in the extended XYZ output, the geometries as the program read them.
    run_so2w(tmp_path, "-w", weights, "-i", "default.xyz", "-o", "default.100", *extxyz("default.out"))
    for given in ("auto", tool_format):
        run_so2w(tmp_path, "-w", weights, "-i", "frames.xyz", "--format", given, "-o", f"{given}.100",
                 *extxyz(f"{given}.out"))
        for suffix in ("100", "out"):
            assert (tmp_path / f"{given}.{suffix}").read_bytes() == (tmp_path / f"default.{suffix}").read_bytes(), given

    text = (tmp_path / "frames.xyz").read_text()
    if ase_format is None:
        assert text == (tmp_path / "default.xyz").read_text()
        return
    assert text.count("\n") == 7 * 11
    for read_as in (ase_format, None):  # as named, and as ASE guesses from the name
        images = ase.io.read(tmp_path / "frames.xyz", ":", format=read_as)
        assert len(images) == len(default)
        for atoms, geometry in zip(images, default):
            assert atoms.get_chemical_symbols() == CLUSTER_SYMBOLS
            np.testing.assert_array_equal(atoms.positions, geometry)
            assert not atoms.pbc.any()
            assert atoms.info == {}


def test_make_geometries_refuses_an_unknown_format(tmp_path):
    result = make_geometries(tmp_path / "frames.xyz", "--format", "XYZ")
    assert result.returncode == 2
    assert "free, xyz or extxyz" in result.stderr
    assert not (tmp_path / "frames.xyz").exists()
