"""The atom orders of a cluster that the package accepts.

The library takes a cluster in the cluster order S O1 O2 O3 O4 H1 H2 H3 H4
(water A is O3 H1 H2, water B is O4 H3 H4). Structures are often written
molecule by molecule instead, S O O | O H H | O H H: there molecule atoms
1 2 3 4 7 5 6 8 9 are cluster atoms 1 to 9.
"""

import numpy as np

#: Element symbols in the cluster order.
CLUSTER_SYMBOLS = ("S", "O", "O", "O", "O", "H", "H", "H", "H")
#: Element symbols in the molecule order.
MOLECULE_SYMBOLS = ("S", "O", "O", "O", "H", "H", "O", "H", "H")
#: The molecule-order atoms (0-based) that make the cluster order.
MOLECULE_TO_CLUSTER = (0, 1, 2, 3, 6, 4, 5, 7, 8)

_IDENTITY = tuple(range(9))


def cluster_order(symbols):
    """The atoms (0-based) of a structure with these element symbols, in the
    cluster order: ``positions[list(cluster_order(symbols))]`` is a cluster
    geometry. Raises ValueError naming the symbols unless they are those of
    the cluster order or of the molecule order."""
    symbols = tuple(symbols)
    if symbols == CLUSTER_SYMBOLS:
        return _IDENTITY
    if symbols == MOLECULE_SYMBOLS:
        return MOLECULE_TO_CLUSTER
    raise ValueError(
        "so2w needs the 9 atoms of SO2.(H2O)2 in the cluster order S, O1, O2, O3, O4, H1, H2, H3, H4 "
        f"(symbols {' '.join(CLUSTER_SYMBOLS)}) or in the molecule order S O O | O H H | O H H; "
        f"got {len(symbols)} atoms: {' '.join(symbols)}")


def to_structure_order(order, values):
    """Puts per-atom values (9, ...) of the cluster order back in the order of
    the structure that cluster_order gave `order` for."""
    values = np.asarray(values)
    placed = np.empty_like(values)
    placed[list(order)] = values
    return placed
