#!/usr/bin/env python3
"""End-to-end wall time of so2w, and of so2w-mpi where it is built, on one
large input and a growing number of CPUs, printed as a Markdown report.

The input is generated once with the build's tools. Every run happens in one
run directory (it reads min-02.xyz there and writes fort.100) under taskset on
the first CPUs of this process's affinity mask. After an untimed warm-up run
of each program, every row is timed once per round, the order of the rows
reversed from one round to the next so that a drifting load on a shared
machine does not favour one row. Every run must exit with status 0 and write a
fort.100 byte-identical to the warm-up's; otherwise the script stops, naming
the run.

The report goes to standard output, progress to standard error. It takes
minutes at the default size; see docs/measurements.md.
"""

import argparse
import hashlib
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

GEOMETRY_SEED = 2026
NETWORK_SEED = 7
CONFIGURATION_FILE = "min-02.xyz"
RESULTS_FILE = "fort.100"


class BenchmarkError(Exception):
    """A failure that stops the benchmark; its text is the message shown."""


# ---------------------------------------------------------------- arguments


def count_list(text):
    """A comma-separated list of positive whole numbers, where 'all' stands
    for the CPUs of the affinity mask. Returns the items as written: ints and
    the string 'all'."""
    items = []
    for item in text.split(","):
        item = item.strip()
        if item == "all":
            items.append(item)
            continue
        if not re.fullmatch(r"[0-9]+", item) or int(item) < 1:
            raise argparse.ArgumentTypeError(f"'{item}' is not a positive whole number or 'all' in '{text}'")
        items.append(int(item))
    return items


def positive_int(text):
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive whole number")
    return int(text)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="end_to_end.py",
        description="Measure the end-to-end wall time of so2w (and so2w-mpi, where it is built and mpirun is "
        "found) on one generated input for growing CPU counts, and print a Markdown table. "
        "Progress goes to standard error.",
    )
    parser.add_argument("--build", required=True, metavar="DIR",
                        help="the build tree holding so2w, so2w-mpi (if built) and tools/make_geometries, "
                        "tools/make_networks, e.g. build/release")
    parser.add_argument("--configurations", type=positive_int, default=1000000, metavar="N",
                        help="configurations in the generated input (default: %(default)s)")
    parser.add_argument("--repetitions", type=positive_int, default=5, metavar="K",
                        help="timed runs of every row (default: %(default)s)")
    parser.add_argument("--cpus", type=count_list, default=count_list("1,2,4,8,all"), metavar="LIST",
                        help="CPU counts of the so2w rows; 'all' is every CPU of the affinity mask; counts "
                        "beyond it are left out (default: 1,2,4,8,all)")
    parser.add_argument("--ranks", type=count_list, default=count_list("1,2,4"), metavar="LIST",
                        help="rank counts R of the so2w-mpi rows, each run as R ranks of all//R threads "
                        "(default: 1,2,4)")
    parser.add_argument("--workdir", metavar="DIR",
                        help="where the input, the networks and the results go (default: a temporary "
                        "directory); a directory given here is kept")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    return parser.parse_args(argv)


# ---------------------------------------------------------------- CPUs


def cpu_list_text(cpus):
    """The CPU numbers as taskset's -c list, runs written as ranges: 0-3,8."""
    pieces = []
    start = previous = None
    for cpu in sorted(cpus):
        if previous is not None and cpu == previous + 1:
            previous = cpu
            continue
        if start is not None:
            pieces.append(f"{start}-{previous}" if previous > start else f"{start}")
        start = previous = cpu
    if start is not None:
        pieces.append(f"{start}-{previous}" if previous > start else f"{start}")
    return ",".join(pieces)


def resolve_counts(items, available):
    """The counts of a --cpus or --ranks list, 'all' replaced by the number
    of available CPUs, without repeats, in increasing order; and the counts
    left out because they exceed what is available."""
    counts = {available if item == "all" else item for item in items}
    kept = sorted(count for count in counts if count <= available)
    left_out = sorted(count for count in counts if count > available)
    return kept, left_out


# ---------------------------------------------------------------- rows and plan


@dataclass
class Row:
    program: str   # "so2w" or "so2w-mpi"
    cpus: int      # CPUs the run may use
    ranks: int
    threads: int   # threads per rank
    command: list
    seconds: list = field(default_factory=list)

    def label(self):
        cpus = "1 CPU" if self.cpus == 1 else f"{self.cpus} CPUs"
        return f"{self.program} on {cpus} ({self.ranks} x {self.threads})"


@dataclass
class Tools:
    so2w: str
    so2w_mpi: str    # None when so2w-mpi cannot be run
    mpirun: str      # None when so2w-mpi cannot be run
    make_geometries: str
    make_networks: str
    mpi_note: str    # why the so2w-mpi rows are left out, or None


def find_tools(build):
    build = os.path.abspath(build)

    def executable(relative):
        path = os.path.join(build, relative)
        return path if os.path.isfile(path) and os.access(path, os.X_OK) else None

    required = {name: executable(name) for name in ("so2w", "tools/make_geometries", "tools/make_networks")}
    missing = [name for name, path in required.items() if path is None]
    if missing:
        raise BenchmarkError(f"not found in {build}: {', '.join(missing)} (build it with cmake --build --preset release)")
    if shutil.which("taskset") is None:
        raise BenchmarkError("taskset not found on the PATH")

    so2w_mpi = executable("so2w-mpi")
    mpirun = shutil.which("mpirun")
    mpi_note = None
    if so2w_mpi is None:
        mpi_note = f"so2w-mpi is not built in {build}"
    elif mpirun is None:
        mpi_note = "mpirun is not found"
    if mpi_note is not None:
        so2w_mpi = mpirun = None
    return Tools(required["so2w"], so2w_mpi, mpirun, required["tools/make_geometries"],
                 required["tools/make_networks"], mpi_note)


def so2w_command(tools, weights, mask, cpus):
    return ["taskset", "-c", cpu_list_text(mask[:cpus]), tools.so2w, "-w", weights, "-j", str(cpus)]


def so2w_mpi_command(tools, weights, mask, ranks, threads):
    launcher = [tools.mpirun]
    # The launcher refuses to start as root unless told to.
    if os.geteuid() == 0:
        launcher.append("--allow-run-as-root")
    # The ranks are not bound: they share the CPUs taskset gives mpirun.
    launcher += ["--oversubscribe", "-n", str(ranks), "--bind-to", "none"]
    return (["taskset", "-c", cpu_list_text(mask[:ranks * threads])] + launcher
            + [tools.so2w_mpi, "-w", weights, "-j", str(threads)])


def plan_rows(tools, weights, mask, cpu_counts, rank_counts):
    """The so2w rows, one per CPU count, then the so2w-mpi rows. Each so2w-mpi
    row of R ranks runs on R * (all // R) CPUs, and so2w runs on as many so
    that the two can be compared."""
    available = len(mask)
    mpi_shapes = [(ranks, available // ranks) for ranks in rank_counts] if tools.so2w_mpi else []
    so2w_counts = sorted(set(cpu_counts) | {ranks * threads for ranks, threads in mpi_shapes})
    rows = [Row("so2w", cpus, 1, cpus, so2w_command(tools, weights, mask, cpus)) for cpus in so2w_counts]
    rows += [Row("so2w-mpi", ranks * threads, ranks, threads, so2w_mpi_command(tools, weights, mask, ranks, threads))
             for ranks, threads in mpi_shapes]
    return rows


def round_order(rows, round_index):
    """Round 0 runs the rows in order, round 1 in reverse, and so on."""
    return list(rows) if round_index % 2 == 0 else list(reversed(rows))


# ---------------------------------------------------------------- running


def progress(message):
    print(message, file=sys.stderr, flush=True)


def run_checked(command, cwd, what):
    """Runs a command to completion; a non-zero status stops the benchmark
    with the command's standard error."""
    completed = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if completed.returncode != 0:
        status = (f"was killed by signal {-completed.returncode}" if completed.returncode < 0
                  else f"exited with status {completed.returncode}")
        detail = completed.stderr.strip() or completed.stdout.strip() or "(no output)"
        raise BenchmarkError(f"{what} {status}: {shlex.join(command)}\n{detail}")
    return completed.stdout


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for piece in iter(lambda: file.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


class RunDirectory:
    """The directory every run works in, and the check that each run writes
    the results of the first."""

    def __init__(self, path):
        self.path = path
        self.reference = None  # (sha256, name of the run that wrote it)

    def timed_run(self, command, what):
        results = os.path.join(self.path, RESULTS_FILE)
        # Removed first, so that the file checked is the one this run wrote.
        if os.path.lexists(results):
            os.remove(results)
        start = time.perf_counter()
        run_checked(command, self.path, what)
        seconds = time.perf_counter() - start
        if not os.path.isfile(results):
            raise BenchmarkError(f"{what} exited with status 0 but wrote no {RESULTS_FILE}: {shlex.join(command)}")
        digest = file_sha256(results)
        if self.reference is None:
            self.reference = (digest, what)
        elif digest != self.reference[0]:
            raise BenchmarkError(
                f"{what} wrote a {RESULTS_FILE} that differs from that of {self.reference[1]} "
                f"(sha256 {digest} against {self.reference[0]}): {shlex.join(command)}")
        return seconds


def generate_input(tools, directory, configurations):
    """Writes the configuration file and the networks; returns the commands
    and the parameter root to pass to -w."""
    geometries = os.path.join(directory, CONFIGURATION_FILE)
    weights = os.path.join(directory, "weights")
    commands = [
        [tools.make_geometries, "-n", str(configurations), "-s", str(GEOMETRY_SEED), "-o", geometries],
        [tools.make_networks, "-s", str(NETWORK_SEED), "-g", geometries, weights],
    ]
    if os.path.isdir(weights):
        shutil.rmtree(weights)
    for command in commands:
        progress(f"running {shlex.join(command)}")
        run_checked(command, directory, os.path.basename(command[0]))
    return commands, weights + os.sep


def measure(rows, run_directory, repetitions):
    """One untimed warm-up of each program, then the timed rounds."""
    warm_ups = []
    for program in dict.fromkeys(row.program for row in rows):
        row = max((row for row in rows if row.program == program), key=lambda row: row.cpus)
        progress(f"warm-up: {row.label()}")
        run_directory.timed_run(row.command, f"the warm-up run of {row.label()}")
        warm_ups.append(row.command)
    for round_index in range(repetitions):
        for row in round_order(rows, round_index):
            what = f"round {round_index + 1} of {repetitions}: {row.label()}"
            seconds = run_directory.timed_run(row.command, f"the run of {what}")
            row.seconds.append(seconds)
            progress(f"{what}: {seconds:.3f} s")
    return warm_ups


# ---------------------------------------------------------------- report


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Model", "cpu model"):
                    return value.strip()
    except OSError:
        pass
    return "unknown"


def first_line_of(command):
    try:
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as error:
        return f"unknown ({error})"
    lines = completed.stdout.strip().splitlines()
    return lines[0] if lines else "unknown"


def median_of(row):
    return statistics.median(row.seconds)


def table_lines(rows, configurations):
    """The results table: one line per row, the speed-up against so2w on one
    CPU and, for so2w-mpi, its median over so2w's at the same CPU count."""
    so2w_median = {row.cpus: median_of(row) for row in rows if row.program == "so2w"}
    baseline = so2w_median.get(1)
    lines = [
        "| program | CPUs | ranks × threads | median (s) | min (s) | max (s) | µs per configuration "
        "| speed-up vs so2w on 1 CPU | so2w-mpi / so2w at the same CPUs |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        median = median_of(row)
        speed_up = f"{baseline / median:.2f}" if baseline is not None else "–"
        versus_so2w = f"{median / so2w_median[row.cpus]:.3f}" if row.program == "so2w-mpi" else ""
        lines.append(
            f"| {row.program} | {row.cpus} | {row.ranks} × {row.threads} | {median:.3f} | {min(row.seconds):.3f} "
            f"| {max(row.seconds):.3f} | {median / configurations * 1e6:.3f} | {speed_up} | {versus_so2w} |")
    return lines


def report(arguments, tools, mask, run_directory, input_commands, warm_ups, rows, notes):
    mpi_rows = [row for row in rows if row.program == "so2w-mpi"]
    lines = [
        "# End-to-end wall time of so2w and so2w-mpi",
        "",
        f"- Command: `{shlex.join(getattr(sys, 'orig_argv', sys.argv))}`",
        f"- Machine: {cpu_model()}; {len(mask)} CPUs in this process's affinity mask ({cpu_list_text(mask)}), "
        f"{os.cpu_count()} online",
        f"- Program: {first_line_of([tools.so2w, '--version'])}",
    ]
    if mpi_rows:
        lines.append(f"- MPI: {first_line_of([tools.so2w_mpi, '--version'])}, "
                     f"{first_line_of([tools.mpirun, '--version'])}")
    lines += [
        f"- Input: {arguments.configurations} configurations (`make_geometries -s {GEOMETRY_SEED}`), "
        f"networks of the tool's default sizes (`make_networks -s {NETWORK_SEED} -g`)",
        f"- Timing: wall time of each command, {arguments.repetitions} repetitions after an untimed warm-up run "
        "of each program; the rows run in order in odd rounds and in reverse in even rounds",
        "",
        f"Commands, all run in `{run_directory.path}`:",
        "",
        "```sh",
    ]
    lines += [shlex.join(command) for command in input_commands]
    lines += [f"{shlex.join(command)}    # warm-up, untimed" for command in warm_ups]
    lines += [shlex.join(row.command) for row in rows]
    lines += ["```", ""]
    lines += table_lines(rows, arguments.configurations)
    lines.append("")
    if mpi_rows:
        lines.append("The so2w-mpi ranks are not bound (`--bind-to none`): the R ranks of R × T threads share the "
                     "same R·T CPUs, those of the so2w row with as many CPUs. The time includes mpirun's start.")
    lines.append(f"Every run's `{RESULTS_FILE}` was byte-identical to the warm-up's (sha256 "
                 f"{run_directory.reference[0]}).")
    lines += notes
    return "\n".join(lines)


# ---------------------------------------------------------------- main


def benchmark(arguments, tools, directory):
    mask = sorted(os.sched_getaffinity(0))
    cpu_counts, cpus_left_out = resolve_counts(arguments.cpus, len(mask))
    rank_counts, ranks_left_out = resolve_counts(arguments.ranks, len(mask))
    notes = []
    if cpus_left_out:
        notes.append(f"CPU counts left out, beyond the {len(mask)} of the affinity mask: "
                     f"{', '.join(map(str, cpus_left_out))}.")
    if tools.mpi_note:
        notes.append(f"No so2w-mpi rows: {tools.mpi_note}.")
    elif ranks_left_out:
        notes.append(f"Rank counts left out, beyond the {len(mask)} CPUs: {', '.join(map(str, ranks_left_out))}.")
    if 1 not in cpu_counts:
        notes.append("No so2w row on 1 CPU, so no speed-up is given.")

    input_commands, weights = generate_input(tools, directory, arguments.configurations)
    rows = plan_rows(tools, weights, mask, cpu_counts, rank_counts)
    run_directory = RunDirectory(directory)
    warm_ups = measure(rows, run_directory, arguments.repetitions)
    return report(arguments, tools, mask, run_directory, input_commands, warm_ups, rows, notes)


def main(argv):
    arguments = parse_arguments(argv)
    try:
        tools = find_tools(arguments.build)
    except BenchmarkError as error:
        print(f"end_to_end.py: error: {error}", file=sys.stderr)
        return 1
    if arguments.workdir:
        directory = os.path.abspath(arguments.workdir)
        os.makedirs(directory, exist_ok=True)
        remove_at_end = False
    else:
        directory = tempfile.mkdtemp(prefix="so2w-end-to-end-")
        remove_at_end = not arguments.keep
    try:
        print(benchmark(arguments, tools, directory))
        return 0
    except BenchmarkError as error:
        print(f"end_to_end.py: error: {error}", file=sys.stderr)
        if remove_at_end:
            print("end_to_end.py: the working directory is removed; --keep keeps it", file=sys.stderr)
        return 1
    finally:
        if remove_at_end:
            shutil.rmtree(directory, ignore_errors=True)
        else:
            progress(f"the input and the results are kept in {directory}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
