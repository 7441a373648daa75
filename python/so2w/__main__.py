"""python3 -m so2w: what the program so2w does, from Python.

Reads the configuration file ./min-02.xyz (or the one -i names) as the
program reads it, or an XYZ / extended XYZ file (--xyz) through ase.io.read,
evaluates every configuration through the library's batch entry point and
writes ./fort.100 (or the file -o names) byte for byte as the program does.
The atoms of an XYZ frame may be in the cluster order S O O O O H H H H or in
the molecule order S O O | O H H | O H H. A failure is one line on standard
error and exit status 1; the results file is then left as it was.
"""

import argparse
import sys

import numpy as np

import so2w
from so2w.atom_order import cluster_order

PROGRAM = "python3 -m so2w"


class UsageError(Exception):
    """A command line that cannot be run."""


class _Parser(argparse.ArgumentParser):
    # argparse prints the usage and then the error; one line is enough here.
    def error(self, message):
        raise UsageError(message)


def whole_number(what):
    """An argparse type: a whole number of 0 or more, else an error naming `what` the value should be."""
    def parse(text):
        try:
            count = int(text, 10)
        except ValueError:
            count = -1
        if count < 0:
            raise argparse.ArgumentTypeError(f"{text!r} is not {what}")
        return count
    return parse


def _parser():
    parser = _Parser(prog=PROGRAM, description="Evaluates the energy and dipole terms of SO2.(H2O)2 for every "
                     "configuration of a file and writes them as the program so2w does.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("-i", metavar="FILE", dest="input", default="min-02.xyz",
                        help="configuration file in the program's format (default: min-02.xyz)")
    source.add_argument("--xyz", metavar="FILE",
                        help="XYZ or extended XYZ file instead, read with ase.io.read; atoms in the cluster "
                             "or the molecule order")
    parser.add_argument("-o", metavar="FILE", dest="output", default="fort.100",
                        help="results file (default: fort.100)")
    parser.add_argument("-w", metavar="DIR", dest="weights",
                        help="directory of the network parameter files (default: ../weights/)")
    parser.add_argument("-j", metavar="N", dest="threads",
                        type=whole_number("a thread count (a whole number, 0 for every CPU)"), default=0,
                        help="threads (default: SO2W_NUM_THREADS, or every CPU)")
    return parser


def read_xyz(path):
    """The cluster geometries (N, 9, 3) of the frames of an XYZ or extended
    XYZ file, each put in the cluster order by its symbols."""
    import ase.io  # only this path needs ASE

    try:
        frames = ase.io.read(path, index=":")
    except FileNotFoundError:
        raise UsageError(f"{path}: no such file") from None
    except Exception as error:  # ASE's readers raise many kinds
        raise UsageError(f"{path}: not an XYZ or extended XYZ file: {error}") from None
    clusters = np.empty((len(frames), 9, 3))
    for k, atoms in enumerate(frames):
        try:
            order = cluster_order(atoms.get_chemical_symbols())
        except ValueError as error:
            raise UsageError(f"{path}, frame {k + 1}: {error}") from None
        clusters[k] = atoms.get_positions()[list(order)]
    return clusters


def run(arguments):
    if arguments.weights is not None:
        so2w.set_parameter_root(arguments.weights)
    if arguments.xyz is not None:
        clusters = read_xyz(arguments.xyz)
    else:
        clusters = so2w.read_configurations(arguments.input, threads=arguments.threads)
    energies, dipoles = so2w.evaluate(clusters, threads=arguments.threads)
    so2w.write_results(arguments.output, energies, dipoles)


def main(argv=None):
    try:
        run(_parser().parse_args(argv))
    except so2w.LimitStop as stop:
        print(stop, file=sys.stderr)  # the program prints these bare, as they are
        return 1
    except (UsageError, so2w.Error, OSError, ValueError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"{PROGRAM}: out of memory", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
