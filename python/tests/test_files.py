"""The readers and the writer: configuration files written by the module read
back, by the module and by the program, to the same doubles; results files
read field by field in every spelling the program writes."""

import numpy as np
import pytest

import so2w

from conftest import run_program


def test_written_configurations_read_back_to_the_same_doubles(tmp_path, cluster):
    clusters = np.stack([cluster, -cluster, cluster * 1e-300, cluster + 1e300, cluster / 3])
    clusters[1, 4] = [5e-324, -0.0, 123456789.123456789]
    clusters[2, 8] = [np.inf, -np.inf, 0.1]
    path = tmp_path / "min-02.xyz"
    so2w.write_configurations(path, clusters)
    read = so2w.read_configurations(path)
    assert read.shape == (5, 9, 3)
    np.testing.assert_array_equal(read, clusters)
    assert np.signbit(read[1, 4, 1])


def test_the_program_evaluates_a_written_configuration_file_as_the_module_does(weights, tmp_path, cluster):
    run = weights.parent / "run-written"
    run.mkdir()
    clusters = np.stack([cluster, cluster * 1.01 + 0.1])
    so2w.write_configurations(run / "min-02.xyz", clusters, symbols=so2w.ATOM_LABELS)
    result = run_program(run)
    assert result.returncode == 0, result.stderr
    energies, dipoles = so2w.read_results(run / "fort.100")
    for k, written in enumerate(clusters):
        e, d = so2w.evaluate_configuration(written)
        np.testing.assert_array_equal(e, energies[k])
        np.testing.assert_array_equal(d, dipoles[k])


def test_results_fields_are_read_in_every_spelling(tmp_path):
    fields = [
        (" 1.5000000000000000-100", 1.5e-100),
        ("-2.2250738585072014-308", -2.2250738585072014e-308),
        (" 1.7976931348623157+308", 1.7976931348623157e308),
        (" 0.0000000000000000E+00", 0.0),
        ("-1.2345678901234567E-05", -1.2345678901234567e-05),
        ("               Infinity", np.inf),
        ("              -Infinity", -np.inf),
        ("                    NaN", np.nan),
        (" 9.9999999999999998E+99", 9.9999999999999998e99),
        ("-1.0000000000000000E+00", -1.0),
        (" 3.1415926535897931E+00", np.pi),
        (" 5.0000000000000000E-01", 0.5),
    ]
    lines = [" ".join(text for text, _ in fields[:6]), " ".join(text for text, _ in fields[6:])]
    assert all(len(line) == 143 for line in lines)
    path = tmp_path / "fort.100"
    path.write_text("\n".join(lines * 2) + "\n")
    energies, dipoles = so2w.read_results(path)
    expected = np.array([value for _, value in fields])
    assert energies.shape == (2, 3) and dipoles.shape == (2, 3, 3)
    for k in range(2):
        np.testing.assert_array_equal(energies[k], expected[:3])
        np.testing.assert_array_equal(dipoles[k].ravel(), expected[3:])


def test_an_empty_results_file_has_no_records(tmp_path):
    (tmp_path / "fort.100").write_text("")
    energies, dipoles = so2w.read_results(tmp_path / "fort.100")
    assert energies.shape == (0, 3) and dipoles.shape == (0, 3, 3)


@pytest.mark.parametrize("text, message", [
    (" 1.0E+00" * 6 + "\n", "1 lines do not make whole results records"),
    (" 1.0E+00" * 6 + "\n" + " 1.0E+00" * 5 + "\n", "line 2: 5 numbers where a results line has 6"),
    (" 1.0E+00" * 6 + "\n" + " 1.0E+00" * 5 + " one\n", "line 2: cannot read"),
])
def test_malformed_results_files_are_refused_with_the_line(tmp_path, text, message):
    path = tmp_path / "fort.100"
    path.write_text(text)
    with pytest.raises(so2w.InputOutputError, match=message):
        so2w.read_results(path)


@pytest.mark.parametrize("text, message", [
    (None, "file not found (unit 1)"),
    ("9\nS 0 0 0\n", "end of file during a read"),
    ("9\n" + "O 0 0 x\n" * 9, "cannot read 'x' as a"),
    ("3\n" + "O 0 0 0\n" * 3, "has 3 atoms"),
])
def test_configuration_file_errors_carry_the_readers_message(tmp_path, text, message):
    path = tmp_path / "min-02.xyz"
    if text is not None:
        path.write_text(text)
    with pytest.raises(so2w.InputOutputError) as error:
        so2w.read_configurations(path)
    assert str(path) in str(error.value)
    assert message in str(error.value)


def test_the_writer_refuses_what_is_not_a_batch_of_clusters(tmp_path, cluster):
    with pytest.raises(ValueError, match=r"shape \(N, 9, 3\), not \(9, 3\)"):
        so2w.write_configurations(tmp_path / "x.xyz", cluster)
    with pytest.raises(ValueError, match="symbols must name the 9 atoms"):
        so2w.write_configurations(tmp_path / "x.xyz", cluster[np.newaxis], symbols=("S", "O"))
