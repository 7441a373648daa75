#!/usr/bin/env python3
"""Tests of bench/end_to_end.py: its argument lists, and whole runs on a
build tree of stand-in programs that log how they were started (arguments,
working directory, the CPUs they may run on) and write a results file that
can be made to differ, to fail or to be missing on a chosen run.

Run by ctest (bench_end_to_end_script), or with: python3 bench/test_end_to_end.py
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(BENCH, "end_to_end.py")
sys.path.insert(0, BENCH)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import end_to_end  # noqa: E402

# Stands in for so2w and so2w-mpi. FAKE_FAIL_AT, FAKE_DIFFER_AT and
# FAKE_SILENT_AT pick the run (counted from 1 over all runs) that exits with
# status 3, writes other results, or writes none.
FAKE_PROGRAM = r"""#!/bin/sh
if [ "$1" = --version ]; then echo "$(basename "$0") 0.0-test"; exit 0; fi
count=$(( $(cat "$FAKE_STATE/count" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$FAKE_STATE/count"
cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
echo "$(basename "$0") $* cwd=$(pwd) cpus=$cpus" >> "$FAKE_STATE/log"
[ -f min-02.xyz ] || { echo "no min-02.xyz in $(pwd)" >&2; exit 4; }
[ "$1" = -w ] && [ -d "$2" ] || { echo "no parameter root '$2'" >&2; exit 4; }
[ "$count" = "${FAKE_FAIL_AT:-0}" ] && { echo "fake failure" >&2; exit 3; }
[ "$count" = "${FAKE_SILENT_AT:-0}" ] && exit 0
if [ "$count" = "${FAKE_DIFFER_AT:-0}" ]; then echo other > fort.100; else echo results > fort.100; fi
"""

FAKE_MAKE_GEOMETRIES = r"""#!/bin/sh
echo "make_geometries $*" >> "$FAKE_STATE/log"
while [ $# -gt 0 ]; do [ "$1" = -o ] && echo geometries > "$2"; shift; done
"""

FAKE_MAKE_NETWORKS = r"""#!/bin/sh
echo "make_networks $*" >> "$FAKE_STATE/log"
for last; do :; done
mkdir -p "$last"
"""

# Logs its options and runs the program once, in place of the ranks.
FAKE_MPIRUN = r"""#!/bin/sh
if [ "$1" = --version ]; then echo "mpirun 0.0-test"; exit 0; fi
echo "mpirun $*" >> "$FAKE_STATE/log"
while [ $# -gt 0 ]; do
  case "$1" in -n|--bind-to) shift 2 ;; -*) shift ;; *) break ;; esac
done
exec "$@"
"""


def write_executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o755)


def parse_cpu_list(text):
    """The CPU numbers of a kernel CPU list such as 0-3,8."""
    cpus = set()
    for piece in text.split(","):
        first, _, last = piece.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


class CountLists(unittest.TestCase):
    def test_lists_are_read_as_written(self):
        cases = [("1", [1]), ("1,2,4,8,all", [1, 2, 4, 8, "all"]), (" 3 , all", [3, "all"]), ("16,2", [16, 2])]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(end_to_end.count_list(text), expected)

    def test_other_lists_are_refused(self):
        for text in ["", "0", "1,,2", "-1", "2.5", "al", "1;2", "²"]:
            with self.subTest(text=text):
                with self.assertRaises(argparse.ArgumentTypeError):
                    end_to_end.count_list(text)

    def test_counts_are_resolved_against_the_available_cpus(self):
        cases = [
            (([1, 2, "all"], 6), ([1, 2, 6], [])),
            ((["all", 6, 1, 1], 6), ([1, 6], [])),
            (([8, 1, 16, 4], 4), ([1, 4], [8, 16])),
        ]
        for (items, available), expected in cases:
            with self.subTest(items=items, available=available):
                self.assertEqual(end_to_end.resolve_counts(items, available), expected)

    def test_cpu_lists_are_written_for_taskset(self):
        cases = [([0], "0"), ([0, 1, 2, 3, 8], "0-3,8"), ([4, 2, 0], "0,2,4"), ([3, 4, 7, 8, 9, 12], "3-4,7-9,12")]
        for cpus, expected in cases:
            with self.subTest(cpus=cpus):
                self.assertEqual(end_to_end.cpu_list_text(cpus), expected)
                self.assertEqual(parse_cpu_list(expected), set(cpus))


class ResultsTable(unittest.TestCase):
    def test_rows_give_their_statistics_against_so2w(self):
        def row(program, cpus, ranks, threads, seconds):
            return end_to_end.Row(program, cpus, ranks, threads, [], seconds)

        rows = [
            row("so2w", 1, 1, 1, [4.0, 2.0, 3.0]),
            row("so2w", 2, 1, 2, [1.5, 1.75, 1.0]),
            row("so2w-mpi", 2, 2, 1, [3.0, 2.0, 2.5]),
        ]
        lines = end_to_end.table_lines(rows, 1000)
        self.assertEqual(lines[2:], [
            "| so2w | 1 | 1 × 1 | 3.000 | 2.000 | 4.000 | 3000.000 | 1.00 |  |",
            "| so2w | 2 | 1 × 2 | 1.500 | 1.000 | 1.750 | 1500.000 | 2.00 |  |",
            "| so2w-mpi | 2 | 2 × 1 | 2.500 | 2.000 | 3.000 | 2500.000 | 1.20 | 1.667 |",
        ])

    def test_without_so2w_on_one_cpu_there_is_no_speed_up(self):
        rows = [end_to_end.Row("so2w", 2, 1, 2, [], [1.0]), end_to_end.Row("so2w-mpi", 2, 2, 1, [], [2.0])]
        lines = end_to_end.table_lines(rows, 10)
        last_cells = [[cell.strip() for cell in line.strip("|").split("|")][-2:] for line in lines[2:]]
        self.assertEqual(last_cells, [["–", ""], ["–", "2.000"]])


@unittest.skipUnless(shutil.which("taskset"), "taskset is needed")
@unittest.skipUnless(len(os.sched_getaffinity(0)) >= 3, "three CPUs are needed")
class WholeRuns(unittest.TestCase):
    """The script run under taskset on the last three CPUs of this process,
    so that 'the first CPUs of the affinity mask' are not CPUs 0, 1, 2."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="end-to-end-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.build = os.path.join(self.root, "build")
        self.state = os.path.join(self.root, "state")
        self.temporary = os.path.join(self.root, "tmp")
        self.bin = os.path.join(self.root, "bin")
        for directory in (self.state, self.temporary):
            os.makedirs(directory)
        write_executable(os.path.join(self.build, "so2w"), FAKE_PROGRAM)
        write_executable(os.path.join(self.build, "so2w-mpi"), FAKE_PROGRAM)
        write_executable(os.path.join(self.build, "tools", "make_geometries"), FAKE_MAKE_GEOMETRIES)
        write_executable(os.path.join(self.build, "tools", "make_networks"), FAKE_MAKE_NETWORKS)
        write_executable(os.path.join(self.bin, "mpirun"), FAKE_MPIRUN)
        self.mask = sorted(os.sched_getaffinity(0))[-3:]

    def run_script(self, *arguments, **fake_settings):
        environment = dict(os.environ, FAKE_STATE=self.state, TMPDIR=self.temporary,
                           PATH=self.bin + os.pathsep + os.environ["PATH"])
        environment.update({name: str(value) for name, value in fake_settings.items()})
        command = ["taskset", "-c", ",".join(map(str, self.mask)), sys.executable, SCRIPT, "--build", self.build,
                   "--configurations", "10", "--repetitions", "3", "--cpus", "1,all,8", "--ranks", "1,2",
                   *arguments]
        return subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def forget_runs(self):
        for name in ("log", "count"):
            if os.path.exists(os.path.join(self.state, name)):
                os.remove(os.path.join(self.state, name))

    def log(self):
        with open(os.path.join(self.state, "log"), encoding="utf-8") as file:
            return file.read().splitlines()

    def program_runs(self):
        """(program, -j, CPUs allowed, ranks) of each run of so2w or so2w-mpi
        in order; ranks from the mpirun line before so2w-mpi."""
        runs = []
        ranks = None
        for line in self.log():
            words = line.split()
            if words[0] == "mpirun":
                ranks = int(words[words.index("-n") + 1])
                self.assertEqual(words[words.index("--bind-to") + 1], "none")
                self.assertIn("--oversubscribe", words)
                self.assertEqual("--allow-run-as-root" in words, os.geteuid() == 0)
            elif words[0] in ("so2w", "so2w-mpi"):
                threads = int(words[words.index("-j") + 1])
                cpus = parse_cpu_list(words[-1].removeprefix("cpus="))
                runs.append((words[0], threads, frozenset(cpus), ranks if words[0] == "so2w-mpi" else 1))
                ranks = None
        return runs

    def first_cpus(self, count):
        return frozenset(self.mask[:count])

    def leftover_directories(self):
        return os.listdir(self.temporary)

    def test_every_row_runs_on_its_cpus_in_alternating_rounds(self):
        completed = self.run_script()
        self.assertEqual(completed.returncode, 0, completed.stderr)

        # so2w on 1 and all 3 CPUs, and on 2 CPUs beside 2 ranks x 1 thread;
        # so2w-mpi as 1 x 3 and 2 x 1.
        rows = [
            ("so2w", 1, self.first_cpus(1), 1),
            ("so2w", 2, self.first_cpus(2), 1),
            ("so2w", 3, self.first_cpus(3), 1),
            ("so2w-mpi", 3, self.first_cpus(3), 1),
            ("so2w-mpi", 1, self.first_cpus(2), 2),
        ]
        warm_ups = [rows[2], rows[3]]
        rounds = [rows, list(reversed(rows)), rows]
        self.assertEqual(self.program_runs(), warm_ups + [run for round_ in rounds for run in round_])

        log = self.log()
        geometries = [line for line in log if line.startswith("make_geometries")]
        networks = [line for line in log if line.startswith("make_networks")]
        self.assertEqual(len(geometries), 1)
        self.assertEqual(len(networks), 1)
        directory = geometries[0].split()[-1].removesuffix("/min-02.xyz")
        self.assertEqual(geometries[0], f"make_geometries -n 10 -s 2026 -o {directory}/min-02.xyz")
        self.assertEqual(networks[0], f"make_networks -s 7 -g {directory}/min-02.xyz {directory}/weights")
        for line in log:
            if line.startswith("so2w"):
                self.assertIn(f"-w {directory}/weights/ ", line)
                self.assertIn(f" cwd={directory} ", line)

        table = [line for line in completed.stdout.splitlines() if line.startswith("| so2w")]
        self.assertEqual([line.split(" | ")[:3] for line in table], [
            ["| so2w", "1", "1 × 1"], ["| so2w", "2", "1 × 2"], ["| so2w", "3", "1 × 3"],
            ["| so2w-mpi", "3", "1 × 3"], ["| so2w-mpi", "2", "2 × 1"],
        ])
        self.assertIn("so2w 0.0-test", completed.stdout)
        self.assertIn("so2w-mpi 0.0-test, mpirun 0.0-test", completed.stdout)
        self.assertIn("CPU counts left out, beyond the 3 of the affinity mask: 8.", completed.stdout)
        self.assertEqual(self.leftover_directories(), [])

    def test_without_so2w_mpi_only_so2w_rows_are_run(self):
        os.remove(os.path.join(self.build, "so2w-mpi"))
        completed = self.run_script()
        self.assertEqual(completed.returncode, 0, completed.stderr)
        rows = [("so2w", 1, self.first_cpus(1), 1), ("so2w", 3, self.first_cpus(3), 1)]
        self.assertEqual(self.program_runs(), [rows[1]] + rows + list(reversed(rows)) + rows)
        self.assertFalse(any(line.startswith("mpirun") for line in self.log()))
        self.assertIn("No so2w-mpi rows: so2w-mpi is not built", completed.stdout)

    def test_a_failed_or_different_run_stops_the_script_naming_it(self):
        # Runs 1 and 2 are the warm-ups; round 1 starts at run 3, round 2
        # (reversed) at run 8.
        cases = [
            ({"FAKE_FAIL_AT": 3}, "the run of round 1 of 3: so2w on 1 CPU (1 x 1) exited with status 3"),
            ({"FAKE_FAIL_AT": 3}, "fake failure"),
            ({"FAKE_DIFFER_AT": 8}, "the run of round 2 of 3: so2w-mpi on 2 CPUs (2 x 1) wrote a fort.100 that "
                                    "differs from that of the warm-up run of so2w on 3 CPUs (1 x 3)"),
            ({"FAKE_SILENT_AT": 2}, "the warm-up run of so2w-mpi on 3 CPUs (1 x 3) exited with status 0 but "
                                    "wrote no fort.100"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings, message=message):
                self.forget_runs()
                completed = self.run_script(**settings)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(completed.stdout, "")
                self.assertIn(message, completed.stderr)
                self.assertEqual(len(self.program_runs()), list(settings.values())[0])
                self.assertEqual(self.leftover_directories(), [])

    def test_a_given_working_directory_is_kept(self):
        workdir = os.path.join(self.root, "work")
        completed = self.run_script("--workdir", workdir)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(sorted(os.listdir(workdir)), ["fort.100", "min-02.xyz", "weights"])
        self.assertIn(f"all run in `{workdir}`", completed.stdout)


if __name__ == "__main__":
    unittest.main()
