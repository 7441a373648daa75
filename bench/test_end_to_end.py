#!/usr/bin/env python3
"""Tests of bench/end_to_end.py: its argument lists, the split of the
capacity inputs, the steal figures from /proc/stat readings, the table, and
whole runs on a build tree of stand-in programs that log how they were
started (arguments, working directory, the CPUs they may run on), advance a
stand-in /proc/stat by a known amount and write a results file that can be
made to differ, to fail, to be short or to be missing on a chosen run.

Run by ctest (bench_end_to_end_script), or with: python3 bench/test_end_to_end.py
"""

import argparse
import os
import re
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
# status 3, writes other results, or writes none; FAKE_FAIL_COPY,
# FAKE_SHORT_COPY and FAKE_SILENT_COPY pick a capacity copy as c/i (copy i
# of the row on c CPUs) that exits with status 3, writes one byte too few, or
# writes nothing. A results record is 288 bytes; the configuration count is
# the first line of the stand-in min-02.xyz.
#
# Where FAKE_PROC_STAT names a /proc/stat copy, every run adds 1000 ticks to
# its aggregate line (guest time, which the kernel counts in user time too,
# aside), of which 10 * -j are stolen, 5 more for so2w-mpi, and 100 + 10 * i
# for capacity copy i.
#
# The copies of a capacity row wait for each other before they write their
# results: copies started one after the other never get past that, and exit
# with status 5. The last copy of the row then sleeps FAKE_LAST_COPY_SLEEPS
# seconds.
FAKE_PROGRAM = r"""#!/bin/sh
if [ "$1" = --version ]; then echo "$(basename "$0") 0.0-test"; exit 0; fi
arguments="$*"
weights= threads=
while [ $# -gt 0 ]; do
  case "$1" in -w) weights=$2; shift 2 ;; -j) threads=$2; shift 2 ;; *) shift ;; esac
done
copy= copies=
case "$(pwd)" in
  */capacity_*/*) copy=$(basename "$(pwd)"); copies=$(basename "$(dirname "$(pwd)")"); copies=${copies#capacity_} ;;
esac

# The copies of a capacity row run together: the counter, the log and the
# stand-in /proc/stat are changed under a lock.
exec 9>>"$FAKE_STATE/lock"
flock 9
count=$(( $(cat "$FAKE_STATE/count" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$FAKE_STATE/count"
cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
echo "$(basename "$0") $arguments cwd=$(pwd) cpus=$cpus" >> "$FAKE_STATE/log"
if [ -n "$FAKE_PROC_STAT" ]; then
  if [ -n "$copy" ]; then stolen=$((100 + 10 * copy)); else stolen=$((10 * threads)); fi
  [ "$(basename "$0")" = so2w-mpi ] && stolen=$((stolen + 5))
  read -r label user nice system idle iowait irq softirq steal guest guest_nice < "$FAKE_PROC_STAT"
  { echo "cpu  $((user + 600)) $nice $((system + 100)) $((idle + 300 - stolen)) $iowait $irq $softirq" \
         "$((steal + stolen)) $((guest + 500)) $guest_nice"
    tail -n +2 "$FAKE_PROC_STAT"; } > "$FAKE_PROC_STAT.new"
  mv "$FAKE_PROC_STAT.new" "$FAKE_PROC_STAT"
fi
flock -u 9

[ -f min-02.xyz ] || { echo "no min-02.xyz in $(pwd)" >&2; exit 4; }
[ -n "$weights" ] && [ -d "$weights" ] || { echo "no parameter root '$weights'" >&2; exit 4; }
configurations=$(head -n 1 min-02.xyz)

if [ -n "$copy" ]; then
  # Each copy counts its own runs; all copies of a row are at the same run.
  run=$(( $(cat runs 2>/dev/null || echo 0) + 1 ))
  echo "$run" > runs
  echo "$run" > started.new && mv started.new started
  waited=0
  for sibling in ../*; do
    until [ "$(cat "$sibling/started" 2>/dev/null || echo 0)" -ge "$run" ]; do
      waited=$((waited + 1))
      [ "$waited" -lt 500 ] || { echo "copy $copy ran without copy $(basename "$sibling")" >&2; exit 5; }
      sleep 0.02
    done
  done
  [ "$copy" = $((copies - 1)) ] && sleep "${FAKE_LAST_COPY_SLEEPS:-0}"
fi

[ "$count" = "${FAKE_FAIL_AT:-0}" ] || [ "$copies/$copy" = "${FAKE_FAIL_COPY:-}" ] && {
  echo "fake failure" >&2; exit 3; }
[ "$count" = "${FAKE_SILENT_AT:-0}" ] || [ "$copies/$copy" = "${FAKE_SILENT_COPY:-}" ] && exit 0
text=results
[ "$count" = "${FAKE_DIFFER_AT:-0}" ] && text=other
bytes=$((288 * configurations))
[ "$copies/$copy" = "${FAKE_SHORT_COPY:-}" ] && bytes=$((bytes - 1))
yes "$text" | head -c "$bytes" > fort.100
"""

# Writes the configuration count as the file's content.
FAKE_MAKE_GEOMETRIES = r"""#!/bin/sh
echo "make_geometries $*" >> "$FAKE_STATE/log"
count=0 output=
while [ $# -gt 0 ]; do
  case "$1" in -n) count=$2 ;; -o) output=$2 ;; esac
  shift
done
echo "$count" > "$output"
"""

FAKE_MAKE_NETWORKS = r"""#!/bin/sh
echo "make_networks $*" >> "$FAKE_STATE/log"
for last; do :; done
mkdir -p "$last"
"""

# A /proc/stat of a kernel that counts steal and guest time, its aggregate
# line first as the kernel writes it; the stand-in programs advance that line.
PROC_STAT = """cpu  5000 10 2000 90000 300 0 40 700 200 0
cpu0 2500 5 1000 45000 150 0 20 350 100 0
cpu1 2500 5 1000 45000 150 0 20 350 100 0
intr 12345 0 0
ctxt 67890
"""

# The same from a kernel older than the steal counter.
PROC_STAT_WITHOUT_STEAL = """cpu  5000 10 2000 90000 300 0 40
cpu0 2500 5 1000 45000 150 0 20
cpu1 2500 5 1000 45000 150 0 20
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


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def table_cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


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
    def test_rows_give_their_statistics_against_so2w_and_the_capacity(self):
        def row(program, cpus, ranks, threads, seconds, steal):
            return end_to_end.Row(program, cpus, ranks, threads, [], seconds, steal)

        rows = [
            row("so2w", 1, 1, 1, [4.0, 2.0, 3.0], [1.0, 5.0, 2.0]),
            row("so2w", 2, 1, 2, [1.5, 1.75, 1.0], [3.0, None, 4.0]),
            end_to_end.CapacityRow("capacity", 2, 2, 1, None, [1.2, 0.9, 1.35], [10.0, 12.0, 11.0]),
            row("so2w-mpi", 2, 2, 1, [3.0, 2.0, 2.5], [None, None, None]),
        ]
        lines = end_to_end.table_lines(rows, 1000)
        self.assertEqual(lines[2:], [
            "| so2w | 1 | 1 × 1 | 3.000 | 2.000 | 4.000 | 3000.000 | 1.00 |  |  | 2.0 |",
            "| so2w | 2 | 1 × 2 | 1.500 | 1.000 | 1.750 | 1500.000 | 2.00 |  | 0.80 | 3.5 |",
            "| 2 independent so2w -j 1 (capacity) | 2 | 2 × 1 | 1.200 | 0.900 | 1.350 | 1200.000 | 2.50 |  |  "
            "| 11.0 |",
            "| so2w-mpi | 2 | 2 × 1 | 2.500 | 2.000 | 3.000 | 2500.000 | 1.20 | 1.667 |  | – |",
        ])
        self.assertEqual(len(table_cells(lines[0])), len(table_cells(lines[2])))

    def test_without_so2w_on_one_cpu_there_is_no_speed_up(self):
        rows = [end_to_end.Row("so2w", 2, 1, 2, [], [1.0], [0.5]),
                end_to_end.Row("so2w-mpi", 2, 2, 1, [], [2.0], [0.5])]
        lines = end_to_end.table_lines(rows, 10)
        speed_up_cells = [table_cells(line)[7:9] for line in lines[2:]]
        self.assertEqual(speed_up_cells, [["–", ""], ["–", "2.000"]])


class CapacityRows(unittest.TestCase):
    def test_the_split_gives_the_remainder_to_the_first_copies(self):
        cases = [((10, 2), [5, 5]), ((10, 3), [4, 3, 3]), ((9, 4), [3, 2, 2, 2]), ((7, 7), [1] * 7),
                 ((1000000, 15), [66667] * 10 + [66666] * 5)]
        for (configurations, copies), expected in cases:
            with self.subTest(configurations=configurations, copies=copies):
                self.assertEqual(end_to_end.capacity_split(configurations, copies), expected)

    def test_the_split_covers_the_whole_input_in_near_equal_shares(self):
        for configurations in (1, 2, 15, 16, 17, 1000003):
            for copies in range(1, min(configurations, 16) + 1):
                with self.subTest(configurations=configurations, copies=copies):
                    counts = end_to_end.capacity_split(configurations, copies)
                    self.assertEqual(len(counts), copies)
                    self.assertEqual(sum(counts), configurations)
                    self.assertEqual(counts, sorted(counts, reverse=True))
                    self.assertLessEqual(counts[0] - counts[-1], 1)

    def plan(self, configurations, cpu_counts):
        tools = end_to_end.Tools("/b/so2w", None, None, "/b/tools/make_geometries", "/b/tools/make_networks",
                                 "not built")
        mask = [4, 5, 6, 9]  # not the CPUs 0 to 3: copy i runs on the i-th CPU of the mask
        rows = end_to_end.plan_rows(tools, "/w/weights/", mask, cpu_counts, [])
        return end_to_end.add_capacity_rows(rows, tools, "/w/weights/", mask, configurations, "/d")

    def test_each_so2w_row_on_several_cpus_is_followed_by_its_capacity_row(self):
        rows, notes = self.plan(10, [1, 2, 4])
        self.assertEqual(notes, [])
        self.assertEqual([row.label() for row in rows], [
            "so2w on 1 CPU (1 x 1)", "so2w on 2 CPUs (1 x 2)", "2 independent so2w -j 1 (capacity)",
            "so2w on 4 CPUs (1 x 4)", "4 independent so2w -j 1 (capacity)"])
        self.assertEqual([(copy.directory, copy.configurations, copy.generate, copy.command)
                          for copy in rows[4].copies], [
            (f"/d/capacity_4/{index}", count,
             ["/b/tools/make_geometries", "-n", str(count), "-s", str(2026 + index),
              "-o", f"/d/capacity_4/{index}/min-02.xyz"],
             ["taskset", "-c", str(cpu), "/b/so2w", "-j", "1", "-w", "/w/weights/"])
            for index, (count, cpu) in enumerate(zip([3, 3, 2, 2], [4, 5, 6, 9]))])

    def test_a_capacity_row_with_more_copies_than_configurations_is_left_out(self):
        rows, notes = self.plan(3, [2, 4])
        self.assertEqual([row.label() for row in rows], [
            "so2w on 2 CPUs (1 x 2)", "2 independent so2w -j 1 (capacity)", "so2w on 4 CPUs (1 x 4)"])
        self.assertEqual(notes, ["No capacity row on 4 CPUs: fewer configurations than copies."])


class StealFromProcStat(unittest.TestCase):
    def test_the_aggregate_line_is_read(self):
        directory = tempfile.mkdtemp(prefix="end-to-end-test-")
        self.addCleanup(shutil.rmtree, directory, True)
        cases = [
            (PROC_STAT, [5000, 10, 2000, 90000, 300, 0, 40, 700, 200, 0]),
            ("cpu0 1 2 3 4 5 6 7 8\ncpu 10 20 30 40 50 60 70 80\n", [10, 20, 30, 40, 50, 60, 70, 80]),
            ("cpu0 1 2 3 4 5 6 7 8\nintr 1 2\n", None),
            ("cpu 1 2 three 4\n", None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                path = write_text(os.path.join(directory, "stat"), text)
                self.assertEqual(end_to_end.read_cpu_times(path), expected)
        self.assertIsNone(end_to_end.read_cpu_times(os.path.join(directory, "missing")))

    def test_steal_is_the_share_of_the_ticks_without_guest_time(self):
        before = [1000, 10, 500, 8000, 100, 0, 50, 350, 300, 0]
        # 1000 ticks from user to steal, 50 of them stolen; 200 ticks of guest
        # time inside the user ones.
        after = [1300, 10, 600, 8500, 120, 0, 80, 400, 500, 0]
        cases = [
            ("a kernel with guest counters", before, after, 5.0),
            ("a kernel with steal but no guest counters", before[:8], after[:8], 5.0),
            ("a kernel without a steal counter", before[:7], after[:7], None),
            ("no tick between the readings", before, before, None),
            ("an unreadable first reading", None, after, None),
            ("an unreadable second reading", before, None, None),
        ]
        for what, first, second, expected in cases:
            with self.subTest(what):
                self.assertEqual(end_to_end.steal_percent(first, second), expected)

    def test_a_row_gives_the_median_of_its_known_steal(self):
        cases = [([4.0, 1.0, 9.0], 4.0), ([None, 2.0, 3.0], 2.5), ([None, None], None)]
        for steal, expected in cases:
            with self.subTest(steal=steal):
                row = end_to_end.Row("so2w", 1, 1, 1, [], [1.0] * len(steal), steal)
                self.assertEqual(end_to_end.median_steal(row), expected)


@unittest.skipUnless(shutil.which("taskset"), "taskset is needed")
@unittest.skipUnless(shutil.which("flock"), "flock is needed")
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

    def run_with_proc_stat(self, *arguments, **fake_settings):
        """The script reading a stand-in /proc/stat that the runs advance."""
        proc_stat = write_text(os.path.join(self.root, "stat"), PROC_STAT)
        return self.run_script("--proc-stat", proc_stat, *arguments, FAKE_PROC_STAT=proc_stat, **fake_settings)

    def forget_runs(self):
        for name in ("log", "count"):
            if os.path.exists(os.path.join(self.state, name)):
                os.remove(os.path.join(self.state, name))

    def log(self):
        with open(os.path.join(self.state, "log"), encoding="utf-8") as file:
            return file.read().splitlines()

    def runs_started(self):
        with open(os.path.join(self.state, "count"), encoding="utf-8") as file:
            return int(file.read())

    def program_runs(self):
        """The runs of the rows in order. A run of so2w or so2w-mpi is
        (program, -j, CPUs allowed, ranks), the ranks from the mpirun line
        before so2w-mpi. A run of a capacity row on c CPUs is the next c
        lines of so2w in capacity_c/i, in any order: ("capacity", c,
        {(i, -j, CPUs allowed)})."""
        runs = []
        ranks = None
        copies = []  # of the capacity run being read
        for line in self.log():
            words = line.split()
            if words[0] == "mpirun":
                ranks = int(words[words.index("-n") + 1])
                self.assertEqual(words[words.index("--bind-to") + 1], "none")
                self.assertIn("--oversubscribe", words)
                self.assertEqual("--allow-run-as-root" in words, os.geteuid() == 0)
            elif words[0] in ("so2w", "so2w-mpi"):
                threads = int(words[words.index("-j") + 1])
                cpus = frozenset(parse_cpu_list(words[-1].removeprefix("cpus=")))
                copy = re.search(r" cwd=\S*/capacity_([0-9]+)/([0-9]+) ", line)
                if copy is None:
                    self.assertEqual(copies, [], "a run started amid the copies of a capacity run")
                    runs.append((words[0], threads, cpus, ranks if words[0] == "so2w-mpi" else 1))
                    ranks = None
                    continue
                self.assertEqual(words[0], "so2w")
                copies.append((int(copy[1]), int(copy[2]), threads, cpus))
                if len(copies) == copies[0][0]:
                    self.assertEqual({count for count, *_ in copies}, {copies[0][0]})
                    runs.append(("capacity", copies[0][0],
                                 frozenset((index, threads, cpus) for _, index, threads, cpus in copies)))
                    copies = []
        self.assertEqual(copies, [], "a capacity run with copies missing")
        return runs

    def first_cpus(self, count):
        return frozenset(self.mask[:count])

    def capacity_run(self, count):
        """Copy i of so2w -j 1 on the i-th CPU."""
        return ("capacity", count, frozenset((index, 1, frozenset({self.mask[index]})) for index in range(count)))

    def table(self, completed):
        return [table_cells(line) for line in completed.stdout.splitlines()
                if line.startswith("| so2w") or "(capacity) |" in line]

    def leftover_directories(self):
        return os.listdir(self.temporary)

    def test_every_row_runs_on_its_cpus_in_alternating_rounds(self):
        completed = self.run_with_proc_stat(FAKE_LAST_COPY_SLEEPS=0.2)
        self.assertEqual(completed.returncode, 0, completed.stderr)

        # so2w on 1 and all 3 CPUs, and on 2 CPUs beside 2 ranks x 1 thread,
        # the last two each followed by its capacity row; so2w-mpi as 1 x 3
        # and 2 x 1.
        rows = [
            ("so2w", 1, self.first_cpus(1), 1),
            ("so2w", 2, self.first_cpus(2), 1),
            self.capacity_run(2),
            ("so2w", 3, self.first_cpus(3), 1),
            self.capacity_run(3),
            ("so2w-mpi", 3, self.first_cpus(3), 1),
            ("so2w-mpi", 1, self.first_cpus(2), 2),
        ]
        warm_ups = [rows[3], rows[5]]
        rounds = [rows, list(reversed(rows)), rows]
        self.assertEqual(self.program_runs(), warm_ups + [run for round_ in rounds for run in round_])

        log = self.log()
        geometries = [line for line in log if line.startswith("make_geometries")]
        networks = [line for line in log if line.startswith("make_networks")]
        directory = geometries[0].split()[-1].removesuffix("/min-02.xyz")
        self.assertEqual(networks, [f"make_networks -s 7 -g {directory}/min-02.xyz {directory}/weights"])
        # Each capacity copy gets its own seed and a share of the 10
        # configurations, the remainder to the first.
        self.assertEqual(geometries, [
            f"make_geometries -n 10 -s 2026 -o {directory}/min-02.xyz",
            f"make_geometries -n 5 -s 2026 -o {directory}/capacity_2/0/min-02.xyz",
            f"make_geometries -n 5 -s 2027 -o {directory}/capacity_2/1/min-02.xyz",
            f"make_geometries -n 4 -s 2026 -o {directory}/capacity_3/0/min-02.xyz",
            f"make_geometries -n 3 -s 2027 -o {directory}/capacity_3/1/min-02.xyz",
            f"make_geometries -n 3 -s 2028 -o {directory}/capacity_3/2/min-02.xyz",
        ])
        for line in log:
            if line.startswith("so2w"):
                self.assertIn(f"-w {directory}/weights/ ", line)
                self.assertRegex(line, f" cwd={re.escape(directory)}(/capacity_[23]/[0-2])? ")

        table = self.table(completed)
        names = ["so2w", "so2w", "2 independent so2w -j 1 (capacity)", "so2w", "3 independent so2w -j 1 (capacity)",
                 "so2w-mpi", "so2w-mpi"]
        self.assertEqual([cells[:3] for cells in table], [
            [name, cpus, shape] for name, cpus, shape in zip(
                names, ["1", "2", "2", "3", "3", "3", "2"], ["1 × 1", "1 × 2", "2 × 1", "1 × 3", "3 × 1", "1 × 3", "2 × 1"])])
        # The ratio to the capacity row only on so2w on 2 and 3 CPUs.
        self.assertEqual([bool(cells[9]) for cells in table], [False, True, False, True, False, False, False])
        # The last copy sleeps 0.2 s: the capacity rows last until it ends.
        for cells in (table[2], table[4]):
            self.assertGreaterEqual(float(cells[4]), 0.2)
        # Stolen ticks per 1000 of each run: 10 * -j for so2w, 5 more for
        # so2w-mpi, 100 + 10 * i for copy i, guest time not counted.
        self.assertEqual([cells[10] for cells in table], ["1.0", "2.0", "10.5", "3.0", "11.0", "3.5", "1.5"])

        self.assertIn("so2w 0.0-test", completed.stdout)
        self.assertIn("so2w-mpi 0.0-test, mpirun 0.0-test", completed.stdout)
        self.assertIn("CPU counts left out, beyond the 3 of the affinity mask: 8.", completed.stdout)
        self.assertIn(f"(cd {directory}/capacity_3/2 && taskset -c {self.mask[2]} {self.build}/so2w -j 1 -w "
                      f"{directory}/weights/) &", completed.stdout)
        self.assertEqual(self.leftover_directories(), [])

    def test_without_so2w_mpi_only_so2w_rows_are_run(self):
        os.remove(os.path.join(self.build, "so2w-mpi"))
        completed = self.run_script()
        self.assertEqual(completed.returncode, 0, completed.stderr)
        rows = [("so2w", 1, self.first_cpus(1), 1), ("so2w", 3, self.first_cpus(3), 1), self.capacity_run(3)]
        self.assertEqual(self.program_runs(), [rows[1]] + rows + list(reversed(rows)) + rows)
        self.assertFalse(any(line.startswith("mpirun") for line in self.log()))
        self.assertIn("No so2w-mpi rows: so2w-mpi is not built", completed.stdout)

    def test_without_capacity_rows_and_a_steal_counter(self):
        proc_stat = write_text(os.path.join(self.root, "stat"), PROC_STAT_WITHOUT_STEAL)
        completed = self.run_script("--no-capacity", "--proc-stat", proc_stat)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        rows = [
            ("so2w", 1, self.first_cpus(1), 1),
            ("so2w", 2, self.first_cpus(2), 1),
            ("so2w", 3, self.first_cpus(3), 1),
            ("so2w-mpi", 3, self.first_cpus(3), 1),
            ("so2w-mpi", 1, self.first_cpus(2), 2),
        ]
        self.assertEqual(self.program_runs(), [rows[2], rows[3]] + rows + list(reversed(rows)) + rows)
        self.assertEqual(len([line for line in self.log() if line.startswith("make_geometries")]), 1)
        table = self.table(completed)
        self.assertEqual([cells[0] for cells in table], ["so2w", "so2w", "so2w", "so2w-mpi", "so2w-mpi"])
        self.assertEqual([cells[9:] for cells in table], [["", "–"]] * 5)
        self.assertNotIn("(capacity)", completed.stdout)
        self.assertNotIn("capacity_", completed.stdout)

    def test_a_failed_or_different_run_stops_the_script_naming_it(self):
        # Runs 1 and 2 are the warm-ups; round 1 starts at run 3 and has 10
        # runs, the capacity copies among them (5 and 6, 8 to 10); round 2
        # (reversed) starts at run 13.
        copy_1_of_2 = f"(cd {{directory}}/capacity_2/1 && taskset -c {self.mask[1]} {self.build}/so2w -j 1 -w"
        cases = [
            ({"FAKE_FAIL_AT": 3}, 3, "the run of round 1 of 3: so2w on 1 CPU (1 x 1) exited with status 3"),
            ({"FAKE_FAIL_AT": 3}, 3, "fake failure"),
            ({"FAKE_DIFFER_AT": 13}, 13, "the run of round 2 of 3: so2w-mpi on 2 CPUs (2 x 1) wrote a fort.100 "
                                         "that differs from that of the warm-up run of so2w on 3 CPUs (1 x 3)"),
            ({"FAKE_SILENT_AT": 2}, 2, "the warm-up run of so2w-mpi on 3 CPUs (1 x 3) exited with status 0 but "
                                       "wrote no fort.100"),
            ({"FAKE_FAIL_COPY": "2/1"}, 6, "copy 1 of the run of round 1 of 3: 2 independent so2w -j 1 (capacity) "
                                           f"exited with status 3: {copy_1_of_2}"),
            ({"FAKE_FAIL_COPY": "2/1"}, 6, "fake failure"),
            ({"FAKE_SHORT_COPY": "3/2"}, 10, "copy 2 of the run of round 1 of 3: 3 independent so2w -j 1 "
                                             "(capacity) exited with status 0 but wrote 863 bytes of fort.100, not "
                                             "288 x 3 = 864"),
            ({"FAKE_SILENT_COPY": "2/0"}, 6, "copy 0 of the run of round 1 of 3: 2 independent so2w -j 1 "
                                             "(capacity) exited with status 0 but wrote no fort.100, not "
                                             "288 x 5 = 1440"),
        ]
        for settings, runs, message in cases:
            with self.subTest(settings=settings, message=message):
                self.forget_runs()
                completed = self.run_script(**settings)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(completed.stdout, "")
                directory = re.search(r"-o (\S+)/min-02\.xyz", completed.stderr)[1]
                self.assertIn(message.format(directory=directory), completed.stderr)
                self.assertEqual(self.runs_started(), runs)
                self.assertEqual(self.leftover_directories(), [])

    def test_a_given_working_directory_is_kept(self):
        workdir = os.path.join(self.root, "work")
        completed = self.run_script("--workdir", workdir)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(sorted(os.listdir(workdir)), ["capacity_2", "capacity_3", "fort.100", "min-02.xyz",
                                                       "weights"])
        self.assertIn(f"all run in `{workdir}` but the capacity copies", completed.stdout)


if __name__ == "__main__":
    unittest.main()
