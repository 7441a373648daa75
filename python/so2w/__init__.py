"""The potential energy and dipole moment surfaces of the cluster SO2.(H2O)2.

Geometries are float64 arrays of atoms by x, y, z, in the length unit of the
networks:

    monomer  (3, 3)  S, O1, O2
    dimer    (6, 3)  S, O1, O2, water O, water H, water H
    cluster  (9, 3)  S, O1, O2, O3, O4, H1, H2, H3, H4
    batch    (N, 9, 3)

Water A is O3, H1, H2 and water B is O4, H3, H4; ``cluster[DIMER_A_ATOMS]``
and ``cluster[DIMER_B_ATOMS]`` are the two dimer geometries. Energies and
dipoles are in the units of the networks. Each term loads its networks from
the parameter files under the parameter root (``"../weights/"`` unless
:func:`set_parameter_root` chose another) on its first evaluation; failures
raise :class:`Error` or one of its subclasses with the library's message.

The one-body term offers ``f`` (geometry), ``pes_so2`` (distance variables)
and ``energy_so2`` (invariant vector); the two- and three-body terms the
same as ``f2b``/``pes2b_so3h2``/``energy2b_so3h2`` and
``f3b``/``pes3b_so4h4``/``energy3b_so4h4``. The dipole terms offer
``dms_so2``, ``dms2b_so3h2``, ``dms3b_so4h4`` (geometry) and
``dipole_so2``, ``dipole2b_so3h2``, ``dipole3b_so4h4`` (network inputs).

Whole configurations: ``evaluate_configuration`` (one cluster) and
``evaluate`` (N clusters) give what the program writes to its
results file, bit for bit, and so do the terms called one by one.

Threads: the batch functions ``evaluate``, ``cluster_energy_forces_batch``
and ``read_configurations`` take ``threads=``; without it (or with 0) they
use the default count, :func:`threads`: the count given to
:func:`set_threads`, else the environment variable ``SO2W_NUM_THREADS``,
else every CPU of the process. The results do not depend on the count.

Structures written molecule by molecule, S O O | O H H | O H H, are put in
the cluster order by :func:`cluster_order`.

Vibrational spectra (so2w.vibrations): ``harmonic`` (frequencies, infrared
intensities, reduced masses, normal modes), ``anharmonic`` (VPT2
levels at a minimum), ``dynamics`` (constant-energy
trajectories with their dipoles) and ``ir_spectrum`` (the line shape of
dipole series), for the monomer or the cluster, in units the caller states,
with an optional extra term for the rest of the caller's model.

Derivatives: every energy entry point has a ``_grad`` twin (``f_grad``,
``pes_so2_grad``, ``energy_so2_grad``, ..., ``energy3b_so4h4_grad``) that
returns the same energy and its gradient, of the shape of the input; the
geometry-level dipoles have ``dms_so2_jacobian``, ``dms2b_so3h2_jacobian``
and ``dms3b_so4h4_jacobian``, which return the dipole (3,) and its Jacobian
(3, atoms, 3), ``[a, atom, axis] = d dipole[a] / d geometry[atom, axis]``.
For a whole cluster, ``cluster_energy`` and ``cluster_energy_forces`` give
E = (one-body + two-body) + three-body and the forces -dE/dx (9, 3), and
``cluster_dipole_jacobians`` the three dipoles (3, 3) and their Jacobians
(3, 3, 9, 3), ``[term, a, atom, axis]``.
"""

import os

from . import _so2w
from ._so2w import (
    Error,
    InputOutputError,
    LimitStop,
    ParameterError,
    cluster_dipole_jacobians,
    cluster_energy,
    cluster_energy_forces,
    cluster_energy_forces_batch,
    dipole2b_so3h2,
    dipole3b_so4h4,
    dipole_so2,
    dms2b_so3h2,
    dms2b_so3h2_jacobian,
    dms3b_so4h4,
    dms3b_so4h4_jacobian,
    dms_so2,
    dms_so2_jacobian,
    energy2b_so3h2,
    energy2b_so3h2_grad,
    energy3b_so4h4,
    energy3b_so4h4_grad,
    energy_so2,
    energy_so2_grad,
    evaluate,
    evaluate_configuration,
    f,
    f2b,
    f2b_grad,
    f3b,
    f3b_grad,
    f_grad,
    fi_so2,
    fi_so3h2,
    fi_so4h4,
    parameter_root,
    pes2b_so3h2,
    pes2b_so3h2_grad,
    pes3b_so4h4,
    pes3b_so4h4_grad,
    pes_so2,
    pes_so2_grad,
    set_threads,
    so2_dipole_inputs,
    so2_distance_variables,
    so3h2_dipole_inputs,
    so3h2_distance_variables,
    so4h4_dipole_inputs,
    so4h4_distance_variables,
    threads,
)
from ._so2w import read_configurations as _read_configurations
from ._so2w import set_parameter_root as _set_parameter_root
from ._so2w import write_results as _write_results
from .atom_order import CLUSTER_SYMBOLS, MOLECULE_SYMBOLS, cluster_order
from .files import read_results, write_configurations
from .vibrations import anharmonic, dynamics, harmonic, ir_spectrum

#: The version of the library, "major.minor.patch".
__version__ = _so2w.version()

#: Atom labels of a cluster geometry, in order.
ATOM_LABELS = ("S", "O1", "O2", "O3", "O4", "H1", "H2", "H3", "H4")
#: Element symbols of a cluster geometry, in order.
SYMBOLS = CLUSTER_SYMBOLS
#: Cluster atoms (0-based) of dimer geometry A (water O3, H1, H2) and B (O4, H3, H4).
DIMER_A_ATOMS = (0, 1, 2, 3, 5, 6)
DIMER_B_ATOMS = (0, 1, 2, 4, 7, 8)


def set_parameter_root(root):
    """Chooses the directory that takes the place of "../weights/".

    Raises Error once the root is fixed, which is when a network set has
    first been loaded from it successfully; queries and failed loads leave
    it free to change.
    """
    _set_parameter_root(os.fspath(root))


def read_configurations(path, *, threads=None):
    """Every cluster geometry of a configuration file, as an array (N, 9, 3),
    read as the program reads it, on `threads` threads (None or 0: the
    default count)."""
    return _read_configurations(os.fspath(path), threads=threads)


def write_results(path, energies, dipoles):
    """Writes energies (N, 3) and dipoles (N, 3, 3) as the program writes its
    results file, byte for byte; the file is written whole or left as it was,
    through a temporary file of the call's own, so that calls from several
    threads or processes on one path leave the whole output of one of them.
    "-" is standard output."""
    _write_results(os.fspath(path), energies, dipoles)


__all__ = [
    "ATOM_LABELS",
    "CLUSTER_SYMBOLS",
    "DIMER_A_ATOMS",
    "DIMER_B_ATOMS",
    "MOLECULE_SYMBOLS",
    "SYMBOLS",
    "Error",
    "InputOutputError",
    "LimitStop",
    "ParameterError",
    "anharmonic",
    "cluster_dipole_jacobians",
    "cluster_energy",
    "cluster_energy_forces",
    "cluster_energy_forces_batch",
    "cluster_order",
    "dipole2b_so3h2",
    "dipole3b_so4h4",
    "dipole_so2",
    "dms2b_so3h2",
    "dms2b_so3h2_jacobian",
    "dms3b_so4h4",
    "dms3b_so4h4_jacobian",
    "dms_so2",
    "dms_so2_jacobian",
    "dynamics",
    "energy2b_so3h2",
    "energy2b_so3h2_grad",
    "energy3b_so4h4",
    "energy3b_so4h4_grad",
    "energy_so2",
    "energy_so2_grad",
    "evaluate",
    "evaluate_configuration",
    "f",
    "f2b",
    "f2b_grad",
    "f3b",
    "f3b_grad",
    "f_grad",
    "fi_so2",
    "fi_so3h2",
    "fi_so4h4",
    "harmonic",
    "ir_spectrum",
    "parameter_root",
    "pes2b_so3h2",
    "pes2b_so3h2_grad",
    "pes3b_so4h4",
    "pes3b_so4h4_grad",
    "pes_so2",
    "pes_so2_grad",
    "read_configurations",
    "read_results",
    "set_parameter_root",
    "set_threads",
    "so2_dipole_inputs",
    "so2_distance_variables",
    "so3h2_dipole_inputs",
    "so3h2_distance_variables",
    "so4h4_dipole_inputs",
    "so4h4_distance_variables",
    "threads",
    "write_configurations",
    "write_results",
]
