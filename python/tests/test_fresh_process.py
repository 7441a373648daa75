"""What happens once per process, each case in an interpreter of its own: the
first loads of the network sets, their failures and retries, and the
parameter root."""

import numpy as np

from conftest import SMALL_NETWORKS, make_networks, run_program, run_python, tool


def test_load_failures_raise_the_librarys_errors_and_a_corrected_call_retries(tmp_path):
    # Neither asking for the parameter root nor a failed load fixes it; the
    # first set loaded does, and the refusal names it.
    weights, run = tmp_path / "weights", tmp_path / "run"
    weights.mkdir()
    run.mkdir()
    result = run_python("""
        import subprocess, sys
        import numpy as np
        import so2w
        weights, make_networks, sizes = sys.argv[1], sys.argv[2], sys.argv[3:]
        oversized = [size if not size.startswith("net3=") else "net3=727-150-150-1" for size in sizes]
        so2w.parameter_root()
        so2w.set_parameter_root(weights)
        cluster = np.random.default_rng(3).normal(scale=2.0, size=(9, 3))

        try:
            so2w.f3b(cluster)
        except so2w.InputOutputError as error:
            assert isinstance(error, so2w.Error) and isinstance(error, RuntimeError)
            print("missing:", error)
        so2w.set_parameter_root(weights)

        subprocess.run([make_networks, *oversized, weights], check=True)
        try:
            so2w.f3b(cluster)
        except so2w.LimitStop as error:
            print("limit:", error)
        so2w.set_parameter_root(weights)

        subprocess.run([make_networks, *sizes, weights], check=True)
        print("energy:", so2w.f3b(cluster))
        try:
            so2w.set_parameter_root("/elsewhere")
        except so2w.Error as error:
            print("root:", error)
        """, weights, tool("SO2W_MAKE_NETWORKS"), *SMALL_NETWORKS)
    assert result.returncode == 0, result.stderr
    missing, limit, energy, root = result.stdout.splitlines()
    assert missing == f"missing: {weights}/pes3b_SO2_2H2O/SO4H4net.1: file not found (unit 120)"
    assert limit == f"limit: max_nw... ({weights}/pes3b_SO2_2H2O/SO4H4net.1: network 1 of net3)"
    assert np.isfinite(float(energy.removeprefix("energy: ")))
    assert root == ("root: the parameter root cannot change once network parameters have been loaded "
                    f"(net3 was loaded from {weights}/)")

    # The program stops with the same line on the same limit, naming the
    # file as it finds it from its run directory.
    make_networks(weights, SMALL_NETWORKS[:2] + ("net3=727-150-150-1",) + SMALL_NETWORKS[3:])
    (run / "min-02.xyz").write_text("9\n" + "X 0 0 0\n" * 9)
    assert run_program(run).stderr == limit.removeprefix("limit: ").replace(f"{weights}/", "../weights/") + "\n"


def test_threads_that_evaluate_first_together_get_the_serial_results(tmp_path):
    weights = tmp_path / "weights"
    make_networks(weights)
    result = run_python("""
        import sys, threading
        import numpy as np
        import so2w
        so2w.set_parameter_root(sys.argv[1])
        rng = np.random.default_rng(5)
        clusters = rng.normal(scale=2.0, size=(16, 9, 3))
        barrier = threading.Barrier(8)
        results = [None] * 8

        def work(t):
            barrier.wait()
            results[t] = [so2w.evaluate_configuration(c) for c in clusters[t::8]] + [so2w.evaluate(clusters)]

        threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        batch = so2w.evaluate(clusters)
        for t in range(8):
            for c, (e, d) in zip(clusters[t::8], results[t][:-1]):
                serial = so2w.evaluate_configuration(c)
                assert np.array_equal(e, serial[0]) and np.array_equal(d, serial[1])
            assert np.array_equal(results[t][-1][0], batch[0]) and np.array_equal(results[t][-1][1], batch[1])
        print("ok")
        """, weights)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"



def test_the_thread_count_variable_is_read_once_and_a_bad_value_is_an_error(weights):
    # The variable is read by the first call that needs the default count;
    # changing it afterwards changes nothing. A bad value fails every call
    # that needs the default, naming the variable and the value, and leaves
    # calls with a count of their own, and a count set, working.
    result = run_python("""
        import os, sys
        import numpy as np
        os.environ["SO2W_NUM_THREADS"] = "3"
        import so2w
        so2w.set_parameter_root(sys.argv[1])
        assert so2w.threads() == 3
        os.environ["SO2W_NUM_THREADS"] = "5"
        assert so2w.threads() == 3
        print("read once")
    """, weights)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "read once\n"

    result = run_python("""
        import os, sys
        import numpy as np
        os.environ["SO2W_NUM_THREADS"] = "four"
        import so2w
        so2w.set_parameter_root(sys.argv[1])
        clusters = np.random.default_rng(2).normal(scale=2.0, size=(3, 9, 3))
        for call in (so2w.threads, lambda: so2w.evaluate(clusters), lambda: so2w.cluster_energy_forces_batch(clusters)):
            try:
                call()
            except so2w.Error as error:
                print(error)
        one = so2w.evaluate(clusters, threads=1)[0]
        so2w.set_threads(2)
        assert so2w.threads() == 2
        np.testing.assert_array_equal(so2w.evaluate(clusters)[0], one)
    """, weights)
    assert result.returncode == 0, result.stderr
    message = 'SO2W_NUM_THREADS="four": not a whole number of threads from 0 (every CPU) to 1024\n'
    assert result.stdout == 3 * message
