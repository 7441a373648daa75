"""The evaluation functions of the module: against the program's results
file, between levels of input, on known frames, on arrays of other types and
shapes, with the interpreter lock released and on every thread count; the
version and the results file writer."""

import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import so2w
from conftest import make_networks, run_program, run_python, tool

A = list(so2w.DIMER_A_ATOMS)
B = list(so2w.DIMER_B_ATOMS)


def test_whole_configuration_entry_points_give_the_results_file_bit_for_bit(program_run):
    clusters, energies, dipoles = program_run
    for k, cluster in enumerate(clusters):
        e, d = so2w.evaluate_configuration(cluster)
        np.testing.assert_array_equal(e, energies[k])
        np.testing.assert_array_equal(d, dipoles[k])
    e, d = so2w.evaluate(clusters)
    assert e.shape == (len(clusters), 3) and e.dtype == np.float64
    assert d.shape == (len(clusters), 3, 3) and d.dtype == np.float64
    np.testing.assert_array_equal(e, energies)
    np.testing.assert_array_equal(d, dipoles)

    e, d = so2w.evaluate(np.empty((0, 9, 3)))
    assert e.shape == (0, 3) and d.shape == (0, 3, 3)


def test_terms_one_by_one_give_the_results_file_bit_for_bit(program_run):
    clusters, energies, dipoles = program_run
    for k, cluster in enumerate(clusters):
        # Combined as the program combines them.
        terms = [so2w.f(cluster[:3]), so2w.f2b(cluster[A]) + so2w.f2b(cluster[B]), so2w.f3b(cluster)]
        np.testing.assert_array_equal(terms, energies[k])
        a, b = so2w.dms2b_so3h2(cluster[A]), so2w.dms2b_so3h2(cluster[B])
        np.testing.assert_array_equal(so2w.dms_so2(cluster[:3]), dipoles[k, 0])
        np.testing.assert_array_equal(a + b, dipoles[k, 1])
        np.testing.assert_array_equal(so2w.dms3b_so4h4(cluster), dipoles[k, 2])


# Run in an interpreter of its own, whose parameter root is the benchmark's
# networks: every per-configuration function against the results file (equal
# values: the file writes 17 significant digits, but a zero without its sign)
# and against the block path's records bit for bit.
BENCHMARK_CHECK = """
    import sys
    import numpy as np
    import so2w

    weights, run = sys.argv[1], sys.argv[2]
    so2w.set_parameter_root(weights)
    clusters = so2w.read_configurations(run + "/min-02.xyz")
    energies, dipoles = so2w.read_results(run + "/fort.100")
    block_energies, block_dipoles = so2w.evaluate(clusters)
    np.testing.assert_array_equal(block_energies, energies)
    np.testing.assert_array_equal(block_dipoles, dipoles)
    A, B = list(so2w.DIMER_A_ATOMS), list(so2w.DIMER_B_ATOMS)

    def same_bits(name, k, actual, expected):
        actual, expected = np.asarray(actual, dtype=np.float64), np.asarray(expected, dtype=np.float64)
        if actual.shape != expected.shape or not np.array_equal(actual.view(np.uint64), expected.view(np.uint64)):
            sys.exit(f"{name}, configuration {k + 1}: {actual!r} against {expected!r}")

    forces = np.empty_like(clusters)
    for k, c in enumerate(clusters):
        e, d = block_energies[k], block_dipoles[k]
        one_e, one_d = so2w.evaluate_configuration(c)
        same_bits("evaluate_configuration energies", k, one_e, e)
        same_bits("evaluate_configuration dipoles", k, one_d, d)

        same_bits("f, f2b, f3b", k, [so2w.f(c[:3]), so2w.f2b(c[A]) + so2w.f2b(c[B]), so2w.f3b(c)], e)
        same_bits("dms_so2, dms2b_so3h2, dms3b_so4h4", k,
                  [so2w.dms_so2(c[:3]), so2w.dms2b_so3h2(c[A]) + so2w.dms2b_so3h2(c[B]), so2w.dms3b_so4h4(c)], d)
        same_bits("pes_so2, pes2b_so3h2, pes3b_so4h4", k,
                  [so2w.pes_so2(so2w.so2_distance_variables(c[:3])),
                   so2w.pes2b_so3h2(so2w.so3h2_distance_variables(c[A]))
                   + so2w.pes2b_so3h2(so2w.so3h2_distance_variables(c[B])),
                   so2w.pes3b_so4h4(so2w.so4h4_distance_variables(c))], e)
        same_bits("f_grad, f2b_grad, f3b_grad", k,
                  [so2w.f_grad(c[:3])[0], so2w.f2b_grad(c[A])[0] + so2w.f2b_grad(c[B])[0], so2w.f3b_grad(c)[0]], e)
        same_bits("the dipole Jacobians", k,
                  [so2w.dms_so2_jacobian(c[:3])[0],
                   so2w.dms2b_so3h2_jacobian(c[A])[0] + so2w.dms2b_so3h2_jacobian(c[B])[0],
                   so2w.dms3b_so4h4_jacobian(c)[0]], d)
        same_bits("cluster_dipole_jacobians", k, so2w.cluster_dipole_jacobians(c)[0], d)
        total = (e[0] + e[1]) + e[2]
        same_bits("cluster_energy", k, so2w.cluster_energy(c), total)
        energy, forces[k] = so2w.cluster_energy_forces(c)
        same_bits("cluster_energy_forces", k, energy, total)

    for threads in (None, 1, 3):
        batch_energies, batch_forces = so2w.cluster_energy_forces_batch(clusters, threads=threads)
        same_bits(f"cluster_energy_forces_batch energies, threads={threads}", 0, batch_energies,
                  [so2w.cluster_energy_forces(c)[0] for c in clusters])
        same_bits(f"cluster_energy_forces_batch forces, threads={threads}", 0, batch_forces, forces)
    print(len(clusters))
"""


def test_every_function_gives_the_results_file_of_the_benchmark_inputs_bit_for_bit(tmp_path):
    # The benchmark's inputs: networks of the demo's sizes (seed 7) scaled on
    # 100,000 geometries (seed 2026), the first thousand of which are run.
    geometries, weights, run = tmp_path / "all.xyz", tmp_path / "weights", tmp_path / "run"
    subprocess.run([tool("SO2W_MAKE_GEOMETRIES"), "-n", "100000", "-s", "2026", "-o", str(geometries)], check=True)
    make_networks(weights, ("-s", "7", "-g", str(geometries)))
    run.mkdir()
    with open(geometries) as source:
        (run / "min-02.xyz").write_text("".join(line for _, line in zip(range(10 * 1000), source)))
    result = run_program(run)
    assert result.returncode == 0, result.stderr
    result = run_python(BENCHMARK_CHECK, weights, run)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1000\n"


def test_every_level_of_input_gives_the_energy_of_the_geometry(weights, cluster):
    monomer, dimer = cluster[:3], cluster[A]
    v = so2w.so2_distance_variables(monomer)
    assert so2w.pes_so2(v) == so2w.f(monomer)
    assert so2w.energy_so2(so2w.fi_so2(v)) == so2w.f(monomer)
    v = so2w.so3h2_distance_variables(dimer)
    assert so2w.pes2b_so3h2(v) == so2w.f2b(dimer)
    assert so2w.energy2b_so3h2(so2w.fi_so3h2(v)) / 1000 == so2w.f2b(dimer)
    v = so2w.so4h4_distance_variables(cluster)
    assert so2w.pes3b_so4h4(v) == so2w.f3b(cluster)
    assert so2w.energy3b_so4h4(so2w.fi_so4h4(v)) / 1000 == so2w.f3b(cluster)


def test_dipole_inputs_hold_one_network_per_row(weights, cluster):
    r2, r3, r5, r6 = np.sqrt([2.0, 3.0, 5.0, 6.0])

    # O1 below S and O2 beside it: the frame turns x into -z and y into x.
    monomer = np.array([[0, 0, 0], [1, 0, -1], [0, 1, 0]], dtype=float)
    inputs = so2w.so2_dipole_inputs(monomer)
    np.testing.assert_allclose(inputs, [[r2, 1, r3, 1, 0], [r2, 1, r3, 0, 0]], atol=1e-14)
    n1, n2 = so2w.dipole_so2(inputs)
    np.testing.assert_allclose(so2w.dms_so2(monomer), [-n2 / r2, n1, n2 / r2], rtol=1e-12, atol=1e-14)

    dimer = np.array([[0, 0, 0], [1, 1, 0], [0, 1, 0], [1, 0, -1], [2, 0, -1], [1, 1, -2]], dtype=float)
    inputs = so2w.so3h2_dipole_inputs(dimer)
    distances = [r2, 1, r2, r5, r6, 1, r2, r3, 2, r3, r6, r5, 1, r2, r3]
    np.testing.assert_allclose(inputs[:, :15], [distances] * 3, atol=1e-14)
    np.testing.assert_allclose(inputs[:, 15:], [[1, 1, 0, 1], [-1 / r2, -1 / r2, 1 / r2, 0],
                                                [-1 / r2, 0, -3 / r2, -3 / r2]], atol=1e-14)
    n1, n2, n3 = so2w.dipole2b_so3h2(inputs)
    np.testing.assert_allclose(so2w.dms2b_so3h2(dimer), [-(n2 + n3) / r2, n1, (n3 - n2) / r2],
                               rtol=1e-12, atol=1e-14)

    inputs = so2w.so4h4_dipole_inputs(cluster)
    assert inputs.shape == (3, 43)
    np.testing.assert_allclose(inputs[:, :36], [1 / so2w.so4h4_distance_variables(cluster)] * 3, rtol=1e-14)
    assert np.linalg.norm(so2w.dms3b_so4h4(cluster)) == pytest.approx(
        np.linalg.norm(so2w.dipole3b_so4h4(inputs)), rel=1e-12)


def test_arrays_of_other_types_and_layouts_give_the_same_numbers(weights, cluster):
    clusters = np.stack([cluster, cluster + 0.25, cluster * 1.5])
    e, d = so2w.evaluate(clusters)
    for converted in (np.asfortranarray(clusters), clusters.tolist(),
                      np.repeat(clusters, 2, axis=2)[:, :, ::2]):
        e2, d2 = so2w.evaluate(converted)
        np.testing.assert_array_equal(e2, e)
        np.testing.assert_array_equal(d2, d)
    assert so2w.f(cluster[:3].astype(np.float32)) == so2w.f(cluster[:3].astype(np.float32).astype(np.float64))
    assert so2w.f3b(cluster.tolist()) == so2w.f3b(cluster)


@pytest.mark.parametrize("function, argument, message", [
    (so2w.f, np.zeros((9,)), "geometry must have shape (3, 3), not (9,)"),
    (so2w.f2b, np.zeros((9, 3)), "geometry must have shape (6, 3), not (9, 3)"),
    (so2w.f3b, np.zeros((3, 9)), "geometry must have shape (9, 3), not (3, 9)"),
    (so2w.pes2b_so3h2, np.zeros(14), "v must have shape (15,), not (14,)"),
    (so2w.energy3b_so4h4, np.zeros((1, 727)), "p must have shape (727,), not (1, 727)"),
    (so2w.dipole_so2, np.zeros((5, 2)), "inputs must have shape (2, 5), not (5, 2)"),
    (so2w.dipole3b_so4h4, np.zeros(129), "inputs must have shape (3, 43), not (129,)"),
    (so2w.evaluate, np.zeros((9, 3)), "clusters must have shape (N, 9, 3), not (9, 3)"),
    (so2w.evaluate_configuration, np.zeros((1, 9, 3)), "cluster must have shape (9, 3), not (1, 9, 3)"),
    (so2w.f_grad, np.zeros((9,)), "geometry must have shape (3, 3), not (9,)"),
    (so2w.energy2b_so3h2_grad, np.zeros(57), "p must have shape (58,), not (57,)"),
    (so2w.dms2b_so3h2_jacobian, np.zeros((9, 3)), "geometry must have shape (6, 3), not (9, 3)"),
    (so2w.cluster_energy_forces, np.zeros((27,)), "cluster must have shape (9, 3), not (27,)"),
    (so2w.cluster_dipole_jacobians, np.zeros((6, 3)), "cluster must have shape (9, 3), not (6, 3)"),
])
def test_arrays_of_the_wrong_shape_are_refused(function, argument, message):
    with pytest.raises(ValueError) as error:
        function(argument)
    assert str(error.value) == message


def test_evaluation_releases_the_interpreter_lock(weights, cluster):
    """With forced switches between threads turned off, the main thread can
    run while the worker is inside evaluate only if evaluate lets go of the
    lock."""
    clusters = np.repeat(cluster[np.newaxis], 3000, axis=0)
    so2w.evaluate(clusters[:1])  # loads the sets
    started, finished = threading.Event(), threading.Event()

    def work():
        started.set()
        so2w.evaluate(clusters)
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        ran_during_evaluation = not finished.is_set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_evaluation


def test_batches_give_the_same_bits_on_every_thread_count(weights, cluster, tmp_path):
    # Several blocks of 64 configurations, so that the threads share the work.
    clusters = cluster + np.random.default_rng(5).normal(scale=0.05, size=(4 * 64 + 9, 9, 3))
    energies, dipoles = so2w.evaluate(clusters, threads=1)
    totals, forces = so2w.cluster_energy_forces_batch(clusters, threads=1)
    path = tmp_path / "clusters.xyz"
    so2w.write_configurations(path, clusters)
    for threads in (None, 0, 2, 3, 16):
        e, d = so2w.evaluate(clusters, threads=threads)
        np.testing.assert_array_equal(e, energies)
        np.testing.assert_array_equal(d, dipoles)
        t, f = so2w.cluster_energy_forces_batch(clusters, threads=threads)
        np.testing.assert_array_equal(t, totals)
        np.testing.assert_array_equal(f, forces)
        np.testing.assert_array_equal(so2w.read_configurations(path, threads=threads), clusters)
    first = so2w.threads()
    so2w.set_threads(2)
    try:
        assert so2w.threads() == 2
        np.testing.assert_array_equal(so2w.evaluate(clusters)[0], energies)
    finally:
        so2w.set_threads(0)
    assert so2w.threads() == first


@pytest.mark.parametrize("call, message", [
    (lambda c: so2w.evaluate(c, threads=-1), "so2w_evaluate_batch_threads: threads is -1, not a count from 0 to 1024"),
    (lambda c: so2w.cluster_energy_forces_batch(c, threads=1025),
     "so2w_cluster_energy_forces_batch_threads: threads is 1025, not a count from 0 to 1024"),
    (lambda c: so2w.set_threads(-3), "so2w_set_threads: threads is -3, not a count from 0 to 1024"),
])
def test_thread_counts_out_of_range_are_refused(weights, cluster, call, message):
    with pytest.raises(ValueError) as error:
        call(cluster[np.newaxis])
    assert str(error.value) == message


def test_the_version_is_the_project_version():
    assert so2w.__version__ == os.environ["SO2W_PROJECT_VERSION"]
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", so2w.__version__)


def test_results_written_from_python_are_the_programs_bytes(weights, program_run, tmp_path):
    clusters = program_run[0]
    path = tmp_path / "fort.100"
    path.write_text("from an earlier run\n")
    so2w.write_results(path, *so2w.evaluate(clusters))
    assert path.read_bytes() == (weights.parent / "run" / "fort.100").read_bytes()
    so2w.write_results(path, np.empty((0, 3)), np.empty((0, 3, 3)))
    assert path.read_bytes() == b""
    with pytest.raises(ValueError, match=r"dipoles must have shape \(6, 3, 3\), not \(5, 3, 3\)"):
        so2w.write_results(path, np.zeros((6, 3)), np.zeros((5, 3, 3)))


def test_threads_writing_one_results_file_each_leave_a_whole_file(tmp_path):
    # Each thread writes records of its own many times over; whenever the
    # file is read it holds the whole output of one write, and no temporary
    # file stays.
    path = tmp_path / "fort.100"
    outputs = {}
    for value in (1.0, 2.0):
        energies = np.full((2000, 3), value)
        dipoles = np.full((2000, 3, 3), value)
        single = tmp_path / f"single{value}"
        so2w.write_results(single, energies, dipoles)
        outputs[value] = (energies, dipoles, single.read_bytes())
    so2w.write_results(path, *outputs[1.0][:2])
    whole = {output[2] for output in outputs.values()}
    failures = []
    seen = []

    def write(value):
        try:
            for _ in range(20):
                so2w.write_results(path, *outputs[value][:2])
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    writers = [threading.Thread(target=write, args=(value,)) for value in outputs]
    for writer in writers:
        writer.start()
    while any(writer.is_alive() for writer in writers):
        seen.append(path.read_bytes())
    for writer in writers:
        writer.join()
    assert failures == []
    assert all(text in whole for text in seen), "a read found a file that is no whole output"
    assert path.read_bytes() in whole
    assert [p.name for p in tmp_path.iterdir() if ".partial" in p.name] == []
