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

On a virtual machine the CPUs can lose much of their time to the host when
many are busy, so two figures frame the speed-ups. Each row gives the share of
CPU time the hypervisor stole during its runs (from /proc/stat). And each so2w
row on c >= 2 CPUs is followed by a capacity row: c copies of so2w -j 1 started
together, one pinned to each of those c CPUs, each on its own c-th of the
configurations; its time, until the last copy finishes, is what the machine
delivers to perfectly independent work on the same CPUs.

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
RESULTS_BYTES_PER_CONFIGURATION = 288  # two lines of 143 characters and their line feeds
PROC_STAT = "/proc/stat"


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
    parser.add_argument("--no-capacity", dest="capacity", action="store_false",
                        help="leave out the capacity rows (c independent so2w -j 1 beside each so2w row on "
                        "c >= 2 CPUs)")
    parser.add_argument("--proc-stat", default=PROC_STAT, metavar="FILE",
                        help="where the kernel's CPU time counters are read (default: %(default)s)")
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
    steal: list = field(default_factory=list)  # per run: percent of CPU time stolen, None where unknown

    def label(self):
        cpus = "1 CPU" if self.cpus == 1 else f"{self.cpus} CPUs"
        return f"{self.program} on {cpus} ({self.ranks} x {self.threads})"

    def table_name(self):
        return self.program


@dataclass
class CapacityCopy:
    """One of the independent one-CPU runs of a capacity row."""
    directory: str       # holds the copy's own min-02.xyz and fort.100
    configurations: int
    generate: list       # the make_geometries command that writes its input
    command: list        # taskset -c <one CPU> so2w -j 1 -w WEIGHTS/


@dataclass
class CapacityRow(Row):
    """c copies of so2w -j 1 started together on the c CPUs of the so2w row
    with as many CPUs, each on its own share of the configurations. ranks is
    the number of copies."""
    copies: list = field(default_factory=list)

    def label(self):
        return f"{self.cpus} independent so2w -j 1 (capacity)"

    def table_name(self):
        return self.label()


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


def capacity_split(configurations, copies):
    """The configurations of each copy: an equal share, the remainder one
    each to the first copies, so that together they are the whole input."""
    share, rest = divmod(configurations, copies)
    return [share + (1 if index < rest else 0) for index in range(copies)]


def capacity_row(tools, weights, mask, cpus, configurations, directory):
    """Copy i works in capacity_<cpus>/i on configurations of seed
    GEOMETRY_SEED + i, pinned to the i-th CPU of the mask."""
    copies = []
    for index, count in enumerate(capacity_split(configurations, cpus)):
        copy_directory = os.path.join(directory, f"capacity_{cpus}", str(index))
        generate = [tools.make_geometries, "-n", str(count), "-s", str(GEOMETRY_SEED + index),
                    "-o", os.path.join(copy_directory, CONFIGURATION_FILE)]
        command = ["taskset", "-c", str(mask[index]), tools.so2w, "-j", "1", "-w", weights]
        copies.append(CapacityCopy(copy_directory, count, generate, command))
    return CapacityRow("capacity", cpus, cpus, 1, None, copies=copies)


def add_capacity_rows(rows, tools, weights, mask, configurations, directory):
    """The rows with each so2w row on c >= 2 CPUs followed by its capacity
    row, and notes on the capacity rows left out."""
    planned = []
    notes = []
    for row in rows:
        planned.append(row)
        if row.program != "so2w" or row.cpus < 2:
            continue
        if configurations < row.cpus:
            notes.append(f"No capacity row on {row.cpus} CPUs: fewer configurations than copies.")
            continue
        planned.append(capacity_row(tools, weights, mask, row.cpus, configurations, directory))
    return planned, notes


def round_order(rows, round_index):
    """Round 0 runs the rows in order, round 1 in reverse, and so on."""
    return list(rows) if round_index % 2 == 0 else list(reversed(rows))


# ---------------------------------------------------------------- running


def progress(message):
    print(message, file=sys.stderr, flush=True)


def exit_status_text(returncode):
    return f"was killed by signal {-returncode}" if returncode < 0 else f"exited with status {returncode}"


def run_checked(command, cwd, what):
    """Runs a command to completion; a non-zero status stops the benchmark
    with the command's standard error."""
    completed = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if completed.returncode != 0:
        detail = completed.stderr.strip() or completed.stdout.strip() or "(no output)"
        raise BenchmarkError(f"{what} {exit_status_text(completed.returncode)}: {shlex.join(command)}\n{detail}")
    return completed.stdout


def read_cpu_times(path):
    """The tick counters of the aggregate 'cpu' line of a /proc/stat file,
    as integers in the kernel's order (user nice system idle iowait irq
    softirq steal guest guest_nice, as many as it gives); None where the
    file cannot be read or has no such line."""
    try:
        with open(path, encoding="ascii", errors="replace") as file:
            for line in file:
                words = line.split()
                if words and words[0] == "cpu":
                    return [int(word) for word in words[1:]]
    except (OSError, ValueError):
        pass
    return None


STEAL_FIELD = 7  # user, nice, system, idle, iowait, irq, softirq come first


def steal_percent(before, after):
    """The stolen ticks over all ticks between two readings of the counters,
    in percent; None without a steal counter or where no tick passed. The
    guest counters that follow steal are left out of the total: the kernel
    counts guest time in user and nice already."""
    if before is None or after is None or min(len(before), len(after)) <= STEAL_FIELD:
        return None
    elapsed = [later - earlier for earlier, later in zip(before[:STEAL_FIELD + 1], after[:STEAL_FIELD + 1])]
    total = sum(elapsed)
    if total <= 0:
        return None
    return 100.0 * elapsed[STEAL_FIELD] / total


def remove_results(directory):
    """Removes a results file left by an earlier run, so that the file
    checked afterwards is the one the next run wrote."""
    results = os.path.join(directory, RESULTS_FILE)
    if os.path.lexists(results):
        os.remove(results)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for piece in iter(lambda: file.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


class RunDirectory:
    """The directory every run but the capacity copies works in, and the
    check that each run writes the results of the first."""

    def __init__(self, path, proc_stat):
        self.path = path
        self.proc_stat = proc_stat
        self.reference = None  # (sha256, name of the run that wrote it)

    def timed_run(self, command, what):
        """Returns the wall time of the command in seconds and the percent
        of CPU time stolen meanwhile (None where unknown)."""
        results = os.path.join(self.path, RESULTS_FILE)
        remove_results(self.path)
        before = read_cpu_times(self.proc_stat)
        start = time.perf_counter()
        run_checked(command, self.path, what)
        seconds = time.perf_counter() - start
        steal = steal_percent(before, read_cpu_times(self.proc_stat))
        if not os.path.isfile(results):
            raise BenchmarkError(f"{what} exited with status 0 but wrote no {RESULTS_FILE}: {shlex.join(command)}")
        digest = file_sha256(results)
        if self.reference is None:
            self.reference = (digest, what)
        elif digest != self.reference[0]:
            raise BenchmarkError(
                f"{what} wrote a {RESULTS_FILE} that differs from that of {self.reference[1]} "
                f"(sha256 {digest} against {self.reference[0]}): {shlex.join(command)}")
        return seconds, steal


def capacity_copy_text(copy):
    """A copy's command as a shell line that runs it in its directory."""
    return f"(cd {shlex.quote(copy.directory)} && {shlex.join(copy.command)})"


def start_copies(copies, outputs):
    processes = []
    try:
        for copy, output in zip(copies, outputs):
            processes.append(subprocess.Popen(copy.command, cwd=copy.directory, stdout=output,
                                              stderr=subprocess.STDOUT))
        for process in processes:
            process.wait()
    finally:
        # Only reached with copies still running when something went wrong.
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    return processes


def check_copy(index, copy, process, output, what):
    """A copy must exit with status 0 and write a results record for every
    configuration of its input."""
    if process.returncode != 0:
        output.seek(0)
        detail = output.read().decode(errors="replace").strip() or "(no output)"
        raise BenchmarkError(f"copy {index} of {what} {exit_status_text(process.returncode)}: "
                             f"{capacity_copy_text(copy)}\n{detail}")
    results = os.path.join(copy.directory, RESULTS_FILE)
    expected = RESULTS_BYTES_PER_CONFIGURATION * copy.configurations
    size = os.path.getsize(results) if os.path.isfile(results) else None
    if size != expected:
        written = f"wrote {size} bytes of {RESULTS_FILE}" if size is not None else f"wrote no {RESULTS_FILE}"
        raise BenchmarkError(
            f"copy {index} of {what} exited with status 0 but {written}, not {RESULTS_BYTES_PER_CONFIGURATION} "
            f"x {copy.configurations} = {expected}: {capacity_copy_text(copy)}")


def capacity_run(row, what, proc_stat):
    """Starts the row's copies together; returns the wall time until the last
    of them finishes and the percent of CPU time stolen meanwhile."""
    for copy in row.copies:
        remove_results(copy.directory)
    outputs = [tempfile.TemporaryFile() for _ in row.copies]  # each copy's standard output and error
    try:
        before = read_cpu_times(proc_stat)
        start = time.perf_counter()
        processes = start_copies(row.copies, outputs)
        seconds = time.perf_counter() - start
        steal = steal_percent(before, read_cpu_times(proc_stat))
        for index, (copy, process, output) in enumerate(zip(row.copies, processes, outputs)):
            check_copy(index, copy, process, output, what)
    finally:
        for output in outputs:
            output.close()
    return seconds, steal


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


def generate_capacity_inputs(rows):
    """Writes the configuration file of every capacity copy; returns the
    commands."""
    commands = []
    for row in rows:
        if not isinstance(row, CapacityRow):
            continue
        for copy in row.copies:
            os.makedirs(copy.directory, exist_ok=True)
            progress(f"running {shlex.join(copy.generate)}")
            run_checked(copy.generate, copy.directory, os.path.basename(copy.generate[0]))
            commands.append(copy.generate)
    return commands


def steal_text(percent):
    return "–" if percent is None else f"{percent:.1f}"


def measure(rows, run_directory, repetitions):
    """One untimed warm-up of each program, then the timed rounds. The
    capacity rows run the so2w warmed up already and have none of their
    own."""
    warm_ups = []
    for program in dict.fromkeys(row.program for row in rows if not isinstance(row, CapacityRow)):
        row = max((row for row in rows if row.program == program), key=lambda row: row.cpus)
        progress(f"warm-up: {row.label()}")
        run_directory.timed_run(row.command, f"the warm-up run of {row.label()}")
        warm_ups.append(row.command)
    for round_index in range(repetitions):
        for row in round_order(rows, round_index):
            what = f"round {round_index + 1} of {repetitions}: {row.label()}"
            if isinstance(row, CapacityRow):
                seconds, steal = capacity_run(row, f"the run of {what}", run_directory.proc_stat)
            else:
                seconds, steal = run_directory.timed_run(row.command, f"the run of {what}")
            row.seconds.append(seconds)
            row.steal.append(steal)
            progress(f"{what}: {seconds:.3f} s, steal {steal_text(steal)} %")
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


def median_steal(row):
    """The median of the row's known steal percentages, None if none is."""
    known = [percent for percent in row.steal if percent is not None]
    return statistics.median(known) if known else None


def table_lines(rows, configurations):
    """The results table: one line per row, the speed-up against so2w on one
    CPU, for so2w-mpi its median over so2w's at the same CPU count, for so2w
    the capacity row's median over its own, and the median steal."""
    so2w_median = {row.cpus: median_of(row) for row in rows if row.program == "so2w"}
    capacity_median = {row.cpus: median_of(row) for row in rows if isinstance(row, CapacityRow)}
    baseline = so2w_median.get(1)
    lines = [
        "| program | CPUs | ranks × threads | median (s) | min (s) | max (s) | µs per configuration "
        "| speed-up vs so2w on 1 CPU | so2w-mpi / so2w at the same CPUs | of capacity | steal % |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        median = median_of(row)
        speed_up = f"{baseline / median:.2f}" if baseline is not None else "–"
        versus_so2w = f"{median / so2w_median[row.cpus]:.3f}" if row.program == "so2w-mpi" else ""
        of_capacity = (f"{capacity_median[row.cpus] / median:.2f}"
                       if row.program == "so2w" and row.cpus in capacity_median else "")
        lines.append(
            f"| {row.table_name()} | {row.cpus} | {row.ranks} × {row.threads} | {median:.3f} "
            f"| {min(row.seconds):.3f} | {max(row.seconds):.3f} | {median / configurations * 1e6:.3f} "
            f"| {speed_up} | {versus_so2w} | {of_capacity} | {steal_text(median_steal(row))} |")
    return lines


def row_command_lines(row):
    if not isinstance(row, CapacityRow):
        return [shlex.join(row.command)]
    lines = [f"# {row.label()}: started together, timed until the last finishes"]
    lines += [f"{capacity_copy_text(copy)} &" for copy in row.copies]
    return lines + ["wait"]


def report(arguments, tools, mask, run_directory, input_commands, warm_ups, rows, notes):
    mpi_rows = [row for row in rows if row.program == "so2w-mpi"]
    capacity_rows = [row for row in rows if isinstance(row, CapacityRow)]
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
        f"- Steal: the aggregate `cpu` line of `{arguments.proc_stat}` read before and after every timed run",
        "",
        f"Commands, all run in `{run_directory.path}`"
        + (" but the capacity copies, each in its own directory:" if capacity_rows else ":"),
        "",
        "```sh",
    ]
    lines += [shlex.join(command) for command in input_commands]
    lines += [f"{shlex.join(command)}    # warm-up, untimed" for command in warm_ups]
    for row in rows:
        lines += row_command_lines(row)
    lines += ["```", ""]
    lines += table_lines(rows, arguments.configurations)
    lines.append("")
    if mpi_rows:
        lines.append("The so2w-mpi ranks are not bound (`--bind-to none`): the R ranks of R × T threads share the "
                     "same R·T CPUs, those of the so2w row with as many CPUs. The time includes mpirun's start.")
    if capacity_rows:
        lines.append(
            f"A capacity row on c CPUs runs c copies of `so2w -j 1` at once, copy i pinned to the i-th of the CPUs "
            f"of so2w on c CPUs and reading its own input (`make_geometries -s {GEOMETRY_SEED}+i`, N/c "
            "configurations, the remainder one each to the first copies); its time lasts until the last copy "
            "finishes. \"of capacity\" is that time over so2w's on the same c CPUs: 1.00 when so2w on c CPUs is "
            "as fast as c independent one-CPU runs. The copies' results are not compared with the others' (other "
            f"inputs); each copy's `{RESULTS_FILE}` had {RESULTS_BYTES_PER_CONFIGURATION} bytes per configuration.")
    lines.append("\"steal %\" is the median over the repetitions of the ticks the hypervisor stole over all ticks "
                 "(user to steal) of all the machine's CPUs during the run; – where the kernel counts no steal.")
    lines.append(f"Every run's `{RESULTS_FILE}`{' but those of the capacity copies' if capacity_rows else ''} was "
                 f"byte-identical to the warm-up's (sha256 {run_directory.reference[0]}).")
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
    if arguments.capacity:
        rows, capacity_notes = add_capacity_rows(rows, tools, weights, mask, arguments.configurations, directory)
        notes += capacity_notes
        input_commands += generate_capacity_inputs(rows)
    run_directory = RunDirectory(directory, arguments.proc_stat)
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
