"""Evaluates a configuration file over MPI ranks: rank 0 reads it, the
geometries are scattered in contiguous ranges, each rank evaluates its range
on its threads, and rank 0 gathers the terms and writes the results file
(byte for byte the program's).

    mpirun -n 4 python3 mpi4py_batch.py CONFIGURATIONS RESULTS [PARAMETER_ROOT]
"""

import sys

import numpy as np
from mpi4py import MPI

import so2w


def ranges(count, size):
    """The first configuration of each rank, and the end after the last."""
    return [count * r // size for r in range(size + 1)]


def main(configuration_path, results_path, parameter_root=None):
    comm = MPI.COMM_WORLD
    rank, size = comm.Get_rank(), comm.Get_size()
    if parameter_root:
        so2w.set_parameter_root(parameter_root)

    clusters, failure = None, None
    if rank == 0:
        try:
            clusters = so2w.read_configurations(configuration_path)
        except so2w.Error as error:
            failure = str(error)
    failure = comm.bcast(failure, root=0)
    if failure:
        if rank == 0:
            print(f"so2w: {failure}", file=sys.stderr)
        return 1

    count = comm.bcast(len(clusters) if rank == 0 else None, root=0)
    starts = ranges(count, size)
    sizes = [starts[r + 1] - starts[r] for r in range(size)]
    mine = np.empty((sizes[rank], 9, 3))
    comm.Scatterv([clusters, [27 * n for n in sizes], [27 * s for s in starts[:-1]], MPI.DOUBLE]
                  if rank == 0 else None, mine, root=0)

    energies, dipoles = so2w.evaluate(mine)

    all_energies = np.empty((count, 3)) if rank == 0 else None
    all_dipoles = np.empty((count, 3, 3)) if rank == 0 else None
    comm.Gatherv(energies, [all_energies, [3 * n for n in sizes], [3 * s for s in starts[:-1]], MPI.DOUBLE]
                 if rank == 0 else None, root=0)
    comm.Gatherv(dipoles, [all_dipoles, [9 * n for n in sizes], [9 * s for s in starts[:-1]], MPI.DOUBLE]
                 if rank == 0 else None, root=0)
    if rank == 0:
        so2w.write_results(results_path, all_energies, all_dipoles)
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
